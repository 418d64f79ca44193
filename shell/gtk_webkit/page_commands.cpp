// What the page commands ask of GTK and WebKitGTK: monitors, the pointer,
// the theme, web-view geometry, developer tools, scripts in pages, images.
#include <algorithm>
#include <system_error>

#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

Error no_window(std::string_view label) {
    return Error{"window not found: " + std::string(label)};
}

// GDK 3 measures in application pixels, the monitor's integer scale factor
// apart from physical ones.
PixelRect physical(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

Monitor to_monitor(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    Monitor out;
    // X11 gives the output's name (e.g. "HDMI-1") as the model.
    if (const char* model = gdk_monitor_get_model(monitor); model != nullptr) {
        out.name = model;
    }
    out.bounds = physical(geometry, scale);
    out.work_area = physical(workarea, scale);
    out.scale_factor = scale;
    return out;
}

Result<GdkDisplay*> display() {
    GdkDisplay* d = gdk_display_get_default();
    if (d == nullptr) {
        return Error{"no display is open"};
    }
    return d;
}

bool ends_with_dark(const char* name) {
    if (name == nullptr) {
        return false;
    }
    std::string lower(name);
    for (auto& ch : lower) {
        ch = static_cast<char>(g_ascii_tolower(ch));
    }
    // "Adwaita-dark", or the "Adwaita:dark" form of GTK_THEME.
    return lower.ends_with("-dark") || lower.ends_with(":dark");
}

struct SizeProbe {
    const ImageLimits* limits;
    int width = 0;
    int height = 0;
    bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* probe = static_cast<SizeProbe*>(data);
    probe->width = width;
    probe->height = height;
    const ImageLimits& l = *probe->limits;
    if (width <= 0 || height <= 0 ||
        !check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                          l)) {
        probe->refused = true;
        // A zero size makes the loaders give up before they allocate the
        // pixels: a tiny file can claim a gigantic image.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

} // namespace

Result<std::filesystem::path> GtkBackend::resource_dir() const {
    // The application's bundled files sit beside its executable.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return Error{"cannot find the executable's folder: " + ec.message()};
    }
    return exe.parent_path();
}

Result<std::optional<std::string>> GtkBackend::bundle_type() const {
    // Nothing in the running copy says which package kind installed it (a
    // .deb and a hand-copied build look the same from inside): say so rather
    // than guess.
    return std::optional<std::string>();
}

Result<std::vector<Monitor>> GtkBackend::monitors() const {
    auto d = display();
    if (!d) {
        return d.error();
    }
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(*d);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(*d, i); m != nullptr) {
            out.push_back(to_monitor(m));
        }
    }
    return out;
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() const {
    auto d = display();
    if (!d) {
        return d.error();
    }
    GdkMonitor* m = gdk_display_get_primary_monitor(*d);
    // X servers often name no primary output (Xvfb never does); the first
    // monitor is where the system puts new windows then.
    if (m == nullptr && gdk_display_get_n_monitors(*d) > 0) {
        m = gdk_display_get_monitor(*d, 0);
    }
    if (m == nullptr) {
        return std::optional<Monitor>();
    }
    return std::optional<Monitor>(to_monitor(m));
}

Result<std::optional<Monitor>> GtkBackend::window_monitor(std::string_view label) const {
    const NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window(label);
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native->window));
    if (gdk == nullptr) {
        return std::optional<Monitor>(); // not shown yet
    }
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (m == nullptr) {
        return std::optional<Monitor>();
    }
    return std::optional<Monitor>(to_monitor(m));
}

Result<std::pair<double, double>> GtkBackend::cursor_position() const {
    auto d = display();
    if (!d) {
        return d.error();
    }
    GdkSeat* seat = gdk_display_get_default_seat(*d);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return Error{"the display has no pointer"};
    }
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(*d, static_cast<int>(x), static_cast<int>(y));
    const int scale = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
    return std::pair<double, double>{x * scale, y * scale};
}

Result<std::string> GtkBackend::window_theme(std::string_view label) const {
    const NativeWindow* native = find(label);
    if (native == nullptr) {
        return no_window(label);
    }
    if (native->theme) {
        return *native->theme == "dark" ? std::string("dark") : std::string("light");
    }
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(native->window));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    const bool dark = prefer_dark != FALSE || ends_with_dark(theme_name);
    g_free(theme_name);
    return std::string(dark ? "dark" : "light");
}

Result<PixelRect> GtkBackend::webview_bounds(std::string_view label) const {
    const NativeWindow* native = find(label);
    if (native == nullptr) {
        return Error{"web view not found: " + std::string(label)};
    }
    GtkWidget* view = GTK_WIDGET(native->webview);
    const int scale = gtk_widget_get_scale_factor(view);
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(native->window), 0, 0, &x, &y)) {
        x = 0; // not realised yet: it will fill the window from its corner
        y = 0;
    }
    GtkAllocation allocation{};
    gtk_widget_get_allocation(view, &allocation);
    return PixelRect{x * scale, y * scale, allocation.width * scale, allocation.height * scale};
}

Status GtkBackend::toggle_devtools(std::string_view label) {
    const NativeWindow* native = find(label);
    if (native == nullptr) {
        return Error{"web view not found: " + std::string(label)};
    }
    WebKitSettings* settings = webkit_web_view_get_settings(native->webview);
    if (!webkit_settings_get_enable_developer_extras(settings)) {
        return Error{"developer tools are not enabled for this web view"};
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(native->webview);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return ok();
}

Status GtkBackend::evaluate_script(std::string_view webview_label, const std::string& script) {
    const NativeWindow* native = find(webview_label);
    if (native == nullptr) {
        return Error{"web view not found: " + std::string(webview_label)};
    }
    webkit_web_view_evaluate_javascript(native->webview, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return ok();
}

Result<RgbaImage> GtkBackend::decode_image(ImageFormat format, std::span<const std::uint8_t> bytes,
                                           const ImageLimits& limits) const {
    const char* type = format == ImageFormat::png    ? "png"
                       : format == ImageFormat::jpeg ? "jpeg"
                                                     : "ico";
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (loader == nullptr) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return Error{"no " + std::string(type) + " decoder is installed: " + message};
    }
    SizeProbe probe{&limits};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &probe);
    gboolean written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    // Closing is needed either way; its error only matters after a good write.
    gboolean closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);

    Result<RgbaImage> result = Error{"the image could not be decoded"};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader); // owned by the loader
    if (probe.refused) {
        auto size = check_image_size(static_cast<std::uint64_t>(std::max(probe.width, 0)),
                                     static_cast<std::uint64_t>(std::max(probe.height, 0)), limits);
        result = size ? Error{"the image has no pixels"} : size.error();
    } else if (!written || !closed || pixbuf == nullptr) {
        result = Error{"the image could not be decoded" + (message.empty() ? "" : ": " + message)};
    } else if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
               gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        result = Error{"the image's pixel format is not supported"};
    } else {
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
        image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (int row = 0; row < height; ++row) {
            const guint8* p = pixels + static_cast<std::ptrdiff_t>(row) * stride;
            for (int col = 0; col < width; ++col, p += channels) {
                image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
            }
        }
        result = std::move(image);
    }
    g_object_unref(loader);
    return result;
}

} // namespace wf::shell::gtk
