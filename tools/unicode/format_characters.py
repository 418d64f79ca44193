#!/usr/bin/env python3
"""Writes or checks the table of Unicode format characters (General Category
Cf) that the open rule refuses, from this Python's unicodedata.

    format_characters.py              print the header to stdout
    format_characters.py --check FILE exit 0 when FILE holds exactly the
                                      table this Python's data gives

The committed table names the Unicode version it was made from. When this
Python carries another version, --check says so and exits 77 (skipped), since
the two cannot be compared; regenerate the header with a Python of the version
you mean to cite.
"""
import re
import sys
import unicodedata


def cf_ranges():
    ranges = []
    for cp in range(0x110000):
        if unicodedata.category(chr(cp)) != "Cf":
            continue
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def header():
    version = unicodedata.unidata_version
    rows = "\n".join(
        "    {0x%04X, 0x%04X}, // %s" % (a, b, unicodedata.name(chr(a), "?"))
        for a, b in cf_ranges()
    )
    count = len(cf_ranges())
    return f"""// The Unicode format characters (General Category Cf) of Unicode {version}, as
// ranges of code points. Made by tools/unicode/format_characters.py from
// Python's unicodedata (unidata_version {version}); the acl_format_table test
// checks it against that data. Do not edit by hand: rerun the tool.
#pragma once

#include <algorithm>
#include <array>

namespace wf::shell::acl {{

inline constexpr const char* format_characters_unicode_version = "{version}";

struct CodePointRange {{
    char32_t first;
    char32_t last;
}};

// clang-format off
inline constexpr std::array<CodePointRange, {count}> format_character_ranges = {{{{
{rows}
}}}};
// clang-format on

// Whether `cp` has the General Category Cf.
constexpr bool is_format_character(char32_t cp) {{
    const auto it =
        std::upper_bound(format_character_ranges.begin(), format_character_ranges.end(), cp,
                         [](char32_t c, const CodePointRange& r) {{ return c < r.first; }});
    return it != format_character_ranges.begin() && cp <= (it - 1)->last;
}}

}} // namespace wf::shell::acl
"""


def check(path):
    text = open(path, encoding="utf-8").read()
    cited = re.search(r'format_characters_unicode_version = "([^"]+)"', text)
    if not cited:
        print(f"{path}: names no Unicode version")
        return 1
    if cited.group(1) != unicodedata.unidata_version:
        print(f"{path} is made from Unicode {cited.group(1)}; this Python has "
              f"{unicodedata.unidata_version}: cannot compare, skipped")
        return 77
    found = [(int(a, 16), int(b, 16))
             for a, b in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", text)]
    want = cf_ranges()
    if found != want:
        print(f"{path} differs from Unicode {unicodedata.unidata_version}'s Cf:")
        print("  missing:", sorted(set(want) - set(found)))
        print("  extra:  ", sorted(set(found) - set(want)))
        return 1
    if text != header():
        print(f"{path} holds the right ranges but not as the tool writes them: rerun it")
        return 1
    print(f"{len(found)} ranges agree with Unicode {unicodedata.unidata_version}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) != 1:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.stdout.write(header())
