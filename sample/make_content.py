#!/usr/bin/env python3
"""Lays out the sample game's content: its scripts, the images drawn here, the characters' part images, food
sheet and motions, the objects' part images and motions, and a font, once as packaged and once as patched. tools/content-publish turns the two folders
into the package and the patch set."""

import argparse
import json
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


def coin_frame(size, turn):
    """One frame of a spinning gold coin: a disc squeezed to |cos(turn)| of its width, rim darker, face lit."""
    r = size / 2.0 - 1
    squeeze = max(0.08, abs(math.cos(turn)))
    back = math.cos(turn) < 0  # the far face is a shade darker

    def pixel(x, y):
        dx = (x + 0.5 - size / 2.0) / squeeze
        dy = y + 0.5 - size / 2.0
        d = math.hypot(dx, dy)
        alpha = clamp01((r - d) * squeeze + 0.5) if squeeze < 1 else clamp01(r - d + 0.5)
        rim = d > r * 0.78
        base = (196, 140, 30) if rim else ((226, 180, 50) if back else (250, 210, 70))
        shine = clamp01(1.0 - math.hypot(dx + r * 0.3, dy + r * 0.3) / r) * (0.0 if rim else 0.5)
        rgb = [int(c + (255 - c) * shine) for c in base]
        return (*rgb, int(255 * alpha))

    return pixel


COIN_FRAME = 48
COIN_FRAMES = 8
COIN_COLUMNS = 4


