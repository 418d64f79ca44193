// Files dragged onto a web view whose engine tells only the page about them
// (WebView2): a script of the shell's takes the drag in the page and posts
// what happens as a message; the backend turns it into the shell's FileDrop.
//
// The message is the string {"drop": "enter"|"over"|"drop"|"leave", "x": N,
// "y": N} (no x and y for leave), positions in physical pixels from the web
// view's top-left corner. It never carries paths: for "drop" the script
// hands the engine the dropped File objects beside the text, and the backend
// takes the paths from the engine's own objects. The text has no call id, so
// a bridge decoder drops it unanswered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/backend/host.hpp"

namespace wf::shell {

// Runs in every document and frame, before the page's own scripts: takes
// drags of files that come from outside the page (their default, loading the
// file in place of the page, is cancelled, and the page's listeners never
// see them) and, in the top document only, posts enter, over (when the
// position changed), drop and leave. Drags that start in the page and drags
// without files stay the engine's.
std::string web_message_drop_script();

// The drop message in `text`, kind and position, paths left empty; nothing
// when `text` is not one.
std::optional<FileDrop> decode_drop_message(std::string_view text);

} // namespace wf::shell
