#!/usr/bin/env python3
"""Writes a Windows .ico whose images are PNG files, kept byte for byte.

    python3 tools/ico/write_ico.py OUT.ico IMAGE.png [IMAGE.png ...]

Entries keep the order given on the command line; the resource compiler keeps
that order in the icon group, and the first entry is also the one our build
decodes for the window icon. ImageMagick is no use here: it re-encodes PNG
entries and turns the small ones into bitmaps.

Layout (all little-endian):
    ICONDIR        reserved 0, type 1 (icon), image count
    ICONDIRENTRY   per image: width, height (one byte each, 0 means 256),
                   colour count 0, reserved 0, planes 1, bits per pixel 32,
                   payload size, payload offset from the start of the file
    payloads       the PNG files, in entry order
"""

import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(blob, name):
    if blob[:8] != PNG_SIGNATURE or blob[12:16] != b"IHDR":
        raise ValueError("%s: not a PNG file" % name)
    width, height, depth, ctype = struct.unpack(">IIBB", blob[16:26])
    if width != height or not 1 <= width <= 256:
        raise ValueError("%s: icon images are square, 1 to 256 px (got %dx%d)" % (name, width, height))
    if depth != 8 or ctype != 6:
        raise ValueError("%s: icon images must be 8-bit RGBA" % name)
    return width


def build(images):
    """IMAGES is a list of (name, PNG bytes); returns the .ico bytes."""
    if not 1 <= len(images) <= 0xFFFF:
        raise ValueError("an icon holds 1 to 65535 images")
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payloads = b"", b""
    for name, blob in images:
        side = png_size(blob, name)
        dim = 0 if side == 256 else side
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        payloads += blob
        offset += len(blob)
    return header + entries + payloads


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    images = []
    for path in argv[2:]:
        with open(path, "rb") as f:
            images.append((path, f.read()))
    try:
        data = build(images)
    except ValueError as e:
        sys.stderr.write("write_ico: %s\n" % e)
        return 1
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
