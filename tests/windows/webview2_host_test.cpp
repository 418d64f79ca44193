// The launcher's main window and its web view in this process, on the fake
// engine (the fake WebView2Loader.dll is copied beside this executable), with
// the real Host: the application core holding the launcher's own definition
// and permissions, over the Win32 backend as the launcher makes it. What a
// page gets back is read where the engine hands it to the page: the fake's
// log of each PostWebMessageAsJson.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.hpp"
#include "shell/backend/platform.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/core/app_core.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"
#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {
namespace {

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string local_frame = "http://wrenfold.localhost/frame.html";

void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// What the page gets, as the fake logs it.
std::string granted(int id, const std::string& value_text) {
    return as_logged(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"text":")" + value_text +
                     R"("})");
}
std::string refused(int id, const std::string& key) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"text":"Command )" + key +
           R"( not allowed by ACL"})";
}

class LauncherWindow : public testing::Test {
  protected:
    void TearDown() override {
        if (hwnd_ != nullptr && ::IsWindow(hwnd_))
            ::DestroyWindow(hwnd_);
        pump();
        core_.reset();
    }

    // Opens the main window as Builder::run does, and waits until the fake
    // has played `lines` on its start page.
    void open(const std::vector<std::string>& lines) {
        {
            std::ofstream scenario(dir_ / "scenario.txt", std::ios::binary);
            for (const auto& line : lines)
                scenario << line << "\n";
        }
        core_ = std::make_shared<shell::AppCore>();
        core_->definition = launcher::build_definition(generated::assets());
        core_->backend = shell::make_platform_backend();
        auto ready = core_->backend->init(*core_);
        ASSERT_TRUE(ready) << ready.error().message;
        const shell::WindowDefinition& window = core_->definition.windows.front();
        ASSERT_EQ(window.label, "main");
        ASSERT_FALSE(window.url_is_external);
        shell::WindowPlan plan;
        plan.definition = &window;
        std::string path = window.url;
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        plan.initial_url = std::string(core_->backend->app_origin()) + "/" + path;
        plan.bridge_script = core_->bridge_script();
        plan.bridge_globals = core_->bridge_globals();
        plan.page_scripts = core_->page_scripts();
        plan.link_handoffs = core_->link_handoffs();
        plan.data_dir = dir_ / "data";
        fs::create_directories(plan.data_dir);
        auto created = core_->backend->create_window(plan);
        ASSERT_TRUE(created) << created.error().message;
        core_->window_opened(window.label);
        hwnd_ = top_window_of(::GetCurrentProcessId(), L"WrenfoldWindow");
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_TRUE(log_.wait_for("scenario done", std::chrono::seconds(30), pump))
            << testing::PrintToString(log_.lines());
    }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    CallLog log_{dir_ / "calls.log"};
    std::shared_ptr<shell::AppCore> core_;
    HWND hwnd_ = nullptr;
};

