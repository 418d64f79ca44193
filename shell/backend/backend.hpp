// The engine interface: what a platform backend (GTK + WebKitGTK, Win32)
// provides to the portable core, and the plain data they exchange. Backends
// report back through Host (host.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/backend/host.hpp"
#include "shell/backend/page_background.hpp"
#include "shell/backend/unsupported.hpp"
#include "shell/core/definition.hpp"
#include "shell/core/link_handoff.hpp"

namespace wf::shell::menu {
class MenuPlatform;
}

namespace wf::shell {

// Everything a backend needs to create one window with its web view.
struct WindowPlan {
    const WindowDefinition* definition = nullptr;
    std::string initial_url; // absolute
    // The page script that defines the bridge's globals (`bridge_globals`),
    // for every frame: a backend runs it at document start, or when a page
    // first reads one of those globals.
    std::string bridge_script;
    std::vector<std::string> bridge_globals;
    std::vector<std::string> page_scripts; // after it, at document start, in every frame
    // Links taken over in every frame: a backend does it natively, or with
    // link_handoff_script() between the bridge's script and page_scripts.
    std::vector<LinkHandoff> link_handoffs;
    std::filesystem::path data_dir; // web-view data, created beforehand
    const WindowIcon* icon = nullptr;
    // The window's and its web view's own background, painted before a page
    // paints: the definition's colour, or the shell's default_background.
    Rgba8 background = default_background;
    // The web view's under pages served elsewhere and the engine's error
    // pages, from their commit on (page_background.hpp): the definition's
    // colour, or the engine's own white.
    Rgba8 served_background = engine_background;
};

enum class UserDir { config, data, local_data, cache, log, home, temp };

// Read-only state of a window, for the page commands of the window area.
struct WindowState {
    std::string title;
    int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0; // physical pixels
    int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
    double scale_factor = 1.0;
    bool maximized = false, minimized = false, fullscreen = false, focused = false, visible = false,
         decorated = false, resizable = false, always_on_top = false;
    // Left empty by a backend that cannot tell; the page command then answers
    // that it is not supported rather than guessing.
    std::optional<bool> closable, enabled, maximizable, minimizable;
};

// A rectangle in physical pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
    std::optional<std::string> name;
    PixelRect bounds;    // physical pixels, in the virtual screen's coordinates
    PixelRect work_area; // the part that panels and docks leave free
    double scale_factor = 1.0;
};

// Image formats pages may hand to the shell; decoding anything else is refused
// before a decoder sees it.
enum class ImageFormat { png, jpeg, ico };

// Decoded pixels: rows top to bottom, RGBA, 4 bytes a pixel, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decoders must refuse an image above these before allocating its pixels: a
// few hundred bytes of PNG can claim gigabytes.
struct ImageLimits {
    std::uint32_t max_side = 16384;
    std::uint64_t max_pixels = std::uint64_t{1024} * 1024;
};

// The refusal of an image claiming `width` x `height` pixels, for decoders to
// ask before they allocate, and for the shell to ask again of what they made.
inline Status check_image_size(std::uint64_t width, std::uint64_t height,
                               const ImageLimits& limits) {
    if (width <= limits.max_side && height <= limits.max_side &&
        width * height <= limits.max_pixels) {
        return ok();
    }
    return Error{"the image is too large: " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels (at most " + std::to_string(limits.max_pixels) +
                 " pixels, " + std::to_string(limits.max_side) + " a side)"};
}

// Platform features that page commands need and not every backend provides;
// a command that needs one answers "not supported on this platform" where
// its backend lacks it.
enum class PlatformFeature { menu, tray };

class Backend {
  public:
    virtual ~Backend() = default;

    // The toolkit should know the application by this identifier (window
    // class, desktop entry). Called before init(); a toolkit without such a
    // notion ignores it.
    virtual void use_application_id(const std::string& /*identifier*/) {}
    // Prepares the toolkit and the web engine (schemes, contexts).
    virtual Status init(Host& host) = 0;
    virtual Status create_window(const WindowPlan& plan) = 0;
    // Main thread only.
    virtual void navigate(std::string_view label, const std::string& url) = 0;
    // Serves the event loop; returns when the last window has closed.
    virtual void run() = 0;
    // The signal that ended the session, if one did (SIGTERM at logout):
    // once the application has finished, the process ends by it, so that
    // its parent sees what it sent. 0 when the windows were closed.
    virtual int ending_signal() const { return 0; }
    // The status the process ends with when no signal ends it: 0 unless the
    // platform has its own word for how the session ended it.
    virtual int exit_status() const { return 0; }
    // Thread-safe: queues `fn` to run on the main thread. False when the
    // loop has ended.
    virtual bool post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;

    virtual std::filesystem::path user_dir(UserDir which) const = 0;
    virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
    virtual Status toggle_maximize(std::string_view label) = 0;

    // Follows what the backend provides below, so that the two cannot
    // disagree.
    bool has(PlatformFeature feature) {
        switch (feature) {
        case PlatformFeature::menu:
        case PlatformFeature::tray:
            return menus() != nullptr;
        }
        return false;
    }

    // Where this engine serves compiled-in content: one of the app-local
    // origins of shell/bridge/origin.hpp, "scheme://host".
    virtual std::string_view app_origin() const = 0;

    // The rest serves the page commands. Each has a default that says the
    // platform lacks it, so a backend gains them one at a time. Main thread
    // only, like the window work above.

    // The folder of the application's own bundled files.
    virtual Result<std::filesystem::path> resource_dir() const {
        return not_supported("the resource folder");
    }
    // How the running copy was installed ("deb", "msi", ...); nothing when it
    // cannot be told.
    virtual Result<std::optional<std::string>> bundle_type() const {
        return not_supported("the bundle type");
    }
    virtual Result<std::vector<Monitor>> monitors() const {
        return not_supported("monitors", Grammar::plural);
    }
    // Nothing when the system names no primary monitor and has none at all.
    virtual Result<std::optional<Monitor>> primary_monitor() const {
        return not_supported("the primary monitor");
    }
    // The monitor that shows most of the window; nothing while it is on none.
    virtual Result<std::optional<Monitor>> window_monitor(std::string_view /*label*/) const {
        return not_supported("the current monitor");
    }
    // Physical pixels, in the virtual screen's coordinates.
    virtual Result<std::pair<double, double>> cursor_position() const {
        return not_supported("the cursor position");
    }
    // "light" or "dark".
    virtual Result<std::string> window_theme(std::string_view /*label*/) const {
        return not_supported("the window theme");
    }
    // The web view's area inside its window, physical pixels.
    virtual Result<PixelRect> webview_bounds(std::string_view /*label*/) const {
        return not_supported("web view bounds", Grammar::plural);
    }
    virtual Status toggle_devtools(std::string_view /*label*/) {
        return not_supported("developer tools", Grammar::plural);
    }
    // Runs `script` in the main frame of the web view's current page, without
    // waiting for it and without a result.
    virtual Status evaluate_script(std::string_view /*webview_label*/,
                                   const std::string& /*script*/) {
        return not_supported("running scripts in pages");
    }
    virtual Result<RgbaImage> decode_image(ImageFormat /*format*/,
                                           std::span<const std::uint8_t> /*bytes*/,
                                           const ImageLimits& /*limits*/) const {
        return not_supported("decoding images");
    }
    // Menu bars, popup menus and tray icons; null where the platform has
    // none, and then every menu and tray command says so (PlatformFeature::menu
    // and PlatformFeature::tray).
    virtual menu::MenuPlatform* menus() { return nullptr; }
};

} // namespace wf::shell
