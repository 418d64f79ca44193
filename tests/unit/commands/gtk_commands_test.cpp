// The GTK backend's side of the page commands, on a real (virtual) display:
// images through gdk-pixbuf, window and monitor state, events carried
// through a real page in a real web view, and what that page gets when it
// asks the engine for a camera or a microphone. ctest runs this on a virtual
// display of its own (scripts/virtual-display).
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gtk_loop.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/commands/state.hpp"
#include "shell/core/app_core.hpp"
#include "shell/gtk_webkit/backend.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell;
using test::brotli;
using test::spin_until;
using json = nlohmann::json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- images --

std::vector<std::uint8_t> encode(GdkPixbuf* pixbuf, const char* type) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
        ADD_FAILURE() << "cannot write " << type << ": " << error->message;
        g_clear_error(&error);
        return {};
    }
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

// 3 x 2 pixels, each colour different, the last one half transparent.
GdkPixbuf* sample() {
    static const guint8 pixels[] = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                                    10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  128};
    return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12, nullptr,
                                    nullptr);
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A real PNG whose header claims another size, with a correct checksum so
// that the decoder believes it.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    GdkPixbuf* pixbuf = sample();
    auto png = encode(pixbuf, "png");
    g_object_unref(pixbuf);
    // Signature (8), length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
    EXPECT_EQ(be32(&png[8]), 13u);
    put_be32(&png[16], width);
    put_be32(&png[20], height);
    put_be32(&png[29], static_cast<std::uint32_t>(crc32(0, &png[12], 17)));
    return png;
}

TEST(GtkImages, DecodesPngJpegAndIcoIntoRgba) {
    gtk::GtkBackend backend;
    GdkPixbuf* pixbuf = sample();
    ImageLimits limits;

    auto png = backend.decode_image(ImageFormat::png, encode(pixbuf, "png"), limits);
    ASSERT_TRUE(png.ok()) << png.error().message;
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    const std::vector<std::uint8_t> expected(gdk_pixbuf_read_pixels(pixbuf),
                                             gdk_pixbuf_read_pixels(pixbuf) + 24);
    EXPECT_EQ(png->rgba, expected);

    // JPEG has no alpha: every pixel comes back opaque, colours approximate.
    auto jpeg = backend.decode_image(ImageFormat::jpeg, encode(pixbuf, "jpeg"), limits);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
    ASSERT_EQ(jpeg->rgba.size(), 24u);
    for (std::size_t i = 3; i < 24; i += 4) {
        EXPECT_EQ(jpeg->rgba[i], 255);
    }

    auto ico = backend.decode_image(ImageFormat::ico, encode(pixbuf, "ico"), limits);
    ASSERT_TRUE(ico.ok()) << ico.error().message;
    EXPECT_EQ(ico->width, 3u);
    EXPECT_EQ(ico->height, 2u);
    g_object_unref(pixbuf);
}

TEST(GtkImages, ImagesClaimingTooManyPixelsAreRefusedBeforeDecoding) {
    gtk::GtkBackend backend;
    ImageLimits limits;
    // 60000 x 60000 would be 14 GB of pixels; 2000 x 2000 is merely above
    // the limit, 20000 x 1 above the limit for a side.
    for (auto [w, h] : {std::pair{60000u, 60000u}, {2000u, 2000u}, {20000u, 1u}}) {
        auto r = backend.decode_image(ImageFormat::png, png_claiming(w, h), limits);
        ASSERT_FALSE(r.ok()) << w << " x " << h;
        EXPECT_NE(r.error().message.find("too large"), std::string::npos) << r.error().message;
    }
    // At the limit the decoder goes ahead (and, lenient, fills in the
    // missing rows).
    auto at_limit = backend.decode_image(ImageFormat::png, png_claiming(1024, 1024), limits);
    if (!at_limit) {
        EXPECT_EQ(at_limit.error().message.find("too large"), std::string::npos)
            << at_limit.error().message;
    }
}

TEST(GtkImages, BrokenDataIsAnErrorAndAFormatMismatchToo) {
    gtk::GtkBackend backend;
    GdkPixbuf* pixbuf = sample();
    auto png = encode(pixbuf, "png");
    g_object_unref(pixbuf);
    std::vector<std::uint8_t> cut(png.begin(), png.begin() + 40);
    EXPECT_FALSE(backend.decode_image(ImageFormat::png, cut, ImageLimits{}).ok());
    EXPECT_FALSE(backend.decode_image(ImageFormat::jpeg, png, ImageLimits{}).ok());
}

