#include "shell/bridge/inert_html.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/ascii.hpp"

namespace wf::shell {
namespace {

constexpr std::string_view inert_elements[] = {
    "b",    "body", "br",      "div",   "em",     "footer", "h1",    "h2",   "h3",
    "h4",   "h5",   "h6",      "head",  "header", "hr",     "html",  "i",    "main",
    "meta", "p",    "section", "small", "span",   "strong", "style", "title"};

// None of these can run a script, fetch anything or navigate, whatever their
// value. ("http-equiv" is left out: it can refresh to another address.)
constexpr std::string_view inert_attributes[] = {"charset", "class", "content", "dir",
                                                 "id",      "lang",  "name",    "style"};

// Elements whose content the parser reads as text up to their end tag.
constexpr std::string_view text_elements[] = {"style", "title"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[at + i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (starts_with_nocase(text, at, needle)) {
            return at;
        }
    }
    return std::string_view::npos;
}

// Reads a name of ASCII letters and digits, in lower case.
std::string read_name(std::string_view html, std::size_t& at) {
    std::string name;
    while (at < html.size() &&
           ((html[at] >= 'a' && html[at] <= 'z') || (html[at] >= 'A' && html[at] <= 'Z') ||
            (html[at] >= '0' && html[at] <= '9') || html[at] == '-')) {
        name += ascii_lower(html[at++]);
    }
    return name;
}

// A tag from just after its name to just after its '>'; false when it has
// an attribute off the list or does not end.
bool read_attributes(std::string_view html, std::size_t& at, bool closing) {
    while (at < html.size()) {
        const char c = html[at];
        if (c == '>') {
            ++at;
            return true;
        }
        if (is_space(c) || c == '/') { // a stray '/' separates attributes
            ++at;
            continue;
        }
        const std::string name = read_name(html, at);
        if (closing || name.empty() || !listed(inert_attributes, name)) {
            return false;
        }
        while (at < html.size() && is_space(html[at])) {
            ++at;
        }
        if (at >= html.size() || html[at] != '=') {
            continue;
        }
        ++at;
        while (at < html.size() && is_space(html[at])) {
            ++at;
        }
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
            const std::size_t end = html.find(html[at], at + 1);
            if (end == std::string_view::npos) {
                return false;
            }
            at = end + 1;
        } else {
            while (at < html.size() && !is_space(html[at]) && html[at] != '>') {
                ++at;
            }
        }
    }
    return false;
}

} // namespace

bool is_inert_html(std::string_view html) {
    std::size_t at = 0;
    while (true) {
        const std::size_t open = html.find('<', at);
        if (open == std::string_view::npos) {
            return true; // the rest is text
        }
        at = open + 1;
        if (html.substr(at, 3) == "!--") {
            // A comment, taken only in its plain form: one that holds '<' or
            // '>' may end earlier for the parser ("<!-->", "--!>").
            const std::size_t end = html.find("-->", at + 3);
            if (end == std::string_view::npos ||
                html.substr(at + 3, end - at - 3).find_first_of("<>") != std::string_view::npos) {
                return false;
            }
            at = end + 3;
            continue;
        }
        if (starts_with_nocase(html, at, "!doctype")) {
            const std::size_t end = html.find_first_of("<>", at);
            if (end == std::string_view::npos || html[end] != '>') {
                return false;
            }
            at = end + 1;
            continue;
        }
        const bool closing = at < html.size() && html[at] == '/';
        if (closing) {
            ++at;
        }
        const std::string name = read_name(html, at);
        if (!listed(inert_elements, name) || !read_attributes(html, at, closing)) {
            return false;
        }
        if (!closing && listed(text_elements, name)) {
            // Text up to the end tag, which the loop then reads as a tag.
            const std::size_t end = find_nocase(html, at, "</" + name);
            if (end == std::string_view::npos) {
                return false;
            }
            at = end;
        }
    }
}

} // namespace wf::shell
