// The Win32 backend's own parts that run without a web view: the main
// window's frame from the real window definition (size at the monitor's DPI,
// size limits, styles, icon) and the per-user folders.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "shell/backend/platform.hpp"
#include "shell/win32_webview2/window.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "support.hpp"

namespace wf::windows_test {
namespace {

using shell::win32::to_physical;

SIZE client_size(HWND hwnd) {
    RECT r{};
    ::GetClientRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

class MainFrame : public testing::Test {
  protected:
    void SetUp() override {
        definition_ = launcher::build_definition(generated::assets());
        ASSERT_FALSE(definition_.windows.empty());
        def_ = &definition_.windows.front();
        ASSERT_EQ(def_->label, "main");
        auto frame = shell::win32::create_frame(
            *def_, definition_.window_icon ? &*definition_.window_icon : nullptr,
            {[this] { ++destroyed_; }, {}, {}, {}});
        ASSERT_TRUE(frame) << frame.error().message;
        hwnd_ = *frame;
        dpi_ = shell::win32::window_dpi(hwnd_);
    }
    void TearDown() override {
        if (hwnd_ != nullptr && ::IsWindow(hwnd_))
            ::DestroyWindow(hwnd_);
    }

    void resize_outer(int width, int height) {
        ::SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    shell::AppDefinition definition_;
    const shell::WindowDefinition* def_ = nullptr;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    int destroyed_ = 0;
};

// The inner area is the definition's logical size at the monitor's DPI, even
// where the screen is smaller than that (Wine's virtual screen here is
// 1024 x 768): the window is not shrunk to fit.
TEST_F(MainFrame, OpensAtItsLogicalSizeEvenOnASmallerScreen) {
    const SIZE inner = client_size(hwnd_);
    EXPECT_EQ(inner.cx, to_physical(1440, dpi_)) << "dpi " << dpi_;
    EXPECT_EQ(inner.cy, to_physical(900, dpi_)) << "dpi " << dpi_;
    shell::win32::show_frame(hwnd_, *def_);
    EXPECT_TRUE(::IsWindowVisible(hwnd_));
    EXPECT_FALSE(::IsZoomed(hwnd_));
    const SIZE shown = client_size(hwnd_);
    EXPECT_EQ(shown.cx, inner.cx);
    EXPECT_EQ(shown.cy, inner.cy);
}

// Resizing goes through WM_GETMINMAXINFO: the inner area stops at the
// minimum.
TEST_F(MainFrame, KeepsTheMinimumInnerSize) {
    resize_outer(100, 100);
    const SIZE inner = client_size(hwnd_);
    EXPECT_EQ(inner.cx, to_physical(1024, dpi_));
    EXPECT_EQ(inner.cy, to_physical(700, dpi_));
}

// The system's own limit (the size of the desktop) stays wherever it is
// larger than the window's initial size, and is raised to that size where it
// is smaller; the definition adds no maximum of its own.
TEST_F(MainFrame, HasNoMaximumOfItsOwn) {
    RECT window{};
    ::GetWindowRect(hwnd_, &window);
    const LONG width = window.right - window.left, height = window.bottom - window.top;
    struct Case {
        POINT system_max, expected;
    };
    for (const Case& c :
         {Case{{20000, 15000}, {20000, 15000}}, Case{{800, 600}, {width, height}}}) {
        MINMAXINFO info{};
        info.ptMaxTrackSize = c.system_max;
        ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMaxTrackSize.x, c.expected.x);
        EXPECT_EQ(info.ptMaxTrackSize.y, c.expected.y);
    }
}

TEST_F(MainFrame, HasTheDefinitionsFrameTitleAndIcon) {
    const LONG style = ::GetWindowLongW(hwnd_, GWL_STYLE);
    for (LONG bit : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MAXIMIZEBOX, WS_MINIMIZEBOX})
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    EXPECT_FALSE(::GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST);
    MENUITEMINFOW close{};
    close.cbSize = sizeof close;
    close.fMask = MIIM_STATE;
    ASSERT_TRUE(::GetMenuItemInfoW(::GetSystemMenu(hwnd_, FALSE), SC_CLOSE, FALSE, &close));
    EXPECT_FALSE(close.fState & MFS_DISABLED);

    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd_, title, 64);
    EXPECT_STREQ(title, L"Wrenfold");

    auto icon = reinterpret_cast<HICON>(::SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP color{};
    ::GetObjectW(info.hbmColor, sizeof color, &color);
    EXPECT_EQ(color.bmWidth, 32);
    EXPECT_EQ(color.bmHeight, 32);
    EXPECT_EQ(color.bmBitsPixel, 32);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
}

// Before its web view paints, the window shows its class brush: the start
// page's background, not the system's white window colour.
TEST_F(MainFrame, PaintsTheStartPagesBackgroundBeforeItsWebView) {
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 8, 8);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::SendMessageW(hwnd_, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const COLORREF painted = ::GetPixel(dc, 4, 4);
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    const auto& c = shell::default_background;
    EXPECT_EQ(painted, RGB(c.r, c.g, c.b));
}

TEST_F(MainFrame, ReportsItsEndOnce) {
    ::DestroyWindow(hwnd_);
    EXPECT_EQ(destroyed_, 1);
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        out = path;
    ::CoTaskMemFree(path);
    return out;
}

// The web-view data folder lives under the per-user, non-roaming
// application-data folder; configuration roams.
TEST(UserFolders, LocalDataIsTheLocalApplicationDataFolder) {
    auto backend = shell::make_platform_backend();
    const fs::path local = backend->user_dir(shell::UserDir::local_data);
    ASSERT_TRUE(local.is_absolute()) << utf8(local);
    EXPECT_TRUE(fs::is_directory(local)) << utf8(local);
    EXPECT_EQ(local, known_folder(FOLDERID_LocalAppData));
    EXPECT_EQ(backend->user_dir(shell::UserDir::config), known_folder(FOLDERID_RoamingAppData));
    EXPECT_NE(local, backend->user_dir(shell::UserDir::config));
}

// Events for pages are handed to a web view by its label: one that does not
// exist is named in the refusal, as on the other platforms.
TEST(PageScripts, AreRefusedForAWebViewThatIsNotThere) {
    auto backend = shell::make_platform_backend();
    const auto status = backend->evaluate_script("ghost", "1");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "web view not found: ghost");
}

} // namespace
} // namespace wf::windows_test
