#!/usr/bin/env python3
"""Lays out the sample game's content: its scripts, the images drawn here and a font, once as packaged and once
as patched. tools/content-publish turns the two folders into the package and the patch set."""

import argparse
import math
import os
import shutil
import struct
import sys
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


def star(size, colour, points=5, inner=0.2 / 0.48):
    """A star of `points` points (inner radius a fraction of the outer), edges smoothed by four samples a pixel."""
    centre = size / 2.0
    outer = size * 0.48
    corners = []
    for k in range(2 * points):
        radius = outer if k % 2 == 0 else outer * inner
        angle = math.pi / 2 + k * math.pi / points
        corners.append((centre + radius * math.cos(angle), centre - radius * math.sin(angle)))

    def inside(px, py):
        # Even-odd rule over the edges.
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

# What the patch set changes: the yellow five-pointed star becomes a larger cyan eight-pointed one.
PATCHED_IMAGES = {
    "images/star.png": lambda: star(56, (90, 220, 255), points=8, inner=0.5),
}


def read_tree(folder):
    """Every file below folder by its "/"-separated relative name."""
    files = {}
    for parent, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(parent, name)
            with open(path, "rb") as source:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = source.read()
    return files


def write_tree(folder, files):
    """Replaces folder with exactly these files, so a file dropped from the sources leaves the content too."""
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    for name, data in files.items():
        path = os.path.join(partial, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as target:
            target.write(data)
    shutil.rmtree(folder, ignore_errors=True)
    os.replace(partial, folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--assets", required=True, help="folder of the sample's scripts and data")
    parser.add_argument("--patch", required=True, help="folder of the files the patch set replaces or adds")
    parser.add_argument("--font", required=True, help="TrueType font stored as fonts/<its name>")
    parser.add_argument("--content", required=True, help="content folder to write for the package")
    parser.add_argument("--patch-content", required=True, help="content folder to write for the patch set")
    args = parser.parse_args()

    if not os.path.isfile(args.font):
        sys.exit("make_content: no font at " + args.font)
    content = read_tree(args.assets)
    for name, draw in IMAGES.items():
        content[name] = draw()
    with open(args.font, "rb") as font:
        content["fonts/" + os.path.basename(args.font)] = font.read()

    patched = dict(content)
    patched.update(read_tree(args.patch))
    for name, draw in PATCHED_IMAGES.items():
        patched[name] = draw()

    write_tree(args.content, content)
    write_tree(args.patch_content, patched)


if __name__ == "__main__":
    main()
