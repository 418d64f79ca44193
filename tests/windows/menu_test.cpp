// Menus and tray icons of the Win32 backend, driven through the page commands
// as the bridge runs them, on the main window's real frame: the window menu
// (GetMenu), its accelerator table, what it does to the inner size, item
// commands reaching the page's listeners, popups and the tray.
#include <windows.h>

#include <string>
#include <vector>

#include "shell/bridge/origin.hpp"
#include "shell/commands/dispatch.hpp"
#include "shell/core/app_core.hpp"
#include "shell/win32_webview2/menu.hpp"
#include "shell/win32_webview2/window.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "support.hpp"

namespace wf::windows_test {
namespace {

using json = nlohmann::json;
using shell::win32::to_physical;

// A backend with real frames and the real menu platform, and no web view:
// scripts and events meant for pages are recorded.
class FrameBackend final : public shell::Backend {
  public:
    wf::Status init(shell::Host&) override { return wf::ok(); }
    wf::Status create_window(const shell::WindowPlan&) override { return wf::ok(); }
    void navigate(std::string_view, const std::string&) override {}
    void run() override {}
    bool post(std::function<void()> fn) override {
        posted.push_back(std::move(fn));
        return true;
    }
    bool on_main_thread() const override { return true; }
    std::string_view app_origin() const override { return shell::http_origin; }
    std::filesystem::path user_dir(shell::UserDir) const override { return {}; }
    std::optional<shell::WindowState> window_state(std::string_view) const override {
        return std::nullopt;
    }
    wf::Status toggle_maximize(std::string_view) override { return wf::ok(); }
    wf::Status evaluate_script(std::string_view, const std::string& script) override {
        scripts.push_back(script);
        return wf::ok();
    }
    wf::Result<shell::RgbaImage> decode_image(shell::ImageFormat, std::span<const std::uint8_t>,
                                              const shell::ImageLimits&) const override {
        return wf::Error{"no decoder here"};
    }
    shell::menu::MenuPlatform* menus() override { return platform.get(); }

    std::map<std::string, HWND, std::less<>> frames;
    std::unique_ptr<shell::win32::Win32Menus> platform;
    std::vector<std::string> scripts;
    std::vector<std::function<void()>> posted;
};

// The page's one document: the events that reach it join the scripts.
class RecordedRoute final : public shell::EventRoute {
  public:
    explicit RecordedRoute(FrameBackend* backend) : EventRoute(1), backend_(backend) {}
    bool deliver(const std::string& delivery) override {
        backend_->scripts.push_back(delivery);
        return true;
    }

