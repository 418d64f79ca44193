// The WebView2 engine layer against the fake loader (fake_webview2/): what
// the layer asks of the engine, in which order, and what it makes of the
// engine's events. The fake logs every call; the tests read that log.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/engine.hpp"
#include "shell/win32_webview2/no_runtime.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

namespace wv = wf::shell::webview2;

const std::string start_url = "http://wrenfold.localhost/index.html";

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = make_host_window(L"WfEngineTestHost");
        ASSERT_NE(window_, nullptr) << "CreateWindowExW failed: " << ::GetLastError();
        ASSERT_TRUE(wv::enter_sta().ok());
        scenario("");
    }
    void TearDown() override {
        engine_.reset();
        pump_for(std::chrono::milliseconds(20)); // completions still queued
        // What the real engine would refuse (a call off its thread, a
        // handler pumping messages, an app-local request sent on).
        EXPECT_EQ(count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
        ::DestroyWindow(window_);
        ::CoUninitialize();
    }

    void scenario(const std::string& text) {
        std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << text;
    }

    wv::Options options() {
        wv::Options o;
        o.loader = windows_path(WF_FAKE_WEBVIEW2_DLL);
        o.data_dir = dir_ / "Local" / "com.wrenfold.app";
        o.parent = window_;
        o.settings.devtools = false;
        o.settings.context_menus = true;
        o.settings.accelerator_keys = true;
        o.settings.status_bar = true;
        o.settings.zoom_control = false;
        o.page_scripts = {"window.__bridge = 1;", "document.addEventListener('click', f);"};
        o.initial_url = start_url;
        o.file_drops = true;
        return o;
    }

    // Callbacks that record what they get; messages are answered at once
    // unless hold_replies is set.
    wv::Callbacks recording() {
        wv::Callbacks cb;
        cb.ready = [this](wf::Status s) { ready_ = s.ok() ? "ok" : s.error().message; };
        cb.app_request = [this](const std::string& uri) {
            requests_.push_back(uri);
            auto it = answers_.find(uri);
            return it != answers_.end() ? it->second : wv::Response{404, "Not Found", {}, {}};
        };
        cb.message = [this](wv::Message m, wv::Reply reply) {
            // The engine's objects are there during the callback only.
            files_.push_back(m.files ? m.files() : std::vector<std::string>{"(no reader)"});
            messages_.push_back(m);
            if (hold_replies_)
                replies_.push_back(std::move(reply));
            else
                reply("{\"n\":" + std::to_string(messages_.size() - 1) + "}");
        };
        cb.new_window = [this](const std::string& uri, bool user) {
            new_windows_.push_back(uri + (user ? " user" : " script"));
        };
        cb.page_committed = [this] { ++commits_; };
        return cb;
    }

    void pump_for(std::chrono::milliseconds how_long) {
        const auto end = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            ::Sleep(1);
        }
    }

    // Runs the message loop until the fake has replayed its whole scenario.
    bool pump_until_done() {
        return log().wait_for("scenario done", std::chrono::seconds(30), [] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        });
    }

    // Starts the engine and waits for the scenario to play out.
    void start(wv::Options o) {
        auto started = wv::Engine::start(std::move(o), recording());
        ASSERT_TRUE(started.ok()) << started.error().message;
        engine_ = std::move(started.value());
        ASSERT_TRUE(pump_until_done()) << "the fake never finished its scenario";
    }

    CallLog log() const { return CallLog(dir_ / "calls.log"); }
    std::vector<std::string> calls() const { return log().lines(); }
    bool logged(const std::string& line) const { return log().has(line); }
    // Index of the first logged call starting with `prefix`, or -1.
    long first(const std::string& prefix) const { return log().first(prefix); }
    long count(const std::string& prefix) const { return log().count(prefix); }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    HWND window_ = nullptr;
    std::unique_ptr<wv::Engine> engine_;
    std::string ready_ = "never";
    std::map<std::string, wv::Response> answers_;
    std::vector<std::string> requests_;
    std::vector<wv::Message> messages_;
    std::vector<std::vector<std::string>> files_; // per message, read in its callback
    std::vector<wv::Reply> replies_;
    bool hold_replies_ = false;
    std::vector<std::string> new_windows_;
    int commits_ = 0;
};

TEST_F(EngineTest, StartsInOrderAndPutsEverythingInPlaceBeforeTheFirstNavigation) {
    const fs::path data = options().data_dir;
    ASSERT_FALSE(fs::exists(data));
    start(options());
    EXPECT_EQ(ready_, "ok");
    EXPECT_EQ(engine_->runtime_version(), "131.0.2903.40");
    const auto f = engine_->features();
    EXPECT_TRUE(f.frames && f.request_source_kinds && f.external_drop_setting &&
                f.accelerator_key_setting);

    const auto c = calls();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], "GetAvailableCoreWebView2BrowserVersionString default");
    // The data folder, parents included, exists before the engine gets it.
    EXPECT_TRUE(logged("CreateCoreWebView2EnvironmentWithOptions browser=default data=" +
                       utf8(data) + " (exists) options=none"));
    EXPECT_TRUE(logged("Navigate " + start_url));
    EXPECT_EQ(count("Navigate "), 1);
    const long navigate = first("Navigate ");
    for (const std::string must_precede :
         {"AddWebResourceRequestedFilterWithRequestSourceKinds http://wrenfold.localhost/* 0 "
          "0xffffffff",
          "AddScriptToExecuteOnDocumentCreated window.__bridge = 1;",
          "AddScriptToExecuteOnDocumentCreated document.addEventListener('click', f);",
          "add_WebResourceRequested", "add_WebMessageReceived", "add_NewWindowRequested",
          "add_FrameCreated", "add_ContentLoading", "put_AllowExternalDrop 1",
          "settings AreDevToolsEnabled 0", "settings AreDefaultContextMenusEnabled 1",
          "settings IsStatusBarEnabled 1", "settings IsZoomControlEnabled 0",
          "settings AreBrowserAcceleratorKeysEnabled 1", "settings AreHostObjectsAllowed 0",
          "settings IsWebMessageEnabled 1", "settings IsScriptEnabled 1", "put_Bounds 0 0 "}) {
        const long at = first(must_precede);
        EXPECT_GE(at, 0) << must_precede << " never happened";
        EXPECT_LT(at, navigate) << must_precede << " came after the first Navigate";
    }
    RECT client{};
    ::GetClientRect(window_, &client);
    EXPECT_TRUE(logged("put_Bounds 0 0 " + std::to_string(client.right) + " " +
                       std::to_string(client.bottom)));
    EXPECT_EQ(count("NAVIGATE WITH SCRIPTS PENDING"), 0);
    EXPECT_EQ(count("FAULT unmodelled"), 0) << "a call through a slot the fake does not serve";
}

