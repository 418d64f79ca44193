// The main window at another DPI than 96, in two ways.
//
// A DPI change while the window is open (moved to a monitor of another
// scale, or the monitor's scale changed) reaches a per-monitor-aware window
// as WM_DPICHANGED. Wine never sends it, and a test cannot change a real
// machine's monitors, so the test sends it itself, to the main window's
// frame in this process, as Windows would: this part runs on Windows as
// under Wine.
//
// The DPI at the window's creation: Wine takes the display's DPI from the
// registry when a process starts, so the window is opened by a helper
// process after the setting has changed. The setting belongs to the build's
// own Wine prefix and is put back afterwards; ctest runs this test alone
// (RUN_SERIAL), since other windows would see the change. Windows reads that
// setting at sign-in only, and it is the machine user's: there, this part is
// skipped.
#include "shell/win32_webview2/window.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "support.hpp"

namespace wf::windows_test {
namespace {

const fs::path window_probe = windows_path(WF_WINDOW_PROBE);

// The outer size, at `dpi`, of a window with `hwnd`'s styles whose inner
// area is `inner`: the system's own arithmetic, not the frame's.
SIZE outer_at(HWND hwnd, SIZE inner, UINT dpi) {
    RECT r{0, 0, inner.cx, inner.cy};
    ::AdjustWindowRectExForDpi(&r, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    return {r.right - r.left, r.bottom - r.top};
}

// The main window's frame as the backend makes it: per-monitor aware first.
class DpiChange : public testing::Test {
  protected:
    void SetUp() override {
        shell::win32::enable_dpi_awareness();
        definition_ = launcher::build_definition(generated::assets());
        ASSERT_FALSE(definition_.windows.empty());
    }
    void TearDown() override {
        if (hwnd_ != nullptr && ::IsWindow(hwnd_))
            ::DestroyWindow(hwnd_);
    }
    void open(const shell::WindowDefinition& def) {
        auto frame = shell::win32::create_frame(def, nullptr, {});
        ASSERT_TRUE(frame) << frame.error().message;
        hwnd_ = *frame;
    }

    shell::AppDefinition definition_;
    HWND hwnd_ = nullptr;
};

// Without per-monitor awareness Windows sends no WM_DPICHANGED and stretches
// a bitmap of the window instead: blurred text on every monitor but one.
// Only Windows shows a frame made without it: Wine 8 reports every window
// per-monitor aware, and refuses a first SetProcessDpiAwarenessContext too.
TEST_F(DpiChange, TheFrameIsPerMonitorAware) {
    ASSERT_NO_FATAL_FAILURE(open(definition_.windows.front()));
    const DPI_AWARENESS_CONTEXT context = ::GetWindowDpiAwarenessContext(hwnd_);
    EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
}

// The window takes the place and size the system suggests, and from then on
// its size limits (WM_GETMINMAXINFO) are the definition's logical ones at the
// new DPI: the minimum inner area, the definition's maximum where it has one,
// and otherwise no maximum below the window's own size at that DPI. Steps up
// and down, to a fractional scale and back to 96.
TEST_F(DpiChange, TheFrameTakesTheSuggestedRectangleAndScalesItsLimits) {
    struct Step {
        UINT dpi;
        POINT at;              // where the system suggests the window goes
        SIZE inner, min;       // the definition's 1440 x 900 and 1024 x 700 at the DPI
        SIZE explicit_maximum; // 1600 x 1000 at the DPI
    };
    const std::vector<Step> steps = {
        {144, {40, 30}, {2160, 1350}, {1536, 1050}, {2400, 1500}},
        {120, {-300, 12}, {1800, 1125}, {1280, 875}, {2000, 1250}},
        {192, {1100, 0}, {2880, 1800}, {2048, 1400}, {3200, 2000}},
        {96, {0, 0}, {1440, 900}, {1024, 700}, {1600, 1000}},
    };
    shell::WindowDefinition bounded = definition_.windows.front();
    bounded.max_width = 1600;
    bounded.max_height = 1000;
    struct Window {
        const char* what;
        const shell::WindowDefinition* def;
    };
    for (const Window& w : {Window{"the launcher's main window", &definition_.windows.front()},
                            Window{"the same with a maximum size", &bounded}}) {
        SCOPED_TRACE(w.what);
        ASSERT_NO_FATAL_FAILURE(open(*w.def));
        for (const Step& s : steps) {
            SCOPED_TRACE(s.dpi);
            const SIZE outer = outer_at(hwnd_, s.inner, s.dpi);
            RECT suggested{s.at.x, s.at.y, s.at.x + outer.cx, s.at.y + outer.cy};
            EXPECT_EQ(::SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(s.dpi, s.dpi),
                                     reinterpret_cast<LPARAM>(&suggested)),
                      0);
            RECT now{};
            ::GetWindowRect(hwnd_, &now);
            EXPECT_EQ(now.left, suggested.left);
            EXPECT_EQ(now.top, suggested.top);
            EXPECT_EQ(now.right, suggested.right);
            EXPECT_EQ(now.bottom, suggested.bottom);
            EXPECT_EQ(shell::win32::window_dpi(hwnd_), s.dpi);

            // As the system asks while sizing: its own maximum is that of a
            // screen smaller than the window.
            MINMAXINFO info{};
            info.ptMaxTrackSize = {800, 600};
            ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
            const SIZE min = outer_at(hwnd_, s.min, s.dpi);
            EXPECT_EQ(info.ptMinTrackSize.x, min.cx);
            EXPECT_EQ(info.ptMinTrackSize.y, min.cy);
            const SIZE max = w.def->max_width ? outer_at(hwnd_, s.explicit_maximum, s.dpi) : outer;
            EXPECT_EQ(info.ptMaxTrackSize.x, max.cx);
            EXPECT_EQ(info.ptMaxTrackSize.y, max.cy);
        }
        ::DestroyWindow(std::exchange(hwnd_, nullptr));
    }
}

class DisplayDpi {
  public:
    explicit DisplayDpi(DWORD dpi) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
        DWORD size = sizeof previous_;
        had_previous_ =
            ::RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&previous_), &size) == ERROR_SUCCESS;
        set(dpi);
    }
    ~DisplayDpi() {
        if (had_previous_)
            set(previous_);
        else
            ::RegDeleteValueW(key_, L"LogPixels");
        ::RegCloseKey(key_);
    }
    DisplayDpi(const DisplayDpi&) = delete;
    DisplayDpi& operator=(const DisplayDpi&) = delete;

  private:
    void set(DWORD dpi) {
        ::RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                         sizeof dpi);
    }
    HKEY key_ = nullptr;
    DWORD previous_ = 96;
    bool had_previous_ = false;
};

std::string open_main_window() {
    auto started = Command(window_probe).spawn();
    if (!started)
        return started.error().message;
    Collected c = collect(started->first);
    if (c.out.empty())
        return "no output; " + testing::PrintToString(c.err);
    std::string line = c.out.front();
    if (line.ends_with('\r')) // stdout in text mode
        line.pop_back();
    return line;
}

// Wine only: see the top of the file.
TEST(HighDpi, InnerSizeAndMinimumScaleWithTheDisplay) {
    if (!under_wine())
        GTEST_SKIP() << changes_the_machine;
    DisplayDpi display(144);
    EXPECT_EQ(open_main_window(), "dpi=144 inner=2160x1350 min=1536x1050");
}

} // namespace
} // namespace wf::windows_test
