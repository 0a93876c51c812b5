#!/usr/bin/env python3
"""Draws the application's pictures (banner, left-pane picture, button icons)
into app/resources/ as PNG files.

Only the Python standard library is used: shapes are rasterised here with 4x4
supersampling and written with zlib. The output is deterministic, so running
the script again gives the same bytes.

    python3 tools/draw_pictures.py [output-dir]
"""

import math
import os
import struct
import sys
import zlib

SS = 4  # supersamples per pixel along each axis


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(map(float, bg)) for _ in range(w)] for _ in range(h)]

    def fill(self, shape, color):
        """Paints `shape` with `color`: an (r, g, b, a) tuple or a function of
        (x, y) returning one."""
        x0, y0, x1, y1 = shape.bbox()
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        step = 1.0 / SS
        for y in range(y0, y1):
            row = self.px[y]
            for x in range(x0, x1):
                hits = 0
                for j in range(SS):
                    sy = y + (j + 0.5) * step
                    for i in range(SS):
                        if shape.inside(x + (i + 0.5) * step, sy):
                            hits += 1
                if not hits:
                    continue
                c = color(x + 0.5, y + 0.5) if callable(color) else color
                a = c[3] / 255.0 * hits / (SS * SS)
                dst = row[x]
                out_a = a + dst[3] / 255.0 * (1 - a)
                if out_a <= 0:
                    continue
                for k in range(3):
                    dst[k] = (c[k] * a + dst[k] * dst[3] / 255.0 * (1 - a)) / out_a
                dst[3] = out_a * 255.0

    def png(self):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for p in row:
                raw.extend(max(0, min(255, int(round(v)))) for v in p)

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# Shapes: each knows its bounding box and whether a point is inside.

class Ellipse:
    def __init__(self, cx, cy, rx, ry=None):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, rx if ry is None else ry

    def bbox(self):
        return self.cx - self.rx, self.cy - self.ry, self.cx + self.rx, self.cy + self.ry

    def inside(self, x, y):
        dx, dy = (x - self.cx) / self.rx, (y - self.cy) / self.ry
        return dx * dx + dy * dy <= 1


class RoundRect:
    def __init__(self, x0, y0, x1, y1, r=0):
        self.b, self.r = (x0, y0, x1, y1), r

    def bbox(self):
        return self.b

    def inside(self, x, y):
        x0, y0, x1, y1 = self.b
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        r = self.r
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


class Polygon:
    def __init__(self, pts):
        self.pts = pts

    def bbox(self):
        xs, ys = [p[0] for p in self.pts], [p[1] for p in self.pts]
        return min(xs), min(ys), max(xs), max(ys)

    def inside(self, x, y):
        n, c = len(self.pts), False
        for i in range(n):
            (xa, ya), (xb, yb) = self.pts[i], self.pts[i - 1]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c


class Strokes:
    """Polylines drawn with a round pen of half-width r."""

    def __init__(self, polylines, r):
        self.segs = [(p[i], p[i + 1]) for p in polylines for i in range(len(p) - 1)]
        self.segs += [(p[0], p[0]) for p in polylines if len(p) == 1]
        self.r = r

    def bbox(self):
        xs = [c[0] for s in self.segs for c in s]
        ys = [c[1] for s in self.segs for c in s]
        return min(xs) - self.r, min(ys) - self.r, max(xs) + self.r, max(ys) + self.r

    def inside(self, x, y):
        r2 = self.r * self.r
        for (ax, ay), (bx, by) in self.segs:
            dx, dy = bx - ax, by - ay
            ll = dx * dx + dy * dy
            t = 0 if ll == 0 else max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / ll))
            ex, ey = ax + t * dx - x, ay + t * dy - y
            if ex * ex + ey * ey <= r2:
                return True
        return False


class Minus:
    """Points of `a` that are not in `b`."""

    def __init__(self, a, b):
        self.a, self.b = a, b

    def bbox(self):
        return self.a.bbox()

    def inside(self, x, y):
        return self.a.inside(x, y) and not self.b.inside(x, y)


