#!/usr/bin/env python3
"""Renders the brand image web/assets/brand/logo-icon.png from art/brand/logo-icon.svg.

    python3 art/render-brand.py [output.png]

Needs rsvg-convert (librsvg2-bin) and Python's standard library.

What the shipped file must be: 537 x 714, 8-bit RGBA, not interlaced, chunks
IHDR, one IDAT, IEND, every pixel opaque, and exactly 623,965 bytes long. The
asset table stores it as an uncompressed Brotli meta-block whose length is fixed
by that size, so the file must not be compressible either.

How we get there, deterministically:

1. rsvg-convert draws the SVG at its own size; it is flattened onto the cream
   ground so every alpha is 255.
2. Paper grain: every pixel gets a small offset made of a luminance part (the
   same for R, G, B), a per-channel part and a low-frequency mottle. All random
   values come from SHAKE-256 of a fixed seed, so the noise is identical on
   every machine and Python version.
3. Grain strength is the one free knob. Real information in the grain is what
   keeps Brotli (and deflate) from shrinking the file, so we bisect the
   strength until the fully deflated image is just under the target size.
   Scanlines use filter type 0: with per-pixel grain on a flat ground it
   compresses better than Sub/Up/Average/Paeth, so the grain can stay fainter.
4. The last few hundred bytes of difference are closed exactly by
   pngkit.exact_size: most scanline bytes are deflated, a short tail is sent
   as stored deflate blocks, and the split point is searched byte by byte
   until the file is exactly the target length.

The same inputs (SVG, librsvg and zlib versions) always give the same bytes.
"""

import hashlib
import os
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pngkit  # noqa: E402

ROOT = os.path.dirname(HERE)
SOURCE = os.path.join(HERE, "brand", "logo-icon.svg")
OUTPUT = os.path.join(ROOT, "web", "assets", "brand", "logo-icon.png")
WIDTH, HEIGHT = 537, 714
TARGET_BYTES = 623965
GROUND = (250, 242, 230)
SEED = b"wrenfold brand paper v1"
MOTTLE_CELL = 48  # px between mottle lattice points
MOTTLE_DEPTH = 2.5  # levels, peak


def render_svg(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "render.png")
        subprocess.run(["rsvg-convert", "--width", str(WIDTH), "--height", str(HEIGHT),
                        "--format", "png", "--output", out, path], check=True)
        w, h, rgba = pngkit.read_rgba(out)
    if (w, h) != (WIDTH, HEIGHT):
        raise SystemExit("rsvg-convert gave %dx%d, want %dx%d" % (w, h, WIDTH, HEIGHT))
    return pngkit.flatten(rgba, GROUND)


def grain_field():
    """Per-channel noise offsets at unit strength, plus the fixed mottle, as floats."""
    n = WIDTH * HEIGHT
    rnd = hashlib.shake_256(SEED + b"/grain").digest(5 * n)
    lattice_w = WIDTH // MOTTLE_CELL + 2
    lattice_h = HEIGHT // MOTTLE_CELL + 2
    lat = hashlib.shake_256(SEED + b"/mottle").digest(lattice_w * lattice_h)

    def smooth(t):
        return t * t * (3 - 2 * t)

    unit, mottle = [], []
    for y in range(HEIGHT):
        gy, fy = divmod(y, MOTTLE_CELL)
        ty = smooth(fy / MOTTLE_CELL)
        for x in range(WIDTH):
            gx, fx = divmod(x, MOTTLE_CELL)
            tx = smooth(fx / MOTTLE_CELL)
            a = lat[gy * lattice_w + gx]
            b = lat[gy * lattice_w + gx + 1]
            c = lat[(gy + 1) * lattice_w + gx]
            d = lat[(gy + 1) * lattice_w + gx + 1]
            m = (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty
            mottle.append((m / 127.5 - 1.0) * MOTTLE_DEPTH)
            i = 5 * (y * WIDTH + x)
            lum = 1.5 * (rnd[i] + rnd[i + 1] - 255) / 255.0  # triangular, shared by R, G, B
            for c in range(3):
                unit.append(lum + (rnd[i + 2 + c] - 127.5) / 127.5)
    return unit, mottle


def apply_grain(base, unit, mottle, strength):
    out = bytearray(base)
    for p in range(WIDTH * HEIGHT):
        m = mottle[p]
        for c in range(3):
            v = base[4 * p + c] + m + strength * unit[3 * p + c] + 0.5
            out[4 * p + c] = 0 if v < 0 else (255 if v >= 255 else int(v))
    return out


def scanlines(rgba):
    stride = WIDTH * 4
    return b"".join(b"\x00" + bytes(rgba[y * stride:(y + 1) * stride]) for y in range(HEIGHT))


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else OUTPUT
    base = render_svg(SOURCE)
    unit, mottle = grain_field()

    # Bisect the grain strength: the strongest grain whose fully deflated file
    # still leaves room under the target (never stronger than needed).
    limit = TARGET_BYTES - 64 - 24
    lo, hi = 0.0, 6.0
    best = None
    for _ in range(16):
        mid = (lo + hi) / 2
        raw = scanlines(apply_grain(base, unit, mottle, mid))
        size = len(zlib.compress(raw, 9)) + 57
        if size <= limit:
            lo, best = mid, raw
        else:
            hi = mid
    if best is None:
        raise SystemExit("the artwork alone compresses worse than the target size")

    result = pngkit.exact_size(WIDTH, HEIGHT, best, TARGET_BYTES)
    if result is None:
        raise SystemExit("no deflate/stored split reaches %d bytes" % TARGET_BYTES)
    png, split = result
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "wb") as f:
        f.write(png)
    print("%s: %d bytes, grain strength %.4f, %d of %d scanline bytes stored"
          % (output, len(png), lo, len(best) - split, len(best)))


if __name__ == "__main__":
    main()
