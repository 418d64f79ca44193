#include "shell/gtk_webkit/spelling_languages.hpp"

#include <algorithm>
#include <string_view>

namespace wf::shell::gtk {

std::vector<std::string> spelling_candidates(const char* const* language_names) {
    std::vector<std::string> out;
    for (const char* const* name = language_names; name != nullptr && *name != nullptr; ++name) {
        const std::string_view n = *name;
        // GLib lists every name with an encoding or a modifier again without
        // them; "C" and "POSIX" name no language.
        if (n.empty() || n == "C" || n == "POSIX" || n.find_first_of(".@") != n.npos) {
            continue;
        }
        if (std::find(out.begin(), out.end(), n) == out.end()) {
            out.emplace_back(n);
        }
    }
    return out;
}

} // namespace wf::shell::gtk
