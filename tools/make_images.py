#!/usr/bin/env python3
"""Writes the raster images of ours that the build generates into the
bundle's resource folder: the ribbon "red.png" behind the "FREE" mark of the
plug-in tiles, and the product images "<id>_menu.png" of the premium
plug-ins of the demo catalogue (a tile with a product image is listed among
the premium plug-ins).

    python3 tools/make_images.py <Contents/Resources folder>

Every picture is drawn here from simple shapes, with several samples per
pixel for smooth edges.
"""

import math
import sys

from make_icons import inside_polygon, png, write

def render(width, height, shade, samples):
    """RGBA rows of a picture; `shade(x, y)` gives the colour (r, g, b, a),
    a in 0..1, at a point of the unit square (y down), or None outside."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    colour = shade((px + (sx + 0.5) / samples) / width, (py + (sy + 0.5) / samples) / height)
                    if colour:
                        # Premultiplied, so that edges blend towards the shape's own colour.
                        r += colour[0] * colour[3]
                        g += colour[1] * colour[3]
                        b += colour[2] * colour[3]
                        a += colour[3]
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / samples ** 2)))
        rows.append(row)
    return rows


def mix(first, second, t):
    return tuple(f + (s - f) * t for f, s in zip(first, second))


# --- the "FREE" ribbon ------------------------------------------------------------
# A banner with swallow-tail ends, bright enough for black text on it, lit from
# above, with a darker band folded under each end.

RIBBON_BODY = [(0.16, 0.22), (0.84, 0.22), (0.84, 0.78), (0.16, 0.78)]
RIBBON_LEFT_TAIL = [(0.02, 0.34), (0.22, 0.34), (0.22, 0.9), (0.02, 0.9), (0.1, 0.62)]
RIBBON_RIGHT_TAIL = [(0.78, 0.34), (0.98, 0.34), (0.9, 0.62), (0.98, 0.9), (0.78, 0.9)]
RIBBON_RED = (0xF2, 0x4B, 0x3F)
RIBBON_SHADOW = (0xA8, 0x24, 0x1E)


def ribbon_shade(x, y):
    if inside_polygon(x, y, RIBBON_BODY):
        light = 1 - (y - 0.22) / 0.56
        colour = mix(RIBBON_RED, (0xFF, 0x7A, 0x66), 0.45 * light)
        if y < 0.27:  # a highlight along the top edge
            colour = mix(colour, (0xFF, 0xFF, 0xFF), 0.35)
        return (*colour, 1.0)
    if inside_polygon(x, y, RIBBON_LEFT_TAIL) or inside_polygon(x, y, RIBBON_RIGHT_TAIL):
        return (*RIBBON_SHADOW, 1.0)
    return None


def ribbon():
    """Twice the size it is shown at (32 units high), for sharp edges on
    high-density screens."""
    return png(128, 64, render(128, 64, ribbon_shade, 4))


# --- product images ---------------------------------------------------------------
# Each premium plug-in: a wide card in its colour with a motif of its own. A
# motif gives, per point, how far to lighten (above 0) or darken (below 0).

def wave_motif(x, y):
    """Echo Lane: a wave repeated in fading echoes."""
    for echo in range(4):
        centre = 0.5 + 0.22 * math.sin((x - 0.08 * echo) * 2 * math.pi * 1.5) * (1 - 0.2 * echo)
        if abs(y - centre) < 0.035 - 0.006 * echo:
            return 1 - 0.25 * echo
    return 0


def shard_motif(x, y):
    """Glass Pad: three facets of struck glass."""
    shards = [[(0.2, 0.8), (0.38, 0.18), (0.5, 0.8)],
              [(0.42, 0.86), (0.6, 0.12), (0.74, 0.86)],
              [(0.66, 0.8), (0.82, 0.3), (0.9, 0.8)]]
    for index, shard in enumerate(shards):
        if inside_polygon(x, y, shard):
            return 0.55 + 0.15 * index
    return 0


def ember_motif(x, y):
    """Night Forge: a half sun sinking behind an anvil line."""
    if y > 0.72:
        return 0.9 if y < 0.76 else 0
    distance = math.hypot((x - 0.5) * 2, y - 0.72)
    if distance < 0.38:
        return 1 - distance
    if distance < 0.44:
        return 0.25
    return 0


def key_motif(x, y):
    """Pocket Synth: a short keyboard."""
    if not (0.12 < x < 0.88 and 0.25 < y < 0.8):
        return 0
    position = (x - 0.12) / 0.76 * 7
    key = int(position)
    if y < 0.55 and key not in (2, 6) and abs(position - key - 1) < 0.18:
        return -0.75  # the black keys between the white ones
    if abs(position - round(position)) < 0.03:
        return 0.4  # the gaps
    return 1


PRODUCT_IMAGES = {
    "echolane": ((0xE0, 0x7A, 0x5F), wave_motif),
    "glasspad": ((0x81, 0xB2, 0x9A), shard_motif),
    "nightforge": ((0x6D, 0x59, 0x7A), ember_motif),
    "pocketsynth": ((0xF2, 0xCC, 0x8F), key_motif),
}


def product_image(colour, motif, width=240, height=100):
    dark = mix(colour, (0x18, 0x18, 0x1C), 0.55)

    def shade(x, y):
        corner = 0.06
        cx = min(max(x, corner * height / width), 1 - corner * height / width)
        cy = min(max(y, corner), 1 - corner)
        if ((x - cx) * width / height) ** 2 + (y - cy) ** 2 > corner ** 2:
            return None
        ground = mix(dark, colour, 0.35 + 0.4 * (1 - y))
        light = motif(x, y)  # towards white, or towards black below 0
        return (*mix(ground, (0xFF, 0xFF, 0xFF) if light >= 0 else (0x14, 0x14, 0x18), 0.85 * abs(light)), 1.0)

    return png(width, height, render(width, height, shade, 2))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    write(argv[1], "red.png", ribbon())
    for plugin_id, (colour, motif) in PRODUCT_IMAGES.items():
        write(argv[1], f"{plugin_id}_menu.png", product_image(colour, motif))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
