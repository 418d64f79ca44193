// Area "path": path arithmetic and the application's folders.
#include <system_error>

#include "shell/commands/handlers.hpp"
#include "shell/commands/paths.hpp"
#include "shell/core/app_core.hpp"

namespace wf::shell::cmd {
namespace {

template <class Fn>
Handler on_path(Fn fn) {
    return [fn](Context& c) -> Result<json> {
        auto path = c.args.path("path");
        if (!path) {
            return path.error();
        }
        return json(fn(*path));
    };
}

} // namespace

void add_path_commands(HandlerTable& table) {
    table["path:normalize"] = on_path([](const std::string& p) { return paths::normalize(p); });
    table["path:dirname"] = on_path([](const std::string& p) { return paths::dirname(p); });
    table["path:extname"] = on_path([](const std::string& p) { return paths::extname(p); });
    table["path:is_absolute"] = on_path([](const std::string& p) { return paths::is_absolute(p); });
    table["path:basename"] = [](Context& c) -> Result<json> {
        auto path = c.args.path("path");
        if (!path) {
            return path.error();
        }
        auto ext = c.args.optional_string("ext", max_path_bytes);
        if (!ext) {
            return ext.error();
        }
        return json(
            paths::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
    };
    table["path:join"] = [](Context& c) -> Result<json> {
        auto parts = c.args.path_list("paths");
        if (!parts) {
            return parts.error();
        }
        if (parts->empty()) {
            return Error{"argument \"paths\" must name at least one path"};
        }
        return json(paths::join(*parts));
    };
    table["path:resolve"] = [](Context& c) -> Result<json> {
        auto parts = c.args.path_list("paths");
        if (!parts) {
            return parts.error();
        }
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) {
            return Error{"cannot read the current folder: " + ec.message()};
        }
        auto cwd_text = paths::to_utf8(cwd);
        if (!cwd_text) {
            return cwd_text.error();
        }
        return json(paths::resolve(*parts, cwd));
    };
    table["path:resolve_directory"] = [](Context& c) -> Result<json> {
        auto id = c.args.string("directory", 64);
        if (!id) {
            return id.error();
        }
        auto which = paths::parse_base_dir(*id);
        if (!which) {
            return Error{"unknown base directory \"" + *id + "\"; expected one of " +
                         std::string(paths::base_dir_names())};
        }
        auto relative = c.args.optional_path("path");
        if (!relative) {
            return relative.error();
        }
        auto base = paths::base_dir(*c.core.backend, *which, c.core.definition.identity.identifier);
        if (!base) {
            return base.error();
        }
        auto full =
            *relative ? paths::below(*base, **relative) : Result<std::filesystem::path>(*base);
        if (!full) {
            return full.error();
        }
        auto text = paths::to_utf8(*full);
        if (!text) {
            return text.error();
        }
        return json(*text);
    };
}

} // namespace wf::shell::cmd
