#!/usr/bin/env python3
"""Paints the issue's four gallery pieces and writes them as 80-column ANSI files.

Each piece is painted as a picture of 80 x (2 x rows) square pixels in full colour,
then every pair of pixels above each other becomes one text cell: a half block, a full
block or a shade, in whichever of the sixteen foreground and eight background colours
comes closest. Only the standard library is used, and the output is the same every run.

    python3 tools/artgen/make_art.py [output directory]   (default: content/issue/art)
"""

import math
import os
import random
import sys

WIDTH = 80

# The sixteen text-mode colours, in attribute order.
VGA = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]
# Attribute colour (0-7) to the ANSI colour number that shows it.
VGA_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]

UPPER_HALF, LOWER_HALF, FULL = 0xDF, 0xDC, 0xDB
SHADES = [(0xB0, 0.25), (0xB1, 0.5), (0xB2, 0.75)]  # glyph, share of foreground
SHADE_PENALTY = 900  # shades only where a gradient really asks for one


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def distance(a, b):
    dr, dg, db = a[0] - b[0], a[1] - b[1], a[2] - b[2]
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


class Canvas:
    def __init__(self, rows):
        self.rows = rows
        self.height = rows * 2
        self.px = [[(0, 0, 0)] * WIDTH for _ in range(self.height)]

    def fill(self, colour_at):
        for y in range(self.height):
            row = self.px[y]
            for x in range(WIDTH):
                row[x] = colour_at(x, y)

    def shape(self, inside, colour_at, box=None, outline=None):
        """Paints colour_at(x, y) over every pixel for which inside(x, y) holds; with an
        outline colour, also rings the shape one pixel wide in that colour."""
        x0, y0, x1, y1 = box if box else (0, 0, WIDTH - 1, self.height - 1)
        grow = 1 if outline else 0
        for y in range(max(0, int(y0) - grow), min(self.height, int(y1) + 1 + grow)):
            row = self.px[y]
            for x in range(max(0, int(x0) - grow), min(WIDTH, int(x1) + 1 + grow)):
                if inside(x + 0.5, y + 0.5):
                    c = colour_at(x, y)
                    if c is not None:
                        row[x] = c
                elif outline and any(inside(x + 0.5 + dx, y + 0.5 + dy)
                                     for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    row[x] = outline

    def ellipse(self, cx, cy, rx, ry, colour_at, outline=None):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0,
                   colour_at, (cx - rx - 1, cy - ry - 1, cx + rx + 1, cy + ry + 1), outline)

    def polygon(self, points, colour_at, outline=None):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(lambda x, y: inside_polygon(points, x, y), colour_at,
                   (min(xs), min(ys), max(xs), max(ys)), outline)

    def rect(self, x0, y0, x1, y1, colour_at, outline=None):
        self.shape(lambda x, y: x0 <= x - 0.5 <= x1 and y0 <= y - 0.5 <= y1, colour_at,
                   (x0, y0, x1, y1), outline)

    def stroke(self, points, radius_at, colour_at, steps=200):
        """A thick curve through points (a Catmull-Rom path), radius varying along it."""
        path = catmull_rom(points, steps)
        n = len(path) - 1
        for i, (px, py) in enumerate(path):
            r = radius_at(i / n)
            self.ellipse(px, py, max(r, 0.5), max(r, 0.5), colour_at)


