// Links that a facility takes over from the web view.
#pragma once

#include <string>
#include <vector>

namespace wf::shell {

// A click on an `a` element, or on anything inside one (the nearest `a` up
// the clicked element's parents counts), whose target is `target` and whose
// address begins with one of `prefixes`, is cancelled, and the address is
// sent to the page command `command` as its string argument `argument`, on
// behalf of the page that was clicked. Whether the command is allowed or
// succeeds changes nothing on the page: such a link never opens in the
// window. Other links are left to the web view.
struct LinkHandoff {
    std::string target;
    std::vector<std::string> prefixes;
    std::string command;
    std::string argument;
};

} // namespace wf::shell
