// The real window shell with the launcher's definition and process facility,
// but a test asset table of scripted pages instead of the product's, and no
// server. Variables of the test pick the variant:
//   WF_TEST_START_PAGE  the page the main window opens: a path of the table,
//                       or an http:// address
//   WF_TEST_THEN_PAGE   a path of the table the main window goes to a second
//                       after it opens
//   WF_TEST_SETTINGS    "on": the security and page settings the shell
//                       applies, turned on (policy, frozen prototype, global
//                       host API, toolkit application id)
//   WF_TEST_DRAG_DROP   "off": the engine, not the shell, takes dropped files
//   WF_TEST_UNSUPPORTED the name of a setting the shell cannot apply, set
//   WF_TEST_BACKGROUND  "R,G,B": the main window's own background colour
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "facilities/process/facility.hpp"
#include "shell/backend/platform.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "src/definition/definition.hpp"

namespace wf::generated {
const wf::shell::AssetTable& test_pages();
}

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void unsupported(wf::shell::AppDefinition& def, const std::string& name) {
    if (name == "asset_protocol") {
        def.security.asset_protocol_enabled = true;
    } else if (name == "dev_csp") {
        def.security.dev_csp = "default-src 'self'";
    } else if (name == "pattern") {
        def.security.pattern = wf::shell::SecuritySettings::BridgeMode::isolation;
    } else if (name == "tray_icon") {
        def.page.tray_icon = nlohmann::json::object();
    } else if (name == "plugins") {
        def.plugins["process"] = {{"open", true}};
    }
}

} // namespace

int main() {
    wf::shell::set_thread_name("main");
    auto definition = wf::launcher::build_definition(wf::generated::test_pages());
    auto& main_window = definition.windows.at(0);
    if (const std::string page = env("WF_TEST_START_PAGE"); !page.empty()) {
        main_window.url = page;
        main_window.url_is_external = page.starts_with("http://");
    }
    if (env("WF_TEST_SETTINGS") == "on") {
        definition.security.csp = "img-src 'none'";
        definition.security.freeze_prototype = true;
        definition.page.with_global_api = true;
        definition.page.enable_gtk_app_id = true;
    }
    if (env("WF_TEST_DRAG_DROP") == "off") {
        main_window.drag_drop_enabled = false;
    }
    unsupported(definition, env("WF_TEST_UNSUPPORTED"));
    if (const std::string rgb = env("WF_TEST_BACKGROUND"); !rgb.empty()) {
        unsigned r = 0, g = 0, b = 0;
        if (std::sscanf(rgb.c_str(), "%u,%u,%u", &r, &g, &b) == 3) {
            main_window.background_color =
                wf::shell::Rgba8{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                 static_cast<std::uint8_t>(b), 0xff};
        }
    }
    wf::shell::Builder builder;
    builder.plugin(wf::process::init());
    if (const std::string then = env("WF_TEST_THEN_PAGE"); !then.empty()) {
        builder.setup([then](wf::shell::App& app) {
            if (auto window = app.get_webview_window("main")) {
                std::thread([window = *window, then] {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    window.navigate(std::string(wf::shell::custom_scheme_origin) + "/" + then);
                }).detach();
            }
            return wf::ok();
        });
    }
    auto error = builder.run(std::move(definition), wf::shell::make_platform_backend());
    wf::shell::fail("error while running the test application: " + error.message);
}
