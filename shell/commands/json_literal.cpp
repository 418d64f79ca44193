#include "shell/commands/json_literal.hpp"

#include <string_view>

namespace wf::shell::cmd {
namespace {

using json = nlohmann::json;

constexpr char hex_digits[] = "0123456789abcdef";

bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

void unit(std::string& out, unsigned u) {
    const char escape[6] = {'\\',
                            'u',
                            hex_digits[(u >> 12) & 0xf],
                            hex_digits[(u >> 8) & 0xf],
                            hex_digits[(u >> 4) & 0xf],
                            hex_digits[u & 0xf]};
    out.append(escape, 6);
}

// The code point of the UTF-8 sequence at `s[i]` and the bytes it takes.
// What is not well-formed becomes one U+FFFD for the longest start of a
// sequence before the byte that breaks it, which is read again on its own,
// as the library's "replace" does.
std::pair<unsigned, std::size_t> decode(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    unsigned cp = 0;
    unsigned char low = 0x80, high = 0xbf; // of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, cp = c & 0x0f;
        low = c == 0xe0 ? 0xa0 : 0x80;  // no overlong form
        high = c == 0xed ? 0x9f : 0xbf; // no surrogate
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, cp = c & 0x07;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    } else {
        return {0xfffd, 1};
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) {
            return {0xfffd, s.size() - i};
        }
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) {
            return {0xfffd, k};
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    return {cp, n};
}

void string_literal(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) {
            ++run;
        }
        out.append(s.data() + i, run - i);
        if (run == s.size()) {
            break;
        }
        i = run;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x80) {
                unit(out, c); // the other control characters and DEL
                break;
            }
            const auto [cp, length] = decode(s, i);
            if (cp < 0x10000) {
                unit(out, cp);
            } else {
                unit(out, 0xd800 + ((cp - 0x10000) >> 10));
                unit(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
            }
            i += length;
            continue;
        }
        ++i;
    }
    out += '"';
}

void append(std::string& out, const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        string_literal(out, value.get_ref<const std::string&>());
        return;
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            append(out, item);
        }
        out += ']';
        return;
    }
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            string_literal(out, it.key());
            out += ':';
            append(out, it.value());
        }
        out += '}';
        return;
    }
    default:
        // Numbers, booleans and null: nothing to escape.
        out += value.dump();
        return;
    }
}

} // namespace

std::string json_literal(const json& value) {
    std::string out;
    append(out, value);
    return out;
}

} // namespace wf::shell::cmd
