// What each system backend (linux/, win32/) provides to the portable core.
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

namespace wf::process::detail {

// Appended to a companion executable's name: "" or ".exe".
extern const std::string_view executable_suffix;

// The system's text for an error code (errno, or GetLastError on Windows).
std::string os_error_text(int code);

Result<std::filesystem::path> own_executable();

// The launcher's environment as "NAME=value" entries, read at the call.
std::vector<std::string> inherited_environment();

// Everything spawn() needs, checked by the core: no NUL bytes anywhere,
// valid variable names, an absolute program path.
struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;        // without the program itself
    std::vector<std::string> environment; // "NAME=value"
    std::optional<std::filesystem::path> current_dir;
};

Result<std::pair<Receiver, Child>> spawn(const SpawnRequest& request);

} // namespace wf::process::detail
