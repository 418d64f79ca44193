#!/usr/bin/python3
"""Checks wrenfold.exe as Windows sees it: a 64-bit GUI-subsystem image that
needs no DLL beyond the system's, and a resource section of exactly the icon
group, the version record and the manifest, all in English (United States).

Usage: check_resources.py WRENFOLD_EXE SOURCE_ROOT
(Debian's /usr/bin/python3: python3-pefile is installed only for it.)
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import pefile

EXE = Path(sys.argv[1]) if len(sys.argv) > 1 else None
ROOT = Path(sys.argv[2]) if len(sys.argv) > 2 else None

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
EN_US = 0x0409

# (icon id, side) in the group's order: 32 first, as in icons/icon.ico.
ICONS = [(1, 32), (2, 16), (3, 24), (4, 48), (5, 64), (6, 256)]

# DLLs that every Windows installation has. A MinGW runtime DLL here
# (libwinpthread-1, libgcc_s_seh-1, libstdc++-6) means the link was not static.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll",
               "advapi32.dll", "msvcrt.dll", "comctl32.dll", "shlwapi.dll", "ws2_32.dll",
               "normaliz.dll"}  # IdnToAscii, part of Windows since Vista


def resources(pe):
    """{(type, id): {language: bytes}}"""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rid in rtype.directory.entries:
            langs = {}
            for lang in rid.directory.entries:
                entry = lang.data.struct
                langs[lang.data.lang | (lang.data.sublang << 10)] = pe.get_data(
                    entry.OffsetToData, entry.Size)
            out[(rtype.id, rid.id)] = langs
    return out


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks.append((kind.decode("ascii"), data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


def version_tree(data, pos=0):
    """One VS_VERSIONINFO node: (key, value, children), read by its own
    lengths; the record's layout is a tree of such nodes."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    if kind == 1:  # text: value_length counts UTF-16 units, NUL included
        value = data[cursor:cursor + 2 * value_length]
        cursor += 2 * value_length
    else:
        value = data[cursor:cursor + value_length]
        cursor += value_length
    children = []
    cursor = (cursor + 3) & ~3
    while cursor < end:
        child, child_end = version_tree(data, cursor)
        children.append(child)
        cursor = (child_end + 3) & ~3
    return (key, value, children), end


class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(str(EXE))
        cls.res = resources(cls.pe)

    def test_image_is_64_bit_gui_and_needs_only_system_dlls(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x8664)  # x86-64
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x20B)  # PE32+
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)  # Windows GUI
        dlls = {imp.dll.decode().lower() for imp in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(dlls, SYSTEM_DLLS, "imports beyond the system's DLLs")

    def test_exactly_the_four_kinds_of_resource_in_english_us(self):
        expected = {(RT_ICON, i) for i, _ in ICONS} | {
            (RT_GROUP_ICON, 32512), (RT_VERSION, 1), (RT_MANIFEST, 1)}
        self.assertEqual(set(self.res), expected)
        for key, langs in self.res.items():
            # One language each: a toolchain default manifest or a second
            # ICON statement would show up here.
            self.assertEqual(list(langs), [EN_US], key)

    def test_icon_group_lists_the_images_32_first(self):
        data = self.res[(RT_GROUP_ICON, 32512)][EN_US]
        self.assertEqual(struct.unpack_from("<HHH", data), (0, 1, len(ICONS)))
        self.assertEqual(len(data), 6 + 14 * len(ICONS))
        for n, (icon_id, side) in enumerate(ICONS):
            w, h, colors, reserved, planes, bpp, size, rid = struct.unpack_from(
                "<BBBBHHIH", data, 6 + 14 * n)
            stored = 0 if side == 256 else side
            self.assertEqual((w, h, colors, reserved, planes, bpp, rid),
                             (stored, stored, 0, 0, 1, 32, icon_id), f"entry {n + 1}")
            self.assertEqual(size, len(self.res[(RT_ICON, icon_id)][EN_US]), f"entry {n + 1}")

    def test_icon_images_are_the_committed_pngs(self):
        ico = (ROOT / "icons" / "icon.ico").read_bytes()
        for n, (icon_id, side) in enumerate(ICONS):
            with self.subTest(side=side):
                image = self.res[(RT_ICON, icon_id)][EN_US]
                png = (ROOT / "icons" / "png" / f"icon-{side}.png").read_bytes()
                self.assertEqual(image, png)
                size, offset = struct.unpack_from("<II", ico, 6 + 16 * n + 8)
                self.assertEqual(image, ico[offset:offset + size])
                chunks = png_chunks(image)
                self.assertEqual([c for c, _ in chunks], ["IHDR", "IDAT", "IEND"])
                w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
                self.assertEqual((w, h, depth, color, interlace), (side, side, 8, 6, 0))

    def test_version_record(self):
        (key, fixed, children), end = version_tree(self.res[(RT_VERSION, 1)][EN_US])
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(len(fixed), 52)
        (signature, struct_version, file_ms, file_ls, product_ms, product_ls, flags_mask,
         flags, os, file_type, subtype, date_ms, date_ls) = struct.unpack("<13I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        self.assertEqual(struct_version, 0x10000)
        # 0.9.0.0: major in the high word, then minor, build, revision.
        self.assertEqual((file_ms, file_ls), (0x00000009, 0))
        self.assertEqual((product_ms, product_ls), (0x00000009, 0))
        self.assertEqual((flags_mask, flags, os, file_type, subtype, date_ms, date_ls),
                         (0x3F, 0, 0x40004, 1, 0, 0, 0))

        self.assertEqual([c[0] for c in children], ["StringFileInfo", "VarFileInfo"])
        tables = children[0][2]
        self.assertEqual([t[0] for t in tables], ["000004b0"])
        strings = [(k, v.decode("utf-16-le")) for k, v, _ in tables[0][2]]
        self.assertEqual(strings, [
            ("CompanyName", "wrenfold\0"),
            ("FileDescription", "Wrenfold\0"),
            ("FileVersion", "0.9.0\0"),
            ("ProductName", "Wrenfold\0"),
            ("ProductVersion", "0.9.0\0"),
        ])
        translation = children[1][2]
        self.assertEqual([t[0] for t in translation], ["Translation"])
        self.assertEqual(struct.unpack("<HH", translation[0][1]), (0x0000, 0x04B0))

    def test_manifest_is_the_one_line_common_controls_dependency(self):
        data = self.res[(RT_MANIFEST, 1)][EN_US]
        self.assertEqual(data, (ROOT / "resources" / "wrenfold.manifest").read_bytes())
        text = data.decode("utf-8")
        self.assertTrue(text.startswith(" <assembly") and text.endswith("</assembly> "), repr(text))
        self.assertNotIn("\n", text)
        self.assertNotIn("<?xml", text)
        # Every element and attribute set apart by exactly two spaces.
        tokens = text.strip().split("  ")
        self.assertTrue(all(t and " " not in t for t in tokens), tokens)

        asm = "{urn:schemas-microsoft-com:asm.v1}"
        root = ET.fromstring(text)
        self.assertEqual(root.tag, asm + "assembly")
        self.assertEqual(root.attrib, {"manifestVersion": "1.0"})
        self.assertEqual([c.tag for c in root], [asm + "dependency"])
        self.assertEqual([c.tag for c in root[0]], [asm + "dependentAssembly"])
        self.assertEqual([c.tag for c in root[0][0]], [asm + "assemblyIdentity"])
        identity = root[0][0][0]
        self.assertEqual(identity.attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })
        self.assertEqual(len(identity), 0)


if __name__ == "__main__":
    if EXE is None or ROOT is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
