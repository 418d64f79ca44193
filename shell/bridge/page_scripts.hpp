// The scripts the shell puts in pages. Each is a file of shell/bridge/scripts/,
// embedded at build time (cmake/EmbedScripts.cmake); what a script needs of
// the host (event names, limits, texts, and the values of one call) appears
// in it as a placeholder /*@NAME@*/, filled here and nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf::shell {

struct ScriptValue {
    std::string_view name;
    std::string value;
};

// `text` with each placeholder replaced, once and without looking into what
// it was replaced with: by the value of that name in `values`, else by the
// shell's constant of that name (script_constants()). A placeholder that
// neither names, or one left open, is a fault of the script and throws
// std::logic_error naming it.
std::string fill_script(std::string_view text, const std::vector<ScriptValue>& values = {});

// The constants every script may use: REQUEST_EVENT, REPLY_EVENT,
// MAX_BRIDGE_MESSAGE, TOO_LARGE_TEXT, OPAQUE_ORIGIN.
const std::vector<ScriptValue>& script_constants();

// Every embedded script under its file name (for the checks that go over all).
std::vector<std::pair<std::string_view, std::string_view>> embedded_scripts();

} // namespace wf::shell