def arc(cx, cy, rx, ry, a0, a1, n=24):
    """Polyline along an ellipse from angle a0 to a1 (degrees, y downwards)."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def vgradient(top, bottom, y0, y1):
    def color(_x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(top[k] + (bottom[k] - top[k]) * t for k in range(4))
    return color


# A small stroke font: glyphs in a box one unit high (x-height at 0.45, baseline
# at 1), as (advance, polylines).
GLYPHS = {
    "M": (0.95, [[(0, 1), (0, 0), (0.4, 0.62), (0.8, 0), (0.8, 1)]]),
    "i": (0.32, [[(0.08, 0.45), (0.08, 1)], [(0.08, 0.16)]]),
    "j": (0.34, [[(0.14, 0.45), (0.14, 1.05)] + arc(-0.06, 1.05, 0.2, 0.2, 0, 110, 8)[1:],
                 [(0.14, 0.16)]]),
    "o": (0.66, [arc(0.26, 0.725, 0.26, 0.275, 0, 360, 32)]),
    "t": (0.46, [[(0.12, 0.12), (0.12, 0.86)] + arc(0.3, 0.86, 0.18, 0.14, 180, 90, 8)[1:],
                 [(0, 0.45), (0.34, 0.45)]]),
    "n": (0.66, [[(0, 0.45), (0, 1)],
                 [(0, 0.72)] + arc(0.25, 0.72, 0.25, 0.27, 180, 360, 16) + [(0.5, 1)]]),
    "2": (0.66, [arc(0.26, 0.27, 0.26, 0.25, 200, 380, 20) + [(0, 1), (0.52, 1)]]),
    " ": (0.3, []),
}


def text_strokes(text, x, y, size, weight):
    """Strokes for `text` with its top-left corner at (x, y) and cap height `size`."""
    lines = []
    for ch in text:
        adv, polys = GLYPHS[ch]
        lines += [[(x + px * size, y + py * size) for px, py in p] for p in polys]
        x += (adv + 0.12) * size
    return Strokes(lines, weight)


def text_width(text, size):
    return sum((GLYPHS[c][0] + 0.12) * size for c in text) - 0.12 * size


# Colours.
WHITE = (255, 255, 255, 255)
INK = (60, 45, 35, 255)
TOMATO = (214, 64, 46, 255)
GREEN = (64, 150, 70, 255)
BLUE = (52, 110, 190, 255)
STEEL = (95, 105, 118, 255)
COPPER = (196, 110, 48, 255)
CARROT = (238, 132, 30, 255)


def draw_pot(c, cx, top, w):
    """A stew pot with steam, `w` wide, its lid's top at `top`, centred on cx."""
    h = w * 0.62
    body_top = top + w * 0.16
    steam_r = max(0.8, w * 0.035)
    for k in (-1, 0, 1):
        sx = cx + k * w * 0.22
        pts = [(sx + math.sin(t / 6 * math.pi * 2) * w * 0.05, top - w * 0.06 - t * w * 0.05)
               for t in range(7)]
        c.fill(Strokes([pts], steam_r), (170, 170, 180, 150))
    c.fill(RoundRect(cx - w * 0.62, body_top + h * 0.12, cx - w * 0.4, body_top + h * 0.3, w * 0.05),
           INK)
    c.fill(RoundRect(cx + w * 0.4, body_top + h * 0.12, cx + w * 0.62, body_top + h * 0.3, w * 0.05),
           INK)
    c.fill(RoundRect(cx - w * 0.45, body_top, cx + w * 0.45, body_top + h, w * 0.12),
           vgradient((226, 136, 70, 255), (160, 80, 30, 255), body_top, body_top + h))
    c.fill(RoundRect(cx - w * 0.45, body_top + h * 0.3, cx + w * 0.45, body_top + h * 0.38),
           (255, 220, 170, 110))
    c.fill(Ellipse(cx, body_top, w * 0.5, w * 0.08), (120, 62, 25, 255))
    c.fill(Ellipse(cx, body_top - w * 0.02, w * 0.47, w * 0.07), COPPER)
    c.fill(RoundRect(cx - w * 0.07, top, cx + w * 0.07, top + w * 0.07, w * 0.03), INK)


