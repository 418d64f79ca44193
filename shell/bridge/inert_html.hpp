// Whether an HTML document can run no script at all.
//
// The answer decides only whether a page gets the bridge, never what a page
// may do: on WebKitGTK, a script world of ours makes the engine set up the
// script context of every document, including a start page that shows text
// and nothing else, at a cost of milliseconds and megabytes before it
// appears. A document this check calls inert is shown without that set-up.
#pragma once

#include <string_view>

namespace wf::shell {

// True only for a document made of text, comments, a doctype, and elements
// and attributes from a short list that cannot start a script, load a frame
// or follow a link (headings, paragraphs and the like; a style sheet; the
// character set; class, id, language and inline style). Anything else, from
// a script, an event-handler attribute or an unknown element to markup the
// check does not follow exactly, makes it false: a false answer costs the
// page only the engine's script set-up.
bool is_inert_html(std::string_view html);

} // namespace wf::shell