// What the web view paints before a page's first frame is set before it can
// paint anything: before its bounds, before it is shown, before the first
// navigation.
TEST_F(EngineTest, BackgroundIsSetBeforeTheWebViewShowsAnything) {
    auto o = options();
    o.background = {0x0f, 0x11, 0x17, 0xff};
    start(std::move(o));
    EXPECT_EQ(ready_, "ok");
    const long background = first("put_DefaultBackgroundColor ");
    EXPECT_EQ(background, first("put_DefaultBackgroundColor 255 15 17 23"));
    EXPECT_GE(background, 0);
    EXPECT_EQ(count("put_DefaultBackgroundColor "), 1);
    for (const std::string later : {"put_Bounds ", "Navigate "})
        EXPECT_LT(background, first(later)) << later;
    // Shown (restored from minimised) only after it.
    engine_->on_window_message(WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
    EXPECT_GT(first("put_IsVisible 1"), background);
}

// Under pages served elsewhere and the engine's own error pages the web
// view paints the served pages' colour (white unless the definition names
// one), from their commit (ContentLoading) on and never before: the start
// page's stays under the start page and other local pages. A web view made
// again after its browser process died paints what the page it shows had.
TEST_F(EngineTest, PagesServedElsewhereGetTheirBackgroundAtTheirCommit) {
    const std::string server = "http://127.0.0.1:5000/";
    const std::string chapter = "http://wrenfold.localhost/chapter.html";
    const std::string dark = "put_DefaultBackgroundColor 255 15 17 23";
    const std::string white = "put_DefaultBackgroundColor 255 255 255 255";
    const std::string defined = "put_DefaultBackgroundColor 255 51 102 153";
    struct Case {
        std::string name, lines;
        bool hand_over, definition_colour;
        std::vector<std::string> expected; // colours and commits, in order
        // The shell's own navigation to a local page once the server's has
        // committed (the server's page itself cannot lead the window there).
        bool local_after = false;
    };
    // The hand-over commits while the first line waits.
    const std::string after = "wait 100\n";
    const std::vector<Case> cases = {
        {"the hand-over",
         after,
         true,
         false,
         {dark, "commit " + start_url, "commit " + server, white}},
        {"the server not listening at the hand-over",
         "unreachable http://127.0.0.1:5000\n" + after,
         true,
         false,
         {dark, "commit " + start_url, "commit error page " + server, white}},
        {"the server's name not resolving at the hand-over",
         "unresolvable http://127.0.0.1:5000\n" + after,
         true,
         false,
         {dark, "commit " + start_url, "commit error page " + server, white}},
        // The hand-over waits for the server, and the start page's own
        // navigation replaces it: nothing of the server's shows.
        {"the hand-over superseded before it commits",
         "slow http://127.0.0.1:5000\nwait 100\ncommit " + chapter + "\n",
         true,
         false,
         {dark, "commit " + start_url, "commit " + chapter}},
        {"local pages among themselves",
         "commit " + chapter + "\n",
         false,
         false,
         {dark, "commit " + start_url, "commit " + chapter}},
        {"a local page after the server's",
         after,
         true,
         false,
         {dark, "commit " + start_url, "commit " + server, white, "commit " + chapter, dark},
         true},
        {"the browser process dies on the server's page",
         after + "process-failed browser\n",
         true,
         false,
         {dark, "commit " + start_url, "commit " + server, white, white, "commit " + server}},
        {"the page's process dies on the server's page",
         after + "process-failed render\n",
         true,
         false,
         {dark, "commit " + start_url, "commit " + server, white, "commit " + server}},
        {"the definition's own colour",
         after,
         true,
         true,
         {defined, "commit " + start_url, "commit " + server, defined}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        auto cb = recording();
        int commits = 0;
        cb.page_committed = [this, &c, &commits, server, chapter] {
            ++commits;
            if (commits == 1 && c.hand_over) {
                EXPECT_TRUE(engine_->navigate(server).ok());
            } else if (commits == 2 && c.local_after) {
                EXPECT_TRUE(engine_->navigate(chapter).ok());
            }
        };
        auto o = options();
        o.background = {0x0f, 0x11, 0x17, 0xff};
        if (c.definition_colour)
            o.background = o.served_background = {0x33, 0x66, 0x99, 0xff};
        auto started = wv::Engine::start(std::move(o), std::move(cb));
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        ASSERT_TRUE(pump_until_done());
        std::vector<std::string> seen;
        for (const auto& line : calls())
            if (line.starts_with("put_DefaultBackgroundColor ") || line.starts_with("commit "))
                seen.push_back(line);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(EngineTest, SettingsFollowTheArguments) {
    auto o = options();
    o.settings = {true, false, false, false, true, true};
    o.browser_arguments = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
    start(std::move(o));
    // Browser arguments travel in an options object naming the SDK's runtime.
    EXPECT_TRUE(logged("options arguments=--disable-features=msWebOOUI,msPdfOOUI,"
                       "msSmartScreenProtection target=131.0.2903.40"));
    EXPECT_EQ(count("CreateCoreWebView2EnvironmentWithOptions "), 1);
    EXPECT_NE(
        calls()[static_cast<std::size_t>(first("CreateCoreWebView2EnvironmentWithOptions "))].find(
            "options=set"),
        std::string::npos);
    for (const char* line :
         {"settings AreDevToolsEnabled 1", "settings AreDefaultContextMenusEnabled 0",
          "settings AreBrowserAcceleratorKeysEnabled 0", "settings IsStatusBarEnabled 0",
          "settings IsZoomControlEnabled 1"})
        EXPECT_TRUE(logged(line)) << line;
}

// The engine's menu for each place keeps the writing items alone, by their
// names; separators only between what is left.
TEST_F(EngineTest, TheContextMenuKeepsTheWritersItemsOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"page", "reload"},
        {"link", "copyLink"},
        {"image", "copyImage"},
        {"selection", "copy"},
        {"editable", "undo redo - cut copy paste selectAll"},
        {"misspelt", "spellCheck spellCheck spellCheck - undo redo - cut copy paste selectAll"},
    };
    for (bool devtools : {false, true}) {
        SCOPED_TRACE(devtools ? "developer tools on" : "developer tools off");
        engine_.reset();
        std::filesystem::remove(dir_ / "calls.log");
        std::string lines;
        for (const auto& [place, shown] : cases)
            lines += "context-menu " + place + "\n";
        scenario(lines);
        auto o = options();
        o.settings.devtools = devtools;
        start(std::move(o));
        std::vector<std::string> wanted;
        for (const auto& [place, shown] : cases)
            wanted.push_back("context menu shows: " + shown +
                             (devtools ? " - inspectElement" : ""));
        EXPECT_EQ(log().starting_with("context menu shows"), wanted);
    }
}

TEST_F(EngineTest, AppLocalRequestsGetTheCallbacksAnswerByteForByte) {
    const std::string page("\xEF\xBB\xBF<!DOCTYPE html>\r\n<p>x</p>\r\n");
    const std::string binary("\x89PNG\r\n\x1a\n\0\0\xff\x00", 12);
    struct Case {
        std::string uri;
        wv::Response answer;
        std::string logged; // what reached the engine
    };
    const std::vector<Case> cases = {
        {start_url,
         {200,
          "OK",
          {{"Access-Control-Allow-Origin", "http://wrenfold.localhost"},
           {"Content-Type", "text/html"}},
          {page.begin(), page.end()}},
         "200 OK | Access-Control-Allow-Origin: http://wrenfold.localhost\\x0d\\x0aContent-Type: "
         "text/html | " +
             hex(page)},
        {"http://wrenfold.localhost/assets/brand/logo-icon.png?v=1#top",
         {200, "OK", {{"Content-Type", "image/png"}}, {binary.begin(), binary.end()}},
         "200 OK | Content-Type: image/png | " + hex(binary)},
        {"http://wrenfold.localhost/missing",
         {500, "Internal Server Error", {{"Content-Type", "text/plain"}}, {'n', 'o'}},
         "500 Internal Server Error | Content-Type: text/plain | 6e6f"},
        {"http://wrenfold.localhost/empty", {204, "No Content", {}, {}}, "204 No Content |  | "},
        // A header that would smuggle another one in is dropped, not passed on.
        {"http://wrenfold.localhost/inject",
         {200,
          "OK\r\nX-Evil: 1",
          {{"Content-Type", "text/css"}, {"X-Bad", "a\r\nSet-Cookie: s=1"}, {"X-Bad\n", "b"}},
          {'a'}},
         "200  | Content-Type: text/css | 61"},
    };
    std::string text;
    for (const auto& c : cases) {
        answers_[c.uri] = c.answer;
        text += "request " + c.uri + "\n";
    }
    // Elsewhere: never answered by the host, whatever the page asks.
    text +=
        "request http://127.0.0.1:5000/\nrequest http://wrenfold.localhost.example/index.html\n";
    scenario(text);
    start(options());
    for (const auto& c : cases)
        EXPECT_TRUE(logged("response " + c.uri + " " + c.logged)) << c.uri;
    EXPECT_TRUE(logged("network http://127.0.0.1:5000/ unfiltered"));
    EXPECT_TRUE(logged("network http://wrenfold.localhost.example/index.html unfiltered"));
    EXPECT_EQ(count("FAULT"), 0);
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(c.uri);
    EXPECT_EQ(requests_, expected);
}

TEST_F(EngineTest, MessagesCarryTheEnginesSourceAndRepliesGoBackToTheSender) {
    const std::string server = "http://127.0.0.1:5000/";
    scenario("message http://wrenfold.localhost/index.html {\"cmd\":\"title\"}\n"
             "message-json http://wrenfold.localhost/index.html {\"a\":1}\n"
             "frame ads\n"
             "frame-message ads https://ads.example/frame.html hello\n"
             "frame blank\n"
             "frame-message blank about:blank hi\n"
             "frame data\n"
             "frame-message data data:text/html,<p>x</p> hi\n"
             "commit " +
             server +
             "\n"
             // The body claims to be local; only the engine's word counts.
             "message " +
             server +
             " {\"origin\":\"http://wrenfold.localhost\"}\n"
             // The frame's page is gone: it has no ancestor any more.
             "frame-message ads https://ads.example/frame.html after\n"
             // Sent by the start page before the server's page replaced it:
             // read as the start page's, answered to nobody.
             "message http://wrenfold.localhost/index.html late\n");
    start(options());
    struct Expected {
        std::string source, body;
        bool is_string, from_frame;
        std::string top;   // a frame's: the top document's address, as the engine has it
        std::string reply; // empty: none reaches any document
    };
    const std::string top = "http://wrenfold.localhost/index.html";
    const std::vector<Expected> expected = {
        {top, "{\"cmd\":\"title\"}", true, false, "", "PostWebMessageAsJson top {\"n\":0}"},
        {top, "{\"a\":1}", false, false, "", "PostWebMessageAsJson top {\"n\":1}"},
        {"https://ads.example/frame.html", "hello", true, true, top,
         "PostWebMessageAsJson frame ads {\"n\":2}"},
        {"about:blank", "hi", true, true, top, "PostWebMessageAsJson frame blank {\"n\":3}"},
        {"data:text/html,<p>x</p>", "hi", true, true, top,
         "PostWebMessageAsJson frame data {\"n\":4}"},
        {server, "{\"origin\":\"http://wrenfold.localhost\"}", true, false, "",
         "PostWebMessageAsJson top {\"n\":5}"},
        {"https://ads.example/frame.html", "after", true, true, "",
         "PostWebMessageAsJson frame ads {\"n\":6}"},
        {top, "late", true, false, "", ""},
    };
    ASSERT_EQ(messages_.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages_[i].source, expected[i].source);
        EXPECT_EQ(messages_[i].body, expected[i].body);
        EXPECT_EQ(messages_[i].body_is_string, expected[i].is_string);
        EXPECT_EQ(messages_[i].from_frame, expected[i].from_frame);
        EXPECT_EQ(messages_[i].top_source, expected[i].top);
        if (!expected[i].reply.empty()) {
            EXPECT_TRUE(logged(expected[i].reply)) << expected[i].reply;
        }
    }
    EXPECT_EQ(count("PostWebMessageAsJson"), 7) << "the late message got an answer";
    EXPECT_EQ(count("FAULT"), 0);
}

TEST_F(EngineTest, RepliesNeverReachALaterDocument) {
    hold_replies_ = true;
    struct Case {
        std::string name, after; // scenario lines after the two messages
        bool top_reaches, frame_reaches;
    };
    const std::vector<Case> cases = {
        {"nothing changed", "", true, true},
        {"top navigated", "load\n", false, true},
        {"frame navigated", "frame-load f\n", true, false},
        {"frame removed", "frame-gone f\n", true, false},
        // The engine has committed the server's page; our handlers have
        // not heard of it yet.
        {"top replaced, not yet told", "commit-late http://127.0.0.1:5000/\n", false, true},
        // pushState, a fragment, replaceState, popstate: the same document,
        // its channel and its page scripts still there.
        {"top moved within its document",
         "push-state http://wrenfold.localhost/index.html?p\n"
         "fragment http://wrenfold.localhost/index.html?p#x\n"
         "replace-state http://wrenfold.localhost/q.html\nback\n",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies_.clear();
        messages_.clear();
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario("message http://wrenfold.localhost/index.html a\nframe f\n"
                 "frame-message f http://wrenfold.localhost/frame.html b\n" +
                 c.after);
        start(options());
        ASSERT_EQ(replies_.size(), 2u);
        EXPECT_EQ(replies_[0]("{\"top\":1}"), c.top_reaches);
        EXPECT_EQ(replies_[1]("{\"frame\":1}"), c.frame_reaches);
        EXPECT_EQ(logged("PostWebMessageAsJson top {\"top\":1}"), c.top_reaches);
        EXPECT_EQ(logged("PostWebMessageAsJson frame f {\"frame\":1}"), c.frame_reaches);
        if (c.name == "frame removed") {
            EXPECT_TRUE(logged("frame f gone, handlers left 0"));
        }
    }
    // And none once the engine is gone.
    engine_.reset();
    EXPECT_FALSE(replies_[0]("{}"));
}

TEST_F(EngineTest, ANewTopDocumentIsReportedAsCommitted) {
    scenario("load\nload\n");
    start(options());
    EXPECT_EQ(commits_, 3) << "the start page's and two more";
}

// What the host is told of as a new top document: a commit, never a move
// within the document, nor a navigation that ended before it committed.
TEST_F(EngineTest, OnlyACommittedNewDocumentIsANewPage) {
    const std::string slow = "http://wrenfold.localhost/slow.html";
    struct Case {
        std::string name, lines;
        int commits; // the start page's included
    };
    const std::vector<Case> cases = {
        {"moves within the document",
         "push-state " + start_url + "?a\nfragment " + start_url + "?a#b\nreplace-state " +
             start_url + "?c\nback\nforward\n",
         1},
        {"a reload", "key 0x74\n", 2},
        {"a navigation superseded before it committed",
         "slow " + slow + "\ncommit " + slow + "\ncommit http://wrenfold.localhost/b.html\n", 2},
        {"a name that does not resolve: the engine's error page",
         "unresolvable http://nowhere.invalid\ncommit http://nowhere.invalid/\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        commits_ = 0;
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        start(options());
        EXPECT_EQ(commits_, c.commits) << testing::PrintToString(calls());
    }
}

// A close asked while a navigation still waits for its server: the close's
// about:blank supersedes it, and that one's cancelled end is not the page
// choosing to stay.
TEST_F(EngineTest, ACloseIsNotTakenBackByTheNavigationItSupersedes) {
    const std::string server = "http://127.0.0.1:5000/";
    scenario("slow " + server + "\n");
    auto cb = recording();
    cb.page_committed = [this, server] {
        if (++commits_ == 1) {
            EXPECT_TRUE(engine_->navigate(server).ok());
        }
    };
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    ASSERT_TRUE(pump_until_done());
    ASSERT_TRUE(log().wait_for("waiting for the server at " + server, std::chrono::seconds(5),
                               [this] { pump_for(std::chrono::milliseconds(1)); }));
    std::optional<wv::Unload> result;
    engine_->unload_page([&result](wv::Unload u) { result = u; });
    for (int i = 0; i < 5000 && !result; ++i)
        pump_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(result.has_value()) << testing::PrintToString(calls());
    EXPECT_EQ(*result, wv::Unload::done) << testing::PrintToString(calls());
    EXPECT_TRUE(logged("navigation superseded " + server));
    EXPECT_TRUE(logged("unload " + start_url));
}

// A close asked while a page is loading: between its commit and its
// NavigationCompleted, before the close's own NavigationStarting has named
// its navigation. The loading page's end is not the close's: the page is
// still there, and must be asked and unloaded before the window goes.
TEST_F(EngineTest, ACloseWhileAPageLoadsWaitsForItsOwnNavigation) {
    const std::string server = "http://127.0.0.1:5000/";
    std::optional<wv::Unload> result;
    long unloaded_when_done = -2;
    auto cb = recording();
    cb.page_committed = [&, server] {
        ++commits_;
        if (commits_ == 1) {
            EXPECT_TRUE(engine_->navigate(server).ok());
        } else if (commits_ == 2) {
            engine_->unload_page([&, this](wv::Unload u) {
                result = u;
                unloaded_when_done = first("unload " + server);
            });
        }
    };
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    ASSERT_TRUE(pump_until_done());
    for (int i = 0; i < 5000 && !result; ++i)
        pump_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(result.has_value()) << testing::PrintToString(calls());
    EXPECT_EQ(*result, wv::Unload::done);
    EXPECT_GE(unloaded_when_done, 0) << "told done before the page unloaded:\n"
                                     << testing::PrintToString(calls());
}

TEST_F(EngineTest, NewWindowRequestsNeverOpenAWindow) {
    scenario("new-window https://example.com/docs 1\nnew-window file:///C:/x.txt 0\n");
    start(options());
    EXPECT_EQ(new_windows_, (std::vector<std::string>{"https://example.com/docs user",
                                                      "file:///C:/x.txt script"}));
    EXPECT_EQ(count("POPUP OPENED"), 0);
    EXPECT_EQ(count("new-window "), 2);

    // Handled even when nobody listens for them.
    engine_.reset();
    auto cb = recording();
    cb.new_window = nullptr;
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    ASSERT_TRUE(pump_until_done());
    EXPECT_EQ(count("POPUP OPENED"), 0);
}

// With the shell's drops on, a file that no script of the page took (the
// engine then navigates to it) never replaces the page; off, the engine's
// own handling stays, and nothing of the shell's is set.
TEST_F(EngineTest, DroppedFilesNeverReplaceThePageWhenTheyAreTheShells) {
    struct Case {
        bool shell_drops;
        const char* outcome;
        long drop_settings; // put_AllowExternalDrop calls
    };
    const Case cases[] = {
        {true, "drop cancelled file:///C:/Users/me/novel.txt", 1},
        {false, "PAGE REPLACED BY file:///C:/Users/me/novel.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell_drops ? "shell's drops" : "engine's drops");
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario("drop C:/Users/me/novel.txt\n");
        auto o = options();
        o.file_drops = c.shell_drops;
        start(std::move(o));
        EXPECT_TRUE(logged(c.outcome));
        EXPECT_EQ(count("put_AllowExternalDrop"), c.drop_settings);
        EXPECT_EQ(count("put_AllowExternalDrop 0"), 0);
    }
}

// The paths of a top-level message are the engine's file objects, in the
// order the page passed them, nulls skipped; an iframe's message has none
// to offer.
TEST_F(EngineTest, MessagesBringThePathsOfTheEnginesFileObjects) {
    const std::string top = "message http://wrenfold.localhost/index.html ";
    // A name holding a lone surrogate cannot be told as UTF-8: left out.
    scenario("attach C:\\Users\\me\\dropped page.html\n"
             "attach null\n"
             "attach C:\\broken\\\\ud800.txt\n"
             "attach D:\\b\xc3\xa9.txt\n" +
             top + "{\"paths\":[\"C:\\\\forged\"]}\n" + top +
             "plain\n"
             "frame f\n"
             "attach C:\\frame.txt\n"
             "frame-message f http://wrenfold.localhost/f.html framed\n");
    start(options());
    ASSERT_EQ(files_.size(), 3u);
    const std::vector<std::string> engines_files = {R"(C:\Users\me\dropped page.html)",
                                                    "D:\\b\xc3\xa9.txt"};
    EXPECT_EQ(files_[0], engines_files);
    EXPECT_EQ(files_[1], std::vector<std::string>{});
    EXPECT_EQ(files_[2], std::vector<std::string>{"(no reader)"});
    EXPECT_EQ(count("FAULT unmodelled"), 0);
}

// A runtime without the request filter for every source kind would let
// requests of cross-origin frames and workers to the app-local origin go
// to 127.0.0.1:80: it is refused before anything is loaded.
TEST_F(EngineTest, AnOlderRuntimeIsRefusedBeforeAnythingLoads) {
    scenario("mode old\n");
    auto started = wv::Engine::start(options(), recording());
    ASSERT_TRUE(started.ok()) << started.error().message;
    engine_ = std::move(started.value());
    ASSERT_TRUE(log().wait_for("Close", std::chrono::seconds(30),
                               [this] { pump_for(std::chrono::milliseconds(1)); }));
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ready_, "the Microsoft Edge WebView2 Runtime 86.0.622.38 is too old: Wrenfold "
                      "needs version " +
                          wv::minimum_runtime() + " or later");
    EXPECT_EQ(engine_->failure().kind, wv::StartFailure::old_runtime);
    EXPECT_EQ(wv::minimum_runtime(), "131.0.2903.40") << "the SDK's own runtime";
    EXPECT_FALSE(engine_->ready());
    EXPECT_EQ(count("Navigate "), 0);
    EXPECT_EQ(count("AddWebResourceRequestedFilter"), 0);
    EXPECT_EQ(count("AddScriptToExecuteOnDocumentCreated"), 0);
    EXPECT_EQ(count("FAULT unmodelled"), 0);
}

TEST_F(EngineTest, FailuresToStartAreToldApartAndStartNothing) {
    const fs::path dll = windows_path(WF_FAKE_WEBVIEW2_DLL);
    const fs::path blocked = dir_ / "a-file";
    std::ofstream(blocked) << "x";
    struct Case {
        std::string name, scenario;
        std::function<void(wv::Options&)> change;
        wv::StartFailure kind;
        bool version_asked;
    };
    const std::vector<Case> cases = {
        {"no runtime", "mode no-runtime\n", [](wv::Options&) {}, wv::StartFailure::no_runtime,
         true},
        {"no loader", "", [&](wv::Options& o) { o.loader = dir_ / "WebView2Loader.dll"; },
         wv::StartFailure::no_loader, false},
        // Never looked up on the search path.
        {"relative loader", "", [](wv::Options& o) { o.loader = "WebView2Loader.dll"; },
         wv::StartFailure::no_loader, false},
        {"not a loader", "",
         [](wv::Options& o) { o.loader = fs::path(L"C:\\windows\\system32\\kernel32.dll"); },
         wv::StartFailure::no_loader, false},
        {"data folder blocked by a file", "",
         [&](wv::Options& o) { o.data_dir = blocked / "com.wrenfold.app"; },
         wv::StartFailure::engine, true},
        {"no window", "", [](wv::Options& o) { o.parent = nullptr; }, wv::StartFailure::engine,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "calls.log");
        scenario(c.scenario);
        auto o = options();
        o.loader = dll;
        c.change(o);
        wv::StartError why;
        auto started = wv::Engine::start(o, recording(), &why);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(why.kind, c.kind) << why.message;
        EXPECT_EQ(why.message, started.error().message);
        EXPECT_EQ(first("GetAvailableCoreWebView2BrowserVersionString") == 0, c.version_asked);
        EXPECT_EQ(first("CreateCoreWebView2EnvironmentWithOptions"), -1);
    }
    wv::StartError why;
    auto o = options();
    scenario("mode no-runtime\n");
    EXPECT_FALSE(wv::Engine::start(o, recording(), &why).ok());
    EXPECT_NE(why.message.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
}

// Chromium sends any "*.localhost" request to 127.0.0.1: an app-local one
// left to the engine would reach whatever listens on port 80, under the
// start page's origin. Every one is answered, from every source kind and
// whatever goes wrong on the way.
TEST_F(EngineTest, EveryAppLocalRequestIsAnsweredNeverSentOn) {
    struct Case {
        std::string name, line;
        bool with_callback;
        std::string logged;
    };
    const std::string uri = "http://wrenfold.localhost/assets/x.js";
    const std::vector<Case> cases = {
        {"from a cross-origin frame", "request " + uri + " frame", true, "404 Not Found |  | "},
        {"from a worker", "request " + uri + " worker", true, "404 Not Found |  | "},
        {"from a shared worker", "request " + uri + " shared-worker", true, "404 Not Found |  | "},
        {"nobody to ask", "request " + uri, false, "500 Internal Server Error |  | "},
        // Whatever the page loads the address as: not only documents.
        {"as a document", "request " + uri + " document", true, "404 Not Found |  | "},
        {"as an image", "request " + uri + " image", true, "404 Not Found |  | "},
        {"as a stylesheet", "request " + uri + " stylesheet", true, "404 Not Found |  | "},
        {"as a font", "request " + uri + " font", true, "404 Not Found |  | "},
        {"as media", "request " + uri + " media", true, "404 Not Found |  | "},
        {"by fetch()", "request " + uri + " fetch", true, "404 Not Found |  | "},
        {"by XMLHttpRequest", "request " + uri + " xml-http-request", true, "404 Not Found |  | "},
        {"as a manifest", "request " + uri + " manifest", true, "404 Not Found |  | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario(c.line + "\n");
        auto cb = recording();
        if (!c.with_callback)
            cb.app_request = nullptr;
        auto started = wv::Engine::start(options(), std::move(cb));
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        ASSERT_TRUE(pump_until_done());
        EXPECT_TRUE(logged("response " + uri + " " + c.logged))
            << testing::PrintToString(log().starting_with("response"));
        EXPECT_EQ(count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
    }
}

// A frame's ancestor is the page it was created in, as the engine named it
// when that page committed, not what the top shows when the message is
// handled: the server's frame that sent before the start page came back
// names no local ancestor.
TEST_F(EngineTest, AFramesAncestorIsThePageItWasCreatedIn) {
    const std::string server = "http://127.0.0.1:5000/";
    const std::string local_frame = "http://wrenfold.localhost/frame.html";
    struct Case {
        std::string name, lines;
        std::string top; // what the frame's message names as its ancestor
    };
    const std::vector<Case> cases = {
        {"under the server's page",
         "commit " + server + "\nframe f\nframe-message f " + local_frame + " x\n", server},
        {"sent under the server's page, handled under its next page",
         "commit " + server + "\nframe f\nframe-message-late f " + local_frame + " x\ncommit " +
             server + "chapters\ndeliver-late\n",
         ""},
        // The engine already names the start page while the host has not
        // heard of its commit: the frame is still the server page's.
        {"created as the start page commits",
         "commit " + server + "\nframe f\ncommit-late " + start_url + "\nframe-message f " +
             local_frame + " x\ndeliver-late\n",
         server},
        {"under the start page", "frame f\nframe-message f " + local_frame + " x\n", start_url},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        messages_.clear();
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        start(options());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].from_frame);
        EXPECT_EQ(messages_[0].source, local_frame);
        EXPECT_EQ(messages_[0].top_source, c.top);
    }
}

// A command may pump messages (a popup menu, ShellExecute); the engine's
// handlers must not. Messages reach the callback after the handler
// returned.
TEST_F(EngineTest, MessagesAreHandedOnOutsideTheEnginesHandler) {
    scenario("message " + start_url + " a\nframe f\nframe-message f " + start_url + " b\n");
    auto cb = recording();
    auto record = cb.message;
    cb.message = [this, record](wv::Message m, wv::Reply reply) {
        pump_for(std::chrono::milliseconds(30)); // as a modal loop would
        record(std::move(m), std::move(reply));
    };
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    ASSERT_TRUE(pump_until_done());
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
}

// What the engine reports of its processes, and what Microsoft documents
// to do about each: a new environment and controller after the browser
// process, a reload after the page's renderer exited, nothing for the rest.
// An unresponsive renderer is busy, not dead: one report of a page that
// answers at once changes nothing (the busy page's own test follows).
TEST_F(EngineTest, EachProcessFailureLeadsToWhatTheEngineDocuments) {
    const std::string server = "http://127.0.0.1:5000/";
    struct Case {
        std::string kind;
        bool recreated, reloaded;
    };
    const std::vector<Case> cases = {
        {"browser", true, false},
        {"render", false, true},
        {"unresponsive", false, false},
        {"frame-render", false, false},
        {"gpu", false, false},
        {"utility", false, false},
        {"sandbox-helper", false, false},
        {"ppapi-plugin", false, false},
        {"ppapi-broker", false, false},
        {"unknown", false, false},
    };
    for (const std::string& shown : {start_url, server}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind + " on " + shown);
            engine_.reset();
            commits_ = 0;
            fs::remove(dir_ / "calls.log");
            const std::string before = shown == start_url ? "" : "commit " + shown + "\n";
            // A message after the recovery shows the web view answering.
            scenario(before + "process-failed " + c.kind + "\nmessage " + shown + " after\n");
            hold_replies_ = true;
            replies_.clear();
            messages_.clear();
            start(options());
            EXPECT_EQ(count("CreateCoreWebView2EnvironmentWithOptions "), c.recreated ? 2 : 1);
            EXPECT_EQ(count("controller created "), c.recreated ? 2 : 1);
            EXPECT_EQ(count("Reload " + shown), c.reloaded ? 1 : 0);
            const auto navigations = log().starting_with("Navigate ");
            ASSERT_EQ(navigations.size(), c.recreated ? 2u : 1u);
            if (c.recreated) {
                // The same address again, with the page scripts in place
                // before it: not the start page, not a hand-over.
                EXPECT_EQ(navigations[1], "Navigate " + shown);
                EXPECT_EQ(count("AddScriptToExecuteOnDocumentCreated "), 4);
                EXPECT_EQ(count("NAVIGATE WITH SCRIPTS PENDING"), 0);
            }
            EXPECT_TRUE(engine_->ready());
            ASSERT_EQ(replies_.size(), 1u);
            EXPECT_TRUE(replies_[0]("{}")) << "no answer reaches the recovered page";
            // The dead document's resources go at the failure or at the
            // new commit, as on any navigation.
            const int base = shown == start_url ? 1 : 2;
            EXPECT_EQ(commits_ > base, c.recreated || c.reloaded) << commits_;
            EXPECT_EQ(count("dead "), 0) << testing::PrintToString(log().starting_with("dead "));
            EXPECT_EQ(count("FAULT"), 0);
        }
    }
    hold_replies_ = false;
}

// A page that runs a long script is busy, not dead: the engine says it is
// unresponsive every few seconds until it answers. It is never reloaded by
// itself; once it has not answered for the patience (10 s), the writer is
// asked, and the question goes when the page answers; Wait asks again as
// long after; Reload, if chosen, reloads it. Real time, since the patience
// is the product's own.
TEST_F(EngineTest, ABusyPageIsAskedAboutAndNeverReloadedByItself) {
    using clock = std::chrono::steady_clock;
    struct Case {
        std::string name, lines;
        std::string answer;             // to each question: "wait", "reload" or none
        std::vector<std::string> asked; // what busy_page was told, in order
        int reloads;
    };
    const std::vector<Case> cases = {
        {"answers after 8 s", "busy 8000\nwait 9500\n", "", {}, 0},
        {"busy 20 s", "busy 20000\nwait 22000\n", "", {"ask", "gone"}, 0},
        {"Wait chosen", "busy 24000\nwait 25000\n", "wait", {"ask", "ask"}, 0},
        {"Reload chosen", "busy 20000\nwait 12500\n", "reload", {"ask"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        std::vector<std::string> asked;
        std::vector<clock::duration> when;
        clock::time_point began{};
        auto cb = recording();
        cb.busy_page = [&](bool ask) {
            asked.push_back(ask ? "ask" : "gone");
            when.push_back(clock::now() - began);
            if (ask && !c.answer.empty())
                engine_->answer_busy_page(c.answer == "reload");
        };
        auto started = wv::Engine::start(options(), std::move(cb));
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        // From the first report on, which is when the host hears of it.
        ASSERT_TRUE(log().wait_for("process failed unresponsive", std::chrono::seconds(10), [&] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }));
        began = clock::now();
        ASSERT_TRUE(pump_until_done());
        EXPECT_EQ(asked, c.asked);
        if (!when.empty()) {
            EXPECT_GE(when[0], std::chrono::seconds(9)) << "asked before the patience ran out";
        }
        if (when.size() > 1 && asked[1] == "ask") {
            EXPECT_GE(when[1], std::chrono::seconds(19)) << "asked again too soon after Wait";
        }
        EXPECT_EQ(count("Reload "), c.reloads);
        EXPECT_EQ(count("Navigate "), 1);
        // The engine kept saying so while it was busy.
        EXPECT_GE(count("process failed unresponsive"), 3);
        EXPECT_EQ(count("page busy no more: "), 1);
    }
}

// Once the shell has handed the window over to the server's page, nothing
// leads back to the start page: not the engine's Back (Alt+Left, the
// mouse's back button, the page's history.back()), not the page setting
// location to it. The engine is told in NavigationStarting, with the
// navigation's kind, and the cancelled navigation leaves the server's page
// as it was. Local pages among themselves, and the way back to the page a
// crashed web view showed, are not touched.
TEST_F(EngineTest, NoWayBackToTheStartPageOnceTheWindowHasLeftIt) {
    const std::string server = "http://127.0.0.1:5000/";
    const std::string chapter = "http://wrenfold.localhost/chapter.html";
    struct Case {
        std::string name;
        int hand_over_at; // at the page's commit number; 0: none
        std::string lines;
        std::string shown;                // the Source at the end
        std::vector<std::string> refused; // the navigations cancelled
    };
    // The hand-over commits while the first line waits.
    const std::string after = "wait 100\n";
    const std::vector<Case> cases = {
        {"history.back() from the server's page", 1, after + "back\n", server, {start_url}},
        {"Alt+Left on the server's page", 1, after + "key 0x25 alt\n", server, {start_url}},
        {"the server's page sets location to the start page",
         1,
         after + "commit " + start_url + "\ncommit http://wrenfold.localhost/?again\n",
         server,
         {start_url, "http://wrenfold.localhost/?again"}},
        // Nor to any other local page: only the shell leads the window there.
        {"a local page the server's page leads to, and back",
         1,
         after + "commit " + chapter + "\nback\nback\n",
         server,
         {chapter, start_url, start_url}},
        // Back to any local page, not only the start page itself: the way
        // back passes the start page's time.
        {"back to a local page left before the hand-over",
         2,
         "commit " + chapter + "\n" + after + "back\n",
         server,
         {chapter}},
        {"forward again after a refused back", 1, after + "back\nforward\n", server, {start_url}},
        {"local pages among themselves",
         0,
         "commit " + chapter + "\ncommit " + start_url + "\nback\nback\nforward\n",
         chapter,
         {}},
        {"a crashed web view shows the server's page again",
         1,
         after + "process-failed browser\n",
         server,
         {}},
        {"a crashed page is reloaded where it was",
         1,
         after + "process-failed render\n",
         server,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        commits_ = 0;
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        auto cb = recording();
        cb.page_committed = [this, &c, server] {
            if (++commits_ == c.hand_over_at) {
                EXPECT_TRUE(engine_->navigate(server).ok());
            }
        };
        auto started = wv::Engine::start(options(), std::move(cb));
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        ASSERT_TRUE(pump_until_done());
        EXPECT_EQ(engine_->source(), c.shown);
        std::vector<std::string> refused;
        for (const auto& line : log().starting_with("navigation cancelled "))
            refused.push_back(line.substr(std::string("navigation cancelled ").size()));
        EXPECT_EQ(refused, c.refused);
        // As Microsoft documents a cancelled navigation: it ends unsuccessful.
        EXPECT_EQ(count("navigation completed cancelled "), static_cast<int>(c.refused.size()));
        EXPECT_EQ(count("dead "), 0);
    }
}

// The hand-over may come while a dead web view is being made again: it is
// kept, and the new web view loads it instead of the old page.
TEST_F(EngineTest, ANavigationAskedForDuringARecoveryIsNotLost) {
    const std::string server = "http://127.0.0.1:5000/";
    scenario("process-failed browser\n");
    auto cb = recording();
    cb.page_committed = [this, server] {
        // The first report after the start page's commit is the failure's.
        if (++commits_ == 2) {
            EXPECT_TRUE(engine_->navigate(server).ok());
        }
    };
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    ASSERT_TRUE(pump_until_done());
    EXPECT_EQ(log().starting_with("Navigate "),
              (std::vector<std::string>{"Navigate " + start_url, "Navigate " + server}));
    EXPECT_EQ(engine_->source(), server);
    EXPECT_EQ(count("dead "), 0) << testing::PrintToString(log().starting_with("dead "));
}

TEST_F(EngineTest, RecoveriesHaveABudgetAndThenTheWindowIsLeftAsItIs) {
    std::vector<std::string> notices;
    scenario("process-failed render\nprocess-failed render\nprocess-failed render\n"
             "process-failed render\nprocess-failed render\n");
    auto cb = recording();
    cb.notice = [&notices](const std::string& text) { notices.push_back(text); };
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    // A page whose renderer died and is not reloaded sends nothing more:
    // the scenario stops at the fourth failure.
    for (int i = 0; i < 30'000 && count("process failed render") < 4; ++i)
        pump_for(std::chrono::milliseconds(1));
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count("process failed render"), 4);
    EXPECT_EQ(count("Reload "), 3);
    ASSERT_EQ(notices.size(), 1u) << "said once";
    EXPECT_EQ(notices[0], "the web view's page process failed again, 3 recoveries within 60 s: "
                          "the window is left as it is");

    // Once the window of time has passed, it recovers again.
    engine_.reset();
    fs::remove(dir_ / "calls.log");
    auto o = options();
    o.recovery =
        shell::RecoveryBudget(shell::RecoveryBudget::max_recoveries, std::chrono::milliseconds(1));
    scenario("process-failed render\nprocess-failed render\nprocess-failed render\n"
             "process-failed render\n");
    start(std::move(o));
    EXPECT_EQ(count("Reload "), 4);
}

// Microsoft's guidance: controller creation may fail transiently and is
// tried again, unless the error is ERROR_INVALID_STATE; what fails is
// reported as it is, never as a missing runtime.
TEST_F(EngineTest, ControllerCreationIsRetriedUnlessInvalidState) {
    struct Case {
        std::string name, setup;
        int attempts;
        std::string error; // "" when it starts
    };
    const std::vector<Case> cases = {
        {"transient", "fail-controller 0x80004005 2\n", 3, ""},
        {"invalid state", "fail-controller 0x8007139F 5\n", 1, "HRESULT 0x8007139F"},
        {"lasting", "fail-controller 0x80004005 9\n", 4, "HRESULT 0x80004005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        ready_ = "never";
        fs::remove(dir_ / "calls.log");
        scenario(c.setup);
        auto started = wv::Engine::start(options(), recording());
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        for (int i = 0; i < 30'000 && ready_ == "never"; ++i)
            pump_for(std::chrono::milliseconds(1));
        ASSERT_NE(ready_, "never");
        if (c.error.empty()) {
            ASSERT_TRUE(pump_until_done());
        }
        EXPECT_EQ(count("CreateCoreWebView2Controller "), c.attempts);
        if (c.error.empty()) {
            EXPECT_EQ(ready_, "ok");
            continue;
        }
        EXPECT_EQ(ready_.rfind("controller creation failed with " + c.error, 0), 0u) << ready_;
        EXPECT_NE(ready_.find("(attempt " + std::to_string(c.attempts) + ")"), std::string::npos)
            << ready_;
        EXPECT_EQ(engine_->failure().kind, wv::StartFailure::engine);
        EXPECT_EQ(ready_.find("not installed"), std::string::npos);
        EXPECT_EQ(count("Navigate "), 0);
    }
}

// While the page has the focus, keys reach the host only through the
// engine; the host's answer decides whether the page sees them.
TEST_F(EngineTest, KeysWithThePageFocusedReachTheHostsAcceleratorHook) {
    std::vector<std::string> keys;
    // A plain S is no accelerator: the engine gives it to the page unasked.
    scenario("key 0x53 ctrl\nkey 0x53\nkey 0x46 alt\n");
    auto cb = recording();
    cb.accelerator = [&keys](UINT msg, WPARAM vk) {
        const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
        keys.push_back(std::string(msg == WM_SYSKEYDOWN ? "sys " : "") + std::to_string(vk) +
                       (ctrl ? " ctrl" : ""));
        return ctrl && vk == 0x53;
    };
    auto started = wv::Engine::start(options(), std::move(cb));
    ASSERT_TRUE(started.ok());
    engine_ = std::move(started.value());
    ASSERT_TRUE(pump_until_done());
    EXPECT_EQ(keys, (std::vector<std::string>{"83 ctrl", "sys 70"}));
    EXPECT_EQ(count("key 0x53 handled by the host"), 1);
    EXPECT_EQ(count("key 0x53 up handled by the host"), 1) << "the page saw a release unpressed";
    EXPECT_EQ(count("key 0x53 to the page: no accelerator"), 1);
    EXPECT_EQ(count("key 0x46 to the page"), 1);
    EXPECT_EQ(count("key 0x46 up to the page"), 1);
}

// A key held down comes again as auto-repeats, then comes up once. The
// host's accelerators act on the press and on each repeat (as its own
// message loop translates a held accelerator), never on the release, which
// goes where the press went. A held F5 or Ctrl+R reloads once; a held undo
// or redo repeats, as in an editor.
TEST_F(EngineTest, HeldKeysRepeatWhereTheyShouldAndReleasesFollowTheirPress) {
    struct Case {
        const char* lines;
        bool host_claims;
        std::vector<std::string> asked; // what the host's hook was asked
        std::vector<std::pair<const char*, long>> logged;
    };
    const std::string reload = "key reload " + start_url;
    const Case cases[] = {
        {"key 0x74 repeat 4\n", true, {}, {{reload.c_str(), 1}, {"key 0x74 up to the page", 1}}},
        {"key 0x52 ctrl repeat 2\n", true, {}, {{reload.c_str(), 1}}},
        {"key 0x74 down\nkey 0x74 down\nkey 0x74 down\nkey 0x74 up\n",
         true,
         {},
         {{reload.c_str(), 1}}},
        {"key 0x5A ctrl repeat 3\n", true, {}, {{"page edit undo", 4}}},
        {"key 0x59 ctrl repeat 1\n", true, {}, {{"page edit redo", 2}}},
        {"key 0x53 ctrl repeat 2\n",
         true,
         {"83", "83", "83"},
         {{"key 0x53 repeat handled by the host", 2}, {"key 0x53 up handled by the host", 1}}},
        {"key 0x53 ctrl repeat 2\n",
         false,
         {"83", "83", "83"},
         {{"key 0x53 repeat to the page", 2}, {"key 0x53 up to the page", 1}}},
        {"key 0x79\n", true, {"sys 121"}, {{"key 0x79 up handled by the host", 1}}},
        {"key 0x46 alt down\nkey 0x46 alt up\n",
         true,
         {"sys 70"},
         {{"key 0x46 up handled by the host", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + (c.host_claims ? "(claimed)" : ""));
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        std::vector<std::string> asked;
        auto cb = recording();
        cb.accelerator = [&](UINT msg, WPARAM vk) {
            asked.push_back((msg == WM_SYSKEYDOWN ? "sys " : "") + std::to_string(vk));
            return c.host_claims;
        };
        auto started = wv::Engine::start(options(), std::move(cb));
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        ASSERT_TRUE(pump_until_done());
        EXPECT_EQ(asked, c.asked);
        for (const auto& [line, times] : c.logged)
            EXPECT_EQ(count(line), times)
                << line << " in " << testing::PrintToString(log().starting_with("key "));
        EXPECT_EQ(count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
    }
}

// Undo and redo in editable content and the engine's reload are the
// page's, even when the host would take every key (a window menu binding
// them): the engine gets them. The host's other accelerators still work,
// and zooming by keys stays off.
TEST_F(EngineTest, EditingAndReloadKeysAreNeverTheHosts) {
    struct Case {
        const char* key; // as the scenario's "key" line has it
        bool host_claims;
        const char* effect; // what the engine did with the key, as logged
    };
    const Case cases[] = {
        {"0x5A ctrl", true, "page edit undo"},
        {"0x5A ctrl shift", true, "page edit redo"},
        {"0x59 ctrl", true, "page edit redo"},
        {"0x74", true, "key reload http://wrenfold.localhost/index.html"},
        {"0x52 ctrl", true, "key reload http://wrenfold.localhost/index.html"},
        {"0x53 ctrl", true, "key 0x53 handled by the host"},
        {"0xBB ctrl", false, "zoom off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        engine_.reset();
        fs::remove(dir_ / "calls.log");
        scenario(std::string("key ") + c.key + "\n");
        int asked = 0;
        auto cb = recording();
        cb.accelerator = [&](UINT, WPARAM) {
            ++asked;
            return c.host_claims;
        };
        auto started = wv::Engine::start(options(), std::move(cb));
        ASSERT_TRUE(started.ok());
        engine_ = std::move(started.value());
        ASSERT_TRUE(pump_until_done());
        EXPECT_EQ(count(c.effect), 1) << testing::PrintToString(log().starting_with("key "));
        const bool page_key = std::string(c.effect).rfind("page edit", 0) == 0 ||
                              std::string(c.effect).rfind("key reload", 0) == 0;
        EXPECT_EQ(asked, page_key ? 0 : 1) << "the host's hook was asked about a page key";
    }
}

// What a page asks of the engine itself is answered at once from the one
// table both backends share: the engine's prompt never comes up, nothing is
// kept in the profile, and it makes no difference who asks.
TEST_F(EngineTest, EnginePermissionRequestsGetTheTablesAnswerWithoutAPrompt) {
    struct Case {
        const char* kind;
        const char* asker;
        const char* answer;
    };
    const Case cases[] = {
        {"camera", "http://127.0.0.1:5000/ user", "denied"},
        {"microphone", "http://127.0.0.1:5000/", "denied"},
        {"geolocation", "https://example.com/", "denied"},
        {"notifications", "http://wrenfold.localhost/ user", "denied"},
        {"clipboard-read", "http://127.0.0.1:5000/ user", "denied"},
        {"other-sensors", "https://example.com/", "denied"},
        {"multiple-automatic-downloads", "https://example.com/", "denied"},
        {"file-read-write", "http://127.0.0.1:5000/ user", "denied"},
        {"local-fonts", "http://127.0.0.1:5000/", "denied"},
        {"midi-system-exclusive-messages", "http://127.0.0.1:5000/", "denied"},
        {"window-management", "http://127.0.0.1:5000/", "denied"},
        {"unknown-permission", "http://127.0.0.1:5000/", "denied"},
        {"autoplay", "http://127.0.0.1:5000/", "allowed"},
    };
    std::string lines;
    for (const Case& c : cases)
        lines += std::string("permission ") + c.kind + " " + c.asker + "\n";
    scenario(lines);
    start(options());
    for (const Case& c : cases) {
        const std::string asker = std::string(c.asker).substr(0, std::string(c.asker).find(' '));
        EXPECT_TRUE(logged(std::string("permission ") + c.kind + " " + asker + " " + c.answer))
            << c.kind;
    }
    EXPECT_EQ(count("PERMISSION PROMPT"), 0);
    EXPECT_EQ(count("permission "), static_cast<long>(std::size(cases)));
}

// A page that downloads by itself (no click) gets its first file; for the
// next the engine asks, the table refuses, and the engine refuses the
// document's further ones itself. The writer's own downloads, and a new
// document's first, still go.
TEST_F(EngineTest, APageDownloadsOneFileByItselfAndNoMore) {
    const auto folder = dir_ / "Downloads";
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_DOWNLOADS", folder.c_str());
    const std::string server = "http://127.0.0.1:5000/";
    std::string lines = "commit " + server + "\n";
    for (int i = 0; i < 6; ++i)
        lines += "auto-download " + server + "flood flood.txt\n";
    lines += "download " + server + "export chapter.txt\n" + "commit " + server +
             "next\nauto-download " + server + "flood flood.txt\n";
    scenario(lines);
    start(options());
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_DOWNLOADS", nullptr);
    for (const char* name : {"flood.txt", "chapter.txt", "flood (1).txt"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(folder / "flood (2).txt"));
    EXPECT_EQ(count("download saved "), 3);
    EXPECT_EQ(count("download blocked " + server + "flood"), 5);
    EXPECT_EQ(count("permission multiple-automatic-downloads " + server + " denied"), 1);
    EXPECT_EQ(count("PERMISSION PROMPT"), 0);
}

// Downloads are the engine's own: the Downloads folder, a free name beside
// what is there, and its download list; the launcher cancels none of them.
TEST_F(EngineTest, DownloadsAreLeftToTheEngineAndNeverOverwriteAFile) {
    const auto folder = dir_ / "Downloads";
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_DOWNLOADS", folder.c_str());
    scenario("download http://127.0.0.1:5000/export?chapter=1 chapter.txt\n"
             "download http://127.0.0.1:5000/export?chapter=1 chapter.txt\n"
             "download http://127.0.0.1:5000/files/notes.md\n");
    start(options());
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_DOWNLOADS", nullptr);
    for (const char* name : {"chapter.txt", "chapter (1).txt", "notes.md"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_EQ(count("download saved "), 3);
    EXPECT_EQ(count("download list shown"), 3);
    EXPECT_EQ(count("download cancelled"), 0);
}

// The app-local pages are the launcher's: a page served elsewhere neither
// sends the window there (a link, a form's post), nor frames one, nor gets
// a body of its read by the launcher. Local pages keep doing it among
// themselves.
TEST_F(EngineTest, PagesServedElsewhereNeverLoadFrameOrPostToTheAppLocalPages) {
    const std::string server = "http://127.0.0.1:5000/";
    const std::string local = "http://wrenfold.localhost/";
    const std::string big = std::to_string(256u << 20);
    struct Case {
        std::string name, lines;
        std::vector<std::string> logged;   // each once
        std::vector<std::string> requests; // what reached the host's handler
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"the server's page posts a form to the app-local host",
         "commit " + server + "\nform-post " + local + " " + big + "\n",
         {"navigation cancelled " + local},
         {},
         server},
        {"the server's page sends the window to a local page",
         "commit " + server + "\ncommit " + local + "chapter.html?x=1\n",
         {"navigation cancelled " + local + "chapter.html?x=1"},
         {},
         server},
        {"a frame of the server's page loads a local page",
         "commit " + server + "\nframe f\nframe-navigate f " + local + "index.html\n",
         {"frame f navigation cancelled " + local + "index.html"},
         {},
         server},
        {"a frame made under the start page, after the server's page replaced it",
         "frame f\ncommit " + server + "\nframe-navigate f " + local + "frame.html\n",
         {"frame f navigation cancelled " + local + "frame.html"},
         {},
         server},
        {"the server's page fetches with a body",
         "commit " + server + "\npost " + local + "save " + big + " frame\n",
         {"response " + local + "save 405 Method Not Allowed | Allow: GET, HEAD | "},
         {},
         server},
        {"the start page frames its own page and posts a form",
         "frame f\nframe-navigate f " + local + "frame.html\nform-post " + local + "save 10\n",
         {"frame f shows " + local + "frame.html",
          "response " + local + "save 405 Method Not Allowed | Allow: GET, HEAD | "},
         {local + "frame.html"},
         local + "save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        requests_.clear();
        fs::remove(dir_ / "calls.log");
        scenario(c.lines);
        start(options());
        for (const auto& line : c.logged)
            EXPECT_EQ(count(line), 1) << line;
        EXPECT_EQ(requests_, c.requests);
        EXPECT_EQ(count("request body read"), 0) << "a body was read";
        EXPECT_EQ(engine_->source(), c.shown);
    }
}

TEST_F(EngineTest, KeepsFittedToTheWindowAndFocused) {
    auto before = wv::Engine::start(options(), recording());
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(before.value()->navigate("http://127.0.0.1:5000/").ok()) << "not ready yet";
    engine_ = std::move(before.value());
    ASSERT_TRUE(pump_until_done());

    ::SetWindowPos(window_, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    ::GetClientRect(window_, &client);
    engine_->on_window_message(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    EXPECT_TRUE(logged("put_Bounds 0 0 " + std::to_string(client.right) + " " +
                       std::to_string(client.bottom)));
    engine_->on_window_message(WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_TRUE(logged("put_IsVisible 0"));
    // Restored, it renders again: not left hidden.
    engine_->on_window_message(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    {
        const auto c = calls();
        const auto hidden = std::find(c.begin(), c.end(), "put_IsVisible 0");
        EXPECT_NE(std::find(hidden, c.end(), "put_IsVisible 1"), c.end());
    }
    engine_->on_window_message(WM_MOVE, 0, 0);
    EXPECT_TRUE(logged("NotifyParentWindowPositionChanged"));
    engine_->on_window_message(WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(count("MoveFocus"), 0);
    engine_->on_window_message(WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_EQ(count("MoveFocus"), 1);

    EXPECT_TRUE(engine_->navigate("http://127.0.0.1:5000/").ok());
    EXPECT_TRUE(logged("Navigate http://127.0.0.1:5000/"));
    engine_->close();
    EXPECT_TRUE(logged("Close"));
    EXPECT_FALSE(engine_->navigate("http://127.0.0.1:5000/x").ok());
}

// The page commands' web-view size and position are the controller's own
// bounds, whatever the window did after the last fit.
TEST_F(EngineTest, BoundsAreTheControllersAndFollowTheFit) {
    start(options());
    RECT client{};
    ::GetClientRect(window_, &client);
    auto first = engine_->bounds();
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->right - first->left, client.right);
    EXPECT_EQ(first->bottom - first->top, client.bottom);

    ::SetWindowPos(window_, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
    ::GetClientRect(window_, &client);
    engine_->fit_to_window();
    auto refitted = engine_->bounds();
    ASSERT_TRUE(refitted.ok());
    EXPECT_EQ(refitted->right, client.right);
    EXPECT_EQ(refitted->bottom, client.bottom);

    engine_->close();
    EXPECT_FALSE(engine_->bounds().ok()) << "no controller to ask once closed";
}

// The engine has no call that closes its developer tools, and opening them
// with the setting off silently does nothing: the layer says so instead.
class DevToolsTest : public EngineTest, public testing::WithParamInterface<bool> {};

TEST_P(DevToolsTest, OpenOnlyWhereTheSettingAllowsThem) {
    const bool on = GetParam();
    auto o = options();
    o.settings.devtools = on;
    start(std::move(o));
    const auto opened = engine_->open_devtools();
    EXPECT_EQ(opened.ok(), on);
    if (!opened.ok()) {
        EXPECT_EQ(opened.error().message, "developer tools are not enabled for this web view");
    }
    EXPECT_EQ(count("OpenDevToolsWindow"), on ? 1 : 0) << testing::PrintToString(calls());
    // Asked again while they are open, the same window comes forward.
    EXPECT_EQ(engine_->open_devtools().ok(), on);
    EXPECT_EQ(count("OpenDevToolsWindow"), on ? 2 : 0);
    EXPECT_EQ(count("OpenDevToolsWindow ignored"), 0) << "the layer asked with the setting off";
    EXPECT_EQ(count("FAULT unmodelled"), 0);
}

INSTANTIATE_TEST_SUITE_P(Setting, DevToolsTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(EngineTest, ScriptsGoToTheTopDocumentAndTheirCompletionNeedsNothingOfTheEngine) {
    auto before = wv::Engine::start(options(), recording());
    ASSERT_TRUE(before.ok());
    const auto early = before.value()->execute_script("1");
    ASSERT_FALSE(early.ok()) << "ran before the web view was ready";
    EXPECT_EQ(early.error().message, "the web view is not ready");
    engine_ = std::move(before.value());
    ASSERT_TRUE(pump_until_done());
    EXPECT_EQ(engine_->source(), start_url);

    // The script reaches the engine unchanged, UTF-8 to UTF-16 included.
    const std::string script = "window.f(\"caf\xC3\xA9 \xE2\x80\xA8\");\n";
    ASSERT_TRUE(engine_->execute_script(script).ok());
    EXPECT_TRUE(
        logged("ExecuteScript " + start_url + " window.f(\"caf\xC3\xA9 \xE2\x80\xA8\");\\x0a"));
    // The engine completes it later, when this engine may be gone.
    engine_.reset();
    EXPECT_TRUE(log().wait_for("script completed", std::chrono::seconds(10),
                               [this] { pump_for(std::chrono::milliseconds(1)); }));
    EXPECT_EQ(count("ExecuteScript "), 1);
    EXPECT_EQ(count("FAULT unmodelled"), 0);

    // A closed web view runs nothing.
    fs::remove(dir_ / "calls.log");
    auto again = wv::Engine::start(options(), recording());
    ASSERT_TRUE(again.ok());
    engine_ = std::move(again.value());
    ASSERT_TRUE(pump_until_done());
    ASSERT_TRUE(engine_->ready());
    engine_->close();
    EXPECT_FALSE(engine_->execute_script("1").ok());
    EXPECT_EQ(engine_->source(), "");
    EXPECT_EQ(count("ExecuteScript "), 0);
}

// The engine holds our handlers by their COM references alone: each must
// answer for its own interface and IUnknown only, and end (with what its
// function holds) exactly when the last reference goes.
TEST(ComHandlers, AnswerForTheirInterfaceAndEndWithTheLastReference) {
    using Completed = wv::Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                                  IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
    auto held = std::make_shared<int>(0);
    auto handler = Completed::make([held](HRESULT, LPCWSTR) { return S_OK; });
    ASSERT_EQ(held.use_count(), 2);

    void* same = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &same), S_OK);
    EXPECT_EQ(same, static_cast<void*>(handler.get()));
    void* other = &same;
    EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2ExecuteScriptCompletedHandler, &other),
              S_OK);
    EXPECT_EQ(other, same);
    void* wrong = &same;
    EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventHandler, &wrong),
              E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Three references now: ours and the two that QueryInterface gave out.
    EXPECT_EQ(handler->Release(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
    EXPECT_EQ(held.use_count(), 2);
    handler.reset();
    EXPECT_EQ(held.use_count(), 1) << "the handler outlived its last reference";

    // One whose function throws reports a failure instead of unwinding into
    // the engine.
    auto throwing = Completed::make([](HRESULT, LPCWSTR) -> HRESULT { throw 1; });
    EXPECT_EQ(throwing->Invoke(S_OK, L"null"), E_UNEXPECTED);
    EXPECT_EQ(Completed::make(nullptr)->Invoke(S_OK, L"null"), S_OK);
}

TEST(WebView2Loader, IsLookedForBesideTheExecutableOnly) {
    wchar_t exe[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    const fs::path loader = wv::loader_beside_executable();
    EXPECT_TRUE(loader.is_absolute());
    EXPECT_TRUE(same_path(loader, fs::path(exe).parent_path() / "WebView2Loader.dll"));
}

TEST(MissingRuntimeReport, ShowsABoxOnlyWhenStandardErrorGoesNowhere) {
    TempDir dir;
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE file = ::CreateFileW((dir / "err.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::vector<std::pair<std::string, std::pair<HANDLE, bool>>> cases = {
        {"pipe", {write_end, true}},
        {"file", {file, true}},
        {"no handle", {nullptr, false}},
        {"invalid handle", {INVALID_HANDLE_VALUE, false}},
    };
    for (const auto& [name, c] : cases)
        EXPECT_EQ(wv::output_is_seen(c.first), c.second) << name;
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    ::CloseHandle(file);

    const std::wstring text = wv::missing_runtime_text(L"HRESULT 0x80070002");
    EXPECT_NE(text.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
    EXPECT_NE(text.find(wv::runtime_download_page), std::wstring::npos);
    EXPECT_NE(text.find(L"HRESULT 0x80070002"), std::wstring::npos);

    // The test's standard error is a pipe or file: no box, no wait.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (wv::output_is_seen(err)) {
        EXPECT_FALSE(wv::show_missing_runtime(L"test"));
    }
}

} // namespace
} // namespace wf::windows_test
