#include "url/detail.hpp"

namespace wf::url::detail {

namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

void append_encoded_byte(std::string& out, unsigned char b) {
    const char buf[3] = {'%', hex_upper[b >> 4], hex_upper[b & 0xf]};
    out.append(buf, 3);
}

} // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i, bool& valid) noexcept {
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
        if (lead == 0xe0) {
            lower = 0xa0; // overlong
        } else if (lead == 0xed) {
            upper = 0x9f; // surrogates
        }
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3;
        if (lead == 0xf0) {
            lower = 0x90; // overlong
        } else if (lead == 0xf4) {
            upper = 0x8f; // above U+10FFFF
        }
    } else {
        return 1;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size() || byte(j) < lower || byte(j) > upper) {
            return j - i;
        }
        lower = 0x80;
        upper = 0xbf;
    }
    valid = true;
    return j - i;
}

void percent_encode(std::string& out, std::string_view in, std::uint8_t set) {
    std::size_t i = 0;
    while (i < in.size()) {
        // Copy the longest run that needs no encoding in one go.
        std::size_t run = i;
        while (run < in.size() && !must_encode(static_cast<unsigned char>(in[run]), set)) {
            ++run;
        }
        out.append(in.data() + i, run - i);
        i = run;
        if (i == in.size()) {
            break;
        }
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            append_encoded_byte(out, b);
            ++i;
            continue;
        }
        bool valid = false;
        const std::size_t len = utf8_sequence(in, i, valid);
        if (valid) {
            for (std::size_t k = 0; k < len; ++k) {
                append_encoded_byte(out, static_cast<unsigned char>(in[i + k]));
            }
        } else {
            out.append("%EF%BF%BD");
        }
        i += len;
    }
}

} // namespace wf::url::detail
