#!/usr/bin/env python3
"""Packs the sample game: its scripts, images drawn here and a font into a package (a zip under assets/)."""

import argparse
import math
import os
import struct
import sys
import zipfile
import zlib


def png_bytes(width, height, pixel):
    """An RGBA PNG (non-premultiplied) whose pixel(x, y) gives (r, g, b, a) for each pixel."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type None
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def clamp01(value):
    return max(0.0, min(1.0, value))


def disc(size, colour):
    """A disc with a soft edge and a lighter spot towards the top left."""
    r = size / 2.0

    def pixel(x, y):
        d = math.hypot(x + 0.5 - r, y + 0.5 - r)
        alpha = clamp01(r - d)
        shine = clamp01(1.0 - math.hypot(x + 0.5 - r * 0.7, y + 0.5 - r * 0.7) / r) * 0.6
        rgb = [int(c + (255 - c) * shine) for c in colour]
        return (*rgb, int(255 * alpha))

    return png_bytes(size, size, pixel)


def star(size, colour):
    """A five-pointed star, edges smoothed by four samples a pixel."""
    centre = size / 2.0
    outer, inner = size * 0.48, size * 0.2
    corners = []
    for k in range(10):
        radius = outer if k % 2 == 0 else inner
        angle = math.pi / 2 + k * math.pi / 5
        corners.append((centre + radius * math.cos(angle), centre - radius * math.sin(angle)))

    def inside(px, py):
        # Even-odd rule over the ten edges.
        hit = False
        for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
            if (y0 > py) != (y1 > py) and px < x0 + (py - y0) * (x1 - x0) / (y1 - y0):
                hit = not hit
        return hit

    def pixel(x, y):
        hits = sum(inside(x + dx, y + dy) for dx in (0.25, 0.75) for dy in (0.25, 0.75))
        return (*colour, int(255 * hits / 4))

    return png_bytes(size, size, pixel)


def bar(width, height, top, bottom, border=None):
    """A rounded bar with a vertical gradient; with a border colour, only a two-pixel outline is opaque."""
    radius = height / 2.0

    def coverage(x, y):
        cx = min(max(x + 0.5, radius), width - radius)
        return clamp01(radius - math.hypot(x + 0.5 - cx, y + 0.5 - radius) + 0.5)

    def pixel(x, y):
        t = y / max(1, height - 1)
        rgb = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        a = coverage(x, y)
        if border is not None:
            cx = min(max(x + 0.5, radius), width - radius)
            d = radius - math.hypot(x + 0.5 - cx, y + 0.5 - radius)
            rgb = border if d < 2.5 else rgb
        return (*rgb, int(255 * a))

    return png_bytes(width, height, pixel)


IMAGES = {
    "images/ball_red.png": lambda: disc(64, (230, 80, 70)),
    "images/ball_green.png": lambda: disc(64, (90, 200, 110)),
    "images/ball_blue.png": lambda: disc(64, (80, 140, 240)),
    "images/ball_yellow.png": lambda: disc(64, (240, 200, 60)),
    "images/ball_purple.png": lambda: disc(64, (200, 100, 220)),
    "images/star.png": lambda: star(48, (255, 230, 120)),
    "images/bar_back.png": lambda: bar(400, 24, (40, 44, 64), (28, 30, 46), border=(200, 205, 220)),
    "images/bar_fill.png": lambda: bar(400, 24, (120, 220, 140), (40, 150, 80)),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--assets", required=True, help="folder whose files go under assets/")
    parser.add_argument("--font", required=True, help="TrueType font stored as assets/fonts/<its name>")
    parser.add_argument("--output", required=True, help="package to write (.apk)")
    args = parser.parse_args()

    if not os.path.isfile(args.font):
        sys.exit("make_package: no font at " + args.font)
    entries = {}
    for folder, _, files in os.walk(args.assets):
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as source:
                entries[os.path.relpath(path, args.assets).replace(os.sep, "/")] = source.read()
    for name, draw in IMAGES.items():
        entries[name] = draw()
    with open(args.font, "rb") as font:
        entries["fonts/" + os.path.basename(args.font)] = font.read()

    # Written beside the target and renamed, so an interrupted build leaves no half package.
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    partial = args.output + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as package:
        for name in sorted(entries):
            info = zipfile.ZipInfo("assets/" + name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(info, entries[name])
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
