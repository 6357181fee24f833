#!/usr/bin/env python3
"""Draws the installer's window icon and writes it as a Windows icon file.

The icon is our own: a dark rounded square holding an open ring (a "C" whose
gap faces right) with a dot in its middle, in the installer's green. It is
written as one 48 x 48, 32-bit image in the icon file's bitmap form, which
every icon reader understands.

    tools/make_installer_icon.py resources/installer.ico
"""
import math
import struct
import sys

SIZE = 48
BACKGROUND = (0x22, 0x22, 0x22)
INK = (0x4C, 0xBF, 0x4A)


def coverage(inside, x, y, samples=4):
    """The share of a pixel's sub-samples for which inside(px, py) holds."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def in_rounded_square(px, py, radius=9.0, inset=1.0):
    lo, hi = inset, SIZE - inset
    cx = min(max(px, lo + radius), hi - radius)
    cy = min(max(py, lo + radius), hi - radius)
    return lo <= px <= hi and lo <= py <= hi and (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def in_ring(px, py):
    cx = cy = SIZE / 2
    distance = math.hypot(px - cx, py - cy)
    if not 11.0 <= distance <= 17.0:
        return False
    angle = math.degrees(math.atan2(py - cy, px - cx))
    return abs(angle) > 40.0  # the gap faces right


def in_dot(px, py):
    return math.hypot(px - SIZE / 2, py - SIZE / 2) <= 4.5


def pixels():
    """Rows from the bottom up (as the bitmap form stores them), BGRA."""
    rows = []
    for y in reversed(range(SIZE)):
        row = bytearray()
        for x in range(SIZE):
            square = coverage(in_rounded_square, x, y)
            ink = coverage(lambda px, py: in_ring(px, py) or in_dot(px, py), x, y)
            colour = [round(b * (1 - ink) + i * ink) for b, i in zip(BACKGROUND, INK)]
            row += bytes((colour[2], colour[1], colour[0], round(255 * square)))
        rows.append(bytes(row))
    return b"".join(rows)


def icon_file():
    image = pixels()
    mask_row = ((SIZE + 31) // 32) * 4
    and_mask = bytes(mask_row * SIZE)  # all shown: the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(image) + len(and_mask), 0, 0, 0, 0)
    bitmap = header + image + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(bitmap), 6 + 16)
    return directory + entry + bitmap


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_installer_icon.py <output.ico>")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_file())


if __name__ == "__main__":
    main()
