/*
 * Does path arithmetic on UTF-8 text: from_utf8 turns the string into a filesystem path, the path
 * is reworked lexically, and str turns it back. normal and trim_trailing_separators hold the
 * shared rule for trailing separators: normalize and join keep one the input had, while resolve,
 * dirname and basename drop it. below and base_dir return a Result because they can refuse, the
 * first on a page's path, the second on a folder or identifier that will not do. No state is kept,
 * so calls may come in any order.
 */
#include "shell/commands/paths.hpp"

#include <array>
#include <utility>

#include "shell/commands/args.hpp"

namespace wf::shell::paths {
namespace {

using std::filesystem::path;

bool is_separator(path::value_type c) {
    return c == '/' || c == path::preferred_separator;
}

bool ends_with_separator(std::string_view text) {
    return !text.empty() && is_separator(static_cast<path::value_type>(text.back()));
}

// Drops trailing separators, but never the root's own ("/" stays "/").
path trim_trailing_separators(const path& p) {
    // The root's length is the floor for the loop: "a/b//" has no root and shrinks to "a/b", while
    // "/" has a root of one character and is left alone.
    const auto root = p.root_path().native().size();
    auto s = p.native();
    while (s.size() > root && is_separator(s.back())) {
        s.pop_back();
    }
    return path(std::move(s));
}

std::string str(const path& p) {
    // u8string yields char8_t characters, which std::string cannot take over directly, hence the
    // copy by iterators. Nothing is validated here; to_utf8 does that.
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// std's lexically_normal turns "a/b/.." into "a/", where a caller would
// expect "a": keep a trailing separator only when the input had one.
path normal(const path& p, bool keep_trailing) {
    path n = p.lexically_normal();
    // libstdc++ leaves "//" as it is, though it means "/" like "///" does.
    if (!n.has_root_name() && n.has_root_directory() && !n.has_relative_path()) {
        n = n.root_directory();
    }
    if (!keep_trailing) {
        n = trim_trailing_separators(n);
    }
    return n;
}

// The size is fixed at 8, so a ninth entry needs a larger count. A count larger than the list
// would add an empty name that stands for config, and parse_base_dir("") would then match it.
constexpr std::array<std::pair<std::string_view, BaseDir>, 8> base_dir_table{{
    {"config", BaseDir::config},
    {"data", BaseDir::data},
    {"local_data", BaseDir::local_data},
    {"cache", BaseDir::cache},
    {"log", BaseDir::log},
    {"home", BaseDir::home},
    {"temp", BaseDir::temp},
    {"resource", BaseDir::resource},
}};

Result<path> absolute_folder(const path& folder, std::string_view what) {
    // A relative folder would be read against the process's working directory, so it is refused
    // just like an empty one.
    if (folder.empty() || !folder.is_absolute()) {
        return Error{"the " + std::string(what) + " folder is not known on this system"};
    }
    return folder;
}

} // namespace

path from_utf8(std::string_view text) {
    // Going through u8string makes the text count as UTF-8 on every host, whatever the native
    // narrow encoding is.
    return path(std::u8string(text.begin(), text.end()));
}

Result<std::string> to_utf8(const path& p) {
    std::string text = str(p);
    if (!cmd::valid_utf8(text)) {
        return Error{"the path is not valid UTF-8"};
    }
    return text;
}

std::string normalize(std::string_view text) {
    return str(normal(from_utf8(text), ends_with_separator(text)));
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        // The test is on the text so far, not on the part: "" then "a" gives "a" with no leading
        // separator, and "a", "", "b" gives "a//b", which normalize collapses.
        if (!joined.empty()) {
            joined += static_cast<char>(path::preferred_separator);
        }
        joined += part;
    }
    if (joined.empty()) {
        return ".";
    }
    return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, const path& cwd) {
    // With cwd "/home/u", the parts "a" and "../b" build "/home/u/a/../b", which ends as
    // "/home/u/b". An empty part only adds a separator, and normal drops it again.
    path p = cwd;
    for (const auto& part : parts) {
        p /= from_utf8(part); // an absolute part replaces what came before
    }
    return str(normal(p, false));
}

std::string dirname(std::string_view text) {
    path p = trim_trailing_separators(from_utf8(text));
    if (!p.has_relative_path()) {
        return str(p); // a root, or nothing at all
    }
    path parent = trim_trailing_separators(p.parent_path());
    // "/a/b/" was trimmed to "/a/b", so its parent is "/a"; without the trim, parent_path would
    // only take off the last separator.
    return parent.empty() ? "." : str(parent);
}

std::string basename(std::string_view text, std::optional<std::string_view> suffix) {
    path p = trim_trailing_separators(from_utf8(text));
    if (!p.has_relative_path()) {
        return "";
    }
    std::string name = str(p.filename());
    // The strict size comparison keeps a name that equals the suffix: "report.txt" without ".txt"
    // is "report", but ".txt" stays ".txt".
    if (suffix && !suffix->empty() && name.size() > suffix->size() && name.ends_with(*suffix)) {
        name.resize(name.size() - suffix->size());
    }
    return name;
}

std::string extname(std::string_view text) {
    // Taking basename first makes "a/b.txt/" give ".txt"; the untrimmed path has an empty last
    // component and so no extension.
    return str(from_utf8(basename(text)).extension());
}

bool is_absolute(std::string_view text) {
    return from_utf8(text).is_absolute();
}

Result<path> below(const path& base, std::string_view relative) {
    path rel = from_utf8(relative);
    // Wider than is_absolute: on Windows "C:x" and "\x" are not absolute, yet appending either
    // could discard part or all of the base.
    if (rel.has_root_name() || rel.has_root_directory()) {
        return Error{"the path must be relative to the base directory"};
    }
    path n = rel.lexically_normal();
    // Normalising moves any ".." that is left over to the front, so the first component decides:
    // "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused. The empty test
    // comes first because an empty path has no first component to read.
    if (!n.empty() && *n.begin() == "..") {
        return Error{"the path must stay inside the base directory"};
    }
    if (n.empty() || n == ".") {
        return base;
    }
    return trim_trailing_separators(base / n);
}

std::optional<BaseDir> parse_base_dir(std::string_view id) {
    for (const auto& [name, which] : base_dir_table) {
        if (name == id) {
            return which;
        }
    }
    return std::nullopt;
}

std::string_view base_dir_names() {
    // Kept by hand beside base_dir_table: a name added there must be added here too, or the error
    // messages will not mention it.
    return "config, data, local_data, cache, log, home, temp, resource";
}

Result<path> base_dir(const Backend& backend, BaseDir which, std::string_view identifier) {
    auto app_folder = [&](UserDir kind, std::string_view what) -> Result<path> {
        auto root = absolute_folder(backend.user_dir(kind), what);
        if (!root) {
            return root;
        }
        // The identifier is compiled in, but it names a folder: one plain
        // component, or the result would land somewhere else entirely.
        path id = from_utf8(identifier);
        // "a/b" is caught by its parent path and "/a" by its root. "." and ".." have neither, so
        // they are compared by name.
        if (identifier.empty() || id.has_root_path() || id.has_parent_path() || id == "." ||
            id == "..") {
            return Error{"the application identifier cannot name a folder"};
        }
        return *root / id;
    };
    switch (which) {
    case BaseDir::config:
        return app_folder(UserDir::config, "configuration");
    case BaseDir::data:
        return app_folder(UserDir::data, "data");
    case BaseDir::local_data:
        return app_folder(UserDir::local_data, "local data");
    case BaseDir::cache:
        return app_folder(UserDir::cache, "cache");
    case BaseDir::log: {
        auto folder = app_folder(UserDir::log, "log");
        if (!folder) {
            return folder;
        }
        return *folder / "logs";
    }
    case BaseDir::home:
        return absolute_folder(backend.user_dir(UserDir::home), "home");
    case BaseDir::temp:
        return absolute_folder(backend.user_dir(UserDir::temp), "temporary");
    case BaseDir::resource: {
        // Unlike user_dir, this call can itself fail; its error is passed on as it is, and only a
        // folder that was found goes through the absolute check.
        auto folder = backend.resource_dir();
        if (!folder) {
            return folder;
        }
        return absolute_folder(*folder, "resource");
    }
    }
    return Error{"unknown base directory"};
}

} // namespace wf::shell::paths
