#include "process/command.hpp"

#include <algorithm>

#include "process/detail/backend.hpp"
#include "process/environment.hpp"

namespace wf::process {

Error os_error(Error::Kind kind, int code) {
    return {detail::os_error_text(code) + " (os error " + std::to_string(code) + ")", kind, code};
}

Error os_error(Error::Kind kind, int code, std::string_view context) {
    Error e = os_error(kind, code);
    e.message = std::string(context) + ": " + e.message;
    return e;
}

namespace {

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

bool path_has_nul(const std::filesystem::path& p) {
    return p.native().find(std::filesystem::path::value_type{0}) !=
           std::filesystem::path::string_type::npos;
}

std::string shown(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    std::string out;
    out.reserve(u.size() + 2);
    out += '"';
    out.append(u.begin(), u.end());
    out += '"';
    return out;
}

} // namespace

Result<std::filesystem::path> current_exe() {
    return detail::own_executable();
}

Result<std::filesystem::path> sidecar_dir(const std::filesystem::path& own_exe) {
    // The system hands us a final path already; normalising only removes
    // "." and doubled separators, which would otherwise hide a "deps" folder.
    const std::filesystem::path exe = own_exe.lexically_normal();
    if (!exe.has_filename())
        return Error::plain(Error::Kind::location,
                            "the launcher's own path " + shown(own_exe) + " does not name a file");
    std::filesystem::path dir = exe.parent_path();
    if (dir.filename() == "deps")
        dir = dir.parent_path();
    if (dir.empty())
        return Error::plain(Error::Kind::location,
                            "the launcher's own path " + shown(own_exe) + " has no parent folder");
    return dir;
}

Result<std::filesystem::path> current_exe_dir() {
    Result<std::filesystem::path> exe = detail::own_executable();
    if (!exe)
        return exe.error();
    return sidecar_dir(*exe);
}

Result<std::filesystem::path> sidecar_path(const std::filesystem::path& own_exe,
                                           std::string_view name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return Error::plain(Error::Kind::invalid_input,
                            "a companion executable is named by a plain file name, not \"" +
                                std::string(name) + "\"");
    Result<std::filesystem::path> dir = sidecar_dir(own_exe);
    if (!dir)
        return dir.error();
    std::string file(name);
    file += detail::executable_suffix;
    return *dir / std::filesystem::path(std::u8string(file.begin(), file.end()));
}

Command::Command(std::filesystem::path program) : program_(std::move(program)) {}

Result<Command> Command::sidecar(std::string_view name) {
    Result<std::filesystem::path> exe = detail::own_executable();
    if (!exe)
        return exe.error();
    Result<std::filesystem::path> path = sidecar_path(*exe, name);
    if (!path)
        return path.error();
    return Command(std::move(*path));
}

Command& Command::arg(std::string value) & {
    args_.push_back(std::move(value));
    return *this;
}
Command&& Command::arg(std::string value) && {
    return std::move(arg(std::move(value)));
}

Command& Command::args(std::vector<std::string> values) & {
    for (std::string& v : values)
        args_.push_back(std::move(v));
    return *this;
}
Command&& Command::args(std::vector<std::string> values) && {
    return std::move(args(std::move(values)));
}

Command& Command::env(std::string name, std::string value) & {
    envs_.emplace_back(std::move(name), std::move(value));
    return *this;
}
Command&& Command::env(std::string name, std::string value) && {
    return std::move(env(std::move(name), std::move(value)));
}

Command& Command::current_dir(std::filesystem::path dir) & {
    cwd_ = std::move(dir);
    return *this;
}
Command&& Command::current_dir(std::filesystem::path dir) && {
    return std::move(current_dir(std::move(dir)));
}

Result<std::pair<Receiver, Child>> Command::spawn() const {
    auto invalid = [](std::string what) {
        return Error::plain(Error::Kind::invalid_input, std::move(what));
    };

    if (program_.empty() || path_has_nul(program_))
        return invalid("the program path is empty or holds a NUL byte");
    if (std::any_of(args_.begin(), args_.end(), [](const std::string& a) { return has_nul(a); }))
        return invalid("an argument holds a NUL byte");
    for (const auto& [name, value] : envs_) {
        // An '=' in a name would silently set a different variable.
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
            return invalid("invalid environment variable name \"" + name + "\"");
        if (has_nul(value))
            return invalid("the value of environment variable " + name + " holds a NUL byte");
    }
    if (cwd_ && (cwd_->empty() || path_has_nul(*cwd_)))
        return invalid("the working folder is empty or holds a NUL byte");

    detail::SpawnRequest request;
    std::error_code ec;
    request.program = std::filesystem::absolute(program_, ec);
    if (ec)
        return os_error(Error::Kind::start, ec.value(), "cannot resolve " + shown(program_));
    request.args = args_;
    const std::vector<std::string> inherited = detail::inherited_environment();
    request.environment = merge_environment(inherited, envs_);
    request.current_dir = cwd_;
    return detail::spawn(request);
}

} // namespace wf::process
