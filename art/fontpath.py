"""Turns a line of text into SVG path data, straight from an OpenType (CFF) font.

The artwork sources carry their lettering as outlines rather than <text>, so a
render does not depend on which fonts fontconfig happens to find, nor on its
hinting. This module is what converts the lettering when the wording changes;
rendering never needs it.

Only what the URW base-35 OpenType faces use is implemented: the 'cmap' format
4 subtable, 'hmtx' advances, and CFF (version 1) Type 2 charstrings with local
and global subroutines. Python standard library only.
"""

import struct


def _u16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def _u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


class _Index:
    """A CFF INDEX: count, offset size, 1-based offsets, then the data."""

    def __init__(self, data, pos):
        self.count = _u16(data, pos)
        if self.count == 0:
            self.items = []
            self.end = pos + 2
            return
        off_size = data[pos + 2]
        offsets = []
        for i in range(self.count + 1):
            o = pos + 3 + i * off_size
            offsets.append(int.from_bytes(data[o:o + off_size], "big"))
        base = pos + 3 + (self.count + 1) * off_size - 1
        self.items = [data[base + offsets[i]:base + offsets[i + 1]] for i in range(self.count)]
        self.end = base + offsets[-1]


def _parse_dict(d):
    """A CFF DICT as {operator: [operands]}; escaped operators are 1200 + n."""
    out, ops, i = {}, [], 0
    while i < len(d):
        b0 = d[i]
        if b0 <= 21:
            op = b0
            i += 1
            if b0 == 12:
                op = 1200 + d[i]
                i += 1
            out[op] = ops
            ops = []
        elif b0 == 28:
            ops.append(struct.unpack_from(">h", d, i + 1)[0])
            i += 3
        elif b0 == 29:
            ops.append(struct.unpack_from(">i", d, i + 1)[0])
            i += 5
        elif b0 == 30:
            s, i = "", i + 1
            nibbles = "0123456789.EE?-"
            done = False
            while not done:
                for n in (d[i] >> 4, d[i] & 15):
                    if n == 15:
                        done = True
                        break
                    s += {0xB: "E", 0xC: "E-"}.get(n, nibbles[n] if n < 10 or n in (10, 14) else "")
                i += 1
            ops.append(float(s))
        elif 32 <= b0 <= 246:
            ops.append(b0 - 139)
            i += 1
        elif 247 <= b0 <= 250:
            ops.append((b0 - 247) * 256 + d[i + 1] + 108)
            i += 2
        elif 251 <= b0 <= 254:
            ops.append(-(b0 - 251) * 256 - d[i + 1] - 108)
            i += 2
        else:
            raise ValueError("bad DICT byte %d" % b0)
    return out


def _bias(n):
    return 107 if n < 1240 else (1131 if n < 33900 else 32768)


