// A web view made again after the engine's browser process died, together
// with what the window was doing then: where the writer was in the
// server's interface, an element filling the screen, the background under
// the page, the first creation's options, and a creation that fails on the
// way back. The engine layer against the fake loader, in a frame window of
// the shell's own (window.cpp), whose fullscreen the engine drives as the
// backend wires it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/core/definition.hpp"
#include "shell/win32_webview2/engine.hpp"
#include "shell/win32_webview2/window.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

namespace wv = wf::shell::webview2;
namespace win32 = wf::shell::win32;

const std::string start_url = "http://wrenfold.localhost/index.html";
const std::string server = "http://127.0.0.1:5000/";

class RecoveryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(wv::enter_sta().ok()); }
    void TearDown() override {
        stop();
        ::CoUninitialize();
    }

    // Ends the engine and its window; what the real engine would refuse
    // fails the case.
    void stop() {
        engine_.reset();
        pump_for(std::chrono::milliseconds(20));
        if (window_ != nullptr)
            ::DestroyWindow(std::exchange(window_, nullptr));
        EXPECT_EQ(log().count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
    }

    // A frame window as the backend makes one; its messages reach the engine.
    void make_window() {
        shell::WindowDefinition def;
        def.label = "main";
        def.title = "Wrenfold";
        def.width = 800;
        def.height = 600;
        win32::FrameHooks hooks;
        hooks.message = [this](UINT msg, WPARAM wparam, LPARAM lparam) {
            if (engine_)
                engine_->on_window_message(msg, wparam, lparam);
        };
        auto frame = win32::create_frame(def, nullptr, std::move(hooks));
        ASSERT_TRUE(frame.ok()) << frame.error().message;
        window_ = *frame;
        ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    }

    wv::Options options() {
        wv::Options o;
        o.loader = windows_path(WF_FAKE_WEBVIEW2_DLL);
        o.data_dir = dir_ / "Local" / "com.wrenfold.app";
        o.parent = window_;
        o.page_scripts = {"window.__bridge = 1;"};
        o.initial_url = start_url;
        o.browser_arguments = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
        o.background = {0x0f, 0x11, 0x17, 0xff};
        return o;
    }

    // A fresh run: a new window, log and scenario; the hand-over is made at
    // the start page's commit unless `hand_over` is false.
    void start(const std::string& lines, bool hand_over = true,
               std::optional<wv::Options> given = std::nullopt) {
        stop();
        fs::remove(dir_ / "calls.log");
        std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << lines;
        make_window();
        shown_rect_ = window_rect();
        notices_.clear();
        fullscreen_.clear();
        commits_ = 0;
        wv::Callbacks cb;
        cb.ready = [](wf::Status) {};
        cb.app_request = [](const std::string&) { return wv::Response{404, "Not Found", {}, {}}; };
        cb.page_committed = [this, hand_over] {
            if (++commits_ == 1 && hand_over) {
                EXPECT_TRUE(engine_->navigate(server).ok());
            }
        };
        cb.fullscreen = [this](bool on) {
            fullscreen_.push_back(on);
            win32::set_fullscreen(window_, on);
        };
        cb.notice = [this](const std::string& text) { notices_.push_back(text); };
        wv::Options o = given ? std::move(*given) : options();
        o.parent = window_;
        auto started = wv::Engine::start(std::move(o), std::move(cb));
        ASSERT_TRUE(started.ok()) << started.error().message;
        engine_ = std::move(started.value());
        // Until the scenario is done, or the web view has been given up: a
        // page that is not there plays nothing more.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 30'000 && std::chrono::steady_clock::now() < end; ++i) {
            pump();
            if (!notices_.empty() || log().has("scenario done"))
                break;
            ::Sleep(1);
        }
        ASSERT_TRUE(!notices_.empty() || log().has("scenario done"))
            << testing::PrintToString(log().lines());
        pump_for(std::chrono::milliseconds(50)); // what the last line set going
    }

    void pump() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    void pump_for(std::chrono::milliseconds how_long) {
        const auto end = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < end) {
            pump();
            ::Sleep(1);
        }
    }

    RECT window_rect() const {
        RECT r{};
        ::GetWindowRect(window_, &r);
        return r;
    }
    std::string client_bounds() const {
        RECT r{};
        ::GetClientRect(window_, &r);
        return "put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right) + " " + std::to_string(r.bottom);
    }

    CallLog log() const { return CallLog(dir_ / "calls.log"); }
    // The log from the second environment's creation on: the new web view's.
    std::vector<std::string> after_recovery() const {
        const auto all = log().lines();
        std::vector<std::string> out;
        int environments = 0;
        for (const auto& line : all) {
            if (line.starts_with("options language="))
                ++environments;
            if (environments >= 2)
                out.push_back(line);
        }
        return out;
    }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    HWND window_ = nullptr;
    std::unique_ptr<wv::Engine> engine_;
    std::vector<std::string> notices_;
    std::vector<bool> fullscreen_;
    int commits_ = 0;
    RECT shown_rect_{}; // the window as it was shown, before the scenario
};

