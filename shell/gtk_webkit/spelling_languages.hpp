// Which languages to ask the spell checker for: plain C++, tested without
// an engine.
#pragma once

#include <string>
#include <vector>

namespace wf::shell::gtk {

// The languages of the user's locale, as GLib lists them
// (g_get_language_names(): "de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"),
// in the form the spell checker names its dictionaries, most wanted first:
// no encoding or modifier, no "C" or "POSIX", none twice.
std::vector<std::string> spelling_candidates(const char* const* language_names);

} // namespace wf::shell::gtk
