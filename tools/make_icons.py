#!/usr/bin/env python3
"""Writes the icons of ours that the build generates into the bundle's
resource folder: the binary ".vec" icons (drawn here in code) and the window
icon "winicons/win32.ico" (PNG images drawn here, in an ICO container).

    python3 tools/make_icons.py <Contents/Resources folder>

The binary icon format: 9 bytes not interpreted, the width and height as
little-endian floats, then one-letter commands with little-endian float
operands and y stored upwards ("m" move, "l" line, "c" cubic, "f" fill
R G B, "s" stroke R G B width, "X" fill rule, "p" end of shape).
"""

import math
import os
import struct
import sys
import zlib


class BinaryIcon:
    """A binary ".vec" picture; points are given in screen coordinates (y down)."""

    def __init__(self, width, height):
        self.height = height
        self.data = bytearray(b"CVLICON01" + struct.pack("<ff", width, height))

    def _point(self, x, y):
        self.data += struct.pack("<ff", x, self.height - y)

    def move(self, x, y):
        self.data += b"m"
        self._point(x, y)
        return self

    def line(self, x, y):
        self.data += b"l"
        self._point(x, y)
        return self

    def cubic(self, x1, y1, x2, y2, x, y):
        self.data += b"c"
        for px, py in ((x1, y1), (x2, y2), (x, y)):
            self._point(px, py)
        return self

    def polygon(self, points):
        self.move(*points[0])
        for point in points[1:]:
            self.line(*point)
        return self

    def circle(self, cx, cy, r):
        """A closed circle of four cubic arcs."""
        k = 0.5522847498 * r
        self.move(cx + r, cy)
        self.cubic(cx + r, cy + k, cx + k, cy + r, cx, cy + r)
        self.cubic(cx - k, cy + r, cx - r, cy + k, cx - r, cy)
        self.cubic(cx - r, cy - k, cx - k, cy - r, cx, cy - r)
        self.cubic(cx + k, cy - r, cx + r, cy - k, cx + r, cy)
        return self

    def fill(self, rgb=(255, 255, 255)):
        self.data += b"f" + bytes(rgb)
        return self

    def even_odd(self):
        self.data += b"X" + struct.pack("<f", 1.0)
        return self

    def end(self):
        self.data += b"p"
        return self


def folder_icon():
    icon = BinaryIcon(24, 24)
    # The folder with its tab, and a slit that sets the front flap apart.
    icon.polygon([(2, 4.5), (9, 4.5), (11, 6.5), (22, 6.5), (22, 19.5), (2, 19.5)])
    icon.polygon([(2, 9), (22, 9), (22, 10.4), (2, 10.4)])
    icon.even_odd().fill().end()
    return bytes(icon.data)


def cog_icon(teeth=8, outer=10.5, root=7.8, hole=3.4):
    icon = BinaryIcon(24, 24)
    points = []
    step = 2 * math.pi / teeth
    for i in range(teeth):
        start = i * step - step / 4
        # A tooth: rising flank, flat top, falling flank, then the root.
        for angle, radius in ((start, root), (start + step * 0.1, outer), (start + step * 0.4, outer),
                              (start + step * 0.5, root)):
            points.append((12 + radius * math.cos(angle), 12 + radius * math.sin(angle)))
    icon.polygon(points)
    icon.circle(12, 12, hole)
    icon.even_odd().fill().end()
    return bytes(icon.data)


BINARY_ICONS = {"icons/folder.vec": folder_icon, "icons/cog.vec": cog_icon}


def png(width, height, pixels):
    """8-bit RGBA PNG bytes of rows of (r, g, b, a) tuples."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def inside_polygon(x, y, polygon):
    inside = False
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and 0 <= x <= 1 and 0 <= y <= 1


# The window icon on a unit square: a green rounded tile with a white arrow
# pointing down into a tray.
ARROW = [(0.42, 0.18), (0.58, 0.18), (0.58, 0.46), (0.72, 0.46), (0.5, 0.68), (0.28, 0.46), (0.42, 0.46)]
TRAY = [(0.2, 0.62), (0.28, 0.62), (0.28, 0.74), (0.72, 0.74), (0.72, 0.62), (0.8, 0.62), (0.8, 0.82), (0.2, 0.82)]


def window_icon_pixels(size, samples=4):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            tile = mark = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    if inside_rounded_square(x, y, 0.18):
                        tile += 1
                        if inside_polygon(x, y, ARROW) or inside_polygon(x, y, TRAY):
                            mark += 1
            total = samples * samples
            if tile == 0:
                row.append((0, 0, 0, 0))
                continue
            white = mark / tile
            colour = [round(g + (255 - g) * white) for g in (0x4C, 0xBF, 0x4A)]
            row.append((*colour, round(255 * tile / total)))
        rows.append(row)
    return rows


def window_icon(sizes=(16, 32, 48)):
    images = [png(size, size, window_icon_pixels(size)) for size in sizes]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, image in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for name, make in BINARY_ICONS.items():
        write(argv[1], name, make())
    write(argv[1], "winicons/win32.ico", window_icon())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