// The writer moved on in the server's interface before the browser process
// died: the new web view loads where they were, never the first page of the
// server, never the start page once the window was handed over.
TEST_F(RecoveryTest, TheNewWebViewShowsWhereTheWriterWas) {
    const std::string chapter = server + "chapters/3";
    struct Case {
        std::string name, lines;
        bool hand_over;
        std::string reloaded; // the new web view's one navigation
    };
    // The hand-over commits while the first line waits.
    const std::string after = "wait 100\n";
    const std::vector<Case> cases = {
        {"another server page", after + "commit " + chapter + "\n", true, chapter},
        {"a move within the server's page (pushState)", after + "push-state " + chapter + "\n",
         true, chapter},
        {"a fragment of the server's page", after + "push-state " + server + "#notes\n", true,
         server + "#notes"},
        {"back to the server's first page", after + "commit " + chapter + "\nback\n", true, server},
        {"the start page's own move, before the hand-over", "push-state " + start_url + "#intro\n",
         false, start_url + "#intro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.lines + "process-failed browser\n", c.hand_over));
        const auto navigations = log().starting_with("Navigate ");
        ASSERT_GE(navigations.size(), 1u);
        EXPECT_EQ(navigations.back(), "Navigate " + c.reloaded)
            << testing::PrintToString(navigations);
        EXPECT_EQ(log().count("controller created "), 2);
        EXPECT_EQ(engine_->source(), c.reloaded);
        EXPECT_TRUE(engine_->ready());
        EXPECT_EQ(log().count("navigation cancelled "), 0);
        EXPECT_EQ(log().count("dead "), 0) << testing::PrintToString(log().starting_with("dead "));
    }
}

// An element filled the screen when the browser process died: the window
// gives the screen back, and the new web view is fitted to the window as it
// is then, whether the web view comes back or not. The same when the page's
// own process died and no reload brings a new document (past the budget):
// the engine's error page holds no fullscreen element.
TEST_F(RecoveryTest, AFullscreenPageLeavesTheWindowAsItWasBefore) {
    struct Case {
        std::string name, lines;
        bool ready;                // a web view is there afterwards
        bool budget_spent = false; // no recovery is left
    };
    const std::vector<Case> cases = {
        {"made again", "fullscreen 1\nprocess-failed browser\n", true},
        {"its making fails",
         "fullscreen 1\nfail-next-controller 0x8007139F 1\nprocess-failed browser\n", false},
        {"its environment fails",
         "fullscreen 1\nfail-next-environment 0x80004005 completion\nprocess-failed browser\n",
         false},
        {"past the budget", "fullscreen 1\nprocess-failed browser\n", false, true},
        {"its page's process, past the budget", "fullscreen 1\nprocess-failed render\n", true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        if (c.budget_spent)
            o.recovery = shell::RecoveryBudget(0);
        ASSERT_NO_FATAL_FAILURE(start(c.lines, false, std::move(o)));
        const RECT before = shown_rect_;
        EXPECT_EQ(fullscreen_, (std::vector<bool>{true, false}));
        EXPECT_FALSE(win32::is_fullscreen(window_));
        const RECT now = window_rect();
        EXPECT_EQ(now.left, before.left);
        EXPECT_EQ(now.top, before.top);
        EXPECT_EQ(now.right - now.left, before.right - before.left);
        EXPECT_EQ(now.bottom - now.top, before.bottom - before.top);
        EXPECT_EQ(engine_->ready(), c.ready);
        if (c.ready) {
            // The web view fills the window as it is, not the monitor.
            const auto fresh = c.budget_spent ? log().lines() : after_recovery();
            std::string last_bounds;
            for (const auto& line : fresh)
                if (line.starts_with("put_Bounds "))
                    last_bounds = line;
            EXPECT_EQ(last_bounds, client_bounds()) << testing::PrintToString(fresh);
            auto bounds = engine_->bounds();
            ASSERT_TRUE(bounds.ok());
            RECT client{};
            ::GetClientRect(window_, &client);
            EXPECT_EQ(bounds->right - bounds->left, client.right);
            EXPECT_EQ(bounds->bottom - bounds->top, client.bottom);
        }
        EXPECT_EQ(log().count("dead "), 0) << testing::PrintToString(log().starting_with("dead "));
    }
}

// The new controller paints what the first painted under the page it shows
// again, before it has bounds and before its navigation: the start page's
// dark under the start page, the engine's white under the server's page and
// under the engine's error page, a definition's own colour under either.
TEST_F(RecoveryTest, TheNewControllerPaintsTheFirstOnesBackground) {
    const std::string dark = "put_DefaultBackgroundColor 255 15 17 23";
    const std::string white = "put_DefaultBackgroundColor 255 255 255 255";
    const std::string defined = "put_DefaultBackgroundColor 255 51 102 153";
    struct Case {
        std::string name, lines;
        bool hand_over, definition_colour;
        std::string painted;
    };
    const std::string after = "wait 100\n";
    const std::vector<Case> cases = {
        {"on the start page", "", false, false, dark},
        {"on the server's page", after, true, false, white},
        {"on the engine's error page", "unreachable http://127.0.0.1:5000\n" + after, true, false,
         white},
        {"on the server's page, a definition's colour", after, true, true, defined},
        {"on the start page, a definition's colour", "", false, true, defined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        if (c.definition_colour)
            o.background = o.served_background = {0x33, 0x66, 0x99, 0xff};
        ASSERT_NO_FATAL_FAILURE(start(c.lines + "process-failed browser\n", c.hand_over, o));
        const auto fresh = after_recovery();
        std::vector<std::string> seen;
        for (const auto& line : fresh)
            if (line.starts_with("put_DefaultBackgroundColor ") ||
                line.starts_with("put_Bounds ") || line.starts_with("Navigate "))
                seen.push_back(line.substr(0, line.find(' ')));
        ASSERT_FALSE(seen.empty()) << testing::PrintToString(fresh);
        EXPECT_EQ(seen.front(), "put_DefaultBackgroundColor") << testing::PrintToString(fresh);
        long painted = 0;
        for (const auto& line : fresh)
            if (line.starts_with("put_DefaultBackgroundColor "))
                ++painted;
        EXPECT_EQ(painted, 1) << testing::PrintToString(fresh);
        EXPECT_TRUE(std::find(fresh.begin(), fresh.end(), c.painted) != fresh.end())
            << testing::PrintToString(fresh);
    }
}

// The environment made again is the first one's: the same browser
// arguments, language, runtime version it targets, data folder and
// browser folder, as the loader is given them. Its web view is set up as
// the first one was (settings, request filter, page scripts, events) before
// it navigates: a new web view has none of the old one's, and an app-local
// request it makes is answered, never sent to the network.
TEST_F(RecoveryTest, TheNewWebViewIsMadeAsTheFirstWas) {
    ASSERT_NO_FATAL_FAILURE(start(
        "process-failed browser\nrequest http://wrenfold.localhost/index.html frame\n", false));
    const auto lines = log().lines();
    std::vector<std::vector<std::string>> creations, setups;
    bool in_setup = false;
    for (const auto& line : lines) {
        if (line.starts_with("options language="))
            creations.emplace_back();
        if (!creations.empty() && creations.back().size() < 3 &&
            (line.starts_with("options ") ||
             line.starts_with("CreateCoreWebView2EnvironmentWithOptions ")))
            creations.back().push_back(line);
        if (line.starts_with("controller created ")) {
            setups.emplace_back();
            in_setup = true;
        } else if (line.starts_with("Navigate ")) {
            in_setup = false;
        } else if (in_setup) {
            setups.back().push_back(line);
        }
    }
    ASSERT_EQ(creations.size(), 2u) << testing::PrintToString(lines);
    ASSERT_EQ(creations[0].size(), 3u) << testing::PrintToString(creations[0]);
    EXPECT_EQ(creations[1], creations[0]);
    EXPECT_EQ(creations[0][1], "options arguments=--disable-features=msWebOOUI,msPdfOOUI,"
                               "msSmartScreenProtection target=131.0.2903.40");
    EXPECT_NE(creations[0][2].find("data=" + utf8(options().data_dir) + " (exists)"),
              std::string::npos)
        << creations[0][2];
    ASSERT_EQ(setups.size(), 2u) << testing::PrintToString(lines);
    EXPECT_FALSE(setups[0].empty());
    EXPECT_EQ(setups[1], setups[0]);
    EXPECT_GE(log().first("response http://wrenfold.localhost/index.html 404 "), 0)
        << testing::PrintToString(log().starting_with("response "));
}

// A creation that fails on the way back: a transient failure is tried
// again and the page comes back; any other gives up once, says so, and
// leaves nothing waiting: the hand-over due then is no error, and the
// window's close needs no wait for a browser process that is not there.
TEST_F(RecoveryTest, ACreationThatFailsOnTheWayBackEndsCleanly) {
    struct Case {
        std::string name, fault;
        bool recovers;
        std::string notice; // the start of the one notice; "" for none
    };
    const std::string gave_up = "the web view could not be brought back: ";
    const std::vector<Case> cases = {
        {"a transient controller failure", "fail-next-controller 0x80004005 2\n", true, ""},
        {"the controller in an invalid state", "fail-next-controller 0x8007139F 1\n", false,
         gave_up + "controller creation failed with HRESULT 0x8007139F"},
        {"a lasting controller failure", "fail-next-controller 0x80004005 9\n", false,
         gave_up + "controller creation failed with HRESULT 0x80004005"},
        {"the environment's call", "fail-next-environment 0x80070005 call\n", false,
         gave_up + "cannot create the web view environment: HRESULT 0x80070005"},
        {"the environment's completion", "fail-next-environment 0x80070005 completion\n", false,
         gave_up + "cannot create the web view environment: HRESULT 0x80070005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.fault + "process-failed browser\n", false));
        EXPECT_EQ(engine_->ready(), c.recovers);
        if (c.notice.empty()) {
            EXPECT_TRUE(notices_.empty()) << testing::PrintToString(notices_);
            EXPECT_EQ(engine_->source(), start_url);
        } else {
            ASSERT_EQ(notices_.size(), 1u) << testing::PrintToString(notices_);
            EXPECT_EQ(notices_[0].rfind(c.notice, 0), 0u) << notices_[0];
            // The hand-over, due later, finds no web view: no error of
            // the caller's, and nothing else is started.
            const long environments = log().count("CreateCoreWebView2EnvironmentWithOptions ");
            (void)engine_->navigate(server);
            pump_for(std::chrono::milliseconds(50));
            EXPECT_EQ(log().count("CreateCoreWebView2EnvironmentWithOptions "), environments);
        }
        // The close: at once where nothing is left to end, else when the
        // new browser process reports its end, never at the bound.
        std::optional<bool> exited;
        engine_->close_and_wait(std::chrono::seconds(20), [&](bool e) { exited = e; });
        for (int i = 0; i < 20'000 && !exited; ++i)
            pump_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(exited.has_value()) << "the close never finished";
        EXPECT_TRUE(*exited) << "waited for the bound";
        EXPECT_EQ(log().count("dead "), 0) << testing::PrintToString(log().starting_with("dead "));
    }
}

} // namespace
} // namespace wf::windows_test
