// The main window on a display at 150 % (144 DPI): Wine takes the display's
// DPI from the registry when a process starts, so the window is opened by a
// helper process after the setting has changed. The setting belongs to the
// build's own Wine prefix and is put back afterwards; ctest runs this test
// alone (RUN_SERIAL), since other windows would see the change.
#include "support.hpp"

namespace wf::windows_test {
namespace {

const fs::path window_probe = windows_path(WF_WINDOW_PROBE);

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

TEST(HighDpi, InnerSizeAndMinimumScaleWithTheDisplay) {
    // Windows itself reads the setting at sign-in only, and it is the user's.
    if (!under_wine())
        GTEST_SKIP() << changes_the_machine;
    DisplayDpi display(144);
    EXPECT_EQ(open_main_window(), "dpi=144 inner=2160x1350 min=1536x1050");
}

} // namespace
} // namespace wf::windows_test
