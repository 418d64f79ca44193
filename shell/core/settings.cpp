/*
 * Refuses an application definition with a setting this shell cannot carry out, and tells whether
 * its content security policy may be extended with hashes. check_settings goes through the
 * security, page and facility settings in turn and returns at the first that fails, so a
 * definition with several problems reports one at a time. Nothing is changed or kept between
 * calls.
 */
#include "shell/core/settings.hpp"

#include <algorithm>

namespace wf::shell {
namespace {

// The parts form one sentence, so `why` must be a verb phrase that follows the setting: "is on"
// ends as "... (local-file access for pages) is on, and this window shell cannot apply it".
Error cannot(std::string_view setting, std::string_view why) {
    return Error{"the application definition's setting " + std::string(setting) + " " +
                 std::string(why) + ", and this window shell cannot apply it"};
}

bool token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header the shell would send as given: a token for a name, and no line
// break or NUL in the value that could end the header early.
bool valid_header(const std::string& name, const std::string& value) {
    // std::all_of is true for an empty range, hence the separate test for an empty name. The
    // length 3 keeps the NUL in the set: without it the view would end at the NUL and hold only CR
    // and LF.
    return !name.empty() && std::all_of(name.begin(), name.end(), token_char) &&
           value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

} // namespace

// The setting is either a switch or a list of directives to leave alone. A list forbids hashes
// only if it names script-src exactly, so {"style-src"} or an empty list still returns true.
bool csp_may_add_hashes(const SecuritySettings& security) {
    const auto& modification = security.dangerous_disable_asset_csp_modification;
    if (const bool* disabled = std::get_if<bool>(&modification)) {
        return !*disabled;
    }
    const auto& kept = std::get<std::vector<std::string>>(modification);
    return std::find(kept.begin(), kept.end(), "script-src") == kept.end();
}

Status check_settings(const AppDefinition& def, const std::vector<std::string_view>& facilities) {
    const SecuritySettings& security = def.security;
    if (security.dev_csp) {
        return cannot("security.dev_csp (the content security policy of development builds)",
                      "is set, but this shell has no development mode");
    }
    if (security.csp && security.csp->find_first_of("\r\n") != std::string::npos) {
        return cannot("security.csp (the content security policy)",
                      "holds a line break, which no header may carry");
    }
    if (security.headers) {
        for (const auto& [name, value] : *security.headers) {
            if (!valid_header(name, value)) {
                return cannot("security.headers (extra response headers)",
                              "names header \"" + name + "\", which is not a valid header");
            }
        }
    }
    if (security.asset_protocol_enabled) {
        return cannot("security.asset_protocol (local-file access for pages)", "is on");
    }
    // Tested against direct, so a mode added later is refused until it is handled here.
    if (security.pattern != SecuritySettings::BridgeMode::direct) {
        return cannot("security.pattern (the bridge mode)",
                      "asks for the isolated bridge through a separate frame");
    }
    if (!security.capabilities.empty()) {
        return cannot("security.capabilities (capabilities named by the definition)",
                      "names capabilities, but the shell runs from the resolved permission table "
                      "alone");
    }
    const PageSettings& page = def.page;
    if (page.tray_icon) {
        return cannot("page.tray_icon (a tray icon)", "is set");
    }
    if (page.macos_private_api) {
        return cannot("page.macos_private_api (the private window-system interface on macOS)",
                      "is on");
    }
    for (const auto& [name, settings] : def.plugins) {
        if (std::find(facilities.begin(), facilities.end(), name) == facilities.end()) {
            return cannot("plugins." + name + " (settings of a facility)",
                          "names a facility that is not registered");
        }
        // The facilities run with their defaults: none of them takes settings.
        if (!settings.is_null() && !(settings.is_object() && settings.empty())) {
            // Null and {} ask for nothing and pass; {"a": 1}, [] and false all end here.
            return cannot("plugins." + name + " (settings of the facility " + name + ")",
                          "is given, but the facility takes no settings");
        }
    }
    return ok();
}

} // namespace wf::shell