// ------------------------------------------------------ window and pages --

// The page listens, emits to itself and shows what it received in its title.
constexpr std::string_view index_page = R"HTML(<!doctype html>
<title>waiting</title>
<script>
const bridge = window.__wrenfold_bridge__;
(async () => {
  try {
    await bridge.listen('doc:saved', (e) => { document.title = 'got ' + JSON.stringify(e.payload); });
    await bridge.emit('doc:saved', { text: 'say "hi"\u2028<\/script>', n: 1 });
  } catch (e) {
    document.title = 'error ' + e.message;
  }
})();
</script>)HTML";

constexpr std::string_view second_page = "<!doctype html><title>second</title>";

// Asks for the camera, the microphone and both, and puts what each came to
// in the title.
constexpr std::string_view media_page = R"HTML(<!doctype html><title>media</title><script>
(async () => {
  const ask = (constraints) => navigator.mediaDevices.getUserMedia(constraints).then(
      (stream) => { stream.getTracks().forEach((t) => t.stop()); return 'stream'; },
      (error) => error.name);
  const got = {
    camera: await ask({video: true}),
    microphone: await ask({audio: true}),
    both: await ask({video: true, audio: true}),
  };
  document.title = 'media ' + JSON.stringify(got);
})();
</script>)HTML";

// One application core with the GTK backend and a window "main", for the
// whole run: GTK cannot be initialised twice, and a web view is slow to
// start.
struct Live {
    std::shared_ptr<AppCore> core;
    gtk::GtkBackend* backend = nullptr;
    std::vector<std::uint8_t> index_bytes, second_bytes, media_bytes;
    std::vector<AssetEntry> entries;
    std::unique_ptr<AssetTable> table;
    WindowDefinition window;
    fs::path data_dir;
};

Live* live() {
    // Leaked on purpose: tearing down GTK and WebKit at exit buys nothing.
    static Live* instance = []() -> Live* {
        if (!gtk_init_check(nullptr, nullptr)) {
            return nullptr;
        }
        auto* l = new Live;
        l->index_bytes = brotli(index_page);
        l->second_bytes = brotli(second_page);
        l->media_bytes = brotli(media_page);
        // In key order: the table is searched, not scanned.
        l->entries = {{"/index.html", l->index_bytes},
                      {"/media.html", l->media_bytes},
                      {"/second.html", l->second_bytes}};
        l->table = std::make_unique<AssetTable>(l->entries);
        l->core = std::make_shared<AppCore>();
        auto& def = l->core->definition;
        def.identity.identifier = "com.wrenfold.test";
        def.acl = wf::launcher::build_permissions().value();
        def.assets = l->table.get();
        auto backend = std::make_unique<gtk::GtkBackend>();
        l->backend = backend.get();
        l->core->backend = std::move(backend);
        if (!l->backend->init(*l->core)) {
            return nullptr;
        }
        l->window.label = "main";
        l->window.title = "Commands";
        l->window.width = 800;
        l->window.height = 600;
        l->data_dir = fs::temp_directory_path() / ("wf-gtk-commands-" + std::to_string(getpid()));
        fs::create_directories(l->data_dir);
        WindowPlan plan;
        plan.definition = &l->window;
        plan.initial_url = std::string(custom_scheme_origin) + "/index.html";
        plan.bridge_script = l->core->bridge_script();
        plan.bridge_globals = l->core->bridge_globals();
        plan.page_scripts = l->core->page_scripts();
        plan.data_dir = l->data_dir;
        if (!l->backend->create_window(plan)) {
            return nullptr;
        }
        l->core->windows.push_back({"main", {"main"}});
        return l;
    }();
    return instance;
}

std::string page_title() {
    const char* t = webkit_web_view_get_title(live()->backend->webview("main"));
    return t != nullptr ? t : "";
}

class GtkLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (live() == nullptr) {
            GTEST_SKIP() << "no display: run under scripts/virtual-display run SCREEN";
        }
        backend = live()->backend;
        ASSERT_TRUE(spin_until([] {
            GtkWidget* w = GTK_WIDGET(live()->backend->webview("main"));
            return gtk_widget_get_mapped(w) && gtk_widget_get_allocated_width(w) > 1;
        }));
    }
    gtk::GtkBackend* backend = nullptr;
};

