// wrenfold-inspect definition: the compiled-in application definition as JSON.
#include <iostream>

#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "tools/inspect/json.hpp"

namespace wf::inspect {
namespace {

using nlohmann::json;

// Every key is written for every window. A member held in std::optional goes through the
// serializer in tools/inspect/json.hpp, which turns an empty one into null, so a key never
// disappears from the output. The json type used here sorts its keys, so the order of these
// assignments does not show in the printed text.
json window_json(const shell::WindowDefinition& w) {
    json j;
    j["label"] = w.label;
    j["create"] = w.create;
    j["url"] = w.url;
    j["url_is_external"] = w.url_is_external;
    j["title"] = w.title;
    j["parent"] = w.parent;
    j["width"] = w.width;
    j["height"] = w.height;
    j["min_width"] = w.min_width;
    j["min_height"] = w.min_height;
    j["max_width"] = w.max_width;
    j["max_height"] = w.max_height;
    j["x"] = w.x;
    j["y"] = w.y;
    j["center"] = w.center;
    j["prevent_overflow"] = w.prevent_overflow;
    j["resizable"] = w.resizable;
    j["maximizable"] = w.maximizable;
    j["minimizable"] = w.minimizable;
    j["closable"] = w.closable;
    j["fullscreen"] = w.fullscreen;
    j["maximized"] = w.maximized;
    j["visible"] = w.visible;
    j["focus"] = w.focus;
    j["focusable"] = w.focusable;
    j["decorations"] = w.decorations;
    j["shadow"] = w.shadow;
    j["transparent"] = w.transparent;
    j["always_on_top"] = w.always_on_top;
    j["always_on_bottom"] = w.always_on_bottom;
    j["visible_on_all_workspaces"] = w.visible_on_all_workspaces;
    j["content_protected"] = w.content_protected;
    j["skip_taskbar"] = w.skip_taskbar;
    j["theme"] = w.theme;
    // Written as four numbers in the order r, g, b, a: a colour with r=255, g=0, b=0, a=128 gives
    // [255,0,0,128]. Without a colour, the default-constructed json is null.
    j["background_color"] = w.background_color
                                ? json::array({w.background_color->r, w.background_color->g,
                                               w.background_color->b, w.background_color->a})
                                : json();
    j["window_classname"] = w.window_classname;
    j["user_agent"] = w.user_agent;
    j["drag_drop_enabled"] = w.drag_drop_enabled;
    j["zoom_hotkeys_enabled"] = w.zoom_hotkeys_enabled;
    j["incognito"] = w.incognito;
    j["proxy_url"] = w.proxy_url;
    j["browser_extensions_enabled"] = w.browser_extensions_enabled;
    j["use_https_scheme"] = w.use_https_scheme;
    j["devtools"] = w.devtools;
    j["background_throttling"] = w.background_throttling;
    j["javascript_disabled"] = w.javascript_disabled;
    j["general_autofill_enabled"] = w.general_autofill_enabled;
    j["scroll_bar_style"] = w.scroll_bar_style;
    j["additional_browser_args"] = w.additional_browser_args;
    j["data_directory"] = w.data_directory;
    j["title_bar_style"] = w.title_bar_style;
    j["hidden_title"] = w.hidden_title;
    j["accept_first_mouse"] = w.accept_first_mouse;
    j["allow_link_preview"] = w.allow_link_preview;
    return j;
}

// Output keys do not always match the members: icons is written as "icon" and external_bins as
// "external_bin". The members of b.other are flat and told apart by prefix; they are regrouped
// below into one object per platform. Renaming a key changes what readers of the JSON see, even
// though the code still compiles.
json bundle_json(const shell::BundleManifest& b) {
    json j;
    j["active"] = b.active;
    j["targets"] = b.targets;
    j["create_updater_artifacts"] = b.create_updater_artifacts;
    j["icon"] = b.icons;
    j["external_bin"] = b.external_bins;
    j["resources"] = b.resources;
    j["publisher"] = b.publisher;
    j["homepage"] = b.homepage;
    j["copyright"] = b.copyright;
    j["license"] = b.license;
    j["category"] = b.category;
    j["short_description"] = b.short_description;
    j["long_description"] = b.long_description;
    j["use_local_tools_dir"] = b.use_local_tools_dir;
    j["windows"] = {{"webview_install_mode", b.windows.webview_install_mode},
                    {"webview_install_silent", b.windows.webview_install_silent},
                    {"allow_downgrades", b.windows.allow_downgrades},
                    {"digest_algorithm", b.windows.digest_algorithm},
                    {"certificate_thumbprint", b.windows.certificate_thumbprint},
                    {"timestamp_url", b.windows.timestamp_url},
                    {"tsp", b.windows.tsp},
                    {"sign_command", b.windows.sign_command},
                    {"wix", b.windows.wix},
                    {"nsis", b.windows.nsis}};
    const auto& o = b.other;
    j["rpm"] = {{"release", o.rpm_release}, {"epoch", o.rpm_epoch}};
    // The library turns a braced list into an object only when every element is itself a pair led
    // by a string. The outer lists here qualify; the inner lists of two numbers do not and stay
    // arrays, so a width of 600 and a height of 400 give "window_size": [600,400].
    j["macos"] = {{"minimum_system_version", o.macos_minimum_system_version},
                  {"hardened_runtime", o.macos_hardened_runtime},
                  {"dmg",
                   {{"window_size", {o.dmg_window_width, o.dmg_window_height}},
                    {"app_position", {o.dmg_app_x, o.dmg_app_y}},
                    {"application_folder_position", {o.dmg_link_x, o.dmg_link_y}}}}};
    j["ios"] = {{"minimum_system_version", o.ios_minimum_system_version}};
    j["android"] = {{"min_sdk_version", o.android_min_sdk_version},
                    {"version_code", o.android_version_code},
                    {"auto_increment_version_code", o.android_auto_increment_version_code}};
    return j;
}

} // namespace

// Builds the whole document from the helpers above and the Resolved overload below. These
// overloads take one argument and return the value, unlike the library's own to_json hook with two
// arguments, so they have to be called by name as is done for def.acl.
json to_json(const shell::AppDefinition& def) {
    json j;
    j["identity"] = {{"product_name", def.identity.product_name},
                     {"version", def.identity.version},
                     {"identifier", def.identity.identifier},
                     {"main_binary_name", def.identity.main_binary_name}};
    // The version appears twice, as one string and split into its parts, so a reader can compare
    // numbers without parsing the string.
    const auto& v = def.package.version;
    j["package"] = {{"name", def.package.name},
                    {"version", v.to_string()},
                    {"version_parts",
                     {{"major", v.major},
                      {"minor", v.minor},
                      {"patch", v.patch},
                      {"pre", v.pre},
                      {"build", v.build}}},
                    {"authors", def.package.authors},
                    {"description", def.package.description},
                    {"package_name", def.package.package_name}};
    // Stays null unless a front-end source is set, and "frontend_dist" is then written as null.
    // Otherwise "kind" tells how to read "values"; any kind other than folder or url is reported
    // as "files".
    json frontend;
    if (def.build.frontend_dist) {
        frontend = {
            {"kind", def.build.frontend_dist->kind == shell::FrontendDist::Kind::folder ? "folder"
                     : def.build.frontend_dist->kind == shell::FrontendDist::Kind::url  ? "url"
                                                                                        : "files"},
            {"values", def.build.frontend_dist->values}};
    }
    j["build"] = {{"dev_url", def.build.dev_url},
                  {"frontend_dist", frontend},
                  {"before_dev_command", def.build.before_dev_command},
                  {"before_build_command", def.build.before_build_command},
                  {"before_bundle_command", def.build.before_bundle_command},
                  {"runner", def.build.runner},
                  {"features", def.build.features},
                  {"additional_watch_folders", def.build.additional_watch_folders},
                  {"remove_unused_commands", def.build.remove_unused_commands}};
    j["bundle"] = bundle_json(def.bundle);
    // An explicit array keeps the output a list, [] rather than null, when there are no windows.
    j["windows"] = json::array();
    for (const auto& w : def.windows) {
        j["windows"].push_back(window_json(w));
    }
    const auto& s = def.security;
    j["security"] = {{"csp", s.csp},
                     {"dev_csp", s.dev_csp},
                     {"freeze_prototype", s.freeze_prototype},
                     {"headers", s.headers},
                     {"asset_protocol",
                      {{"enable", s.asset_protocol_enabled}, {"scope", s.asset_protocol_scope}}},
                     {"pattern", s.pattern == shell::SecuritySettings::BridgeMode::direct
                                     ? "direct"
                                     : "isolation"},
                     {"capabilities", s.capabilities}};
    // The setting holds either a bool or a list of strings, and the JSON value keeps that type, so
    // readers must accept both. The else branch assumes the list is the only other alternative:
    // with a third one, std::get would throw std::bad_variant_access.
    if (const auto* flag = std::get_if<bool>(&s.dangerous_disable_asset_csp_modification)) {
        j["security"]["dangerous_disable_asset_csp_modification"] = *flag;
    } else {
        j["security"]["dangerous_disable_asset_csp_modification"] =
            std::get<std::vector<std::string>>(s.dangerous_disable_asset_csp_modification);
    }
    j["app"] = {{"with_global_api", def.page.with_global_api},
                {"tray_icon", def.page.tray_icon},
                {"macos_private_api", def.page.macos_private_api},
                {"enable_gtk_app_id", def.page.enable_gtk_app_id}};
    j["plugins"] = def.plugins;
    j["acl"] = to_json(def.acl);
    j["permission_manifests"] = def.permission_manifests;
    j["assets"] = json::array();
    // A definition may carry no asset table; the key then keeps its empty array.
    if (def.assets != nullptr) {
        for (const auto& entry : def.assets->iter()) {
            // Counts the packed Brotli stream, not the original file. A 3-byte file that
            // wf-assetpack stores uncompressed takes 3 header bytes, 3 data bytes and 1 closing
            // byte, so it shows 7.
            j["assets"].push_back({{"key", entry.key}, {"stored_bytes", entry.stored.size()}});
        }
    }
    // Only the length of the pixel data is reported, which keeps the pixels themselves out of the
    // output.
    if (def.window_icon) {
        j["window_icon"] = {{"width", def.window_icon->width},
                            {"height", def.window_icon->height},
                            {"rgba_bytes", def.window_icon->rgba.size()}};
    } else {
        j["window_icon"] = nullptr;
    }
    return j;
}

// Carries the same fields as grant_json in cmd_check.cpp, but this json type sorts keys, so they
// print as context, scope, webviews, windows. An empty scope becomes null through the optional
// serializer.
json to_json(const shell::acl::Grant& g) {
    json j;
    j["context"] = g.context.kind == shell::acl::Context::Kind::local
                       ? json("local")
                       : json({{"remote", g.context.url_pattern}});
    j["windows"] = g.windows;
    j["webviews"] = g.webviews;
    j["scope"] = g.scope;
    return j;
}

json to_json(const shell::acl::Resolved& acl) {
    // Maps each key to the list of its grants and serves both the allowed and the denied table.
    // Starting from an object makes an empty table print as {}, and a key without grants still
    // appears with [].
    auto table = [](const shell::acl::PermissionTable& t) {
        json j = json::object();
        for (const auto& [key, grants] : t) {
            json list = json::array();
            for (const auto& g : grants) {
                list.push_back(to_json(g));
            }
            j[key] = list;
        }
        return j;
    };
    auto scope = [](const shell::acl::Scope& s) {
        return json{{"allow", s.allowed}, {"deny", s.denied}};
    };
    json j;
    j["allowed_commands"] = table(acl.permissions);
    j["denied_commands"] = table(acl.denied);
    j["global_scope"] = json::object();
    for (const auto& [area, s] : acl.global_scopes) {
        j["global_scope"][area] = scope(s);
    }
    // JSON object keys are strings, so the ids are converted: id 7 becomes "7". They therefore
    // sort as text, with "10" ahead of "2".
    j["command_scope"] = json::object();
    for (const auto& [id, s] : acl.scopes) {
        j["command_scope"][std::to_string(id)] = scope(s);
    }
    j["has_app_acl"] = acl.has_app_acl;
    return j;
}

} // namespace wf::inspect

// The dispatcher in main.cpp passes argv from the subcommand's name onwards, so a count of 1 means
// no further arguments.
int wf_inspect_definition(int argc, char** /*argv*/) {
    if (argc != 1) {
        std::cerr << "usage: wrenfold-inspect definition\n";
        return 2;
    }
    auto def = wf::launcher::build_definition(wf::generated::assets());
    std::cout << wf::inspect::to_json(def).dump(2) << "\n";
    return 0;
}