  private:
    FrameBackend* backend_;
};

SIZE client_size(HWND hwnd) {
    RECT r{};
    ::GetClientRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

std::wstring item_text(HMENU menu, UINT position) {
    wchar_t text[128] = {};
    ::GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return text;
}

class Menus : public testing::Test {
  protected:
    void SetUp() override {
        definition_ = launcher::build_definition(generated::assets());
        def_ = &definition_.windows.front();
        auto frame = shell::win32::create_frame(*def_, nullptr, {});
        ASSERT_TRUE(frame) << frame.error().message;
        hwnd_ = *frame;
        dpi_ = shell::win32::window_dpi(hwnd_);

        core_ = std::make_shared<shell::AppCore>();
        core_->definition.package.name = "Wrenfold";
        core_->windows.push_back({"main", {"main"}});
        auto backend = std::make_unique<FrameBackend>();
        backend_ = backend.get();
        backend_->frames["main"] = hwnd_;
        backend_->platform = std::make_unique<shell::win32::Win32Menus>(
            shell::win32::Win32Menus::Windows{[this](std::string_view label) -> HWND {
                                                  auto it = backend_->frames.find(label);
                                                  return it == backend_->frames.end() ? nullptr
                                                                                      : it->second;
                                              },
                                              [this] { return std::vector<HWND>{hwnd_}; }});
        core_->backend = std::move(backend);
    }
    void TearDown() override {
        if (hwnd_ != nullptr && ::IsWindow(hwnd_))
            ::DestroyWindow(hwnd_);
    }

    wf::Result<json> run(std::string key, json args = json::object()) {
        const auto colon = key.find(':');
        shell::Invocation call{key,
                               key.substr(colon + 1),
                               std::move(args),
                               shell::Caller{"main", "main", "wrenfold://localhost", true,
                                             std::make_shared<RecordedRoute>(backend_)},
                               {}};
        std::optional<wf::Result<json>> answer;
        shell::run_shell_command(*core_, std::move(call),
                                 [&](wf::Result<json> r) { answer.emplace(std::move(r)); });
        if (!answer)
            return wf::Error{"no answer"};
        return std::move(*answer);
    }
    json ok(std::string key, json args = json::object()) {
        auto r = run(key, std::move(args));
        EXPECT_TRUE(r.ok()) << key << ": " << (r.ok() ? "" : r.error().message);
        return r.ok() ? r.value() : json();
    }

    shell::AppDefinition definition_;
    const shell::WindowDefinition* def_ = nullptr;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    std::shared_ptr<shell::AppCore> core_;
    FrameBackend* backend_ = nullptr;
};

TEST_F(Menus, TheWindowMenuIsTheWindowsAndKeepsTheInnerSize) {
    const SIZE inner = client_size(hwnd_);
    ok("event:listen", {{"event", "wrenfold://menu"}, {"handler", "h"}});
    const auto bar = ok("menu:new", {{"kind", "Menu"}})["rid"];
    const auto file = ok("menu:new", {{"kind", "Submenu"}, {"text", "File & more"}})["rid"];
    const auto save = ok("menu:new", {{"kind", "MenuItem"},
                                      {"id", "save"},
                                      {"text", "Save"},
                                      {"accelerator", "CmdOrCtrl+S"}})["rid"];
    const auto wrap =
        ok("menu:new",
           {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}})["rid"];
    ok("menu:append", {{"rid", file}, {"items", {save, wrap}}});
    ok("menu:append", {{"rid", bar}, {"items", {file}}});
    ok("menu:set_as_window_menu", {{"rid", bar}});

    HMENU menu = ::GetMenu(hwnd_);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(::GetMenuItemCount(menu), 1);
    EXPECT_EQ(item_text(menu, 0), L"File && more");
    HMENU sub = ::GetSubMenu(menu, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(item_text(sub, 0), L"Save\tCtrl+S");
    EXPECT_EQ(item_text(sub, 1), L"Wrap");
    EXPECT_TRUE(::GetMenuState(sub, 1, MF_BYPOSITION) & MF_CHECKED);
    HACCEL accel = backend_->platform->accelerators("main");
    ASSERT_NE(accel, nullptr);
    ACCEL entry{};
    ASSERT_EQ(::CopyAcceleratorTableW(accel, &entry, 1), 1);
    EXPECT_EQ(entry.key, 'S');
    EXPECT_EQ(entry.fVirt, FVIRTKEY | FCONTROL);
    EXPECT_EQ(entry.cmd, ::GetMenuItemID(sub, 0));

    // The frame grew by the bar: the inner area is what it was.
    EXPECT_GT(backend_->platform->bar_height("main"), 0);
    EXPECT_EQ(client_size(hwnd_).cx, inner.cx);
    EXPECT_EQ(client_size(hwnd_).cy, inner.cy);
    EXPECT_EQ(inner.cy, to_physical(900, dpi_));

    // The item's command reaches the page; a check item flips.
    ::SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(::GetMenuItemID(sub, 0), 0), 0);
    ASSERT_EQ(backend_->scripts.size(), 1u);
    EXPECT_NE(backend_->scripts[0].find(R"("payload":{"id":"save"})"), std::string::npos)
        << backend_->scripts[0];
    ::SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(::GetMenuItemID(sub, 1), 0), 0);
    EXPECT_EQ(ok("menu:is_checked", {{"rid", wrap}}), false);
    EXPECT_EQ(backend_->scripts.size(), 2u);

    // Letting go of the menu takes it off the window, which shrinks back.
    ok("resources:close", {{"rid", bar}});
    EXPECT_EQ(::GetMenu(hwnd_), nullptr);
    EXPECT_EQ(client_size(hwnd_).cy, inner.cy);
}

TEST_F(Menus, TheMinimumInnerSizeHoldsWithABar) {
    const auto bar = ok("menu:create_default")["rid"];
    ok("menu:set_as_window_menu", {{"rid", bar}});
    ASSERT_NE(::GetMenu(hwnd_), nullptr);
    EXPECT_EQ(::GetMenuItemCount(::GetMenu(hwnd_)), 4);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(client_size(hwnd_).cx, to_physical(1024, dpi_));
    EXPECT_EQ(client_size(hwnd_).cy, to_physical(700, dpi_));
}

TEST_F(Menus, APopupOpensAndCloses) {
    const auto menu = ok("menu:new", {{"kind", "Menu"}})["rid"];
    const auto item = ok("menu:new", {{"kind", "MenuItem"}, {"text", "Cut"}})["rid"];
    ok("menu:append", {{"rid", menu}, {"items", {item}}});
    shell::win32::show_frame(hwnd_, *def_);
    // Nobody clicks here: a timer closes the menu's own loop.
    ::SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        ::EndMenu();
    });
    ok("menu:popup", {{"rid", menu}, {"at", {{"x", 20}, {"y", 30}}}});
    EXPECT_TRUE(backend_->scripts.empty());
}

