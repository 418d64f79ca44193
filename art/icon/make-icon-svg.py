#!/usr/bin/env python3
"""Lays out the application icon and writes art/icon/icon.svg.

One source, several drawings: the SVG holds a nested <svg> per size class,
each drawn on its own pixel grid (a 16-unit grid for the 16 px icon, and so
on), so edges fall on whole pixels where it matters. Every variant is the same
picture: near-black bands above and below, a cream card across the middle
(rows 58 to 197 of 256), a navy quill emblem on the card and, where there is
room, the name and tagline. At sizes where letters cannot be read the
lettering becomes rules of the same weight and place, so the picture keeps
its shape instead of turning into grey mush.

Lettering is set as outlines from URW P052 (fonts-urw-base35), through
art/fontpath.py, so rendering never depends on installed fonts. Run:

    python3 art/icon/make-icon-svg.py && python3 art/render-icons.py
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import fontpath  # noqa: E402

BAND = "#14161e"
CARD = "#faf1e2"
NAVY = "#182848"
FONT_DIR = "/usr/share/fonts/opentype/urw-base35"
NAME = "WRENFOLD"
TAGLINE = "Write the novel"

# Card rows for the 256 px master; smaller grids scale and round these.
CARD_TOP, CARD_BOTTOM = 58, 198  # bottom is exclusive


def fmt(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def pts(points):
    return " ".join("%s,%s" % (fmt(x), fmt(y)) for x, y in points)


def cubic(p0, p1, p2, p3, t):
    u = 1 - t
    return tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                 for a, b, c, d in zip(p0, p1, p2, p3))


class Emblem:
    """The quill emblem in a unit frame: foot of the vane at (0,0), tip at (0,-1), nib below.

    placed with centre (cx, cy), height (tip to nib point, in px) and a lean in degrees.
    """

    NIB = 0.26  # nib length below the vane foot

    def __init__(self, cx, cy, height, lean, fat=1.0):
        self.fat = fat
        self.scale = height / (1 + self.NIB)
        self.lean = math.radians(lean)
        # Centre the whole drawing (nib point to tip) on (cx, cy).
        mid = (-1 + self.NIB) / 2
        self.cx, self.cy = cx, cy
        self.mid = mid

    def at(self, x, y):
        y -= self.mid
        c, s = math.cos(self.lean), math.sin(self.lean)
        return (self.cx + (x * c - y * s) * self.scale, self.cy + (x * s + y * c) * self.scale)

    @staticmethod
    def shaft(s):
        return cubic((0, 0), (0.03, -0.35), (0.04, -0.7), (0.012, -1.0), s)

    def width(self, side, s):
        w = (0.15 if side < 0 else 0.22) * self.fat
        if s <= 0 or s >= 1:
            return 0.0
        f = (s / 0.45) ** 0.6 if s < 0.45 else (1 - ((s - 0.45) / 0.55) ** 2.2) ** 0.65
        return w * f

    def edge(self, side, s):
        p = self.shaft(s)
        q = self.shaft(min(s + 1e-3, 1))
        r = self.shaft(max(s - 1e-3, 0))
        dx, dy = q[0] - r[0], q[1] - r[1]
        d = math.hypot(dx, dy)
        n = (-dy / d * side, dx / d * side)
        w = self.width(side, s)
        return (p[0] + n[0] * w, p[1] + n[1] * w)

    def vane(self, steps=60):
        left = [self.at(*self.edge(-1, k / steps)) for k in range(steps + 1)]
        right = [self.at(*self.edge(1, k / steps)) for k in range(steps + 1)]
        return "M" + pts(left) + " L" + pts(right[::-1]) + "Z"

    def cuts(self, marks, depth=0.8, spread=0.035):
        """Cream wedges where barbs part: from near the shaft up and out to the edge."""
        out = []
        for side, s in marks:
            e1 = self.edge(side, s + spread / 2)
            e0 = self.edge(side, s - spread / 2)
            inner = self.shaft(s - 0.09)
            inner = (inner[0] + (e0[0] - inner[0]) * (1 - depth), inner[1] + (e0[1] - inner[1]) * (1 - depth))
            out.append("M%s L%s L%sZ" % (pts([self.at(*inner)]), pts([self.at(*e0)]), pts([self.at(*e1)])))
        return "".join(out)

    def rachis(self, foot, tip=0.004, steps=40):
        """A tapering cream line along the shaft (widths in unit-frame terms)."""
        centre = [self.shaft(k / steps) for k in range(int(steps * 0.96) + 1)]
        left, right = [], []
        for k, p in enumerate(centre):
            w = (foot + (tip - foot) * k / steps) / 2
            left.append(self.at(p[0] - w, p[1]))
            right.append(self.at(p[0] + w, p[1]))
        return "M" + pts(left) + " L" + pts(right[::-1]) + "Z"

    def barbs(self, count, side):
        """Fine cream hairlines across one vane, leaning toward the tip."""
        out = []
        for k in range(1, count):
            s = 0.06 + 0.86 * k / count
            root = self.shaft(s)
            tip = self.edge(side, min(s + 0.55 * self.width(side, s), 0.99))
            out.append("M%s L%s" % (pts([self.at(*root)]), pts([self.at(*tip)])))
        return "".join(out)

    def nib(self):
        n = self.NIB
        outline = [(-0.055, 0.0), (-0.075, n * 0.28), (-0.06, n * 0.55), (0.0, n), (0.06, n * 0.55), (0.075, n * 0.28), (0.055, 0.0)]
        return "M" + pts([self.at(*p) for p in outline]) + "Z"

    def nib_slit(self):
        n = self.NIB
        return "M%s L%s" % (pts([self.at(0, n * 0.45)]), pts([self.at(0, n * 0.97)]))

    def nib_hole(self):
        return self.at(0, self.NIB * 0.42)


def emblem_svg(e, detail):
    """DETAIL 0 is a bare silhouette; 1 adds the shaft and two cuts; 2 is the full engraving."""
    out = ['<path d="%s%s" fill="%s"/>' % (e.vane(), e.nib(), NAVY)]
    if detail >= 1:
        marks = [(1, 0.52), (-1, 0.62)] if detail == 1 else [(1, 0.32), (1, 0.58), (1, 0.8), (-1, 0.45), (-1, 0.7)]
        out.append('<path d="%s" fill="%s"/>' % (e.cuts(marks), CARD))
        out.append('<path d="%s" fill="%s"/>' % (e.rachis(0.035 if detail == 1 else 0.026), CARD))
    if detail >= 2:
        hair = e.scale * 0.008
        out.append('<path d="%s%s" fill="none" stroke="%s" stroke-width="%s" stroke-opacity="0.55" stroke-linecap="round"/>'
                   % (e.barbs(26, 1), e.barbs(20, -1), CARD, fmt(hair)))
        hx, hy = e.nib_hole()
        out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (fmt(hx), fmt(hy), fmt(e.scale * 0.016), CARD))
        out.append('<path d="%s" stroke="%s" stroke-width="%s" stroke-linecap="round"/>'
                   % (e.nib_slit(), CARD, fmt(e.scale * 0.009)))
    return out


def card_rows(size):
    # Half-pixel positions round up, so the card keeps at least the master's share.
    return int(CARD_TOP * size / 256 + 0.5), int(CARD_BOTTOM * size / 256 + 0.5)


def frame(size):
    top, bottom = card_rows(size)
    return ['<rect width="%d" height="%d" fill="%s"/>' % (size, size, BAND),
            '<rect y="%d" width="%d" height="%d" fill="%s"/>' % (top, size, bottom - top, CARD)]


def variant(vid, size, body):
    # Only the master shows when the file is opened as it is; the render script
    # switches on the variant it wants.
    hidden = "" if vid == "full" else ' display="none"'
    return (['<svg id="%s" width="256" height="256" viewBox="0 0 %d %d"%s>' % (vid, size, size, hidden)]
            + frame(size) + body + ["</svg>"])


def rule(x0, x1, y, h):
    return '<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>' % (fmt(x0), fmt(y), fmt(x1 - x0), fmt(h), NAVY)


def build():
    roman = fontpath.Font(os.path.join(FONT_DIR, "P052-Roman.otf"))
    bold = fontpath.Font(os.path.join(FONT_DIR, "P052-Bold.otf"))
    italic = fontpath.Font(os.path.join(FONT_DIR, "P052-Italic.otf"))
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!-- Wrenfold application icon. One drawing per size class, each on its own pixel grid;',
           '     art/render-icons.py picks the variant for each output size. Written by',
           '     art/icon/make-icon-svg.py (lettering: URW P052 outlines). -->',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">']

    # 256 and 128: emblem between ornamental rules, name, tagline.
    body = []
    e = Emblem(128, 88, 58, 40)
    body += emblem_svg(e, 2)
    body.append(rule(36, 98, 96, 1.2))
    body.append(rule(158, 220, 96, 1.2))
    for cx in (32.5, 223.5):
        body.append('<path d="M%s,96.6 l3,-3 l3,3 l-3,3Z" fill="%s"/>' % (fmt(cx - 3), NAVY))
    d, _ = fontpath.text_path(roman, NAME, 35, 128, 152, tracking=0.13, anchor="middle",
                              kern={"WR": -0.02, "LD": -0.01})
    body.append('<path d="%s" fill="%s"/>' % (d, NAVY))
    d, _ = fontpath.text_path(italic, TAGLINE, 16, 128, 178, tracking=0.01, anchor="middle")
    body.append('<path d="%s" fill="%s"/>' % (d, NAVY))
    out += variant("full", 256, body)

    # 64: emblem, heavier name, the tagline as a hairline rule.
    body = []
    body += emblem_svg(Emblem(32, 23, 16, 40, fat=1.15), 1)
    d, _ = fontpath.text_path(bold, NAME, 9.6, 32, 40, tracking=0.06, anchor="middle")
    body.append('<path d="%s" fill="%s"/>' % (d, NAVY))
    body.append(rule(23, 41, 44, 1))
    out += variant("v64", 64, body)

    # 48: the same on a 48 grid, without the tagline rule.
    body = []
    body += emblem_svg(Emblem(24, 17, 12, 40, fat=1.25), 1)
    d, _ = fontpath.text_path(bold, NAME, 7.4, 24, 31, tracking=0.05, anchor="middle")
    body.append('<path d="%s" fill="%s"/>' % (d, NAVY))
    out += variant("v48", 48, body)

    # 32: emblem, a bold rule for the name and a thin one for the tagline.
    body = []
    body += emblem_svg(Emblem(16, 12, 10.5, 48, fat=1.5), 1)
    body.append(rule(8, 24, 18, 2))
    body.append(rule(11, 21, 21, 1))
    out += variant("v32", 32, body)

    # 24: emblem and one rule.
    body = []
    body += emblem_svg(Emblem(12, 9.4, 8.5, 52, fat=1.6), 0)
    body.append(rule(6, 18, 14, 2))
    out += variant("v24", 24, body)

    # 16: the emblem alone, as large as the card allows.
    body = []
    body += emblem_svg(Emblem(8, 8, 8.6, 56, fat=1.7), 0)
    out += variant("v16", 16, body)

    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "icon.svg")
    with open(target, "w", encoding="utf-8") as f:
        f.write(build())


if __name__ == "__main__":
    main()
