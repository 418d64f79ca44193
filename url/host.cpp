// Host parsing: domains (ASCII only, see url.hpp), IPv4 in all its numeric
// forms, IPv6, and the opaque hosts of non-special schemes.
#include "base/ascii.hpp"
#include "url/detail.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace wf::url::detail {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// ---- IPv4 ------------------------------------------------------------------

// One dotted part: decimal, "0x" hex or leading-"0" octal. Values saturate
// well above 2^32 so that huge inputs fail the range check instead of wrapping.
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
    if (s.empty()) {
        return false;
    }
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    for (char ch : s) {
        const int d = hex_value(static_cast<unsigned char>(ch));
        if (d < 0 || static_cast<unsigned>(d) >= radix) {
            return false;
        }
        value = value * radix + static_cast<unsigned>(d);
        if (value > cap) {
            value = cap;
        }
    }
    return true;
}

// Up to four parts; the last one may be empty (a trailing dot).
std::size_t split_ipv4(std::string_view s, std::array<std::string_view, 4>& parts, bool& too_many) {
    if (!s.empty() && s.back() == '.' && s.size() > 1) {
        s.remove_suffix(1);
    }
    std::size_t count = 0;
    too_many = false;
    for (;;) {
        const std::size_t dot = s.find('.');
        if (count == parts.size()) {
            too_many = true;
            return count;
        }
        parts[count++] = s.substr(0, dot);
        if (dot == std::string_view::npos) {
            return count;
        }
        s.remove_prefix(dot + 1);
    }
}

// Whether a domain must be read as an IPv4 address: its last label (ignoring
// one trailing dot) is a number in any of the IPv4 forms.
bool ends_in_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') {
        if (domain.size() == 1) {
            return false;
        }
        domain.remove_suffix(1);
    }
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    bool all_digits = true;
    for (char c : last) {
        all_digits = all_digits && is_digit(static_cast<unsigned char>(c));
    }
    std::uint64_t ignored = 0;
    return all_digits || parse_ipv4_number(last, ignored);
}

Error parse_ipv4(std::string_view s, std::uint32_t& address) {
    std::array<std::string_view, 4> parts;
    bool too_many = false;
    const std::size_t count = split_ipv4(s, parts, too_many);
    if (too_many) {
        return Error::invalid_ipv4;
    }
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        if (!parse_ipv4_number(parts[i], numbers[i])) {
            return Error::invalid_ipv4;
        }
        if (i + 1 < count && numbers[i] > 255) {
            return Error::invalid_ipv4;
        }
    }
    // The last part fills all the bytes the earlier parts left.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return Error::invalid_ipv4;
    }
    std::uint64_t value = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        value += numbers[i] << (8 * (3 - i));
    }
    address = static_cast<std::uint32_t>(value);
    return Error::none;
}

void append_number(std::string& out, unsigned value, int base) {
    char buf[8];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, base);
    out.append(buf, res.ptr);
}

void serialize_ipv4(std::string& out, std::uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        append_number(out, (address >> shift) & 0xff, 10);
        if (shift != 0) {
            out += '.';
        }
    }
}

// ---- IPv6 ------------------------------------------------------------------

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
    address.fill(0);
    std::size_t piece = 0;
    std::size_t compress = 8; // 8 = no "::" seen
    std::size_t p = 0;
    const auto at = [&in](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
    };

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return false;
        }
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) {
            return false;
        }
        if (at(p) == ':') {
            if (compress != 8) {
                return false;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
            value =
                value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0 || piece > 6) {
                return false;
            }
            p -= length;
            int numbers_seen = 0;
            while (at(p) != -1) {
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return false;
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) {
                    return false;
                }
                int v4 = -1;
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    const int digit = at(p) - '0';
                    if (v4 == -1) {
                        v4 = digit;
                    } else if (v4 == 0) {
                        return false; // no leading zeros
                    } else {
                        v4 = v4 * 10 + digit;
                    }
                    if (v4 > 255) {
                        return false;
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return false;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) {
                return false;
            }
        } else if (at(p) != -1) {
            return false;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != 8) {
        std::size_t swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    return true;
}

void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::size_t compress = 8;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    out += '[';
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == compress) {
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        append_number(out, address[i], 16);
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
}

// ---- Domains ---------------------------------------------------------------

// What the checks below need to know of a decoded punycode label. Keeping
// only its head makes decoding linear; a label can be megabytes long.
struct DecodedLabel {
    std::size_t length = 0;
    std::array<char32_t, 4> head{};
    bool ascii = true;

    void insert(std::size_t at, char32_t c) {
        for (std::size_t j = head.size() - 1; j > at; --j) {
            head[j] = head[j - 1];
        }
        if (at < head.size()) {
            head[at] = c;
        }
        ++length;
        ascii = ascii && c < 0x80;
    }
};

