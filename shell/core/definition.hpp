// The application definition: the one record of fixed data that the window
// shell runs from. The launcher fills it (src/definition/) and hands it over;
// the shell itself knows nothing about any particular application.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl/acl.hpp"
#include "shell/acl/semver.hpp"
#include "shell/assets/assets.hpp"

namespace wf::shell {

using LogicalPx = double;

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};

// What a window and its web view paint until the page's first frame, where
// the definition names no colour. The toolkits' own defaults are light: a
// dark first page would appear only after seconds of a near-white window on
// a loaded machine, and again while a crashed page reloads. So the default
// is the start page's own background (a test reads the compiled-in page and
// compares).
inline constexpr Rgba8 default_background{0x0f, 0x11, 0x17, 0xff};

// ---------------------------------------------------------------- identity --

struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier; // reverse-domain form, e.g. "app.wrenfold.app"
    std::optional<std::string> main_binary_name;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct FrontendDist {
    enum class Kind { url, folder, files };
    Kind kind = Kind::folder;
    std::vector<std::string> values; // one value for url and folder
};

struct BuildSettings {
    std::optional<std::string> dev_url; // parsed and checked when the definition is built
    std::optional<FrontendDist> frontend_dist;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::optional<std::string> runner;
    std::vector<std::string> features;
    std::vector<std::string> additional_watch_folders;
    bool remove_unused_commands = false;
};

struct WindowsBundle {
    std::string webview_install_mode = "download-bootstrapper"; // silent
    bool webview_install_silent = true;
    bool allow_downgrades = true;
    std::optional<std::string> digest_algorithm;
    std::optional<std::string> certificate_thumbprint;
    std::optional<std::string> timestamp_url;
    bool tsp = false;
    std::optional<std::string> sign_command;
    std::optional<nlohmann::json> wix;
    std::optional<nlohmann::json> nsis;
};

struct OtherBundles {
    std::string rpm_release = "1";
    std::uint32_t rpm_epoch = 0;
    std::string macos_minimum_system_version = "10.13";
    bool macos_hardened_runtime = true;
    double dmg_window_width = 660, dmg_window_height = 400;
    double dmg_app_x = 180, dmg_app_y = 170;
    double dmg_link_x = 480, dmg_link_y = 170;
    std::string ios_minimum_system_version = "14.0";
    std::uint32_t android_min_sdk_version = 24;
    std::optional<std::uint32_t> android_version_code;
    bool android_auto_increment_version_code = false;
};

struct BundleManifest {
    bool active = true;
    std::string targets = "all";
    bool create_updater_artifacts = false;
    std::vector<std::string> icons;
    std::vector<std::string> external_bins; // companion executables
    std::vector<std::string> resources;
    std::optional<std::string> publisher, homepage, copyright, license, license_file, category,
        short_description, long_description;
    std::vector<nlohmann::json> file_associations;
    bool use_local_tools_dir = false;
    WindowsBundle windows;
    OtherBundles other;
};

// ------------------------------------------------------------------ window --

struct WindowDefinition {
    std::string label;
    bool create = true;
    // Either an app-relative path ("index.html") or an absolute web address.
    std::string url;
    bool url_is_external = false;
    std::string title;
    std::optional<std::string> parent;

    LogicalPx width = 800, height = 600;
    std::optional<LogicalPx> min_width, min_height, max_width, max_height;
    std::optional<LogicalPx> x, y;
    bool center = false;
    std::optional<LogicalPx> prevent_overflow_margin; // not set: not clamped
    bool prevent_overflow = false;

    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false, visible = true, focus = true, focusable = true;
    bool decorations = true, shadow = true, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    std::optional<std::string> theme;
    std::optional<Rgba8> background_color;
    std::optional<std::string> window_classname;
    std::optional<nlohmann::json> window_effects;

    // Web content.
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    std::optional<std::string> proxy_url;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<std::string> background_throttling;
    bool javascript_disabled = false;
    bool general_autofill_enabled = true;
    std::string scroll_bar_style = "default";
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;

    // Used only by other operating systems; carried at their defaults.
    std::string title_bar_style = "visible";
    std::optional<std::pair<double, double>> traffic_light_position;
    bool hidden_title = false, accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    bool allow_link_preview = true, disable_input_accessory_view = false;
    std::optional<std::string> activity_name, created_by_activity_name,
        requested_by_scene_identifier;
};

// ---------------------------------------------------------------- security --

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    // The switch form: adjustment allowed. A list would name directives kept as they are.
    std::variant<bool, std::vector<std::string>> dangerous_disable_asset_csp_modification = false;
    std::optional<std::map<std::string, std::string>> headers;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    enum class BridgeMode { direct, isolation };
    BridgeMode pattern = BridgeMode::direct;
    std::vector<std::string> capabilities;
};

struct PageSettings {
    bool with_global_api = false;
    std::optional<nlohmann::json> tray_icon;
    bool macos_private_api = false;
    bool enable_gtk_app_id = false;
};

// A window icon as raw pixels: rows top to bottom, RGBA, 4 bytes a pixel.
struct WindowIcon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppDefinition {
    Identity identity;
    PackageInfo package;
    BuildSettings build;
    BundleManifest bundle;
    std::vector<WindowDefinition> windows;
    SecuritySettings security;
    PageSettings page;
    std::map<std::string, nlohmann::json> plugins; // facility settings by facility name
    acl::Resolved acl;
    // Permission manifests of the shell's areas and of the facilities, by name.
    std::map<std::string, nlohmann::json> permission_manifests;
    const AssetTable* assets = nullptr; // compiled-in, lives for the whole process
    std::optional<WindowIcon> window_icon;
};

} // namespace wf::shell