// A stand-in for the taskbar's notification area: the window the shell hands
// icons to. It takes every icon and remembers who sent them.
struct TrayHost {
    TrayHost() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (msg == WM_COPYDATA) {
                auto* self = reinterpret_cast<TrayHost*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
                ++self->messages;
                self->sender = reinterpret_cast<HWND>(wparam);
                return TRUE;
            }
            return ::DefWindowProcW(hwnd, msg, wparam, lparam);
        };
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Shell_TrayWnd";
        ::RegisterClassExW(&wc);
        hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TrayHost() { ::DestroyWindow(hwnd); }
    HWND hwnd = nullptr;
    int messages = 0;
    HWND sender = nullptr;
};

TEST_F(Menus, WithoutANotificationAreaTheAnswerSaysSo) {
    auto tray = run("tray:new", {{"id", "t"}});
    ASSERT_FALSE(tray.ok());
    EXPECT_NE(tray.error().message.find("no tray host is running"), std::string::npos)
        << tray.error().message;
    EXPECT_EQ(ok("tray:get_by_id", {{"id", "t"}}), nullptr);
}

TEST_F(Menus, TrayCallsSucceedAndItsClicksReachThePage) {
    TrayHost host;
    ASSERT_NE(host.hwnd, nullptr);
    ok("event:listen", {{"event", "wrenfold://tray"}, {"handler", "h"}});
    const auto image =
        ok("image:new", {{"width", 2}, {"height", 2}, {"rgba", std::vector<int>(16, 200)}});
    const auto menu = ok("menu:create_default")["rid"];
    auto tray =
        run("tray:new", {{"id", "t"}, {"icon", image}, {"menu", menu}, {"tooltip", "Wrenfold"}});
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    const auto rid = tray.value()["rid"];
    EXPECT_GE(host.messages, 1);
    ok("tray:set_tooltip", {{"rid", rid}, {"tooltip", "3 drafts"}});
    ok("tray:set_title", {{"rid", rid}, {"title", "Drafts"}});
    ok("tray:set_visible", {{"rid", rid}, {"visible", false}});
    ok("tray:set_visible", {{"rid", rid}, {"visible", true}});
    ok("tray:set_icon", {{"rid", rid}, {"icon", nullptr}});
    ok("tray:set_show_menu_on_left_click", {{"rid", rid}, {"onLeftClick", false}});
    EXPECT_EQ(ok("tray:get_by_id", {{"id", "t"}}), (json{{"rid", rid}, {"id", "t"}}));

    // What the notification area sends on a right click (icon 1, at 30, 40).
    ASSERT_NE(host.sender, nullptr);
    backend_->scripts.clear();
    ::SendMessageW(host.sender, WM_APP + 3, MAKEWPARAM(30, 40), MAKELPARAM(WM_RBUTTONUP, 1));
    ASSERT_EQ(backend_->scripts.size(), 1u);
    EXPECT_NE(
        backend_->scripts[0].find(
            R"("payload":{"button":"Right","id":"t","position":{"x":30.0,"y":40.0},"type":"Click"})"),
        std::string::npos)
        << backend_->scripts[0];

    const int before = host.messages;
    ok("tray:remove_by_id", {{"id", "t"}});
    EXPECT_GT(host.messages, before);
    EXPECT_FALSE(run("tray:set_tooltip", {{"rid", rid}, {"tooltip", "x"}}).ok());
}

TEST_F(Menus, MacOnlyPlacesAreRefused) {
    const auto menu = ok("menu:new", {{"kind", "Menu"}})["rid"];
    for (const char* key : {"menu:set_as_app_menu", "menu:set_as_help_menu_for_nsapp",
                            "menu:set_as_windows_menu_for_nsapp"}) {
        auto r = run(key, {{"rid", menu}});
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_NE(r.error().message.find("not supported on this platform"), std::string::npos);
    }
}

} // namespace
} // namespace wf::windows_test
