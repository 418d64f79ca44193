#!/usr/bin/env python3
"""Lays out the brand artwork and writes art/brand/logo-icon.svg.

The SVG is the artwork's source of record; this script only does the geometry
that is tedious by hand: hundreds of feather barbs that follow each vane, the
tapered shafts, and the broad-nib pen model that gives the flourish its thick
and thin strokes. Change the numbers here, run it, then art/render-brand.py.

Python standard library only; the output is deterministic (no randomness).
"""

import math
import os
import sys

NAVY = "#182848"
# Where the large quill's nib touches the paper; the flourish starts here.
NIB_TIP = (273.0, 666.0)
CREAM = "#faf2e6"
WIDTH, HEIGHT = 537, 714


def fmt(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def pts(points):
    return " ".join("%s,%s" % (fmt(x), fmt(y)) for x, y in points)


def cubic(p0, p1, p2, p3, t):
    u = 1 - t
    return (u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
            u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1])


def spline(segments, n):
    """Samples a chain of cubic segments [(p0,p1,p2,p3), ...] evenly by parameter."""
    out = []
    for i, seg in enumerate(segments):
        for k in range(n):
            out.append(cubic(*seg, k / n))
    out.append(segments[-1][3])
    return out


def resample(points, step):
    """Re-samples a polyline at an even arc-length STEP."""
    out = [points[0]]
    carry = 0.0
    for a, b in zip(points, points[1:]):
        seg = math.dist(a, b)
        d = step - carry
        while d <= seg:
            t = d / seg
            out.append((a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t))
            d += step
        carry = seg - (d - step)
    if math.dist(out[-1], points[-1]) > 1e-6:
        out.append(points[-1])
    return out


def normals(points):
    out = []
    for i in range(len(points)):
        a = points[max(i - 1, 0)]
        b = points[min(i + 1, len(points) - 1)]
        dx, dy = b[0] - a[0], b[1] - a[1]
        d = math.hypot(dx, dy) or 1.0
        out.append((-dy / d, dx / d))
    return out


def ribbon(points, widths):
    """A closed outline around a centre line whose full width varies per point."""
    ns = normals(points)
    left = [(p[0] + n[0] * w / 2, p[1] + n[1] * w / 2) for p, n, w in zip(points, ns, widths)]
    right = [(p[0] - n[0] * w / 2, p[1] - n[1] * w / 2) for p, n, w in zip(points, ns, widths)]
    return "M" + pts(left) + " L" + pts(right[::-1]) + "Z"


def pen_widths(points, nib, hairline, angle_deg):
    """Broad-nib calligraphy: a stroke is widest when it moves across the nib's edge."""
    a = math.radians(angle_deg)
    out = []
    for i in range(len(points)):
        p = points[max(i - 1, 0)]
        q = points[min(i + 1, len(points) - 1)]
        heading = math.atan2(q[1] - p[1], q[0] - p[0])
        out.append(hairline + (nib - hairline) * abs(math.sin(heading - a)))
    return out


def taper(widths, start, end):
    """Fades a width profile in over START points and out over END points."""
    n = len(widths)
    out = list(widths)
    for i in range(n):
        f = 1.0
        if start and i < start:
            f = min(f, math.sin(0.5 * math.pi * i / start) ** 0.8)
        if end and i > n - 1 - end:
            f = min(f, math.sin(0.5 * math.pi * (n - 1 - i) / end) ** 0.8)
        out[i] = max(out[i] * f, 0.35)
    return out


def path(points, closed=False):
    d = "M" + pts(points[:1]) + " L" + pts(points[1:])
    return d + ("Z" if closed else "")


