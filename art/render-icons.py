#!/usr/bin/env python3
"""Renders every application-icon file from art/icon/icon.svg.

    python3 art/render-icons.py

Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and Python's standard
library. Writes, relative to the repository root:

    icons/png/icon-{16,24,32,48,64,256}.png   the six Windows icon images
    icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px)
    icons/icon.icns                           via png2icns
    icons/icon.ico                            via tools/ico/write_ico.py

The SVG holds one drawing per size class (see art/icon/make-icon-svg.py);
VARIANTS below says which one each size uses. Every PNG is re-encoded by
pngkit so it is 8-bit RGBA, not interlaced, IHDR + one IDAT + IEND, and fully
opaque (the bands and card are opaque anyway; flattening only guards edges).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "ico"))
import pngkit  # noqa: E402
import write_ico  # noqa: E402

SOURCE = os.path.join(HERE, "icon", "icon.svg")
OUT = os.path.join(ROOT, "icons")
SVG_NS = "http://www.w3.org/2000/svg"
BAND = (20, 22, 30)

# Output size -> drawing in the SVG.
VARIANTS = {16: "v16", 24: "v24", 32: "v32", 48: "v48", 64: "v64", 128: "full", 256: "full"}
# Windows icon entries, in the order the .ico (and the icon group) keeps them:
# 32 first, which is also the image the window icon is decoded from.
ICO_ORDER = (32, 16, 24, 48, 64, 256)


def render(size, variant, tmp):
    ET.register_namespace("", SVG_NS)
    tree = ET.parse(SOURCE)
    found = False
    for node in tree.getroot().findall("{%s}svg" % SVG_NS):
        if node.get("id") == variant:
            node.attrib.pop("display", None)
            found = True
        else:
            node.set("display", "none")
    if not found:
        raise SystemExit("%s has no drawing with id %r" % (SOURCE, variant))
    svg = os.path.join(tmp, "icon-%d.svg" % size)
    tree.write(svg, encoding="utf-8", xml_declaration=True)
    raw = os.path.join(tmp, "raw-%d.png" % size)
    subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                    "--format", "png", "--output", raw, svg], check=True)
    w, h, rgba = pngkit.read_rgba(raw)
    if (w, h) != (size, size):
        raise SystemExit("rsvg-convert gave %dx%d for %d" % (w, h, size))
    return pngkit.encode(size, size, pngkit.flatten(rgba, BAND))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        pngs = {size: render(size, variant, tmp) for size, variant in VARIANTS.items()}

        for size in ICO_ORDER:
            write(os.path.join(OUT, "png", "icon-%d.png" % size), pngs[size])
        write(os.path.join(OUT, "32x32.png"), pngs[32])
        write(os.path.join(OUT, "128x128.png"), pngs[128])
        write(os.path.join(OUT, "128x128@2x.png"), pngs[256])

        write(os.path.join(OUT, "icon.ico"),
              write_ico.build([("icon-%d.png" % s, pngs[s]) for s in ICO_ORDER]))

        # png2icns picks the icns slot from each PNG's size; 16, 32, 48, 128 and 256 have one.
        icns_inputs = []
        for size in (16, 32, 48, 128, 256):
            p = os.path.join(tmp, "icns-%d.png" % size)
            write(p, pngs[size])
            icns_inputs.append(p)
        icns = os.path.join(tmp, "icon.icns")
        subprocess.run(["png2icns", icns] + icns_inputs, check=True, stdout=subprocess.DEVNULL)
        shutil.copyfile(icns, os.path.join(OUT, "icon.icns"))

    for size in sorted(pngs):
        print("%3d px: %6d bytes (%s)" % (size, len(pngs[size]), VARIANTS[size]))


if __name__ == "__main__":
    main()