def draw_carrot(c, x, y, s):
    c.fill(Polygon([(x, y), (x + s * 0.9, y + s * 0.22), (x + s * 0.05, y + s * 0.38)]), CARROT)
    c.fill(Strokes([[(x + s * 0.05, y + s * 0.2), (x - s * 0.25, y + s * 0.02)],
                    [(x + s * 0.05, y + s * 0.2), (x - s * 0.22, y + s * 0.33)],
                    [(x + s * 0.05, y + s * 0.2), (x - s * 0.3, y + s * 0.18)]], s * 0.05), GREEN)


def draw_tomato(c, cx, cy, r):
    c.fill(Ellipse(cx, cy, r, r * 0.88), TOMATO)
    c.fill(Ellipse(cx - r * 0.35, cy - r * 0.3, r * 0.25, r * 0.15), (255, 255, 255, 90))
    c.fill(Polygon([(cx - r * 0.45, cy - r * 0.8), (cx, cy - r * 0.6), (cx + r * 0.45, cy - r * 0.85),
                    (cx + r * 0.1, cy - r * 0.95), (cx, cy - r * 1.2), (cx - r * 0.1, cy - r * 0.95)]),
           GREEN)


def banner():
    c = Canvas(384, 64)
    c.fill(RoundRect(0, 0, 384, 64, 10), vgradient((255, 243, 222, 255), (246, 206, 150, 255), 0, 64))
    c.fill(RoundRect(0, 56, 384, 64), (214, 64, 46, 200))
    draw_pot(c, 40, 16, 44)
    size = 34
    c.fill(text_strokes("Mijotin 2", 84, 12, size, 3.2), (120, 50, 20, 90))
    c.fill(text_strokes("Mijotin 2", 82, 10, size, 3.2), INK)
    x = 82 + text_width("Mijotin 2", size) + 36
    draw_tomato(c, x, 31, 11)
    draw_carrot(c, x + 30, 22, 40)
    return c


def pane_picture():
    c = Canvas(200, 200)
    c.fill(Ellipse(100, 104, 94), vgradient((255, 243, 222, 255), (246, 206, 150, 255), 10, 198))
    draw_pot(c, 100, 78, 110)
    draw_tomato(c, 44, 170, 18)
    draw_carrot(c, 128, 160, 58)
    c.fill(Ellipse(78, 178, 12, 10), GREEN)
    return c


def app_icon():
    c = Canvas(64, 64)
    c.fill(RoundRect(2, 2, 62, 62, 12), vgradient((255, 243, 222, 255), (246, 206, 150, 255), 2, 62))
    draw_pot(c, 32, 22, 40)
    return c


def disc_icon(color):
    c = Canvas(32, 32)
    c.fill(Ellipse(16, 16.5, 14.5), (0, 0, 0, 60))
    c.fill(Ellipse(16, 16, 14), color)
    c.fill(Ellipse(16, 10, 10, 5.5), (255, 255, 255, 45))
    return c


def icon_about():
    c = disc_icon(BLUE)
    c.fill(Strokes([[(16, 14), (16, 24)], [(16, 8.5)]], 2.2), WHITE)
    return c


def icon_quit():
    c = disc_icon(TOMATO)
    c.fill(Strokes([arc(16, 17, 7.5, 7.5, -55, 235, 32)], 1.8), WHITE)
    c.fill(Strokes([[(16, 7), (16, 16)]], 1.8), WHITE)
    return c


def icon_search():
    c = Canvas(32, 32)
    c.fill(Strokes([[(19.5, 19.5), (28, 28)]], 3.2), INK)
    c.fill(Ellipse(13, 13, 10), INK)
    c.fill(Ellipse(13, 13, 7.2), (200, 228, 250, 255))
    c.fill(Ellipse(10.5, 10.5, 3, 2), (255, 255, 255, 200))
    return c


def icon_add():
    c = disc_icon(GREEN)
    c.fill(Strokes([[(16, 9), (16, 23)], [(9, 16), (23, 16)]], 2.3), WHITE)
    return c


def icon_remove():
    c = disc_icon(TOMATO)
    c.fill(Strokes([[(9, 16), (23, 16)]], 2.3), WHITE)
    return c