class Feather:
    """One feather drawn in its own frame: shaft along -y from the origin (vane foot).

    length  vane length from foot to tip
    bend    sideways bow of the shaft at mid-length (px, + to the right)
    left, right  greatest vane widths on each side
    splits  (position 0..1, side, strength): gaps where barbs part
    """

    def __init__(self, length, bend, left, right, splits, barb_step, lean):
        self.length = length
        self.bend = bend
        self.widths = {-1: left, 1: right}
        self.splits = splits
        self.barb_step = barb_step
        self.lean = lean  # how far along the shaft a barb reaches, in vane widths

    def shaft(self, s):
        """Point on the shaft at S (0 foot, 1 tip) and the unit tangent toward the tip."""
        L = self.length
        p0, p1, p2, p3 = (0, 0), (self.bend * 1.1, -L * 0.33), (self.bend * 1.2, -L * 0.7), (self.bend * 0.3, -L)
        p = cubic(p0, p1, p2, p3, s)
        q = cubic(p0, p1, p2, p3, min(s + 1e-3, 1.0))
        r = cubic(p0, p1, p2, p3, max(s - 1e-3, 0.0))
        dx, dy = q[0] - r[0], q[1] - r[1]
        d = math.hypot(dx, dy)
        return p, (dx / d, dy / d)

    def width(self, side, s):
        w = self.widths[side]
        if s <= 0.0 or s >= 1.0:
            return 0.0
        if s < 0.42:
            f = (s / 0.42) ** 0.55
        else:
            f = (1 - ((s - 0.42) / 0.58) ** 2.4) ** 0.62
        # A split also nicks the edge, as barbs that have parted pull back.
        for at, sd, _ in self.splits:
            if sd == side and abs(s - at) < 0.025:
                f *= 1 - 0.16 * (1 - abs(s - at) / 0.025)
        return w * f

    def split_shift(self, side, s):
        """How much a barb's reach is bent around a split (parts the vane)."""
        shift = 0.0
        for at, sd, strength in self.splits:
            if sd != side:
                continue
            d = s - at
            if abs(d) < 0.06:
                shift += strength * math.copysign(1.0, d) * (1 - abs(d) / 0.06) ** 1.5
        return shift

    def edge_point(self, side, s):
        p, t = self.shaft(s)
        n = (-t[1] * side, t[0] * side)  # side -1 left, +1 right of the shaft (facing the tip)
        w = self.width(side, s)
        return (p[0] + n[0] * w, p[1] + n[1] * w), n

    def barbs(self, side):
        """Barb strokes from shaft to vane edge, each reaching toward the tip."""
        out = []
        count = int(self.length / self.barb_step)
        for i in range(1, count):
            s_root = i / count
            root, _ = self.shaft(s_root)
            w = self.width(side, s_root)
            reach = self.lean * max(w, 6) / self.length
            s_tip = min(s_root + reach + self.split_shift(side, s_root), 0.995)
            if s_tip <= s_root:
                continue
            tip, n = self.edge_point(side, s_tip)
            if math.dist(root, tip) < 2.5:
                continue
            # Barbs bow toward the foot: they leave the shaft wide and sweep up to the edge.
            _, tan = self.shaft(s_root)
            bow = 0.12 * math.dist(root, tip)
            c = ((root[0] + tip[0]) / 2 - tan[0] * bow, (root[1] + tip[1]) / 2 - tan[1] * bow)
            out.append((root, c, tip))
        return out

    def vane_edge(self, side):
        n = 240
        return [self.edge_point(side, k / n)[0] for k in range(1, n)]

    def vane_fill(self):
        n = 240
        left = [self.edge_point(-1, k / n)[0] for k in range(n + 1)]
        right = [self.edge_point(1, k / n)[0] for k in range(n + 1)]
        return path(left + right[::-1], closed=True)

    def rachis(self, foot_width, tip_width=0.5):
        n = 120
        p = [self.shaft(k / n)[0] for k in range(n + 1)]
        w = [foot_width + (tip_width - foot_width) * (k / n) ** 0.8 for k in range(n + 1)]
        return ribbon(p, w)


def feather_svg(f, transform, shaft_width, ink_w=1.6, barb_w=0.8, tint=0.05):
    out = ['<g transform="%s">' % transform]
    out.append('<path d="%s" fill="%s" fill-opacity="%s"/>' % (f.vane_fill(), NAVY, tint))
    barb_paths = []
    for side in (-1, 1):
        for root, c, tip in f.barbs(side):
            barb_paths.append("M%s Q%s %s" % (pts([root]), pts([c]), pts([tip])))
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-opacity="0.82"/>'
               % ("".join(barb_paths), NAVY, barb_w))
    for side in (-1, 1):
        for piece in [f.vane_edge(side)]:
            out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"/>'
                       % (path(piece), NAVY, ink_w))
    out.append('<path d="%s" fill="%s"/>' % (f.rachis(shaft_width), NAVY))
    return out


