#include "shell/acl/domain_to_ascii.hpp"

#include <idn2.h>

namespace wf::shell::acl {

Result<std::string> domain_to_ascii(std::string_view host) {
    const std::string input(host); // NUL-terminated; the open rule refused NULs already
    char* output = nullptr;
    // Non-transitional mapping, as browsers resolve hosts; the STD3 rules
    // leave only letters, digits and hyphens in a label, so a space, '@' or
    // '/' that a mapping produced (U+3000 becomes a space) is refused.
    const int rc = idn2_to_ascii_8z(
        input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
    if (rc != IDN2_OK) {
        return Error{idn2_strerror(rc)};
    }
    std::string ascii(output);
    idn2_free(output);
    return ascii;
}

} // namespace wf::shell::acl
