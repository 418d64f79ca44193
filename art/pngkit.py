"""Minimal PNG reading and writing for the artwork scripts (standard library only).

We write our PNGs ourselves instead of keeping what rsvg-convert or
ImageMagick produce, because the shipped files must have an exact shape:
8-bit RGBA, not interlaced, and only IHDR, a single IDAT and IEND — no gamma,
colour-profile, text or time chunks that a tool may add, and which Windows'
icon loader and our own asset checks do not expect.
"""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def ihdr(width, height):
    # bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))


def chunks(blob):
    """[(type, data)] of a PNG file; raises ValueError on a damaged file."""
    if blob[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    out, pos = [], 8
    while pos < len(blob):
        (length,) = struct.unpack_from(">I", blob, pos)
        kind = blob[pos + 4:pos + 8]
        data = blob[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", blob, pos + 8 + length)
        if zlib.crc32(kind + data) != crc:
            raise ValueError("bad CRC in %r chunk" % kind)
        out.append((kind, data))
        pos += 12 + length
    return out


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_rgba(path):
    """Decodes an 8-bit RGB or RGBA, non-interlaced PNG to (width, height, RGBA bytearray)."""
    with open(path, "rb") as f:
        blob = f.read()
    parts = chunks(blob)
    width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", parts[0][1])
    if depth != 8 or ctype not in (2, 6) or interlace:
        raise ValueError("%s: need 8-bit RGB/RGBA, not interlaced" % path)
    bpp = 4 if ctype == 6 else 3
    raw = zlib.decompress(b"".join(d for k, d in parts if k == b"IDAT"))
    stride = width * bpp
    prev = bytearray(stride)
    pixels = bytearray()
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif ftype == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 255
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 255
        elif ftype != 0:
            raise ValueError("%s: bad filter type %d" % (path, ftype))
        pixels += line
        prev = line
    if bpp == 3:
        rgba = bytearray(width * height * 4)
        rgba[0::4], rgba[1::4], rgba[2::4] = pixels[0::3], pixels[1::3], pixels[2::3]
        rgba[3::4] = b"\xff" * (width * height)
        pixels = rgba
    return width, height, pixels


def flatten(rgba, background):
    """Composites RGBA pixels over an opaque BACKGROUND (r, g, b): every alpha becomes 255."""
    out = bytearray(rgba)
    for i in range(0, len(out), 4):
        a = out[i + 3]
        if a != 255:
            for c in range(3):
                out[i + c] = (out[i + c] * a + background[c] * (255 - a) + 127) // 255
            out[i + 3] = 255
    return out


def _filter_rows(width, height, rgba):
    """Scanlines with the filter that minimises the sum of absolute values (the usual heuristic)."""
    stride = width * 4
    prev = bytes(stride)
    out = bytearray()
    for y in range(height):
        line = rgba[y * stride:(y + 1) * stride]
        candidates = []
        for ftype in range(5):
            f = bytearray(stride)
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                up = prev[i]
                upleft = prev[i - 4] if i >= 4 else 0
                pred = (0, left, up, (left + up) >> 1, _paeth(left, up, upleft))[ftype]
                f[i] = (line[i] - pred) & 255
            cost = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((cost, ftype, f))
        cost, ftype, f = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(ftype)
        out += f
        prev = line
    return bytes(out)


def encode(width, height, rgba):
    """A compact PNG: IHDR, one IDAT (zlib level 9), IEND."""
    idat = zlib.compress(_filter_rows(width, height, rgba), 9)
    return SIGNATURE + ihdr(width, height) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


# --- exact-size writer ----------------------------------------------------------------------

_STORED_MAX = 65535
_OVERHEAD = len(SIGNATURE) + 25 + 12 + 12  # IHDR chunk, IDAT framing, IEND chunk
_ZLIB_FRAME = 2 + 4  # zlib header and Adler-32 trailer


def _stored_blocks(data, count):
    """DATA as COUNT stored deflate blocks (byte-aligned); the last one is final."""
    out = bytearray()
    n = len(data)
    for k in range(count):
        part = data[k * n // count:(k + 1) * n // count]
        out.append(1 if k == count - 1 else 0)
        out += struct.pack("<HH", len(part), len(part) ^ 0xFFFF)
        out += part
    return bytes(out)


def _stored_count(n):
    return max(1, -(-n // _STORED_MAX))


def exact_size(width, height, raw, target, window=6000):
    """A PNG of exactly TARGET bytes holding the filtered scanlines RAW.

    The zlib stream is: the first S bytes of RAW deflated (level 9) and closed
    with a sync flush, which byte-aligns the stream; then RAW[S:] as stored
    blocks. File size as a function of S is
        overhead + len(deflate(RAW[:S]) + sync) + (len(RAW) - S) + 5 * blocks.
    It falls as S grows, roughly by the compression saving per byte, but
    jumps unevenly because deflate's output is bit-packed. So we first bisect
    S (by whole kilobytes) to the region where the size crosses TARGET, then
    try every S in a WINDOW of bytes below that point until one lands exactly
    on it. Each try resumes a copy of the compressor from a checkpoint, so the
    search costs a few seconds. Returns None when no split fits, which means
    the data compresses too poorly for TARGET.
    """
    n = len(raw)
    budget = target - _OVERHEAD - _ZLIB_FRAME

    def deflated_len(comp, fed_to, s):
        c = comp.copy()
        return len(c.compress(raw[fed_to:s]) + c.flush(zlib.Z_SYNC_FLUSH))

    def size_at(s, prefix_len):
        return prefix_len + (n - s) + 5 * _stored_count(n - s)

    base = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    # Bisect on 1 KiB steps: the largest S whose stream is still at least budget.
    lo, hi = 0, n // 1024
    if size_at(n, deflated_len(base, 0, n)) > budget:
        return None
    while lo < hi:
        mid = (lo + hi + 1) // 2
        s = mid * 1024
        if size_at(s, deflated_len(base, 0, s)) >= budget:
            lo = mid
        else:
            hi = mid - 1
    start = max(lo * 1024 - window // 2, 0)
    comp = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    head = comp.compress(raw[:start])
    for s in range(start, min(start + window, n) + 1):
        c = comp.copy()
        prefix = head + c.compress(raw[start:s]) + c.flush(zlib.Z_SYNC_FLUSH)
        if size_at(s, len(prefix)) == budget:
            stream = (b"\x78\xda" + prefix + _stored_blocks(raw[s:], _stored_count(n - s))
                      + struct.pack(">I", zlib.adler32(raw)))
            png = (SIGNATURE + ihdr(width, height) + chunk(b"IDAT", stream) + chunk(b"IEND", b""))
            assert len(png) == target
            assert zlib.decompress(stream) == raw
            return png, s
    return None