TEST_F(GtkLive, WindowStateIsReadFromTheWindow) {
    auto s = backend->window_state("main");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "Commands");
    EXPECT_EQ(s->inner_width, 800);
    EXPECT_EQ(s->inner_height, 600);
    EXPECT_EQ(s->scale_factor, 1.0);
    EXPECT_TRUE(s->visible);
    EXPECT_TRUE(s->resizable);
    EXPECT_TRUE(s->decorated);
    EXPECT_EQ(s->closable, true);
    EXPECT_EQ(s->enabled, true);
    EXPECT_EQ(s->maximizable, true);
    EXPECT_EQ(s->minimizable, true);
    EXPECT_FALSE(backend->window_state("ghost"));

    auto bounds = backend->webview_bounds("main");
    ASSERT_TRUE(bounds.ok()) << bounds.error().message;
    EXPECT_EQ(bounds->x, 0);
    EXPECT_EQ(bounds->y, 0);
    EXPECT_EQ(bounds->width, 800);
    EXPECT_EQ(bounds->height, 600);

    EXPECT_EQ(*backend->window_theme("main"), "light");
    // Developer tools are off unless the window definition turns them on.
    EXPECT_FALSE(backend->toggle_devtools("main").ok());
    EXPECT_FALSE(backend->evaluate_script("ghost", "1").ok());
}

// The web view's own background, behind every page and shown before the
// first one paints, is the plan's (the shell's dark default), not white.
TEST_F(GtkLive, TheWebViewPaintsThePlansBackground) {
    GdkRGBA c{};
    webkit_web_view_get_background_color(backend->webview("main"), &c);
    const auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
    const Rgba8 expected = WindowPlan{}.background;
    EXPECT_EQ((std::array{byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)}),
              (std::array{int{expected.r}, int{expected.g}, int{expected.b}, int{expected.a}}));
    EXPECT_EQ(expected, default_background);
}

TEST_F(GtkLive, MonitorsOfTheVirtualScreen) {
    auto monitors = backend->monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error().message;
    ASSERT_EQ(monitors->size(), 1u);
    const Monitor& m = monitors->front();
    EXPECT_EQ(m.bounds.x, 0);
    EXPECT_EQ(m.bounds.y, 0);
    EXPECT_EQ(m.bounds.width, 1280); // virtual-display run 1280x1024x24
    EXPECT_EQ(m.bounds.height, 1024);
    EXPECT_EQ(m.scale_factor, 1.0);

    // Xvfb names no primary output: the first monitor stands in.
    auto primary = backend->primary_monitor();
    ASSERT_TRUE(primary.ok());
    ASSERT_TRUE(primary.value());
    EXPECT_EQ(primary.value()->bounds.width, 1280);

    auto current = backend->window_monitor("main");
    ASSERT_TRUE(current.ok());
    EXPECT_TRUE(current.value());

    auto cursor = backend->cursor_position();
    ASSERT_TRUE(cursor.ok()) << cursor.error().message;
    EXPECT_GE(cursor->first, 0);
    EXPECT_LT(cursor->first, 1280);
}

TEST_F(GtkLive, EventsTravelThroughARealPageAndEndWithIt) {
    ASSERT_TRUE(spin_until([] {
        return page_title().starts_with("got ") || page_title().starts_with("error ");
    })) << page_title();
    ASSERT_TRUE(page_title().starts_with("got ")) << page_title();
    EXPECT_EQ(json::parse(page_title().substr(4)),
              (json{{"text", "say \"hi\"\xE2\x80\xA8</script>"}, {"n", 1}}));
    {
        auto state = cmd::command_state(*live()->core);
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->events.size(), 1u);
    }

    // Once another document commits, the old page's listeners are gone.
    backend->navigate("main", std::string(custom_scheme_origin) + "/second.html");
    ASSERT_TRUE(spin_until([] { return page_title() == "second"; })) << page_title();
    auto state = cmd::command_state(*live()->core);
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->events.size(), 0u);
}

// Camera and microphone requests reach the shell only where there are
// devices: the engine's stand-ins here. Each is denied, and a request for
// both is denied as a whole.
TEST_F(GtkLive, CameraAndMicrophoneRequestsAreDenied) {
    WebKitSettings* settings = webkit_web_view_get_settings(backend->webview("main"));
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    backend->navigate("main", std::string(custom_scheme_origin) + "/media.html");
    ASSERT_TRUE(
        spin_until([] { return page_title().starts_with("media {"); }, std::chrono::seconds(15)))
        << page_title() << " at " << webkit_web_view_get_uri(backend->webview("main"));
    EXPECT_EQ(json::parse(page_title().substr(6)), (json{{"camera", "NotAllowedError"},
                                                         {"microphone", "NotAllowedError"},
                                                         {"both", "NotAllowedError"}}));
}

} // namespace