def inside_polygon(points, x, y):
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def catmull_rom(points, steps):
    pts = [points[0]] + list(points) + [points[-1]]
    out = []
    segments = len(points) - 1
    per = max(2, steps // segments)
    for s in range(segments):
        p0, p1, p2, p3 = pts[s], pts[s + 1], pts[s + 2], pts[s + 3]
        for k in range(per):
            t = k / per
            t2, t3 = t * t, t * t * t
            out.append(tuple(0.5 * ((2 * p1[i]) + (-p0[i] + p2[i]) * t +
                                    (2 * p0[i] - 5 * p1[i] + 4 * p2[i] - p3[i]) * t2 +
                                    (-p0[i] + 3 * p1[i] - 3 * p2[i] + p3[i]) * t3)
                             for i in range(2)))
    out.append(points[-1])
    return out


class Noise:
    """Smooth value noise, seeded, for ridges, stone and clouds."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.table = [rng.random() for _ in range(4096)]

    def lattice(self, ix, iy):
        return self.table[(ix * 73856093 ^ iy * 19349663) & 4095]

    def at(self, x, y):
        ix, iy = math.floor(x), math.floor(y)
        fx, fy = x - ix, y - iy
        sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        a = self.lattice(ix, iy) + (self.lattice(ix + 1, iy) - self.lattice(ix, iy)) * sx
        b = self.lattice(ix, iy + 1) + (self.lattice(ix + 1, iy + 1) - self.lattice(ix, iy + 1)) * sx
        return a + (b - a) * sy

    def fractal(self, x, y, octaves=4):
        total, amp, norm = 0.0, 1.0, 0.0
        for _ in range(octaves):
            total += self.at(x, y) * amp
            norm += amp
            x, y, amp = x * 2.03, y * 2.03, amp * 0.5
        return total / norm


def ramp(stops, t):
    """Colour at t (0-1) along a list of (position, colour) stops."""
    t = clamp01(t)
    for i in range(len(stops) - 1):
        p0, c0 = stops[i]
        p1, c1 = stops[i + 1]
        if t <= p1:
            return mix(c0, c1, (t - p0) / (p1 - p0) if p1 > p0 else 0)
    return stops[-1][1]


# ---------------------------------------------------------------------------
# Turning pixel pairs into cells

class CellEncoder:
    def __init__(self):
        self.cache = {}
        self.shade_colours = []
        for fg in range(16):
            for bg in range(8):
                for glyph, share in SHADES:
                    self.shade_colours.append((mix(VGA[bg], VGA[fg], share), glyph, fg, bg))

    def encode(self, top, bottom):
        key = (tuple(int(c) >> 3 for c in top), tuple(int(c) >> 3 for c in bottom))
        hit = self.cache.get(key)
        if hit is None:
            hit = self.cache[key] = self.best(top, bottom)
        return hit

    def best(self, top, bottom):
        d_top = [distance(top, c) for c in VGA]
        d_bottom = [distance(bottom, c) for c in VGA]
        f_top = min(range(16), key=d_top.__getitem__)
        f_bottom = min(range(16), key=d_bottom.__getitem__)
        g_top = min(range(8), key=d_top.__getitem__)
        g_bottom = min(range(8), key=d_bottom.__getitem__)
        choices = [
            (d_top[f_top] + d_bottom[g_bottom], UPPER_HALF, f_top, g_bottom),
            (d_bottom[f_bottom] + d_top[g_top], LOWER_HALF, f_bottom, g_top),
        ]
        for f in range(16):
            choices.append((d_top[f] + d_bottom[f], FULL, f, 0))
        for colour, glyph, fg, bg in self.shade_colours:
            choices.append((distance(top, colour) + distance(bottom, colour) + SHADE_PENALTY,
                            glyph, fg, bg))
        _, glyph, fg, bg = min(choices, key=lambda c: c[0])
        # A full block of a dark colour reads the same as a space on that background.
        if glyph == FULL and fg < 8:
            return (0x20, 7, fg)
        return (glyph, fg, bg)


def to_ansi(canvas, title, artist, group, date):
    encoder = CellEncoder()
    out = bytearray(b"\x1b[0m")
    state = (7, 0)
    for r in range(canvas.rows):
        top_row, bottom_row = canvas.px[2 * r], canvas.px[2 * r + 1]
        for x in range(WIDTH):
            glyph, fg, bg = encoder.encode(top_row[x], bottom_row[x])
            if glyph == 0x20:
                fg = state[0]  # the foreground of a space does not show
            if (fg, bg) != state:
                codes = ["0"] + (["1"] if fg >= 8 else []) + \
                        ["3%d" % VGA_TO_ANSI[fg & 7], "4%d" % VGA_TO_ANSI[bg]]
                out += ("\x1b[" + ";".join(codes) + "m").encode("ascii")
                state = (fg, bg)
            out.append(glyph)
        out += b"\r\n"
    out += b"\x1b[0m"
    file_size = len(out)
    out.append(0x1A)
    out += sauce(title, artist, group, date, file_size, canvas.rows)
    return bytes(out)


def sauce(title, artist, group, date, file_size, rows):
    def field(text, width):
        raw = text.encode("cp437")[:width]
        return raw + b" " * (width - len(raw))
    record = bytearray(b"SAUCE00")
    record += field(title, 35) + field(artist, 20) + field(group, 20)
    record += date.encode("ascii")
    record += file_size.to_bytes(4, "little")
    record += bytes([1, 1])                 # character data, ANSi
    record += WIDTH.to_bytes(2, "little")   # columns
    record += rows.to_bytes(2, "little")    # rows
    record += bytes(4)                      # TInfo3, TInfo4
    record += bytes([0, 0])                 # no comments, no flags
    record += bytes(22)                     # font name unset
    assert len(record) == 128
    return bytes(record)


# ---------------------------------------------------------------------------
# The pieces

def stars(canvas, seed, y_limit, count):
    rng = random.Random(seed)
    for _ in range(count):
        x, y = rng.randrange(WIDTH), rng.randrange(int(y_limit))
        canvas.px[y][x] = rng.choice([(255, 255, 255), (170, 170, 170), (85, 255, 255)])


def paint_wyrm(rows):
    """A dragon crossing the moon over a night marsh."""
    c = Canvas(rows)
    h = c.height
    horizon = int(h * 0.70)
    hills = Noise(11)
    sky = [(0, (0, 0, 20)), (0.45, (10, 10, 90)), (0.8, (90, 30, 120)), (1.0, (200, 90, 60))]

    def background(x, y):
        if y < horizon:
            return ramp(sky, y / horizon)
        t = (y - horizon) / (h - horizon)
        return mix((20, 40, 110), (0, 10, 40), t)
    c.fill(background)
    stars(c, 3, horizon * 0.55, 70)

    # The moon, with a soft halo and two dark seas.
    mx, my = 58, 46
    c.ellipse(mx, my, 20, 20, lambda x, y: mix(c.px[y][x], (120, 110, 170),
                                               0.5 * (1 - math.hypot(x - mx, y - my) / 20)))
    c.ellipse(mx, my, 11, 11, lambda x, y: (240, 240, 200))
    c.ellipse(mx - 3, my - 2, 3, 2.5, lambda x, y: (180, 180, 160))
    c.ellipse(mx + 4, my + 4, 2, 2, lambda x, y: (180, 180, 160))

    # Far ridges, two layers.
    for layer, (base, amp, col) in enumerate([(horizon - 26, 22, (80, 60, 130)),
                                              (horizon - 8, 14, (30, 20, 60))]):
        def ridge(x, y, base=base, amp=amp, layer=layer):
            return y > base - amp * hills.fractal(x / 14 + layer * 9, layer)
        c.shape(ridge, lambda x, y, col=col: col, (0, base - amp - 1, WIDTH - 1, horizon))

    # The marsh: ripples, the moon's road on the water, reed banks.
    water = Noise(5)
    for y in range(horizon, h):
        for x in range(WIDTH):
            ripple = water.at(x / 6, (y - horizon) / 1.5)
            road = max(0.0, 1 - abs(x - mx) / (5 + (y - horizon) * 0.25))
            base = c.px[y][x]
            if ripple > 0.62:
                base = mix(base, (60, 140, 200), 0.6)
            if road > 0 and ripple > 0.35:
                base = mix(base, (250, 240, 170), road)
            c.px[y][x] = base
    rng = random.Random(9)
    for bank_y, x0, x1 in [(horizon + 14, 0, 24), (horizon + 36, 44, 80), (h - 10, 0, 80)]:
        c.ellipse((x0 + x1) / 2, bank_y + 6, (x1 - x0) / 2, 7, lambda x, y: (10, 30, 10))
        for _ in range((x1 - x0) // 2):
            rx = rng.uniform(x0, x1)
            tall = rng.uniform(6, 18)
            c.stroke([(rx, bank_y + 3), (rx + rng.uniform(-2, 2), bank_y - tall)],
                     lambda t: 0.5, lambda x, y: (20, 90, 20) if (x + y) % 3 else (120, 90, 10),
                     steps=20)

    # The wyrm: body, neck and tail as strokes; wings as polygons.
    body = (170, 20, 20)
    dark = (70, 0, 0)
    shade = lambda x, y: mix(body, dark, clamp01((y - 70) / 40))
    wing = lambda x, y: mix((120, 10, 40), (40, 0, 10), clamp01((x - 10) / 60))
    c.polygon([(30, 78), (8, 30), (20, 40), (26, 24), (34, 40), (44, 20), (46, 44), (42, 80)], wing)
    c.polygon([(44, 80), (70, 58), (66, 66), (78, 66), (66, 76), (72, 84), (52, 88)], wing)
    c.stroke([(24, 92), (32, 86), (44, 84), (56, 88)], lambda t: 2 + 4 * math.sin(math.pi * t), shade)
    c.stroke([(54, 88), (62, 84), (66, 76), (72, 72)], lambda t: 2.6 - 1.2 * t, shade)
    c.stroke([(24, 92), (14, 100), (6, 96), (2, 104)], lambda t: 2.5 * (1 - t) + 0.5, shade)
    c.ellipse(74, 71, 4, 2.6, lambda x, y: body)
    c.polygon([(76, 70), (80, 72), (76, 73)], lambda x, y: body)
    c.polygon([(71, 69), (69, 63), (73, 68)], lambda x, y: (220, 200, 160))
    c.px[70][75] = (255, 255, 85)
    for leg in (36, 48):
        c.stroke([(leg, 88), (leg + 1, 94), (leg - 1, 98)], lambda t: 1.0, lambda x, y: dark, 30)
    # Fire from the jaws.
    c.stroke([(79, 74), (80, 80)], lambda t: 1.5 + 1.5 * t,
             lambda x, y: ramp([(0, (255, 255, 120)), (1, (255, 90, 20))], (y - 72) / 10), 20)
    return c


def paint_heron(rows):
    """A cutaway of a long-haul ship standing nose up against the stars."""
    c = Canvas(rows)
    h = c.height
    c.fill(lambda x, y: mix((0, 0, 25), (0, 0, 5), y / h))
    stars(c, 21, h, 120)
    nebula = Noise(4)
    for y in range(h):
        for x in range(WIDTH):
            n = nebula.fractal(x / 18, y / 18)
            if n > 0.58:
                c.px[y][x] = mix(c.px[y][x], (110, 20, 120), (n - 0.58) * 2.5)

    cx, half = 40, 20
    nose_top, hull_bottom = 8, h - 40

    def hull_half_width(y):
        if y < nose_top + 40:
            return half * math.sqrt(clamp01((y - nose_top) / 40))
        return half

    def in_hull(x, y):
        return nose_top <= y <= hull_bottom and abs(x - cx) <= hull_half_width(y)

    plate = Noise(8)
    c.shape(in_hull, lambda x, y: mix((190, 190, 200), (60, 60, 80),
                                      clamp01((x - cx + half) / (2 * half)) * 0.8 +
                                      0.2 * plate.at(x / 3, y / 5)))
    # Fins and engines.
    for side in (-1, 1):
        c.polygon([(cx + side * half, hull_bottom - 50), (cx + side * (half + 14), hull_bottom + 6),
                   (cx + side * (half + 14), hull_bottom + 14), (cx + side * half, hull_bottom)],
                  lambda x, y: (150, 40, 30) if (y // 4) % 2 else (110, 20, 20))
    for ex in (cx - 12, cx, cx + 12):
        c.polygon([(ex - 5, hull_bottom), (ex + 5, hull_bottom), (ex + 7, hull_bottom + 8),
                   (ex - 7, hull_bottom + 8)], lambda x, y: (90, 90, 100))
        c.polygon([(ex - 6, hull_bottom + 8), (ex + 6, hull_bottom + 8), (ex, h - 1)],
                  lambda x, y: ramp([(0, (255, 255, 255)), (0.3, (255, 240, 90)),
                                     (0.7, (250, 80, 20)), (1, (80, 0, 0))],
                                    (y - hull_bottom - 8) / 32))

    # Decks: each a room cut open, lit in its own colour.
    decks = [
        ("bridge", (30, 120, 200), (255, 255, 255)),
        ("quarters", (150, 100, 40), (255, 220, 120)),
        ("galley", (40, 140, 60), (170, 255, 170)),
        ("hold", (110, 80, 60), (200, 160, 90)),
        ("hold", (110, 80, 60), (200, 160, 90)),
        ("labs", (20, 130, 140), (150, 255, 255)),
        ("reactor", (120, 10, 10), (255, 200, 40)),
        ("engines", (70, 70, 90), (255, 120, 40)),
    ]
    top = nose_top + 34
    deck_h = (hull_bottom - 6 - top) // len(decks)
    rng = random.Random(77)
    for i, (name, wall, light) in enumerate(decks):
        y0 = top + i * deck_h + 2
        y1 = y0 + deck_h - 4
        x0 = cx - hull_half_width(y0) + 3
        x1 = cx + hull_half_width(y0) - 3
        c.rect(x0, y0, x1, y1, lambda x, y, w=wall, y0=y0, y1=y1: mix(w, (0, 0, 0), (y - y0) / (y1 - y0 + 1) * 0.6))
        c.rect(x0, y1 - 1, x1, y1, lambda x, y: (60, 60, 70))  # floor grating
        c.rect(x0 + 2, y0, x1 - 2, y0, lambda x, y, l=light: l if x % 4 else None)  # ceiling lamps
        if name == "bridge":
            c.rect(x0 + 3, y0 + 3, x1 - 3, y0 + 6, lambda x, y: (0, 0, 40) if x % 6 else (170, 170, 170))
            for sx in range(int(x0) + 4, int(x1) - 3, 6):
                c.rect(sx, y1 - 5, sx + 2, y1 - 2, lambda x, y: (255, 85, 85) if y % 2 else (85, 255, 85))
        elif name == "quarters":
            for bx in range(int(x0) + 2, int(x1) - 6, 9):
                c.rect(bx, y1 - 4, bx + 6, y1 - 2, lambda x, y: (170, 0, 0))
                c.rect(bx, y1 - 5, bx + 1, y1 - 5, lambda x, y: (255, 255, 255))
        elif name == "galley":
            c.rect(x0 + 2, y1 - 5, x1 - 2, y1 - 3, lambda x, y: (170, 170, 170))
            c.ellipse(cx, y1 - 7, 3, 1.5, lambda x, y: (255, 255, 85))
        elif name == "hold":
            for bx in range(int(x0) + 1, int(x1) - 5, 6):
                hgt = rng.randint(3, deck_h - 7)
                c.rect(bx, y1 - 1 - hgt, bx + 4, y1 - 2,
                       lambda x, y: (170, 85, 0) if (x + y) % 5 else (85, 40, 0))
        elif name == "labs":
            for bx in range(int(x0) + 3, int(x1) - 3, 8):
                c.ellipse(bx + 2, y1 - 5, 2, 3, lambda x, y: (85, 255, 255) if y % 2 else (0, 170, 170))
        elif name == "reactor":
            c.ellipse(cx, (y0 + y1) / 2, 7, (y1 - y0) / 2 - 1,
                      lambda x, y, m=(y0 + y1) / 2: ramp([(0, (255, 255, 255)), (0.4, (255, 255, 85)),
                                                          (1, (200, 30, 0))],
                                                         math.hypot(x - cx, (y - m) * 0.8) / 7))
        elif name == "engines":
            for px in range(int(x0) + 2, int(x1) - 1, 5):
                c.rect(px, y0 + 2, px + 2, y1 - 2, lambda x, y: (170, 170, 170) if y % 3 else (85, 85, 85))
        # Two crew figures on the lit decks.
        if name in ("bridge", "galley", "labs"):
            for fx in (x0 + 6, x1 - 8):
                c.ellipse(fx, y1 - 8, 1, 1, lambda x, y: (255, 200, 150))
                c.rect(fx - 1, y1 - 7, fx + 1, y1 - 3, lambda x, y: (255, 255, 255) if name == "bridge" else (255, 85, 85))
    # Portholes along the nose.
    for py in range(nose_top + 12, top, 7):
        c.ellipse(cx, py, 2, 2, lambda x, y: (85, 255, 255))
    return c


def paint_stair(rows):
    """From the battlements down a spiral stair to the oldest cell in the keep."""
    c = Canvas(rows)
    h = c.height
    ground = 60
    sky = [(0, (20, 10, 60)), (1, (170, 90, 120))]
    stone = Noise(14)

    def wall(x, y):
        course = y // 4
        offset = 0 if course % 2 else 4
        mortar = y % 4 == 3 or (x + offset) % 8 == 7
        shade = 0.35 + 0.45 * stone.at(x / 4, y / 4)
        depth = clamp01((y - ground) / (h - ground))
        base = mix((150, 140, 130), (60, 55, 60), depth)
        return (30, 25, 30) if mortar else mix(base, (0, 0, 0), 1 - shade)

    c.fill(lambda x, y: ramp(sky, y / ground) if y < ground else wall(x, y))
    stars(c, 5, ground * 0.5, 25)
    # Battlements: two towers and a crenellated wall on the skyline.
    for tx in (10, 62):
        c.rect(tx, 14, tx + 10, ground, wall)
        for m in range(tx, tx + 11, 4):
            c.rect(m, 10, m + 1, 13, wall)
        c.rect(tx + 4, 24, tx + 6, 30, lambda x, y: (255, 200, 80))
    c.rect(0, 40, 79, ground, wall)
    for m in range(0, 80, 5):
        c.rect(m, 36, m + 2, 39, wall)
    c.rect(36, 30, 43, 40, lambda x, y: (40, 20, 10))  # the stair house door
    c.ellipse(39.5, 30, 3.5, 3, lambda x, y: (40, 20, 10))

    # The stair: treads zigzagging down the shaft, lit by torches.
    torches = []
    y = ground + 8
    going_right = True
    while y < h - 60:
        for step in range(12):
            sx = 8 + step * 5 if going_right else 68 - step * 5
            c.rect(sx, y + step * 3, sx + 6, y + step * 3 + 1, lambda x, yy: (200, 190, 170))
            c.rect(sx, y + step * 3 + 2, sx + 6, y + step * 3 + 2, lambda x, yy: (40, 35, 40))
        torches.append((40 + (-30 if going_right else 30), y + 8))
        y += 42
        going_right = not going_right

    def glow(tx, ty, radius, colour):
        def paint(x, yy):
            d = math.hypot(x - tx, yy - ty) / radius
            return mix(colour, c.px[yy][x], clamp01(d)) if d < 1 else None
        c.ellipse(tx, ty, radius, radius, paint)

    for tx, ty in torches:
        glow(tx, ty, 14, (255, 170, 60))
        c.rect(tx, ty, tx, ty + 5, lambda x, yy: (120, 60, 10))
        c.ellipse(tx + 0.5, ty - 1.5, 1.5, 2.5, lambda x, yy: (255, 255, 85) if yy % 2 else (255, 85, 20))

    # The cell at the bottom: a barred arch with two eyes in the dark.
    floor = h - 56
    c.rect(14, floor, 66, h - 8, lambda x, yy: (10, 5, 10))
    c.ellipse(40, floor, 26, 14, lambda x, yy: (10, 5, 10))
    for bx in range(18, 64, 6):
        c.rect(bx, floor - 10, bx + 1, h - 8, lambda x, yy: (120, 120, 130) if x % 2 == 0 else (60, 60, 70))
    c.rect(14, floor + 4, 66, floor + 5, lambda x, yy: (100, 100, 110))
    for ex in (34, 45):
        glow(ex, floor + 20, 5, (140, 0, 0))
        c.rect(ex, floor + 20, ex + 1, floor + 20, lambda x, yy: (255, 85, 85))
    c.rect(0, h - 8, 79, h - 1, lambda x, yy: mix((60, 50, 50), (20, 15, 20), (yy - h + 8) / 8))
    # Bones on the floor, as the keep's name promises.
    for bx, by in [(8, h - 10), (68, h - 11), (72, h - 9)]:
        c.rect(bx, by, bx + 5, by, lambda x, yy: (255, 255, 220))
        c.rect(bx, by - 1, bx, by + 1, lambda x, yy: (255, 255, 220))
        c.rect(bx + 5, by - 1, bx + 5, by + 1, lambda x, yy: (255, 255, 220))
    return c


def paint_knight(rows):
    """A knight standing into a gale, plume and cloak torn sideways."""
    c = Canvas(rows)
    h = c.height
    clouds = Noise(31)
    ink = (10, 10, 20)

    def sky(x, y):
        n = clouds.fractal(x / 22 + y / 60, y / 9)
        base = ramp([(0, (5, 5, 40)), (0.5, (20, 30, 90)), (1, (60, 40, 80))], y / h)
        return mix(base, (90, 90, 160), clamp01((n - 0.5) * 3) * 0.7)
    c.fill(sky)

    # Wind lines behind the figure.
    rng = random.Random(2)
    for _ in range(30):
        wy, wx, length = rng.uniform(0, h - 60), rng.uniform(-20, 70), rng.uniform(10, 30)
        c.stroke([(wx, wy), (wx + length * 0.5, wy - 1.5), (wx + length, wy)],
                 lambda t: 0.5, lambda x, y: (170, 170, 200) if x % 3 else (85, 85, 255), 40)

    def steel(x0, x1):
        # Lit from the upper left: bright edge, grey body, dark far side.
        def colour(x, y):
            t = (x - x0) / max(1, x1 - x0)
            return ramp([(0, (255, 255, 255)), (0.3, (170, 170, 180)),
                         (0.8, (85, 85, 100)), (1, (40, 40, 55))], t)
        return colour

    cx = 40
    # The cloak streams to the right behind everything else.
    c.polygon([(cx - 12, 110), (cx + 10, 106), (78, 130), (80, 200), (70, 230), (79, 300),
               (54, 290), (cx + 6, 300), (cx - 14, 300)],
              lambda x, y: mix((170, 0, 0), (60, 0, 0), clamp01((x - cx) / 40 + 0.15 * math.sin(y / 7))),
              outline=ink)
    # Legs and sabatons.
    for lx in (cx - 9, cx + 3):
        c.rect(lx, 250, lx + 6, 340, steel(lx, lx + 6), outline=ink)
        c.ellipse(lx + 3, 290, 4, 4, steel(lx - 1, lx + 7), outline=ink)
        c.polygon([(lx - 2, 340), (lx + 8, 340), (lx + 12, 350), (lx - 2, 350)],
                  steel(lx - 2, lx + 12), outline=ink)
    # Arms first, so the breastplate overlaps them.
    for side in (-1, 1):
        ax = cx + side * 19
        c.rect(ax - 4, 122, ax + 4, 186, steel(ax - 4, ax + 4), outline=ink)
        c.ellipse(ax, 156, 5, 4, steel(ax - 5, ax + 5), outline=ink)
    # Breastplate with a ridge down the middle, fauld and tabard with the wind-bird.
    c.polygon([(cx - 15, 112), (cx + 15, 112), (cx + 12, 198), (cx - 12, 198)],
              steel(cx - 15, cx + 15), outline=ink)
    c.rect(cx - 3, 114, cx - 3, 196, lambda x, y: (255, 255, 255))
    c.polygon([(cx - 13, 200), (cx + 13, 200), (cx + 16, 254), (cx - 16, 254)],
              lambda x, y: (0, 0, 170) if (x + y // 3) % 7 else (0, 0, 110), outline=ink)
    c.polygon([(cx, 214), (cx - 10, 224), (cx - 3, 224), (cx, 242), (cx + 3, 224), (cx + 10, 224)],
              lambda x, y: (255, 255, 255))
    c.rect(cx - 13, 197, cx + 13, 202, lambda x, y: (170, 85, 0) if x % 3 else (255, 255, 85),
           outline=ink)
    for side in (-1, 1):
        c.ellipse(cx + side * 18, 118, 9, 7, steel(cx + side * 18 - 9, cx + side * 18 + 9), outline=ink)
    # The sword, point down, both gauntlets on the grip.
    c.rect(cx - 1, 206, cx + 1, 330, lambda x, y: (255, 255, 255) if x == cx - 1 else (170, 170, 180),
           outline=ink)
    c.polygon([(cx - 1, 331), (cx + 2, 331), (cx + 0.5, 338)], lambda x, y: (220, 220, 230))
    c.rect(cx - 11, 202, cx + 11, 205, lambda x, y: (255, 255, 85) if y == 202 else (170, 85, 0),
           outline=ink)
    c.rect(cx - 1, 182, cx + 1, 201, lambda x, y: (85, 40, 0), outline=ink)
    c.ellipse(cx, 180, 2.5, 2.5, lambda x, y: (255, 255, 85), outline=ink)
    for gx in (cx - 5, cx + 5):
        c.ellipse(gx, 192, 4, 5, steel(gx - 4, gx + 4), outline=ink)
    # Helm with visor slit, breathing holes, crest and gorget.
    c.rect(cx - 8, 100, cx + 8, 113, steel(cx - 8, cx + 8), outline=ink)
    c.ellipse(cx, 82, 13, 20, steel(cx - 13, cx + 13), outline=ink)
    c.rect(cx - 10, 79, cx + 11, 81, lambda x, y: (0, 0, 0))
    c.rect(cx - 6, 80, cx + 8, 80, lambda x, y: (255, 85, 85) if x % 5 == 0 else (0, 0, 0))
    for hy in range(88, 97, 3):
        for hx in range(cx + 3, cx + 10, 3):
            c.px[hy][hx] = (0, 0, 0)
    c.rect(cx - 1, 63, cx + 1, 99, lambda x, y: (255, 255, 255) if x == cx - 1 else (140, 140, 150))
    # The plume, blown hard to the right.
    c.stroke([(cx, 64), (cx + 8, 54), (cx + 22, 52), (cx + 34, 58), (cx + 40, 54), (78, 60)],
             lambda t: 5 * (1 - t) + 1.5,
             lambda x, y: ramp([(0, (255, 85, 85)), (0.5, (220, 0, 0)), (1, (120, 0, 0))],
                               (x - cx) / 40 + 0.3 * math.sin(y)))
    # The rock he stands on.
    rock = Noise(6)
    c.shape(lambda x, y: y > 348 + 8 * rock.fractal(x / 10, 1) + abs(x - cx) * 0.1,
            lambda x, y: mix((150, 100, 60), (40, 25, 15),
                             clamp01((y - 344) / 40 + 0.5 * rock.at(x / 3, y / 3) - 0.25)),
            (0, 330, WIDTH - 1, h - 1), outline=ink)
    return c


PIECES = [
    ("wyrm.ans", 113, paint_wyrm, "Wyrm Over Marrowfen", "Sable Ink"),
    ("heron.ans", 114, paint_heron, "Cutaway: the Salt Heron", "Pixelwight"),
    ("stair.ans", 125, paint_stair, "Down the Long Stair", "Morgrain"),
    ("knight.ans", 192, paint_knight, "The Gale Knight", "Cinder Vale"),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "content", "issue", "art")
    os.makedirs(out_dir, exist_ok=True)
    for name, rows, paint, title, artist in PIECES:
        data = to_ansi(paint(rows), title, artist, "Quiverlight", "19960301")
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%-11s %3d rows %6d bytes" % (name, rows, len(data)))


if __name__ == "__main__":
    main()