class Font:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        if data[:4] != b"OTTO":
            raise ValueError("%s: not a CFF-flavoured OpenType font" % path)
        tables = {}
        for i in range(_u16(data, 4)):
            rec = 12 + 16 * i
            tables[data[rec:rec + 4].decode("latin-1")] = (_u32(data, rec + 8), _u32(data, rec + 12))
        self.units_per_em = _u16(data, tables["head"][0] + 18)
        self._read_cmap(tables["cmap"][0])
        hhea = tables["hhea"][0]
        n_metrics = _u16(data, hhea + 34)
        hmtx = tables["hmtx"][0]
        self.advances = [_u16(data, hmtx + 4 * i) for i in range(n_metrics)]
        self._read_cff(tables["CFF "][0])

    def _read_cmap(self, base):
        data = self.data
        self.cmap = {}
        for i in range(_u16(data, base + 2)):
            rec = base + 4 + 8 * i
            platform, encoding = _u16(data, rec), _u16(data, rec + 2)
            sub = base + _u32(data, rec + 4)
            if platform == 3 and encoding == 1 and _u16(data, sub) == 4:
                seg2 = _u16(data, sub + 6)
                ends, starts = sub + 14, sub + 16 + seg2
                deltas, ranges = starts + seg2, starts + 2 * seg2
                for s in range(seg2 // 2):
                    end, start = _u16(data, ends + 2 * s), _u16(data, starts + 2 * s)
                    delta, ro = _u16(data, deltas + 2 * s), _u16(data, ranges + 2 * s)
                    for c in range(start, min(end, 0xFFFE) + 1):
                        if ro == 0:
                            g = (c + delta) & 0xFFFF
                        else:
                            at = ranges + 2 * s + ro + 2 * (c - start)
                            g = _u16(data, at)
                            g = (g + delta) & 0xFFFF if g else 0
                        self.cmap[c] = g
                return
        raise ValueError("no Unicode BMP cmap")

    def _read_cff(self, base):
        data = self.data
        hdr_size = data[base + 2]
        names = _Index(data, base + hdr_size)
        top = _Index(data, names.end)
        strings = _Index(data, top.end)
        gsubrs = _Index(data, strings.end)
        top_dict = _parse_dict(top.items[0])
        self.charstrings = _Index(data, base + top_dict[17][0]).items
        size, off = top_dict[18]
        private = _parse_dict(data[base + off:base + off + size])
        self.subrs = _Index(data, base + off + private[19][0]).items if 19 in private else []
        self.gsubrs = gsubrs.items

    def glyph(self, ch):
        gid = self.cmap.get(ord(ch), 0)
        return gid, self.advances[min(gid, len(self.advances) - 1)]

    def outline(self, gid):
        """The glyph's contours as lists of ('M'|'L'|'C', points) in font units, y up."""
        return _Charstring(self).run(self.charstrings[gid])


class _Charstring:
    def __init__(self, font):
        self.font = font
        self.stack = []
        self.stems = 0
        self.width_done = False
        self.x = self.y = 0.0
        self.cmds = []
        self.open = False

    def _width(self, even_args):
        # The first stack-clearing operator may carry the advance width first.
        if not self.width_done:
            self.width_done = True
            if (len(self.stack) % 2 == 1) == even_args:
                self.stack.pop(0)

    def _move(self, dx, dy):
        if self.open:
            self.cmds.append(("Z", []))
        self.x += dx
        self.y += dy
        self.cmds.append(("M", [(self.x, self.y)]))
        self.open = True

    def _line(self, dx, dy):
        self.x += dx
        self.y += dy
        self.cmds.append(("L", [(self.x, self.y)]))

    def _curve(self, dxa, dya, dxb, dyb, dxc, dyc):
        a = (self.x + dxa, self.y + dya)
        b = (a[0] + dxb, a[1] + dyb)
        c = (b[0] + dxc, b[1] + dyc)
        self.x, self.y = c
        self.cmds.append(("C", [a, b, c]))

    def run(self, code):
        self._exec(code)
        if self.open:
            self.cmds.append(("Z", []))
        return self.cmds

    def _exec(self, code):
        s = self.stack
        i = 0
        while i < len(code):
            b0 = code[i]
            if b0 >= 32 or b0 == 28:
                if b0 == 28:
                    s.append(struct.unpack_from(">h", code, i + 1)[0])
                    i += 3
                elif b0 <= 246:
                    s.append(b0 - 139)
                    i += 1
                elif b0 <= 250:
                    s.append((b0 - 247) * 256 + code[i + 1] + 108)
                    i += 2
                elif b0 <= 254:
                    s.append(-(b0 - 251) * 256 - code[i + 1] - 108)
                    i += 2
                else:
                    s.append(struct.unpack_from(">i", code, i + 1)[0] / 65536.0)
                    i += 5
                continue
            i += 1
            if b0 in (1, 3, 18, 23):  # stem hints: only their count matters
                self._width(True)
                self.stems += len(s) // 2
                s.clear()
            elif b0 in (19, 20):  # hintmask / cntrmask; pending args are vstems
                self._width(True)
                self.stems += len(s) // 2
                s.clear()
                i += (self.stems + 7) // 8
            elif b0 == 21:
                self._width(True)
                self._move(s[0], s[1])
                s.clear()
            elif b0 == 22:
                self._width(False)
                self._move(s[0], 0)
                s.clear()
            elif b0 == 4:
                self._width(False)
                self._move(0, s[0])
                s.clear()
            elif b0 == 5:
                for k in range(0, len(s) - 1, 2):
                    self._line(s[k], s[k + 1])
                s.clear()
            elif b0 in (6, 7):
                horizontal = b0 == 6
                for v in s:
                    self._line(v, 0) if horizontal else self._line(0, v)
                    horizontal = not horizontal
                s.clear()
            elif b0 == 8:
                for k in range(0, len(s) - 5, 6):
                    self._curve(*s[k:k + 6])
                s.clear()
            elif b0 == 24:
                k = 0
                while k + 6 <= len(s) - 2:
                    self._curve(*s[k:k + 6])
                    k += 6
                self._line(s[k], s[k + 1])
                s.clear()
            elif b0 == 25:
                k = 0
                while k + 2 <= len(s) - 6:
                    self._line(s[k], s[k + 1])
                    k += 2
                self._curve(*s[k:k + 6])
                s.clear()
            elif b0 == 26:  # vvcurveto
                k, dx1 = 0, 0
                if len(s) % 4 == 1:
                    dx1, k = s[0], 1
                while k + 4 <= len(s):
                    self._curve(dx1, s[k], s[k + 1], s[k + 2], 0, s[k + 3])
                    dx1 = 0
                    k += 4
                s.clear()
            elif b0 == 27:  # hhcurveto
                k, dy1 = 0, 0
                if len(s) % 4 == 1:
                    dy1, k = s[0], 1
                while k + 4 <= len(s):
                    self._curve(s[k], dy1, s[k + 1], s[k + 2], s[k + 3], 0)
                    dy1 = 0
                    k += 4
                s.clear()
            elif b0 in (30, 31):  # vhcurveto / hvcurveto alternate
                horizontal = b0 == 31
                k = 0
                while k + 4 <= len(s):
                    last = k + 4 == len(s) - 1
                    extra = s[k + 4] if last else 0
                    if horizontal:
                        self._curve(s[k], 0, s[k + 1], s[k + 2], extra, s[k + 3])
                    else:
                        self._curve(0, s[k], s[k + 1], s[k + 2], s[k + 3], extra)
                    horizontal = not horizontal
                    k += 5 if last else 4
                s.clear()
            elif b0 in (10, 29):
                subrs = self.font.subrs if b0 == 10 else self.font.gsubrs
                n = s.pop() + _bias(len(subrs))
                self._exec(subrs[n])
            elif b0 == 11:
                return
            elif b0 == 14:
                self._width(True)
                s.clear()
                return
            elif b0 == 12:
                op = code[i]
                i += 1
                if op == 35:  # flex
                    self._curve(*s[0:6])
                    self._curve(*s[6:12])
                elif op == 34:  # hflex
                    self._curve(s[0], 0, s[1], s[2], s[3], 0)
                    self._curve(s[4], 0, s[5], -s[2], s[6], 0)
                elif op == 36:  # hflex1
                    self._curve(s[0], s[1], s[2], s[3], s[4], 0)
                    self._curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]))
                elif op == 37:  # flex1
                    dx = s[0] + s[2] + s[4] + s[6] + s[8]
                    dy = s[1] + s[3] + s[5] + s[7] + s[9]
                    sx, sy = self.x, self.y
                    self._curve(*s[0:6])
                    if abs(dx) > abs(dy):
                        self._curve(s[6], s[7], s[8], s[9], s[10], sy - (self.y + s[7] + s[9]))
                    else:
                        self._curve(s[6], s[7], s[8], s[9], sx - (self.x + s[6] + s[8]), s[10])
                else:
                    raise ValueError("unsupported charstring operator 12 %d" % op)
                s.clear()
            else:
                raise ValueError("unsupported charstring operator %d" % b0)


def _fmt(v):
    s = "%.2f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def text_path(font, text, size, x, y, tracking=0.0, kern=None, anchor="start"):
    """SVG path data for TEXT set at SIZE px with its baseline at Y.

    TRACKING is extra space between letters in em; KERN maps a letter pair to
    an adjustment in em. ANCHOR is 'start', 'middle' or 'end' for X.
    Returns (path data, set width in px).
    """
    scale = size / font.units_per_em
    kern = kern or {}
    pen, placed = 0.0, []
    for idx, ch in enumerate(text):
        gid, adv = font.glyph(ch)
        placed.append((gid, pen))
        pen += adv * scale
        if idx + 1 < len(text):
            pen += (tracking + kern.get(text[idx:idx + 2], 0.0)) * size
    width = pen
    x0 = x - {"start": 0.0, "middle": width / 2, "end": width}[anchor]
    parts = []
    for gid, gx in placed:
        for op, pts in font.outline(gid):
            coords = " ".join("%s %s" % (_fmt(x0 + gx + px * scale), _fmt(y - py * scale))
                              for px, py in pts)
            parts.append(op + coords)
    return "".join(parts), width