def down_wisps(count, reach):
    """Soft downy barbs at the foot of a vane: long hairlines that droop and curl."""
    out = []
    for i in range(count):
        side = -1 if i % 2 == 0 else 1
        k = i // 2
        y0 = -3 - k * 7
        r = reach * (1 - 0.12 * k)
        end = (side * r, y0 + 6 + 3 * k)
        c1 = (side * r * 0.3, y0 - 10)
        c2 = (side * r * 0.8, y0 - 8)
        curl = (end[0] - side * 5, end[1] + 1)
        out.append("M%s C%s %s %s Q%s %s" % (pts([(side * 1.5, y0)]), pts([c1]), pts([c2]), pts([end]),
                                             pts([(end[0] + side * 2, end[1] + 6)]), pts([curl])))
    return out


def quill_svg(length, width, transform):
    """A plain cut quill below a vane: hollow barrel, angled cut, slit."""
    L, w = length, width
    body = ("M%s,0 C%s,%s %s,%s %s,%s L%s,%s C%s,%s %s,%s %s,0Z"
            % (fmt(-w / 2), fmt(-w / 2), fmt(L * 0.5), fmt(-w * 0.42), fmt(L * 0.8), fmt(-w * 0.3), fmt(L),
               fmt(w * 0.12), fmt(L + 9), fmt(w * 0.38), fmt(L * 0.75), fmt(w / 2), fmt(L * 0.45), fmt(w / 2)))
    out = ['<g transform="%s">' % transform]
    out.append('<path d="%s" fill="%s" stroke="%s" stroke-width="1.7" stroke-linejoin="round"/>' % (body, CREAM, NAVY))
    out.append('<path d="M%s,%s C%s,%s %s,%s %s,%s" fill="none" stroke="%s" stroke-width="0.9" stroke-opacity="0.7"/>'
               % (fmt(-w * 0.12), 2, fmt(-w * 0.14), fmt(L * 0.4), fmt(-w * 0.1), fmt(L * 0.7), fmt(-w * 0.02), fmt(L * 0.9), NAVY))
    out.append('<path d="M%s,%s L%s,%s" stroke="%s" stroke-width="0.9" stroke-linecap="round"/>'
               % (fmt(w * 0.05), fmt(L + 3), fmt(w * 0.02), fmt(L - 8), NAVY))
    out.append("</g>")
    return out


def nib_svg(transform):
    """Grip rings and a fountain-pen nib in the feather's frame (pointing down +y)."""
    out = ['<g transform="%s">' % transform]
    # Grip section: a slightly tapered collar with engraved rings.
    out.append('<path d="M-8,0 L8,0 L9.5,34 L-9.5,34Z" fill="%s" stroke="%s" stroke-width="1.8" stroke-linejoin="round"/>' % (CREAM, NAVY))
    for y, x in ((6, 8.3), (11, 8.6), (27, 9.3)):
        out.append('<path d="M%s,%s L%s,%s" stroke="%s" stroke-width="1.2"/>' % (fmt(-x), y, fmt(x), y, NAVY))
    out.append('<path d="M-9.5,34 L9.5,34 L10.5,40 L-10.5,40Z" fill="%s"/>' % NAVY)
    # The nib: shoulders, concave flanks to the tip.
    nib = ("M-13,40 C-19,52 -19,66 -15.5,78 C-11,94 -4.5,110 0,128 "
           "C4.5,110 11,94 15.5,78 C19,66 19,52 13,40Z")
    out.append('<path d="%s" fill="%s" stroke="%s" stroke-width="2" stroke-linejoin="round"/>' % (nib, CREAM, NAVY))
    # Engraved scrollwork following each shoulder.
    for sx in (-1, 1):
        out.append('<path d="M%s,47 C%s,56 %s,66 %s,74" fill="none" stroke="%s" stroke-width="1" stroke-linecap="round"/>'
                   % (fmt(sx * 10), fmt(sx * 14), fmt(sx * 13), fmt(sx * 9.5), NAVY))
        out.append('<path d="M%s,74 C%s,77 %s,72 %s,70" fill="none" stroke="%s" stroke-width="1" stroke-linecap="round"/>'
                   % (fmt(sx * 9.5), fmt(sx * 7.5), fmt(sx * 6.5), fmt(sx * 8), NAVY))
        out.append('<path d="M%s,82 C%s,94 %s,104 %s,114" fill="none" stroke="%s" stroke-width="0.9" stroke-opacity="0.75" stroke-linecap="round"/>'
                   % (fmt(sx * 11), fmt(sx * 8.5), fmt(sx * 5.5), fmt(sx * 2.6), NAVY))
    # Breather hole and the slit that feeds ink to the tip.
    out.append('<circle cx="0" cy="78" r="3.6" fill="%s"/>' % NAVY)
    out.append('<path d="M0,81 L0,127" stroke="%s" stroke-width="1.3" stroke-linecap="round"/>' % NAVY)
    out.append("</g>")
    return out