def coin_sheet():
    """The coin's sprite sheet (four frames a row) and its frame list in the engine's property-list format 2."""
    rows = (COIN_FRAMES + COIN_COLUMNS - 1) // COIN_COLUMNS
    width, height = COIN_FRAME * COIN_COLUMNS, COIN_FRAME * rows
    frames = [coin_frame(COIN_FRAME, math.pi * k / COIN_FRAMES) for k in range(COIN_FRAMES)]

    def pixel(x, y):
        k = (y // COIN_FRAME) * COIN_COLUMNS + x // COIN_FRAME
        return frames[k](x % COIN_FRAME, y % COIN_FRAME) if k < COIN_FRAMES else (0, 0, 0, 0)

    entries = []
    for k in range(COIN_FRAMES):
        x, y = (k % COIN_COLUMNS) * COIN_FRAME, (k // COIN_COLUMNS) * COIN_FRAME
        entries.append(
            "\t\t<key>coin_%d.png</key>\n\t\t<dict>\n"
            "\t\t\t<key>frame</key><string>{{%d,%d},{%d,%d}}</string>\n"
            "\t\t\t<key>offset</key><string>{0,0}</string>\n"
            "\t\t\t<key>rotated</key><false/>\n"
            "\t\t\t<key>sourceSize</key><string>{%d,%d}</string>\n"
            "\t\t</dict>\n" % (k, x, y, COIN_FRAME, COIN_FRAME, COIN_FRAME, COIN_FRAME))
    plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n\t<key>frames</key>\n\t<dict>\n'
             + "".join(entries)
             + "\t</dict>\n\t<key>metadata</key>\n\t<dict>\n\t\t<key>format</key><integer>2</integer>\n"
             "\t\t<key>textureFileName</key><string>coin_sheet.png</string>\n"
             "\t\t<key>size</key><string>{%d,%d}</string>\n\t</dict>\n</dict>\n</plist>\n" % (width, height))
    return {"images/coin_sheet.png": png_bytes(width, height, pixel), "images/coin_sheet.plist": plist.encode()}


def button(width, height, top, bottom, edge):
    """A menu button: a rounded box with a vertical gradient and a light edge."""
    radius = 8.0

    def pixel(x, y):
        cx = min(max(x + 0.5, radius), width - radius)
        cy = min(max(y + 0.5, radius), height - radius)
        d = radius - math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        t = y / max(1, height - 1)
        rgb = edge if d < 2 else tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        return (*rgb, int(255 * clamp01(d + 0.5)))

    return png_bytes(width, height, pixel)


def flat_box(width, height, radius, fill, edge, edge_width=2.0):
    """A box of flat colour with rounded corners and an edge of another colour. Its middle rows and columns are
    fill only, so it stretches or tiles as a nine-slice image without seams."""

    def pixel(x, y):
        cx = min(max(x + 0.5, radius), width - radius)
        cy = min(max(y + 0.5, radius), height - radius)
        d = radius - math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        rgb = edge if d < edge_width else fill
        return (*rgb, int(255 * clamp01(d + 0.5)))

    return png_bytes(width, height, pixel)


IMAGES = {
    "images/button_normal.png": lambda: button(64, 24, (70, 110, 190), (40, 70, 140), (170, 200, 250)),
    "images/button_selected.png": lambda: button(64, 24, (250, 200, 90), (210, 150, 40), (255, 240, 190)),
    "images/ball_red.png": lambda: disc(64, (230, 80, 70)),
    "images/ball_green.png": lambda: disc(64, (90, 200, 110)),
    "images/ball_blue.png": lambda: disc(64, (80, 140, 240)),
    "images/ball_yellow.png": lambda: disc(64, (240, 200, 60)),
    "images/ball_purple.png": lambda: disc(64, (200, 100, 220)),
    "images/star.png": lambda: star(48, (255, 230, 120)),
    "images/bar_back.png": lambda: bar(400, 24, (40, 44, 64), (28, 30, 46), border=(200, 205, 220)),
    "images/bar_fill.png": lambda: bar(400, 24, (120, 220, 140), (40, 150, 80)),
    # The settings dialog's pieces. Names with four slice numbers are cut into nine parts by the buttons made from
    # them (corners 8 x 8 here); the panel and the gauge's images are cut by the script.
    "ui/button.8.8.8.8.stretch.png": lambda: button(24, 24, (70, 110, 190), (40, 70, 140), (170, 200, 250)),
    "ui/button_down.8.8.8.8.stretch.png": lambda: button(24, 24, (250, 200, 90), (210, 150, 40), (255, 240, 190)),
    "ui/row.8.8.8.8.stretch.png": lambda: flat_box(24, 24, 6, (78, 108, 170), (120, 150, 215)),
    "ui/row_down.8.8.8.8.stretch.png": lambda: flat_box(24, 24, 6, (240, 190, 80), (255, 235, 180)),
    "ui/panel.png": lambda: flat_box(48, 48, 14, (46, 54, 88), (160, 178, 225), 3),
    "ui/gauge_track.png": lambda: flat_box(24, 16, 8, (22, 26, 42), (140, 150, 180)),
    "ui/gauge_fill.png": lambda: flat_box(24, 16, 8, (92, 206, 120), (50, 150, 80)),
    "ui/knob.png": lambda: disc(28, (226, 230, 244)),
    "images/floor_tile.png": lambda: floor_tile(),
    # The tap effect's pieces (vfx/tap.vfx.json): a magenta ring that widens and fades, and the spark of its
    # particle file.
    "vfx/images/tap_ring.png": lambda: ring(64, (255, 70, 200)),
    "vfx/images/tap_spark.png": lambda: disc(16, (255, 255, 255)),
}


def ring(size, colour, width=6.0):
    """A ring of one colour, its edges smoothed over a pixel."""
    r = size / 2.0

    def pixel(x, y):
        d = abs(math.hypot(x + 0.5 - r, y + 0.5 - r) - (r - width / 2 - 1))
        return (*colour, int(255 * clamp01(width / 2 - d + 0.5)))

    return png_bytes(size, size, pixel)

def floor_tile():
    """The floor's tile texture (128 x 128; a tile shows three triangles of it): light boards with a faint grain,
    tinted per tile by the script."""
    def pixel(x, y):
        grain = 235 + (((x * 7 + y * 13) ^ (x * y)) % 21)
        seam = 0.82 if y % 32 in (0, 1) else 1.0
        level = min(255, int(grain * seam))
        return (level, level, level, 255)
    return png_bytes(128, 128, pixel)


def poster():
    """The picture the game phase fetches from the server as a web sprite: hills under a sun in a dark frame."""
    w, h = 64, 48

    def pixel(x, y):
        if x < 3 or y < 3 or x >= w - 3 or y >= h - 3:
            return (60, 40, 30, 255)
        if (x - 44) ** 2 + (y - 15) ** 2 <= 36:
            return (255, 214, 90, 255)
        hill = 34 - 6 * ((x - 20) / 24.0) ** 2 * (1 if x < 40 else 0.4)
        if y >= hill:
            return (70, 160, 90, 255)
        return (120, 180 + y, 235, 255)
    return png_bytes(w, h, pixel)


def snapshot():
    """The photo in the device's gallery (the device services stand-in's photos folder): a smiling face."""
    size = 64

    def pixel(x, y):
        dx, dy = x - 31.5, y - 31.5
        d = (dx * dx + dy * dy) ** 0.5
        if d > 30:
            return (40, 90, 160, 255)
        if (abs(dx - 10) < 4 and abs(dy + 8) < 4) or (abs(dx + 10) < 4 and abs(dy + 8) < 4):
            return (40, 30, 36, 255)
        if 8 < dy < 16 and abs(dx) < 14 - (dy - 8):
            return (200, 60, 70, 255)
        return (250, 210, 120, 255)
    return png_bytes(size, size, pixel)


# The device's gallery, for the device services stand-in (its photos folder).
GALLERY = {
    "snapshot.png": snapshot,
}

# What the server serves beside the patch set, for the game to fetch itself.
SERVED_FILES = {
    "news/poster.png": poster,
}

# What the patch set changes: the yellow five-pointed star becomes a larger cyan eight-pointed one.
PATCHED_IMAGES = {
    "images/star.png": lambda: star(56, (90, 220, 255), points=8, inner=0.5),
}


# --- characters -------------------------------------------------------------------------------------------------
# A character is drawn from five part images (slots 0-4) and the shared effect image, composed at run time into a
# 512 x 512 atlas where each slot's image sits at a fixed place. Every layer of a part is listed in the image's
# "VESK_Atlas" text as "id,x,y,w,h,u,v": the layer id of the catalogue's layer table, the layer's rectangle in
# design space (a 150 x 200 box, y down, feet at the bottom; the node puts design (75, 100) at its origin) and
# where the rectangle lands in the atlas.

SLOT_PLACES = {0: (384, 0), 1: (0, 256), 2: (0, 0), 3: (320, 0), 4: (256, 256), "effect": (256, 368)}
SLOT_SIZES = {0: (128, 256), 1: (256, 256), 2: (320, 256), 3: (64, 256), 4: (256, 112), "effect": (256, 144)}

# The ids of the catalogue's layer table (render/character/vesk_character_system.cpp) that the sample uses.
LAYER_IDS = {
    "1_arm_L_hand": 1, "1_arm_L_lower": 4, "1_arm_L_upper": 5, "1_arm_R_hand": 6, "1_arm_R_lower": 9,
    "1_arm_R_upper": 10, "1_body_pelvis": 11, "1_body_upper": 12, "1_face": 13, "1_face_blink1": 18,
    "1_face_smile1": 22, "1_hair_B": 29, "1_hair_L": 31, "1_hair_R": 32, "1_hair_T": 33, "1_head": 34,
    "1_leg_L_foot": 35, "1_leg_L_lower": 36, "1_leg_L_upper": 37, "1_leg_R_foot": 38, "1_leg_R_lower": 39,
    "1_leg_R_upper": 40, "1_pants": 41, "effect/rythem1": 164, "effect/shadow": 174, "effect/reserved_Chair": 175,
    "effect/reserved_Menu": 176,
}

OUTLINE = (40, 30, 36)


def sd_box(px, py, cx, cy, hw, hh, r):
    """Signed distance to a box centred at (cx, cy) with half sizes (hw, hh) and corner radius r."""
    qx = abs(px - cx) - (hw - r)
    qy = abs(py - cy) - (hh - r)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def sd_ellipse(px, py, cx, cy, rx, ry):
    """Approximate signed distance to an ellipse (exact for circles)."""
    return (math.hypot((px - cx) / rx, (py - cy) / ry) - 1.0) * min(rx, ry)


def box(x, y, w, h, fill, r=None, outline=OUTLINE, width=2.0):
    r = min(w, h) / 2.0 if r is None else r
    return (lambda px, py: sd_box(px, py, x + w / 2.0, y + h / 2.0, w / 2.0, h / 2.0, r), fill, outline, width)


def oval(x, y, w, h, fill, outline=OUTLINE, width=2.0):
    return (lambda px, py: sd_ellipse(px, py, x + w / 2.0, y + h / 2.0, w / 2.0, h / 2.0), fill, outline, width)


def dot(cx, cy, r, fill):
    """A small shape without outline."""
    return (lambda px, py: sd_ellipse(px, py, cx, cy, r, r), fill, None, 0.0)


def paint(width, height, shapes):
    """A w x h RGBA pixel list (straight alpha, 0-1 floats) of the shapes painted in order: each filled and, with
    an outline colour, ringed by an outline of the given width, edges smoothed over a pixel."""
    pixels = [(0.0, 0.0, 0.0, 0.0)] * (width * height)
    for sdf, fill, outline, line in shapes:
        for y in range(height):
            for x in range(width):
                d = sdf(x + 0.5, y + 0.5)
                cover = clamp01(0.5 - d)
                if cover <= 0:
                    continue
                colour = fill
                if outline is not None:
                    t = clamp01(d + line + 0.5)  # 0 inside, 1 on the outline band
                    colour = tuple(f + (o - f) * t for f, o in zip(fill, outline))
                r, g, b, a = pixels[y * width + x]
                out_a = cover + a * (1 - cover)
                mix = [(c / 255.0 * cover + old * a * (1 - cover)) / out_a for c, old in zip(colour, (r, g, b))]
                pixels[y * width + x] = (*mix, out_a)
    return pixels


class PackedImage:
    """An image that layers are packed into left to right, row by row."""

    def __init__(self, width, height, label):
        self.width, self.height, self.label = width, height, label
        self.pixels = [(0.0, 0.0, 0.0, 0.0)] * (width * height)
        self.x = self.y = self.row = 0

    def place(self, w, h, at=None):
        """The top-left of a free w x h rectangle (or the given one)."""
        if at is not None:
            return at
        if self.x + w > self.width:
            self.x, self.y, self.row = 0, self.y + self.row + 2, 0
        if self.y + h > self.height:
            sys.exit("make_content: the layers do not fit in the image of %s" % self.label)
        x, y = self.x, self.y
        self.x += w + 2
        self.row = max(self.row, h)
        return x, y

    def put(self, w, h, pixels, at=None, opacity=1.0):
        """Places a w x h pixel list (straight alpha, 0-1 floats); returns where it went."""
        x, y = self.place(w, h, at)
        for i, (r, g, b, a) in enumerate(pixels):
            self.pixels[(y + i // w) * self.width + x + i % w] = (r, g, b, a * opacity)
        return x, y

    def files(self, name, chunks):
        """The PNG and its chunk sidecar, as content entries."""
        def pixel(x, y):
            r, g, b, a = self.pixels[y * self.width + x]
            return (int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5), int(a * 255 + 0.5))

        png = png_bytes(self.width, self.height, pixel)
        return {name: png, name + ".chunks.json": json.dumps(chunks, indent=1).encode()}


class Sheet(PackedImage):
    """A character part image of one slot, with its atlas lines."""

    def __init__(self, slot):
        super().__init__(*SLOT_SIZES[slot], "slot %s" % slot)
        self.slot = slot
        self.lines = []

    def layer(self, name, design_x, design_y, w, h, shapes, at=None, opacity=1.0):
        x, y = self.put(w, h, paint(w, h, shapes), at, opacity)
        u, v = SLOT_PLACES[self.slot]
        self.lines.append("%d,%d,%d,%d,%d,%d,%d" % (LAYER_IDS[name], design_x, design_y, w, h, u + x, v + y))

    def files(self, name):
        return super().files(name, {"VESK_Atlas": self.lines})


# Design rectangles (x, y, w, h) of the body layers and the joints they turn about.
BODY = {
    "1_hair_B": (42, 10, 66, 56), "1_head": (48, 18, 54, 54), "1_face": (55, 36, 40, 30),
    "1_hair_T": (46, 10, 58, 22), "1_hair_L": (42, 26, 14, 34), "1_hair_R": (94, 26, 14, 34),
    "1_body_upper": (52, 68, 46, 58), "1_body_pelvis": (54, 118, 42, 16),
    "1_arm_L_upper": (38, 70, 16, 36), "1_arm_L_lower": (39, 100, 14, 32), "1_arm_L_hand": (38, 126, 16, 16),
    "1_arm_R_upper": (96, 70, 16, 36), "1_arm_R_lower": (97, 100, 14, 32), "1_arm_R_hand": (96, 126, 16, 16),
    "1_pants": (53, 126, 44, 22), "1_leg_L_upper": (55, 138, 18, 34), "1_leg_L_lower": (56, 166, 16, 28),
    "1_leg_L_foot": (50, 188, 24, 12), "1_leg_R_upper": (77, 138, 18, 34), "1_leg_R_lower": (78, 166, 16, 28),
    "1_leg_R_foot": (76, 188, 24, 12),
}
JOINTS = {
    "neck": (75, 70), "shoulder_L": (46, 76), "shoulder_R": (104, 76), "elbow_L": (46, 104),
    "elbow_R": (104, 104), "hip_L": (64, 142), "hip_R": (86, 142), "knee_L": (64, 168), "knee_R": (86, 168),
    "hand_R": (104, 134),
}

SKINS = {"light": (250, 214, 180), "tan": (200, 150, 105)}


def darker(colour, f=0.75):
    """The colour scaled by f (above 1: lighter)."""
    return tuple(min(255, int(c * f)) for c in colour)


def head_part(skin):
    sheet = Sheet(0)
    x, y, w, h = BODY["1_head"]
    sheet.layer("1_head", x, y, w, h, [oval(2, 2, w - 4, h - 4, SKINS[skin])])
    return sheet


def face_part(eyes, cheeks):
    """The face and its blink and smile variants, drawn over the head."""
    sheet = Sheet(3)
    x, y, w, h = BODY["1_face"]
    mouth = (170, 60, 60)
    blush = [dot(6, 18, 4, cheeks), dot(34, 18, 4, cheeks)] if cheeks else []
    open_eyes = [oval(8, 6, 8, 10, eyes, outline=None), oval(24, 6, 8, 10, eyes, outline=None),
                 dot(13.5, 9, 1.5, (255, 255, 255)), dot(29.5, 9, 1.5, (255, 255, 255))]
    sheet.layer("1_face", x, y, w, h, blush + open_eyes + [box(15, 20, 10, 4, mouth, outline=None)])
    sheet.layer("1_face_blink1", x, y, w, h, blush + [box(7, 10, 10, 3, eyes, outline=None),
                                                       box(23, 10, 10, 3, eyes, outline=None),
                                                       box(15, 20, 10, 4, mouth, outline=None)])
    sheet.layer("1_face_smile1", x, y, w, h, blush + [oval(7, 8, 10, 5, eyes, outline=None),
                                                       oval(23, 8, 10, 5, eyes, outline=None),
                                                       oval(13, 17, 14, 10, mouth, outline=OUTLINE, width=1.5),
                                                       oval(16, 22, 8, 4, (240, 130, 140), outline=None)])
    return sheet


def hair_part(colour):
    sheet = Sheet(4)
    for name, shapes in (
        ("1_hair_B", lambda w, h: [oval(1, 1, w - 2, h - 2, darker(colour, 0.85))]),
        ("1_hair_T", lambda w, h: [box(1, 1, w - 2, h - 2, colour, r=9),
                                   dot(w * 0.3, 6, 3, darker(colour, 1.25))]),
        ("1_hair_L", lambda w, h: [box(1, 1, w - 2, h - 2, colour)]),
        ("1_hair_R", lambda w, h: [box(1, 1, w - 2, h - 2, colour)]),
    ):
        x, y, w, h = BODY[name]
        sheet.layer(name, x, y, w, h, shapes(w, h))
    return sheet


def body_part(shirt, skin):
    """Torso, belt and both arms: sleeves in the shirt colour, forearms and hands bare."""
    sheet = Sheet(2)
    skin = SKINS[skin]
    x, y, w, h = BODY["1_body_upper"]
    sheet.layer("1_body_upper", x, y, w, h, [
        box(1, 1, w - 2, h - 2, shirt, r=9), box(w / 2 - 8, 0, 16, 8, skin, r=4),
        box(w / 2 - 10, 6, 20, 5, darker(shirt, 1.2) if max(shirt) < 200 else darker(shirt, 0.85), r=2),
        dot(w / 2, 22, 2.2, darker(shirt, 0.6)), dot(w / 2, 34, 2.2, darker(shirt, 0.6)),
        dot(w / 2, 46, 2.2, darker(shirt, 0.6))])
    x, y, w, h = BODY["1_body_pelvis"]
    sheet.layer("1_body_pelvis", x, y, w, h, [box(1, 1, w - 2, h - 2, (90, 60, 40), r=4),
                                              box(w / 2 - 5, 3, 10, h - 6, (220, 190, 80), r=2)])
    for side in "LR":
        x, y, w, h = BODY["1_arm_%s_upper" % side]
        sheet.layer("1_arm_%s_upper" % side, x, y, w, h, [box(1, 1, w - 2, h - 2, shirt, r=7)])
        x, y, w, h = BODY["1_arm_%s_lower" % side]
        sheet.layer("1_arm_%s_lower" % side, x, y, w, h, [box(1, 1, w - 2, h - 2, skin, r=6)])
        x, y, w, h = BODY["1_arm_%s_hand" % side]
        sheet.layer("1_arm_%s_hand" % side, x, y, w, h, [oval(1, 1, w - 2, h - 2, skin)])
    return sheet


def legs_part(trousers, shoes):
    sheet = Sheet(1)
    x, y, w, h = BODY["1_pants"]
    sheet.layer("1_pants", x, y, w, h, [box(1, 1, w - 2, h - 2, trousers, r=5)])
    for side in "LR":
        for piece in ("upper", "lower"):
            x, y, w, h = BODY["1_leg_%s_%s" % (side, piece)]
            sheet.layer("1_leg_%s_%s" % (side, piece), x, y, w, h,
                        [box(1, 1, w - 2, h - 2, trousers if piece == "upper" else darker(trousers, 0.9), r=6)])
        x, y, w, h = BODY["1_leg_%s_foot" % side]
        sheet.layer("1_leg_%s_foot" % side, x, y, w, h, [box(1, 1, w - 2, h - 2, shoes, r=5)])
    return sheet


def effect_part():
    """The shared effect image: the shadow, two small effects, and the reserved places that pieces and food are
    drawn into at run time (left transparent here)."""
    sheet = Sheet("effect")
    # Effect layers are centred on their origin, so their design position is not used.
    # The shadow is drawn 10/3 times its size under every character.
    sheet.layer("effect/shadow", 0, 0, 30, 6, [(lambda px, py: sd_ellipse(px, py, 15, 3, 15, 3) + 0.5,
                                                (20, 10, 20), None, 0.0)], at=(0, 0), opacity=0.45)
    sheet.layer("effect/rythem1", 0, 0, 16, 22, [oval(1, 13, 9, 8, (250, 240, 120)),
                                                 box(7, 1, 3, 17, (250, 240, 120), r=1),
                                                 box(7, 1, 8, 4, (250, 240, 120), r=1)], at=(0, 10))
    u, v = SLOT_PLACES["effect"]
    # Chair pieces go to atlas columns 356 and 368 of row 368 (chair/front turned by 90 degrees), food to the
    # 36 x 36 menu slot.
    sheet.lines.append("%d,0,0,100,100,%d,%d" % (LAYER_IDS["effect/reserved_Chair"], 356, 368))
    sheet.lines.append("%d,0,0,36,36,%d,%d" % (LAYER_IDS["effect/reserved_Menu"], u + 210, v))
    return sheet


# Part names (charAtlas/<name>.png) by slot; the scripts pick one of each slot per character.
PARTS = {
    "head_light": lambda: head_part("light"),
    "head_tan": lambda: head_part("tan"),
    "legs_jeans": lambda: legs_part((70, 100, 170), (60, 50, 50)),
    "legs_khaki": lambda: legs_part((190, 170, 120), (120, 70, 40)),
    "body_red": lambda: body_part((220, 70, 70), "light"),
    "body_green": lambda: body_part((80, 170, 100), "tan"),
    "body_white": lambda: body_part((235, 235, 240), "light"),
    "face_plain": lambda: face_part((40, 40, 60), None),
    "face_blush": lambda: face_part((60, 40, 30), (250, 150, 150)),
    "hair_brown": lambda: hair_part((120, 75, 40)),
    "hair_black": lambda: hair_part((45, 40, 50)),
    "hair_orange": lambda: hair_part((235, 130, 40)),
    "effect": effect_part,
}


def food_sheet():
    """charAtlas/food.png: foods with "name,ax,ay,x,y,w,h" lines (anchor from the rect's top-left: where the hand
    holds it)."""
    foods = [
        ("burger", 32, 28, [oval(2, 2, 28, 14, (220, 160, 70)), box(1, 12, 30, 6, (90, 170, 60), r=3),
                            box(2, 16, 28, 6, (130, 70, 40), r=3), box(3, 20, 26, 7, (220, 160, 70), r=3)]),
        ("cake", 28, 30, [box(2, 10, 24, 18, (250, 230, 240), r=3), box(2, 10, 24, 6, (240, 120, 160), r=3),
                          dot(14, 6, 4, (220, 40, 50))]),
        ("coffee", 24, 30, [box(2, 6, 20, 22, (245, 245, 245), r=4), box(4, 2, 16, 6, (110, 70, 40), r=3)]),
        ("apple", 24, 26, [oval(2, 4, 20, 20, (220, 50, 50)), box(11, 0, 3, 7, (100, 70, 40), r=1)]),
    ]
    width, height = 128, 32
    pixels = [(0.0, 0.0, 0.0, 0.0)] * (width * height)
    lines, x = [], 0
    for name, w, h, shapes in foods:
        for i, pixel in enumerate(paint(w, h, shapes)):
            pixels[(i // w) * width + x + i % w] = pixel
        lines.append("%s,%d,%d,%d,%d,%d,%d" % (name, w // 2, h - 4, x, 0, w, h))
        x += w

    def pixel(px, py):
        return tuple(int(c * 255 + 0.5) for c in pixels[py * width + px])

    return {"charAtlas/food.png": png_bytes(width, height, pixel),
            "charAtlas/food.png.chunks.json": json.dumps({"VESK_Atlas": lines}, indent=1).encode()}


# The stool's front: its size, and the design point where the middle of its top edge goes (it stands on the floor).
CHAIR_SIZE = (70, 54)
CHAIR_TOP = (75, 200 - 54)


def chair_front():
    """The front of a stool (seat edge and legs), an ordinary image; the scripts draw it into an atlas as the
    "chair/front" piece, anchored at the middle of its top edge."""
    wood, dark = (170, 110, 60), (120, 75, 40)
    w, h = CHAIR_SIZE
    shapes = [box(6, 10, 8, h - 10, dark, r=3), box(w - 14, 10, 8, h - 10, dark, r=3),
              box(8, 34, w - 16, 6, dark, r=3), box(0, 0, w, 16, wood, r=6)]
    pixels = paint(w, h, shapes)
    return png_bytes(w, h, lambda x, y: tuple(int(c * 255 + 0.5) for c in pixels[y * w + x]))


# --- motions: frames of layer placements. A placement maps a layer's quad (design space less (75, 100)) through
# the matrix (a, b, c, d, tx, ty): x' = a x + c y + tx, y' = -(b x + d y + ty) in the node's y-up space.

def affine(a=1.0, b=0.0, c=0.0, d=1.0, tx=0.0, ty=0.0):
    return (a, b, c, d, tx, ty)


def compose(m, n):
    """m after n."""
    a, b, c, d, tx, ty = m
    a2, b2, c2, d2, tx2, ty2 = n
    return (a * a2 + c * b2, b * a2 + d * b2, a * c2 + c * d2, b * c2 + d * d2, a * tx2 + c * ty2 + tx,
            b * tx2 + d * ty2 + ty)


def move(dx, dy):
    return affine(tx=dx, ty=dy)


def turn(degrees, about):
    """A turn about a design point; positive turns clockwise on screen (design y points down)."""
    t = math.radians(degrees)
    px, py = about
    rotation = affine(math.cos(t), math.sin(t), -math.sin(t), math.cos(t))
    return compose(move(px, py), compose(rotation, move(-px, -py)))


def stretch(sx, sy, about):
    px, py = about
    return compose(move(px, py), compose(affine(sx, 0, 0, sy), move(-px, -py)))


def placement(layer, design, origin=(75, 100)):
    """The placement of a layer whose quad origin is the design point `origin`, moved by the design-space map."""
    a, b, c, d, tx, ty = compose(design, move(*origin))
    # Design space to node space: the feet (design y 200) at the node's origin, x centred.
    return [layer, round(a, 4), round(b, 4), round(c, 4), round(d, 4), round(tx - 75, 3), round(ty - 200, 3)]


def body_frame(pose, face="1_face", chair=False, extra=()):
    """One frame of the figure from a pose: design-space maps of the body parts, built from joint turns."""
    upper = pose.get("upper", affine())
    head = compose(upper, pose.get("head", affine()))
    arms = {}
    for side in "LR":
        up = compose(upper, turn(pose.get("arm_" + side, 0), JOINTS["shoulder_" + side]))
        low = compose(up, turn(pose.get("elbow_" + side, 0), JOINTS["elbow_" + side]))
        arms[side] = (up, low)
    # Thighs follow the hip maps; lower legs and feet the knee maps.
    leg_layers = [placement("1_leg_%s_upper" % side, pose.get("hip_" + side, affine())) for side in "LR"]
    lower_layers = [placement("1_leg_%s_%s" % (side, piece), pose.get("knee_" + side, affine()))
                    for side in "LR" for piece in ("lower", "foot")]
    pelvis = pose.get("pelvis", upper)

    frame = [placement("1_hair_B", head)]
    if chair:
        frame += leg_layers + [placement("1_pants", pelvis), placement("1_body_pelvis", pelvis),
                               placement("chair/front", affine(), origin=CHAIR_TOP)] + lower_layers
    else:
        frame += leg_layers + lower_layers + [placement("1_pants", pelvis), placement("1_body_pelvis", pelvis)]
    frame.append(placement("1_body_upper", upper))
    for side in "LR":
        up, low = arms[side]
        frame += [placement("1_arm_%s_upper" % side, up), placement("1_arm_%s_lower" % side, low),
                  placement("1_arm_%s_hand" % side, low)]
    frame += [placement("1_head", head), placement(face, head)]
    frame += [placement(name, head) for name in ("1_hair_L", "1_hair_R", "1_hair_T")]
    # Food is held in the right hand: its anchor at the hand, turning with the forearm.
    frame.append(placement("replace/cup", arms["R"][1], origin=JOINTS["hand_R"]))
    frame += list(extra)
    return frame


def idle_motion():
    """24 frames: breathing, a slight head tilt, arms swaying, a blink."""
    frames = []
    for f in range(24):
        s = math.sin(2 * math.pi * f / 24)
        pose = {"upper": move(0, 1.5 * s), "head": turn(3 * s, JOINTS["neck"]), "arm_L": 4 * s, "arm_R": -4 * s,
                "elbow_L": 3 * s, "elbow_R": -3 * s, "pelvis": move(0, 0.5 * s)}
        frames.append(body_frame(pose, face="1_face_blink1" if f in (20, 21) else "1_face"))
    return frames


def wave_motion():
    """16 frames: the right arm up and waving, smiling, a note floating by."""
    frames = []
    for f in range(16):
        s = math.sin(2 * math.pi * f / 16)
        pose = {"upper": move(0, -1.5 * abs(s)), "head": turn(-4 * s, JOINTS["neck"]), "arm_R": -150,
                "elbow_R": 30 * s, "arm_L": 6 * s}
        note = placement("effect/rythem1", move(0, -2 * f), origin=(26, 50 + 2 * s))
        frames.append(body_frame(pose, face="1_face_smile1", extra=[note]))
    return frames


def walk_motion():
    """16 frames of walking on the spot, seen from the front: the legs lift in turn, arms swinging, a bob."""
    frames = []
    for f in range(16):
        s = math.sin(2 * math.pi * f / 16)
        pose = {"upper": move(0, -2 * abs(s)), "pelvis": move(0, -2 * abs(s)), "arm_L": 14 * s, "arm_R": 14 * s,
                "elbow_L": 10 * s, "elbow_R": 10 * s, "head": turn(2 * s, JOINTS["neck"])}
        for side, lift in (("L", max(0.0, s)), ("R", max(0.0, -s))):
            hip = JOINTS["hip_" + side]
            pose["hip_" + side] = stretch(1, 1 - 0.35 * lift, hip)
            pose["knee_" + side] = move(0, -12 * lift)
        frames.append(body_frame(pose))
    return frames


def sit_motion():
    """24 frames seated on the stool: the body lowered, thighs towards the viewer, lower legs swinging."""
    frames = []
    for f in range(24):
        s = math.sin(2 * math.pi * f / 24)
        down = move(0, 14 + 1.0 * s)
        pose = {"upper": down, "pelvis": move(0, 14), "head": turn(3 * s, JOINTS["neck"]), "arm_L": -10,
                "arm_R": 10, "elbow_L": -25, "elbow_R": 25}
        for side, sign in (("L", 1), ("R", -1)):
            pose["hip_" + side] = compose(move(0, 14), stretch(1, 0.35, JOINTS["hip_" + side]))
            pose["knee_" + side] = compose(move(0, -2), turn(sign * 12 * s, JOINTS["knee_" + side]))
        frames.append(body_frame(pose, face="1_face_blink1" if f in (10, 11) else "1_face", chair=True))
    return frames


MOTIONS = {"idle": idle_motion, "wave": wave_motion, "walk": walk_motion, "sit": sit_motion}


# --- objects ----------------------------------------------------------------------------------------------------
# An object's part images have no fixed layout: each lists its layers as "name,x,y,w,h,u,v", the layer's rectangle
# in design space (y down) whose point (128, 128) is the object's origin, and where it lies in the image itself.
# Layer names are the object's own; "shadow" can be left out of the object's box and "set_region", when a frame
# shows it, is the box alone. Objects pack their part images into an atlas at run time. A simple object's parts
# come packed in one image instead: its layer names end in "_<variant>", and its "VESK_PartsMap" says which variant
# each part number picks.

OBJECT_ORIGIN = 128


class ObjectImage(PackedImage):
    """A part image of objects (or a simple object's packed image), layers placed relative to the object's origin."""

    def __init__(self, width, height, label):
        super().__init__(width, height, label)
        self.lines = []

    def layer(self, name, left, top, w, h, pixels, at=None, opacity=1.0):
        """A layer whose top-left corner lies (left, top) from the origin (design space, y down)."""
        x, y = self.put(w, h, pixels, at, opacity)
        self.lines.append("%s,%d,%d,%d,%d,%d,%d" % (name, OBJECT_ORIGIN + left, OBJECT_ORIGIN + top, w, h, x, y))

    def files(self, name, parts_map=None):
        chunks = {"VESK_Atlas": self.lines}
        if parts_map is not None:
            chunks["VESK_PartsMap"] = parts_map
        return super().files(name, chunks)


def glow(size, colour, strength=0.8):
    """A soft disc fading out from its middle."""
    r = size / 2.0
    pixels = []
    for y in range(size):
        for x in range(size):
            t = clamp01(1.0 - math.hypot(x + 0.5 - r, y + 0.5 - r) / r)
            pixels.append((*(c / 255.0 for c in colour), strength * t * t))
    return pixels


def ellipse_shadow(w, h):
    return paint(w, h, [(lambda px, py: sd_ellipse(px, py, w / 2.0, h / 2.0, w / 2.0, h / 2.0) + 0.5,
                         (20, 10, 20), None, 0.0)])


# The tree: a trunk part image (trunk, shadow and a 2 x 2 transparent "set_region" that the motion stretches over
# the tree's middle) and a crown part image. It stands on its origin and is 128 high.
TREE_REGION = (30, 64)  # the region's half width and its height, in units of the 2 x 2 layer


def tree_trunk():
    image = ObjectImage(96, 84, "tree_trunk")
    image.layer("shadow", -48, -8, 96, 16, ellipse_shadow(96, 16), opacity=0.45)
    bark, dark = (140, 92, 52), (100, 64, 36)
    image.layer("trunk", -10, -64, 20, 64, paint(20, 64, [
        box(3, 0, 14, 64, bark, r=4), box(0, 54, 20, 10, bark, r=4),
        box(8, 14, 2, 16, dark, outline=None, r=1), box(11, 36, 2, 12, dark, outline=None, r=1)]))
    image.layer("set_region", 0, -2, 2, 2, [(0.0, 0.0, 0.0, 0.0)] * 4)
    return image.files("charAtlas/tree_trunk.png")


def tree_crown():
    leaf, light, fruit = (70, 150, 75), (120, 195, 100), (225, 70, 60)
    w, h = 116, 88
    image = ObjectImage(w, h, "tree_crown")
    blobs = [(2, 30, 48, 48), (66, 30, 48, 48), (22, 2, 72, 64), (26, 40, 64, 46)]
    # Outlined blobs, then their insides again without outline: one crown with one outline around it.
    shapes = [oval(x, y, bw, bh, leaf) for x, y, bw, bh in blobs]
    shapes += [oval(x + 2, y + 2, bw - 4, bh - 4, leaf, outline=None) for x, y, bw, bh in blobs]
    shapes += [dot(40, 20, 7, light), dot(70, 16, 5, light), dot(18, 48, 5, light), dot(88, 50, 6, light)]
    shapes += [dot(34, 56, 4, fruit), dot(78, 36, 4, fruit), dot(60, 66, 4, fruit)]
    image.layer("leaves", -58, -128, w, h, paint(w, h, shapes))
    return image.files("charAtlas/tree_crown.png")


def object_placement(layer, m):
    a, b, c, d, tx, ty = m
    return [layer, round(a, 4), round(b, 4), round(c, 4), round(d, 4), round(tx, 3), round(ty, 3)]


def tree_sway_motion():
    """48 frames: the trunk bends a little, the crown rocks about the trunk's top, the shadow follows."""
    frames = []
    rx, ry = TREE_REGION
    for f in range(48):
        s = math.sin(2 * math.pi * f / 48)
        bend = affine(c=0.05 * s)  # x moves with height: the foot stays
        frames.append([
            object_placement("set_region", affine(a=rx, d=ry, tx=-rx)),
            object_placement("shadow", stretch(1 + 0.05 * s, 1, (0, 0))),
            object_placement("trunk", bend),
            object_placement("leaves", compose(bend, turn(3 * s, (0, -56)))),
        ])
    return frames


# The lantern, a simple object hanging from its origin: a cord, a glow behind the paper body, and a tassel.
# Variants: red and blue bodies, warm, orange and cyan glows. Part 0 takes the variants 0, part 1 the blue body with
# the cyan glow.
LANTERN_PARTS_MAP = {"0": {"lantern_body": "0", "lantern_glow": "0"},
                     "1": {"lantern_body": "1", "lantern_glow": "2"}}
LANTERN_GLOW_CENTRE = (0, 74)


def paper_lantern(colour):
    w, h = 44, 52
    gold = (230, 190, 80)
    shapes = [oval(2, 6, w - 4, h - 12, colour)]
    shapes += [box(cx - 0.75, 8, 1.5, h - 16, darker(colour, 0.7), outline=None, r=0.5) for cx in (12, 22, 32)]
    shapes += [box(10, 0, 24, 8, gold, r=3), box(10, h - 8, 24, 8, gold, r=3)]
    return paint(w, h, shapes)


def lantern_image():
    image = ObjectImage(256, 128, "lantern")
    gx, gy = LANTERN_GLOW_CENTRE
    for variant, colour in enumerate(((255, 220, 120), (255, 150, 60), (120, 230, 255))):
        image.layer("lantern_glow_%d" % variant, gx - 36, gy - 36, 72, 72, glow(72, colour))
    image.layer("lantern_cord_0", -2, 0, 4, 50, paint(4, 50, [box(0.5, 0, 3, 50, (60, 50, 45), outline=None, r=1)]))
    for variant, colour in enumerate(((215, 60, 50), (70, 110, 210))):
        image.layer("lantern_body_%d" % variant, -22, 48, 44, 52, paper_lantern(colour))
    image.layer("lantern_tassel_0", -4, 100, 8, 18, paint(8, 18, [box(3, 0, 2, 6, (230, 190, 80), outline=None, r=1),
                                                                  box(1, 5, 6, 13, (215, 60, 50), r=2)]))
    return image.files("charAtlas/lantern.png", LANTERN_PARTS_MAP)


def lantern_swing_motion():
    """48 frames: the lantern swings from its cord's top; its glow breathes three times as fast."""
    frames = []
    for f in range(48):
        swing = turn(7 * math.sin(2 * math.pi * f / 48), (0, 0))
        g = 1 + 0.1 * math.sin(2 * math.pi * 3 * f / 48)
        frames.append([object_placement("lantern_cord", swing),
                       object_placement("lantern_glow", compose(swing, stretch(g, g, LANTERN_GLOW_CENTRE))),
                       object_placement("lantern_body", swing),
                       object_placement("lantern_tassel", swing)])
    return frames


OBJECT_IMAGES = [tree_trunk, tree_crown, lantern_image]
OBJECT_MOTIONS = {"tree_sway": tree_sway_motion, "lantern_swing": lantern_swing_motion}


def character_content():
    """Every file of the characters: part images with their sidecars, the food sheet, the chair piece, motions."""
    files = {}
    for name, draw in PARTS.items():
        files.update(draw().files("charAtlas/%s.png" % name))
    files.update(food_sheet())
    files["images/chair_front.png"] = chair_front()
    for name, frames in MOTIONS.items():
        files["ani/%s.motion.json" % name] = json.dumps({"frames": frames()}, separators=(",", ":")).encode()
    return files


def object_content():
    """Every file of the objects and the simple object: part images with their sidecars, motions."""
    files = {}
    for draw in OBJECT_IMAGES:
        files.update(draw())
    for name, frames in OBJECT_MOTIONS.items():
        files["ani/%s.motion.json" % name] = json.dumps({"frames": frames()}, separators=(",", ":")).encode()
    return files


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
    parser.add_argument("--served", required=True, help="folder of the files the server serves beside the patch set")
    parser.add_argument("--gallery", required=True, help="folder of the device's photos, for the device services")
    args = parser.parse_args()

    if not os.path.isfile(args.font):
        sys.exit("make_content: no font at " + args.font)
    content = read_tree(args.assets)
    for name, draw in IMAGES.items():
        content[name] = draw()
    content.update(coin_sheet())
    content.update(character_content())
    content.update(object_content())
    with open(args.font, "rb") as font:
        content["fonts/" + os.path.basename(args.font)] = font.read()

    patched = dict(content)
    patched.update(read_tree(args.patch))
    for name, draw in PATCHED_IMAGES.items():
        patched[name] = draw()

    write_tree(args.content, content)
    write_tree(args.patch_content, patched)
    write_tree(args.served, {name: draw() for name, draw in SERVED_FILES.items()})
    write_tree(args.gallery, {name: draw() for name, draw in GALLERY.items()})


if __name__ == "__main__":
    main()
