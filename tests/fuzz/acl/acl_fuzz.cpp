// Arbitrary keys, labels, addresses, programs and open targets through the
// check and the process facility's rules. Beyond not crashing: the check
// never both allows and refuses, refusal texts keep their fixed shape, a page
// not classified local never gets a launcher grant, and the open rule agrees
// with the whole pattern on inputs short enough for std::regex.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl/acl.hpp"
#include "shell/acl/rules.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell::acl;

// Splits the input at 0xFF bytes into up to n fields.
std::vector<std::string_view> fields(const std::uint8_t* data, std::size_t size, std::size_t n) {
    std::vector<std::string_view> out;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (out.size() + 1 < n) {
        const auto cut = all.find('\xFF', start);
        if (cut == std::string_view::npos) {
            break;
        }
        out.push_back(all.substr(start, cut - start));
        start = cut + 1;
    }
    out.push_back(all.substr(std::min(start, all.size())));
    out.resize(n);
    return out;
}

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Resolved tables = wf::launcher::build_permissions().value();
    static const std::vector<std::string> companions = {"binaries/server"};
    static const std::regex full(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    if (size == 0) {
        return 0;
    }
    const bool local = (data[0] & 1) != 0;
    const bool sidecar = (data[0] & 2) != 0;
    const auto f = fields(data + 1, size - 1, 6);
    const std::string_view key = f[0], window = f[1], webview = f[2], url = f[3];

    const Decision d = decide(tables, Request{key, window, webview, url, local});
    require(d.allowed() != d.grants.empty());
    if (d.refusal) {
        const std::string& text = d.refusal->text;
        require(text == not_allowed_text(key) || text == not_found_text(key));
    } else {
        require(local && window == "main");
        require(tables.permissions.contains(key));
    }
    const ScopeValues scope = read_scopes(tables, key, d.grants);

    const std::vector<std::string> args = {std::string(f[5])};
    const wf::Status run = check_run(RunRequest{f[4], sidecar, args}, scope, companions);
    // The launcher's one entry names "server", which is not a companion
    // executable, and admits only companion executables: nothing ever runs.
    require(!run.ok());

    const std::string_view target = f[5];
    const auto open = check_open(target);
    // Beyond the pattern the rule may only be stricter than the pattern, and
    // whatever it hands the system handler is printable ASCII.
    if (target.size() <= 4096) {
        const bool matches = std::regex_search(std::string(target), full);
        require(!open.ok() || matches);
    }
    if (open.ok()) {
        for (const char c : *open) {
            require(c > 0x20 && c < 0x7F);
        }
    }
    return 0;
}
