// ASCII letter case, whatever the C locale says: schemes, host names,
// header-field and environment-variable names compare this way.
#pragma once

namespace wf {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace wf