def icon_arrow(up):
    c = Canvas(32, 32)
    pts = [(16, 3), (29, 16), (21, 16), (21, 29), (11, 29), (11, 16), (3, 16)]
    if not up:
        pts = [(x, 32 - y) for x, y in pts]
    c.fill(Polygon(pts), BLUE)
    return c


def icon_print():
    c = Canvas(32, 32)
    c.fill(RoundRect(8, 3, 24, 14), WHITE)
    c.fill(Minus(RoundRect(7, 2, 25, 14), RoundRect(8.5, 3.5, 23.5, 14)), STEEL)
    c.fill(RoundRect(3, 11, 29, 24, 3), STEEL)
    c.fill(Ellipse(24.5, 15, 1.3), GREEN)
    c.fill(RoundRect(8, 19, 24, 30), WHITE)
    c.fill(Minus(RoundRect(7, 19, 25, 30), RoundRect(8.5, 19, 23.5, 28.5)), INK)
    c.fill(Strokes([[(11, 23), (21, 23)], [(11, 26), (18, 26)]], 0.6), STEEL)
    return c


def page(c):
    fold = [(6, 2), (20, 2), (26, 8), (26, 30), (6, 30)]
    c.fill(Polygon(fold), INK)
    c.fill(Polygon([(7.5, 3.5), (19.4, 3.5), (24.5, 8.6), (24.5, 28.5), (7.5, 28.5)]), WHITE)
    c.fill(Polygon([(19.4, 3.5), (19.4, 8.6), (24.5, 8.6)]), (200, 200, 200, 255))
    c.fill(Strokes([[(10.5, 12), (21.5, 12)], [(10.5, 16), (21.5, 16)], [(10.5, 20), (17, 20)]],
                   0.6), STEEL)


def icon_new():
    c = Canvas(32, 32)
    page(c)
    c.fill(Ellipse(24, 24, 7), GREEN)
    c.fill(Strokes([[(24, 20), (24, 28)], [(20, 24), (28, 24)]], 1.4), WHITE)
    return c


def icon_store():
    c = Canvas(32, 32)
    c.fill(Polygon([(3, 3), (25, 3), (29, 7), (29, 29), (3, 29)]), BLUE)
    c.fill(RoundRect(9, 3, 23, 12), (230, 235, 242, 255))
    c.fill(RoundRect(18, 4.5, 21, 10.5), BLUE)
    c.fill(RoundRect(7, 17, 25, 29), WHITE)
    c.fill(Strokes([[(10, 21), (22, 21)], [(10, 25), (22, 25)]], 0.6), STEEL)
    return c


def icon_delete():
    c = Canvas(32, 32)
    c.fill(Strokes([[(7, 7), (25, 25)], [(25, 7), (7, 25)]], 3.2), TOMATO)
    return c


def icon_fridge():
    c = Canvas(32, 32)
    c.fill(RoundRect(6, 1.5, 26, 30.5, 3), STEEL)
    c.fill(RoundRect(7.5, 3, 24.5, 11, 1.5), (236, 242, 248, 255))
    c.fill(RoundRect(7.5, 12.5, 24.5, 29, 1.5), (236, 242, 248, 255))
    c.fill(RoundRect(9.5, 5, 11.5, 9.5, 1), STEEL)
    c.fill(RoundRect(9.5, 15, 11.5, 22, 1), STEEL)
    draw_tomato(c, 20, 22, 4)
    return c


PICTURES = {
    "banner.png": banner,
    "panneau.png": pane_picture,
    "mijotin.png": app_icon,
    "apropos.png": icon_about,
    "quitter.png": icon_quit,
    "chercher.png": icon_search,
    "ajouter.png": icon_add,
    "retirer.png": icon_remove,
    "monter.png": lambda: icon_arrow(True),
    "descendre.png": lambda: icon_arrow(False),
    "imprimer.png": icon_print,
    "nouveau.png": icon_new,
    "enregistrer.png": icon_store,
    "supprimer.png": icon_delete,
    "frigo.png": icon_fridge,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "app", "resources")
    os.makedirs(out, exist_ok=True)
    for name, draw in PICTURES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw().png())


if __name__ == "__main__":
    main()
