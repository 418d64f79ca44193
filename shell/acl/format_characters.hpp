// The Unicode format characters (General Category Cf) of Unicode 14.0.0, as
// ranges of code points. Made by tools/unicode/format_characters.py from
// Python's unicodedata (unidata_version 14.0.0); the acl_format_table test
// checks it against that data. Do not edit by hand: rerun the tool.
#pragma once

#include <algorithm>
#include <array>

namespace wf::shell::acl {

inline constexpr const char* format_characters_unicode_version = "14.0.0";

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// clang-format off
inline constexpr std::array<CodePointRange, 21> format_character_ranges = {{
    {0x00AD, 0x00AD}, // SOFT HYPHEN
    {0x0600, 0x0605}, // ARABIC NUMBER SIGN
    {0x061C, 0x061C}, // ARABIC LETTER MARK
    {0x06DD, 0x06DD}, // ARABIC END OF AYAH
    {0x070F, 0x070F}, // SYRIAC ABBREVIATION MARK
    {0x0890, 0x0891}, // ARABIC POUND MARK ABOVE
    {0x08E2, 0x08E2}, // ARABIC DISPUTED END OF AYAH
    {0x180E, 0x180E}, // MONGOLIAN VOWEL SEPARATOR
    {0x200B, 0x200F}, // ZERO WIDTH SPACE
    {0x202A, 0x202E}, // LEFT-TO-RIGHT EMBEDDING
    {0x2060, 0x2064}, // WORD JOINER
    {0x2066, 0x206F}, // LEFT-TO-RIGHT ISOLATE
    {0xFEFF, 0xFEFF}, // ZERO WIDTH NO-BREAK SPACE
    {0xFFF9, 0xFFFB}, // INTERLINEAR ANNOTATION ANCHOR
    {0x110BD, 0x110BD}, // KAITHI NUMBER SIGN
    {0x110CD, 0x110CD}, // KAITHI NUMBER SIGN ABOVE
    {0x13430, 0x13438}, // EGYPTIAN HIEROGLYPH VERTICAL JOINER
    {0x1BCA0, 0x1BCA3}, // SHORTHAND FORMAT LETTER OVERLAP
    {0x1D173, 0x1D17A}, // MUSICAL SYMBOL BEGIN BEAM
    {0xE0001, 0xE0001}, // LANGUAGE TAG
    {0xE0020, 0xE007F}, // TAG SPACE
}};
// clang-format on

// Whether `cp` has the General Category Cf.
constexpr bool is_format_character(char32_t cp) {
    const auto it =
        std::upper_bound(format_character_ranges.begin(), format_character_ranges.end(), cp,
                         [](char32_t c, const CodePointRange& r) { return c < r.first; });
    return it != format_character_ranges.begin() && cp <= (it - 1)->last;
}

} // namespace wf::shell::acl
