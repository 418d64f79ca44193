/*
 * Fills one AppDefinition from constants: helpers make the larger parts and build_definition puts
 * them together. The version, the development address and the permissions go through parsing or
 * resolving that can fail, and a failure there ends the process through shell::fail instead of
 * returning a partial definition. The result keeps a pointer to the caller's asset table, so that
 * table must outlive it.
 */
#include "src/definition/definition.hpp"

#include "shell/core/fatal.hpp"
#include "src/definition/permissions.hpp"
#include "src/definition/window_icon.hpp"
#include "url/url.hpp"

namespace wf::launcher {
namespace {

shell::Identity identity() {
    shell::Identity id;
    id.product_name = "Wrenfold";
    id.version = "0.9.0";
    id.identifier = app_identifier;
    return id;
}

shell::PackageInfo package_info() {
    // The same version text stands in identity() and in the message below; change all three
    // together.
    auto version = shell::SemVer::parse("0.9.0");
    if (!version) {
        shell::fail("failed to parse the package version \"0.9.0\" as a semantic version");
    }
    return {"Wrenfold", *version, "Wrenfold", "Wrenfold novel writing app", "wrenfold"};
}

shell::BuildSettings build_settings() {
    shell::BuildSettings build;
    constexpr const char* dev_url = "http://127.0.0.1:5000/";
    auto parsed = url::parse(dev_url);
    if (!parsed) {
        shell::fail("failed to parse the development address: " + parsed.error().message);
    }
    build.dev_url = std::string(parsed->href());
    build.frontend_dist = shell::FrontendDist{shell::FrontendDist::Kind::folder, {"../web"}};
    return build;
}

shell::BundleManifest bundle() {
    shell::BundleManifest b;
    b.active = true;
    b.targets = "all";
    b.create_updater_artifacts = false;
    b.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
    b.external_bins = {"binaries/server"};
    b.windows.allow_downgrades = true;
    b.windows.webview_install_mode = "download-bootstrapper";
    b.windows.webview_install_silent = true;
    return b;
}

shell::WindowDefinition main_window() {
    shell::WindowDefinition w;
    // start_server looks the window up by this label and the capability in permissions.cpp names
    // it too, so a rename must reach both.
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.url_is_external = false;
    w.title = "Wrenfold";
    // Logical pixels of the inner area: at 144 DPI, a scale of 1.5, 1440 x 900 comes to 2160 x
    // 1350 physical pixels.
    w.width = 1440;
    w.height = 900;
    w.min_width = 1024;
    w.min_height = 700;
    w.center = false;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.fullscreen = w.maximized = false;
    w.visible = w.focus = w.focusable = true;
    w.decorations = w.shadow = true;
    w.transparent = false;
    w.drag_drop_enabled = true;
    w.zoom_hotkeys_enabled = false;
    w.incognito = false;
    w.use_https_scheme = false;
    w.javascript_disabled = false;
    w.general_autofill_enabled = true;
    return w;
}

} // namespace

shell::AppDefinition build_definition(const shell::AssetTable& assets) {
    shell::AppDefinition def;
    def.identity = identity();
    def.package = package_info();
    def.build = build_settings();
    def.bundle = bundle();
    def.windows = {main_window()};
    def.security = {}; // no policy, no extra headers, no file access, direct bridge
    def.page = {};     // no global host-API object, no tray icon
    def.plugins = {};  // the process facility runs with its defaults
    auto acl = build_permissions();
    if (!acl) {
        shell::fail("the compiled-in permissions do not resolve: " + acl.error().message);
    }
    def.acl = std::move(*acl);
    // Builds the manifests a second time, because build_permissions() keeps its own set local and
    // returns only the resolved tables.
    def.permission_manifests = build_permission_manifests();
    def.assets = &assets;
    def.window_icon = window_icon();
    return def;
}

} // namespace wf::launcher
