// The demo server's placeholder page, shared by the Linux and Windows demo
// servers (development stand-ins for the Wrenfold application server).
#pragma once

#include <string>

namespace wf::demo {

// Goes over the input once, byte by byte, so the ampersand of an entity just written is not
// escaped again: a&b becomes 7 characters. Single quotes pass through, so the result suits element
// text and double-quoted attributes only. Bytes of multi-byte UTF-8 characters never equal these
// four and are copied as they are.
inline std::string escape_html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Joins two raw literals around the escaped value; without the escaping, a value containing a tag
// would become part of the page's markup.
inline std::string page(const std::string& app_env) {
    return R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Wrenfold</title>
<style>
body{font-family:Georgia,'DejaVu Serif',serif;background:#faf2e6;color:#182848;margin:0;
display:flex;align-items:center;justify-content:center;height:100vh}
main{text-align:center;max-width:40em;padding:2em}
h1{font-size:3em;letter-spacing:.12em;margin:0 0 .2em}
p{font-size:1.1em;line-height:1.5}
.tag{display:inline-block;margin-top:1.5em;padding:.3em .8em;border:1px solid #182848;
border-radius:1em;font-family:'DejaVu Sans',sans-serif;font-size:.85em}
</style></head>
<body><main>
<h1>WRENFOLD</h1>
<p>Demo server sidecar: a development stand-in for the Wrenfold application server.</p>
<p>The launcher has handed the window over to this server.</p>
<span class="tag" id="app-env">WF_APP_ENV = )" +
           escape_html(app_env) + R"(</span>
</main></body></html>
)";
}

} // namespace wf::demo
