// Names for the rows of parameterised tests. ctest lists every row by its
// name, so a name must stay the same from build to build and say which row
// it is: the row's number, then its own words with ASCII letters and digits
// kept, other printable characters as '_' and every other byte as xHH.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf::test {

inline std::string row_name(std::size_t index, std::string_view words) {
    constexpr std::size_t longest = 48;
    std::string out = std::to_string(index);
    if (words.empty()) {
        return out;
    }
    out += '_';
    constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : words.substr(0, longest)) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Bytes that are not printable ASCII are the point of many rows.
            out += 'x';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += '_';
        }
    }
    return out;
}

// row_name over one text field of the row type, for INSTANTIATE_TEST_SUITE_P.
template <auto Field>
struct NameBy {
    template <class Info>
    std::string operator()(const Info& info) const {
        return row_name(info.index, std::string_view(info.param.*Field));
    }
};

} // namespace wf::test
