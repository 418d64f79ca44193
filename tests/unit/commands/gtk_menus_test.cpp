// Menus on GTK, driven by a real page through the bridge, on a virtual
// display: the menu bar above the web view (and what it does to the window's
// size), a click on a bar item and on a popup item reaching the page as an
// event. The pointer is moved and clicked with xdotool, as a user would.
// ctest runs this on a virtual display of its own (scripts/virtual-display).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtk_loop.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/core/app_core.hpp"
#include "shell/gtk_webkit/backend.hpp"
#include "src/definition/permissions.hpp"

namespace {

using namespace wf::shell;
using test::brotli;
using test::spin_until;
namespace fs = std::filesystem;

// Builds a bar (File > Save) and a popup menu (Cut it), and shows in its
// title which item the user picked.
constexpr std::string_view page = R"HTML(<!doctype html>
<title>waiting</title>
<script>
const bridge = window.__wrenfold_bridge__;
const call = (key, args) => bridge.invoke(key, args);
(async () => {
  try {
    await bridge.listen('wrenfold://menu', (e) => { document.title = 'menu ' + e.payload.id; });
    const bar = await call('menu:new', { kind: 'Menu', id: 'bar' });
    const file = await call('menu:new', { kind: 'Submenu', text: 'File' });
    const save = await call('menu:new',
      { kind: 'MenuItem', id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S' });
    await call('menu:append', { rid: file.rid, items: [save.rid] });
    await call('menu:append', { rid: bar.rid, items: [file.rid] });
    await call('menu:set_as_window_menu', { rid: bar.rid });
    const context = await call('menu:new', { kind: 'Menu' });
    const cut = await call('menu:new', { kind: 'MenuItem', id: 'cut', text: 'Cut it' });
    await call('menu:append', { rid: context.rid, items: [cut.rid] });
    window.contextMenu = context.rid;
    document.title = 'ready';
  } catch (e) {
    document.title = 'error ' + e.message;
  }
})();
</script>)HTML";

// One window of the launcher's own size rule (1440 x 900, at least
// 1024 x 700) showing the page, for the whole run: GTK starts once.
struct Live {
    std::shared_ptr<AppCore> core;
    gtk::GtkBackend* backend = nullptr;
    std::vector<std::uint8_t> page_bytes;
    std::vector<AssetEntry> entries;
    std::unique_ptr<AssetTable> table;
    fs::path data_dir;
};

Live* live() {
    static Live* instance = []() -> Live* {
        if (!gtk_init_check(nullptr, nullptr)) {
            return nullptr;
        }
        auto* l = new Live; // leaked on purpose, like GTK itself
        l->page_bytes = brotli(page);
        l->entries = {{"/index.html", l->page_bytes}};
        l->table = std::make_unique<AssetTable>(l->entries);
        l->core = std::make_shared<AppCore>();
        auto& def = l->core->definition;
        def.identity.identifier = "com.wrenfold.test";
        def.package.name = "Wrenfold";
        def.acl = wf::launcher::build_permissions().value();
        def.assets = l->table.get();
        WindowDefinition window;
        window.label = "main";
        window.title = "Menus";
        window.width = 1440;
        window.height = 900;
        window.min_width = 1024;
        window.min_height = 700;
        def.windows.push_back(window);
        auto backend = std::make_unique<gtk::GtkBackend>();
        l->backend = backend.get();
        l->core->backend = std::move(backend);
        if (!l->backend->init(*l->core)) {
            return nullptr;
        }
        l->data_dir = fs::temp_directory_path() / ("wf-gtk-menus-" + std::to_string(getpid()));
        fs::create_directories(l->data_dir);
        WindowPlan params;
        params.definition = &def.windows.front();
        params.initial_url = std::string(l->backend->app_origin()) + "/index.html";
        params.bridge_script = l->core->bridge_script();
        params.bridge_globals = l->core->bridge_globals();
        params.page_scripts = l->core->page_scripts();
        params.data_dir = l->data_dir;
        if (!l->backend->create_window(params)) {
            return nullptr;
        }
        l->core->windows.push_back({"main", {"main"}});
        return l;
    }();
    return instance;
}

// Lets the loop run for a moment (X round trips, allocations).
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    spin_until([&] { return std::chrono::steady_clock::now() >= until; });
}

std::string title() {
    const char* t = webkit_web_view_get_title(live()->backend->webview("main"));
    return t != nullptr ? t : "";
}

gtk::GtkMenus& menus() {
    return *static_cast<gtk::GtkMenus*>(live()->backend->menus());
}

// Where the middle of a widget is on the screen.
std::pair<int, int> screen_centre(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + x + gtk_widget_get_allocated_width(widget) / 2,
            oy + y + gtk_widget_get_allocated_height(widget) / 2};
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

void click(GtkWidget* widget) {
    auto [x, y] = screen_centre(widget);
    ASSERT_EQ(
        run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"),
        0);
}

GtkWidget* nth_child(GtkWidget* shell, int n) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    auto* child = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(n)));
    g_list_free(children);
    return child;
}

class GtkMenusLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (live() == nullptr) {
            GTEST_SKIP() << "no display: run under scripts/virtual-display run SCREEN";
        }
        // The page sets its title to "ready" once, before the tests change it.
        static bool page_ready = false;
        if (!page_ready) {
            ASSERT_TRUE(spin_until([] {
                return title() == "ready" || title().starts_with("error");
            })) << title();
            ASSERT_EQ(title(), "ready");
            page_ready = true;
        }
        ASSERT_TRUE(spin_until([] {
            GtkWidget* bar = menus().menu_bar("main");
            return bar != nullptr && gtk_widget_get_mapped(bar) &&
                   gtk_widget_get_allocated_height(bar) > 1;
        }));
        window = live()->backend->gtk_window("main");
        view = GTK_WIDGET(live()->backend->webview("main"));
        bar = menus().menu_bar("main");
    }
    GtkWindow* window = nullptr;
    GtkWidget* view = nullptr;
    GtkWidget* bar = nullptr;
};

// The window grows by the bar: the web view keeps its 1440 x 900, and the
// bar sits above it.
TEST_F(GtkMenusLive, TheBarSitsAboveAWebViewThatKeepsItsSize) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_height(view) == 900; }))
        << gtk_widget_get_allocated_height(view);
    const int bar_height = gtk_widget_get_allocated_height(bar);
    EXPECT_GT(bar_height, 10);
    EXPECT_EQ(gtk_widget_get_allocated_width(view), 1440);
    int x = -1;
    int y = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(bar, GTK_WIDGET(window), 0, 0, &x, &y));
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(gtk_widget_translate_coordinates(view, GTK_WIDGET(window), 0, 0, &x, &y));
    EXPECT_EQ(y, bar_height);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(height, 900 + bar_height);
    auto bounds = live()->backend->webview_bounds("main");
    ASSERT_TRUE(bounds.ok());
    EXPECT_EQ(bounds->y, bar_height);
    EXPECT_EQ(bounds->height, 900);
}

TEST_F(GtkMenusLive, AClickOnABarItemReachesThePage) {
    GtkWidget* file = nth_child(bar, 0);
    ASSERT_NE(file, nullptr);
    click(file);
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
    ASSERT_TRUE(
        spin_until([&] { return gtk_widget_get_mapped(submenu); }, std::chrono::seconds(10)));
    settle();
    GtkWidget* save = nth_child(submenu, 0);
    ASSERT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(save)), "Save");
    click(save);
    EXPECT_TRUE(spin_until([] { return title() == "menu save"; }, std::chrono::seconds(20)))
        << title();
}

TEST_F(GtkMenusLive, TheAcceleratorOfABarItemReachesThePage) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "document.title = 'typing';", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(spin_until([] { return title() == "typing"; }, std::chrono::seconds(10)));
    auto [x, y] = screen_centre(view);
    ASSERT_EQ(run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                  " click 1 key ctrl+s"),
              0);
    EXPECT_TRUE(spin_until([] { return title() == "menu save"; }, std::chrono::seconds(20)))
        << title();
}

TEST_F(GtkMenusLive, APopupOpensWhereAskedAndItsItemReachesThePage) {
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view),
        "bridge.invoke('menu:popup', { rid: window.contextMenu, at: { x: 200, y: 150 } })"
        ".catch((e) => { document.title = 'error ' + e.message; });",
        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(spin_until(
        [] {
            return menus().last_popup() != nullptr && gtk_widget_get_mapped(menus().last_popup());
        },
        std::chrono::seconds(20)))
        << title();
    settle();
    GtkWidget* popup = menus().last_popup();
    int wx = 0;
    int wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &wx, &wy);
    int px = 0;
    int py = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(popup)), &px, &py);
    // The menu's corner at the point asked for, give or take its border.
    EXPECT_NEAR(px, wx + 200, 8);
    EXPECT_NEAR(py, wy + 150, 8);
    GtkWidget* cut = nth_child(popup, 0);
    ASSERT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(cut)), "Cut it");
    click(cut);
    EXPECT_TRUE(spin_until([] { return title() == "menu cut"; }, std::chrono::seconds(20)))
        << title();
}

// Last: it changes the window's size. The minimum is the web view's.
TEST_F(GtkMenusLive, TheMinimumSizeIsTheWebViews) {
    ASSERT_EQ(run("xdotool search --onlyvisible --name '^Menus$' windowsize %1 600 400"), 0);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_allocated_height(view) == 700; },
                           std::chrono::seconds(10)))
        << gtk_widget_get_allocated_height(view);
    EXPECT_EQ(gtk_widget_get_allocated_width(view), 1024);
}

} // namespace
