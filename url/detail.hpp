// Internals of the URL parser shared between its source files. Not for use
// outside url/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf::url::detail {

// Every way a parse can fail. The messages live in one table in url.cpp.
enum class Error : std::uint8_t {
    none,
    missing_scheme,
    opaque_base,
    missing_host,
    credentials_without_host,
    invalid_port,
    port_out_of_range,
    forbidden_host_code_point,
    invalid_ipv4,
    invalid_ipv6,
    invalid_domain,
    idna_unsupported,
};

// Percent-encode sets, as bit flags over ASCII. Every byte of a non-ASCII
// code point is in every set.
enum EncodeSet : std::uint8_t {
    c0_control_set = 1,
    fragment_set = 2,
    query_set = 4,
    special_query_set = 8,
    path_set = 16,
    userinfo_set = 32,
};

constexpr std::array<std::uint8_t, 128> make_ascii_encode_sets() {
    std::array<std::uint8_t, 128> t{};
    auto add = [&t](std::string_view chars, std::uint8_t sets) {
        for (char c : chars) {
            t[static_cast<unsigned char>(c)] |= sets;
        }
    };
    constexpr std::uint8_t all =
        c0_control_set | fragment_set | query_set | special_query_set | path_set | userinfo_set;
    for (int c = 0; c < 0x20; ++c) {
        t[c] |= all;
    }
    t[0x7f] |= all;
    // The sets nest: query < special-query, query < path < userinfo.
    add(" \"<>", fragment_set | query_set | special_query_set | path_set | userinfo_set);
    add("`", fragment_set | path_set | userinfo_set);
    add("#", query_set | special_query_set | path_set | userinfo_set);
    add("'", special_query_set);
    add("?^{}", path_set | userinfo_set);
    add("/:;=@[\\]|", userinfo_set);
    return t;
}

inline constexpr std::array<std::uint8_t, 128> ascii_encode_sets = make_ascii_encode_sets();

// Byte classes the parser scans by.
enum CharClass : std::uint8_t {
    ends_segment = 1,      // '/', '?', '#': ends a path segment, a host or a port
    backslash = 2,         // '\\': does the same in special URLs
    host_delimiter = 4,    // ':', '[', ']': structure inside a host
    tab_or_newline = 8,    // removed from the input wherever it appears
    forbidden_host = 16,   // never in any host
    forbidden_domain = 32, // never in a domain (forbidden_host and more)
};

constexpr std::array<std::uint8_t, 256> make_char_classes() {
    std::array<std::uint8_t, 256> t{};
    auto add = [&t](std::string_view chars, std::uint8_t cls) {
        for (char c : chars) {
            t[static_cast<unsigned char>(c)] |= cls;
        }
    };
    add("/?#", ends_segment);
    add("\\", backslash);
    add(":[]", host_delimiter);
    add("\t\n\r", tab_or_newline);
    add(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17), forbidden_host | forbidden_domain);
    for (int c = 0; c < 0x20; ++c) {
        t[c] |= forbidden_domain;
    }
    add("%\x7f", forbidden_domain);
    return t;
}

inline constexpr std::array<std::uint8_t, 256> char_classes = make_char_classes();

inline bool has_class(unsigned char c, std::uint8_t cls) noexcept {
    return (char_classes[c] & cls) != 0;
}

inline bool must_encode(unsigned char c, std::uint8_t set) noexcept {
    return c >= 0x80 || (ascii_encode_sets[c] & set) != 0;
}

// Length of the UTF-8 sequence at s[i] (at least 1). `valid` tells whether it
// is a well-formed code point; an ill-formed one is its maximal invalid
// prefix, which the decoders of the Encoding Standard turn into one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, bool& valid) noexcept;

// Appends `in` to `out`, percent-encoding bytes in `set` and every byte of a
// non-ASCII code point (ill-formed sequences as U+FFFD).
void percent_encode(std::string& out, std::string_view in, std::uint8_t set);

// Host parser: appends the serialized host of `input` to `out`. `special`
// selects domain/IPv4 parsing over the opaque-host rules. On failure `out`
// may hold a partial host; the caller discards it.
Error parse_host(std::string& out, std::string_view input, bool special);

} // namespace wf::url::detail