// Every kind of frame a local page can hold, as the Host decides it from
// what the engine names the sender: only a frame whose own origin and whose
// top document's are the app-local origin runs commands. The engine names a
// frame of about:blank, about:srcdoc or data: by that address alone (no
// origin: "null"), and a sandboxed document by its address, though its
// origin is opaque (its transport says so first). A frame that a foreign
// document sent to about:blank holds a document of that document's origin.
TEST_F(LauncherWindow, FramesOfALocalPageRunCommandsOnlyWhenTheOriginRulesMakeThemLocal) {
    const std::string notice(shell::web_message_opaque_origin);
    const std::string lured_call = bridge_call(8, "window:title");
    ASSERT_NO_FATAL_FAILURE(open({
        "frame own",
        "frame-message own " + local_frame + " " + bridge_call(1, "window:title"),
        "frame blank",
        "frame-message blank about:blank " + bridge_call(2, "window:title"),
        "frame srcdoc",
        "frame-message srcdoc about:srcdoc " + bridge_call(3, "window:title"),
        "frame data",
        "frame-message data data:text/html,<p>x</p> " + bridge_call(4, "process:open"),
        "frame boxed",
        "frame-message boxed " + local_frame + " " + notice,
        "frame-message boxed " + local_frame + " " + bridge_call(5, "window:title"),
        "frame boxed-srcdoc",
        "frame-message boxed-srcdoc about:srcdoc " + notice,
        "frame-message boxed-srcdoc about:srcdoc " + bridge_call(6, "window:title"),
        "frame lured",
        "frame-message lured " + local_frame + " " + bridge_call(7, "window:title"),
        "frame-navigate lured about:blank",
        "frame-message lured about:blank " + lured_call,
    }));
    struct Expected {
        const char* what;
        std::string frame;
        int id;
        std::string key;
        bool runs;
    };
    const std::vector<Expected> expected = {
        {"the start page's own page in a frame", "own", 1, "window:title", true},
        {"about:blank", "blank", 2, "window:title", false},
        {"about:srcdoc", "srcdoc", 3, "window:title", false},
        {"data:", "data", 4, "process:open", false},
        {"the start page's own page, sandboxed", "boxed", 5, "window:title", false},
        {"a sandboxed srcdoc", "boxed-srcdoc", 6, "window:title", false},
        {"a local frame before a foreign document moves it", "lured", 7, "window:title", true},
        {"the same frame, sent to about:blank", "lured", 8, "window:title", false},
    };
    // Each answer is a message of its own after the scenario's last line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log_.count("PostWebMessageAsJson") < static_cast<long>(expected.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        pump();
        ::Sleep(1);
    }
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        const std::string answer = e.runs ? granted(e.id, R"(\"Wrenfold\")") : refused(e.id, e.key);
        EXPECT_TRUE(log_.has("PostWebMessageAsJson frame " + e.frame + " " + answer))
            << testing::PrintToString(log_.starting_with("PostWebMessageAsJson"));
    }
    EXPECT_EQ(log_.count("PostWebMessageAsJson"), static_cast<long>(expected.size()))
        << "the opaque-origin notices are no calls and get no answer";
    EXPECT_EQ(log_.count("FAULT"), 0) << testing::PrintToString(log_.starting_with("FAULT"));
    EXPECT_EQ(log_.count("UNIMPLEMENTED"), 0);
}

// A DPI change as Windows reports it to the launcher's window (see
// dpi_test.cpp for the frame alone): the window takes the suggested
// rectangle, the web view's bounds follow its inner area in physical pixels,
// and the page's scale factor is the new DPI's. The engine keeps its own
// rasterization scale (it tracks the monitor of a per-monitor-v2 window
// itself), so nothing of the controller but its bounds is touched.
TEST_F(LauncherWindow, ItsWebViewFollowsADpiChange) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    struct Step {
        UINT dpi;
        POINT at;
        SIZE inner;
    };
    for (const Step& s : {Step{144, {60, 20}, {2160, 1350}}, Step{120, {-40, 0}, {1800, 1125}},
                          Step{96, {0, 0}, {1440, 900}}}) {
        SCOPED_TRACE(s.dpi);
        RECT suggested{0, 0, s.inner.cx, s.inner.cy};
        ::AdjustWindowRectExForDpi(&suggested, style, FALSE, ex_style, s.dpi);
        ::OffsetRect(&suggested, s.at.x - suggested.left, s.at.y - suggested.top);
        ::SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(s.dpi, s.dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        RECT outer{}, client{};
        ::GetWindowRect(hwnd_, &outer);
        ::GetClientRect(hwnd_, &client);
        EXPECT_TRUE(::EqualRect(&outer, &suggested))
            << outer.left << " " << outer.top << " " << outer.right << " " << outer.bottom;
        const auto bounds = log_.starting_with("put_Bounds ");
        ASSERT_FALSE(bounds.empty());
        EXPECT_EQ(bounds.back(), "put_Bounds 0 0 " + std::to_string(client.right) + " " +
                                     std::to_string(client.bottom));
        const auto state = core_->backend->window_state("main");
        ASSERT_TRUE(state.has_value());
        EXPECT_DOUBLE_EQ(state->scale_factor, s.dpi / 96.0);
        EXPECT_EQ(state->inner_width, client.right);
        EXPECT_EQ(state->inner_height, client.bottom);
    }
    EXPECT_EQ(log_.count("FAULT"), 0) << testing::PrintToString(log_.starting_with("FAULT"));
    EXPECT_EQ(log_.count("UNIMPLEMENTED"), 0)
        << testing::PrintToString(log_.starting_with("UNIMPLEMENTED"));
}

} // namespace
} // namespace wf::windows_test
