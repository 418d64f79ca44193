// A program to start as a child process, and how to start it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child.hpp"
#include "process/receiver.hpp"
#include "process/result.hpp"

namespace wf::process {

// The launcher's own executable file, with symbolic links resolved.
Result<std::filesystem::path> current_exe();

// The folder the launcher's companion executables live in, given the
// launcher's own executable path: the folder holding it, or that folder's
// parent when the folder is named exactly "deps" (the layout of a
// development build, where the launcher sits one level below its companions).
Result<std::filesystem::path> sidecar_dir(const std::filesystem::path& own_exe);

// sidecar_dir() of this launcher: where its companion executables are.
Result<std::filesystem::path> current_exe_dir();

// Where the companion executable `name` is for a launcher at `own_exe`
// (".exe" appended on Windows). `name` is a bare file name; one that holds a
// path separator or is "." or ".." is refused so that it can only ever pick a
// file of that folder. The disk is not consulted.
Result<std::filesystem::path> sidecar_path(const std::filesystem::path& own_exe,
                                           std::string_view name);

// Starting a child: the program, its arguments, the launcher's whole
// environment plus the variables set here, and optionally a working folder
// (otherwise the launcher's). All three standard streams are pipes; output is
// delivered in lines. On Windows no console window is created.
class Command {
  public:
    // The program is run as given, without a PATH search; a relative path is
    // taken relative to the launcher's current folder at spawn().
    explicit Command(std::filesystem::path program);

    // A command for the companion executable `name` beside the launcher's own
    // executable (see sidecar_path()).
    static Result<Command> sidecar(std::string_view name);

    Command& arg(std::string value) &;
    Command&& arg(std::string value) &&;
    Command& args(std::vector<std::string> values) &;
    Command&& args(std::vector<std::string> values) &&;
    // Sets a variable for the child. It replaces an inherited variable of the
    // same name in any letter case (see merge_environment()).
    Command& env(std::string name, std::string value) &;
    Command&& env(std::string name, std::string value) &&;
    Command& current_dir(std::filesystem::path dir) &;
    Command&& current_dir(std::filesystem::path dir) &&;

    const std::filesystem::path& get_program() const { return program_; }
    const std::vector<std::string>& get_args() const { return args_; }
    const std::vector<std::pair<std::string, std::string>>& get_envs() const { return envs_; }
    const std::optional<std::filesystem::path>& get_current_dir() const { return cwd_; }

    // Starts the child and its three facility threads. Errors:
    // - Kind::invalid_input: a NUL byte in the program, an argument, a
    //   variable or the folder, or a variable name that is empty or holds '=';
    // - Kind::start: the system could not start the program (with its text,
    //   e.g. "No such file or directory (os error 2)"); no process is left;
    // - Kind::thread: a facility thread could not be created; the child was
    //   started and keeps running, with its pipes closed on our side.
    Result<std::pair<Receiver, Child>> spawn() const;

  private:
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> envs_;
    std::optional<std::filesystem::path> cwd_;
};

} // namespace wf::process