def flourish_svg():
    """The curled flourish along the foot, written with a broad nib held at 35 degrees."""
    out = []
    # Two sweeps leave the nib's tip, run along the foot and roll up into volutes.
    tip = NIB_TIP
    left = [
        (tip, (tip[0] - 20, tip[1] + 18), (tip[0] - 80, tip[1] + 28), (160, 690)),
        ((160, 690), (110, 690), (58, 682), (50, 658)),
        ((50, 658), (43, 636), (72, 620), (92, 632)),
        ((92, 632), (112, 644), (104, 672), (80, 674)),
        ((80, 674), (64, 675), (58, 660), (70, 652)),
        ((70, 652), (76, 648), (84, 652), (82, 658)),
    ]
    right = [
        (tip, (tip[0] + 24, tip[1] + 18), (tip[0] + 84, tip[1] + 26), (396, 682)),
        ((396, 682), (450, 676), (486, 656), (482, 632)),
        ((482, 632), (478, 610), (446, 610), (442, 628)),
        ((442, 628), (438, 644), (458, 652), (464, 640)),
        ((464, 640), (467, 634), (461, 629), (456, 632)),
    ]
    for segs in (left, right):
        p = resample(spline(segs, 60), 0.8)
        w = taper(pen_widths(p, 7.4, 0.9, 35), 30, 40)
        out.append('<path d="%s" fill="%s"/>' % (ribbon(p, w), NAVY))
    # An ink dot where the nib meets the paper.
    out.append('<circle cx="%s" cy="%s" r="2.4" fill="%s"/>' % (fmt(tip[0]), fmt(tip[1]), NAVY))
    return out


def build():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!-- Wrenfold brand artwork: two quills, the larger ending in a fountain-pen nib, '
           'over a flourish. Written by art/brand/make-logo-svg.py; the render adds paper grain. -->',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (WIDTH, HEIGHT, WIDTH, HEIGHT),
           '<rect width="%d" height="%d" fill="%s"/>' % (WIDTH, HEIGHT, CREAM),
           '<g transform="translate(0,-10)">']

    # Smaller quill, on the left, leaning left.
    small = Feather(length=400, bend=-14, left=34, right=46,
                    splits=[(0.30, 1, 0.02), (0.58, 1, -0.015), (0.47, -1, 0.02), (0.74, -1, 0.015)],
                    barb_step=4.2, lean=0.8)
    small_foot = (200, 512)
    small_angle = -17
    tf = "translate(%s,%s) rotate(%s)" % (small_foot[0], small_foot[1], small_angle)
    out += quill_svg(58, 7.5, tf)
    out.append('<g transform="%s"><path d="%s" fill="none" stroke="%s" stroke-width="0.9" stroke-linecap="round" stroke-opacity="0.8"/></g>'
               % (tf, "".join(down_wisps(8, 30)), NAVY))
    out += feather_svg(small, tf, shaft_width=4.6)
    out.append("</g>")

    # Larger quill, on the right, leaning right, ending in the nib.
    large = Feather(length=470, bend=18, left=50, right=66,
                    splits=[(0.36, -1, 0.02), (0.62, -1, -0.018), (0.27, 1, 0.018), (0.52, 1, 0.02), (0.8, 1, -0.015)],
                    barb_step=4.0, lean=0.8)
    large_foot = (316, 506)
    large_angle = 15
    tf = "translate(%s,%s) rotate(%s)" % (large_foot[0], large_foot[1], large_angle)
    out += nib_svg(tf + " scale(1.3)")
    out.append('<g transform="%s"><path d="%s" fill="none" stroke="%s" stroke-width="0.9" stroke-linecap="round" stroke-opacity="0.8"/></g>'
               % (tf, "".join(down_wisps(8, 34)), NAVY))
    out += feather_svg(large, tf, shaft_width=5.6)
    out.append("</g>")

    out += flourish_svg()
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "logo-icon.svg")
    with open(target, "w", encoding="utf-8") as f:
        f.write(build())


if __name__ == "__main__":
    main()