// RFC 3492 decoding, only to tell a broken "xn--" label from one that needs
// the IDNA tables to validate. Returns false when the label does not decode.
bool punycode_decode(std::string_view in, DecodedLabel& out) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr std::uint32_t maxint = std::numeric_limits<std::uint32_t>::max();
    std::size_t p = 0;
    const std::size_t delim = in.rfind('-');
    if (delim != std::string_view::npos) {
        for (std::size_t k = 0; k < delim; ++k) {
            out.insert(k, static_cast<unsigned char>(in[k]));
        }
        p = delim + 1;
    }
    auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::uint32_t n = 128, i = 0, bias = 72;
    while (p < in.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (p >= in.size()) {
                return false;
            }
            const unsigned char c = static_cast<unsigned char>(in[p++]);
            std::uint32_t digit = 0;
            if (c >= 'a' && c <= 'z') {
                digit = c - 'a';
            } else if (c >= 'A' && c <= 'Z') {
                digit = c - 'A';
            } else if (c >= '0' && c <= '9') {
                digit = c - '0' + 26;
            } else {
                return false;
            }
            if (digit > (maxint - i) / w) {
                return false;
            }
            i += digit * w;
            const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) {
                break;
            }
            if (w > maxint / (base - t)) {
                return false;
            }
            w *= base - t;
        }
        if (out.length + 1 > maxint) {
            return false;
        }
        const auto points = static_cast<std::uint32_t>(out.length + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > maxint - n) {
            return false;
        }
        n += i / points;
        i %= points;
        if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) {
            return false;
        }
        out.insert(i, n);
        ++i;
    }
    return true;
}

// Checks the "xn--" labels of a lower-case ASCII domain. Labels that decode to
// non-ASCII text are valid or not by the IDNA tables, which we do not carry;
// the rules that need no table are applied here.
Error check_punycode_labels(std::string_view domain) {
    bool needs_tables = false;
    for (;;) {
        const std::size_t dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        if (label.substr(0, 4) == "xn--") {
            DecodedLabel decoded;
            if (!punycode_decode(label.substr(4), decoded)) {
                return Error::invalid_domain;
            }
            // Punycode for nothing or for plain ASCII is never valid, nor is a
            // decoded label that itself starts with "xn--".
            const std::array<char32_t, 4> xn{U'x', U'n', U'-', U'-'};
            if (decoded.ascii || (decoded.length >= 4 && decoded.head == xn)) {
                return Error::invalid_domain;
            }
            needs_tables = true;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        domain.remove_prefix(dot + 1);
    }
    return needs_tables ? Error::idna_unsupported : Error::none;
}

void percent_decode(std::string& out, std::string_view in) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() &&
            hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
            hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            out += in[i];
        }
    }
}

Error parse_domain(std::string& out, std::string_view input) {
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        percent_decode(decoded, input);
        domain = decoded;
    }

    bool ascii = true;
    bool forbidden = false;
    for (char c : domain) {
        const auto u = static_cast<unsigned char>(c);
        ascii = ascii && u < 0x80;
        forbidden = forbidden || has_class(u, forbidden_domain);
    }
    if (!ascii) {
        // Ill-formed UTF-8 decodes to U+FFFD, which IDNA rejects; an ASCII
        // forbidden code point survives any IDNA mapping. Both are failures
        // whatever the tables would say.
        for (std::size_t i = 0; i < domain.size();) {
            bool valid = false;
            i += utf8_sequence(domain, i, valid);
            if (!valid) {
                return Error::invalid_domain;
            }
        }
        return forbidden ? Error::forbidden_host_code_point : Error::idna_unsupported;
    }
    if (forbidden) {
        return Error::forbidden_host_code_point;
    }
    if (domain.empty()) {
        return Error::invalid_domain;
    }

    const std::size_t start = out.size();
    out.append(domain);
    for (std::size_t i = start; i < out.size(); ++i) {
        out[i] = ascii_lower(out[i]);
    }
    const std::string_view lower(out.data() + start, out.size() - start);
    if (lower.find("xn--") != std::string_view::npos) {
        if (const Error e = check_punycode_labels(lower); e != Error::none) {
            return e;
        }
    }
    if (ends_in_number(lower)) {
        std::uint32_t address = 0;
        if (const Error e = parse_ipv4(lower, address); e != Error::none) {
            return e;
        }
        out.resize(start);
        serialize_ipv4(out, address);
    }
    return Error::none;
}

} // namespace

Error parse_host(std::string& out, std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        std::array<std::uint16_t, 8> address{};
        if (input.size() < 2 || input.back() != ']' ||
            !parse_ipv6(input.substr(1, input.size() - 2), address)) {
            return Error::invalid_ipv6;
        }
        serialize_ipv6(out, address);
        return Error::none;
    }
    if (!special) {
        for (char c : input) {
            if (has_class(static_cast<unsigned char>(c), forbidden_host)) {
                return Error::forbidden_host_code_point;
            }
        }
        percent_encode(out, input, c0_control_set);
        return Error::none;
    }
    return parse_domain(out, input);
}

} // namespace wf::url::detail

namespace wf::url {

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    detail::percent_decode(out, in);
    return out;
}

} // namespace wf::url
