// A host name in the ASCII form that DNS and every handler read alike: each
// label mapped (case, width, compatibility forms) and, where it is not plain
// ASCII, spelled as "xn--" punycode. Handing a handler this form means a
// host in another script that looks like a Latin one shows as what it is.
// One implementation per system: libidn2 on Linux, IdnToAscii on Windows.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wf::shell::acl {

// `host` is UTF-8, already percent-decoded. Refuses what no lookup would
// accept: disallowed code points, labels that break the bidirectional or
// joining rules, anything but letters, digits and hyphens after mapping.
Result<std::string> domain_to_ascii(std::string_view host);

} // namespace wf::shell::acl
