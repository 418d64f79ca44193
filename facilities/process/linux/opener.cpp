#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "facilities/process/opener.hpp"
#include "process/command.hpp"

namespace wf::process {
namespace {

// xdg-open from the PATH, as desktop programs find the user's handlers.
std::filesystem::path find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                return candidate;
            }
        }
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return {};
}

} // namespace

Status open_with_system_handler(const std::string& target) {
    auto opener = find_in_path("xdg-open");
    if (opener.empty()) {
        return Error{"no system handler for addresses (xdg-open) is installed"};
    }
    // The target is one argument; no shell sees it.
    auto started = Command(opener).arg(target).spawn();
    if (!started) {
        return Error{"failed to open " + target + ": " + started.error().message};
    }
    return ok();
}

} // namespace wf::process
