// The fake WebView2 engine itself (fake_webview2/), driven by a bare host of
// this test's own rather than the launcher's engine layer, so that a host
// can break the engine's rules on purpose: which keys it reports and how,
// what it makes of a host that takes half of a key press, and which request
// filters hear which requests.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

namespace wv = wf::shell::webview2;

using KeyPressed =
    wv::Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                IID_ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using ResourceRequested = wv::Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                      IID_ICoreWebView2WebResourceRequestedEventHandler,
                                      ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

// One key message as the host's handler saw it.
struct SeenKey {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    INT lparam = 0;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
};

std::string describe(const SeenKey& k) {
    const char* kinds[] = {"down", "up", "sysdown", "sysup"};
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%02X%s%s", kinds[k.kind & 3], k.key,
                  k.status.WasKeyDown && !k.status.IsKeyReleased ? " repeat" : "",
                  k.status.IsMenuKeyDown ? " alt" : "");
    return text;
}

class FakeInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        window_ = make_host_window(L"WfFakeInputTestHost");
        ASSERT_NE(window_, nullptr);
        // Kept loaded for the whole run: the fake's window procedure lives
        // in it, and its posted messages may outlast a test.
        dll_ = ::LoadLibraryW(windows_path(WF_FAKE_WEBVIEW2_DLL).c_str());
        ASSERT_NE(dll_, nullptr);
    }
    void TearDown() override {
        if (controller_)
            controller_->Close();
        webview_.reset();
        controller_.reset();
        environment_.reset();
        pump();
        ::DestroyWindow(window_);
        ::CoUninitialize();
    }

    static void pump() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    // Creates the environment, controller and web view, lets `setup` add
    // the host's handlers and filters, then navigates, which plays the
    // scenario, and waits until it is done.
    void run(const std::string& scenario, const std::function<void()>& setup) {
        webview_.reset();
        if (controller_)
            controller_->Close();
        controller_.reset();
        environment_.reset();
        fs::remove(dir_ / "calls.log");
        std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << scenario;
        auto version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
            ::GetProcAddress(dll_, "GetAvailableCoreWebView2BrowserVersionString")));
        auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
            ::GetProcAddress(dll_, "CreateCoreWebView2EnvironmentWithOptions")));
        ASSERT_NE(version, nullptr);
        ASSERT_NE(create, nullptr);
        wv::CoString v;
        ASSERT_EQ(version(nullptr, v.put()), S_OK);
        const fs::path data = dir_ / "data";
        fs::create_directories(data);
        ASSERT_EQ(
            create(nullptr, data.c_str(), nullptr,
                   EnvironmentCompleted::make([this](HRESULT hr, ICoreWebView2Environment* e) {
                       if (SUCCEEDED(hr))
                           environment_ = wv::ComPtr<ICoreWebView2Environment>(e);
                       return S_OK;
                   }).get()),
            S_OK);
        ASSERT_TRUE(until([this] { return static_cast<bool>(environment_); }));
        ASSERT_EQ(
            environment_->CreateCoreWebView2Controller(
                window_, ControllerCompleted::make([this](HRESULT hr, ICoreWebView2Controller* c) {
                             if (SUCCEEDED(hr))
                                 controller_ = wv::ComPtr<ICoreWebView2Controller>(c);
                             return S_OK;
                         }).get()),
            S_OK);
        ASSERT_TRUE(until([this] { return static_cast<bool>(controller_); }));
        wv::ComPtr<ICoreWebView2> core;
        ASSERT_EQ(controller_->get_CoreWebView2(core.put()), S_OK);
        webview_ = core.as<ICoreWebView2_22>(IID_ICoreWebView2_22);
        ASSERT_TRUE(webview_);
        setup();
        ASSERT_EQ(webview_->Navigate(L"http://example.test/"), S_OK);
        ASSERT_TRUE(log().wait_for("scenario done", std::chrono::seconds(20), pump));
    }

    // Polls the message loop until `done`, at most 10 s.
    static bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            pump();
            ::Sleep(1);
        }
        return done();
    }

    // A key handler that records each message and handles those `take`
    // says.
    void on_keys(std::function<bool(const SeenKey&)> take) {
        EventRegistrationToken token{};
        ASSERT_EQ(
            controller_->add_AcceleratorKeyPressed(
                KeyPressed::make([this, take](ICoreWebView2Controller*,
                                              ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
                    SeenKey k;
                    a->get_KeyEventKind(&k.kind);
                    a->get_VirtualKey(&k.key);
                    a->get_KeyEventLParam(&k.lparam);
                    a->get_PhysicalKeyStatus(&k.status);
                    keys_.push_back(k);
                    if (take(k))
                        a->put_Handled(TRUE);
                    return S_OK;
                }).get(),
                &token),
            S_OK);
    }

    wf::test_support::CallLog log() const { return wf::test_support::CallLog(dir_ / "calls.log"); }
    std::vector<std::string> faults() const { return log().starting_with("FAULT"); }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    HWND window_ = nullptr;
    HMODULE dll_ = nullptr;
    wv::ComPtr<ICoreWebView2Environment> environment_;
    wv::ComPtr<ICoreWebView2Controller> controller_;
    wv::ComPtr<ICoreWebView2_22> webview_;
    std::vector<SeenKey> keys_;
};

bool is_release(const SeenKey& k) {
    return k.kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP ||
           k.kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
}

// The engine raises AcceleratorKeyPressed for accelerators only (a key with
// Ctrl or Alt, or one that types no character), for the key going down and
// coming up, as a system key with Alt and for F10, and once more for each
// auto-repeat of a held key.
TEST_F(FakeInputTest, RaisesEachKeyMessageOfAnAcceleratorAsTheEngineDoes) {
    struct Case {
        const char* lines;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"key 0x53\nkey 0x53 shift\nkey 0x20\nkey 0x60\n", {}},
        {"key 0x53 ctrl\n", {"down 0x53", "up 0x53"}},
        {"key 0x53 ctrl shift\n", {"down 0x53", "up 0x53"}},
        {"key 0x46 alt\n", {"sysdown 0x46 alt", "sysup 0x46 alt"}},
        {"key 0x46 ctrl alt\n", {"down 0x46 alt", "up 0x46 alt"}},
        {"key 0x79\n", {"sysdown 0x79", "sysup 0x79"}},
        {"key 0x1B\nkey 0x74 shift\n", {"down 0x1B", "up 0x1B", "down 0x74", "up 0x74"}},
        {"key 0x74 repeat 2\n", {"down 0x74", "down 0x74 repeat", "down 0x74 repeat", "up 0x74"}},
        {"key 0x5A ctrl down\nkey 0x5A ctrl down\nkey 0x5A ctrl up\n",
         {"down 0x5A", "down 0x5A repeat", "up 0x5A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        keys_.clear();
        run(c.lines, [this] { on_keys([](const SeenKey&) { return false; }); });
        std::vector<std::string> seen;
        for (const SeenKey& k : keys_) {
            seen.push_back(describe(k));
            // The LPARAM of the window message says the same as the status.
            const auto bits = static_cast<unsigned>(k.lparam);
            EXPECT_EQ(bits & 0xFFFF, 1u);
            EXPECT_EQ(k.status.RepeatCount, 1u);
            EXPECT_EQ((bits >> 29 & 1) != 0, k.status.IsMenuKeyDown != FALSE);
            EXPECT_EQ((bits >> 30 & 1) != 0, k.status.WasKeyDown != FALSE);
            EXPECT_EQ((bits >> 31 & 1) != 0, k.status.IsKeyReleased != FALSE);
            EXPECT_EQ(k.status.IsKeyReleased != FALSE, is_release(k));
            EXPECT_TRUE(!is_release(k) || k.status.WasKeyDown) << "a released key was down";
        }
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(log().count("key 0x") - static_cast<long>(seen.size()), c.seen.empty() ? 4 : 0)
            << "each key line not raised is logged as the page's";
        EXPECT_EQ(faults(), std::vector<std::string>{});
    }
}

// A key's release reaches the page exactly when its press did: a host that
// takes one half of a press leaves the page with a key that never went down
// or never comes up. Auto-repeats are the host's to decide.
TEST_F(FakeInputTest, AHostThatTakesHalfOfAPressIsAFault) {
    struct Case {
        const char* name;
        std::function<bool(const SeenKey&)> take;
        const char* fault; // "" for none
    };
    const Case cases[] = {
        {"the press, not the release", [](const SeenKey& k) { return !is_release(k); },
         "FAULT key 0x53: the host took its press but left its release to the page"},
        {"the release, not the press", [](const SeenKey& k) { return is_release(k); },
         "FAULT key 0x53: the host took the release of a press it left to the page"},
        {"both", [](const SeenKey&) { return true; }, ""},
        {"neither", [](const SeenKey&) { return false; }, ""},
        {"press and release, no repeat",
         [](const SeenKey& k) { return is_release(k) || !k.status.WasKeyDown; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run("key 0x53 ctrl repeat 2\n", [&] { on_keys(c.take); });
        EXPECT_EQ(faults(), c.fault[0] == '\0' ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.fault});
    }
}

// Left to the engine, each key-down acts, auto-repeats too: a host that does
// not look at WasKeyDown reloads once for every repeat of a held F5.
TEST_F(FakeInputTest, EveryKeyDownLeftToTheEngineActs) {
    struct Case {
        const char* line;
        bool take_repeats;
        const char* effect;
        long times;
    };
    const Case cases[] = {
        {"key 0x74 repeat 3", false, "key reload ", 4},
        {"key 0x74 repeat 3", true, "key reload ", 1},
        {"key 0x52 ctrl repeat 2", false, "key reload ", 3},
        {"key 0x5A ctrl repeat 2", false, "page edit undo", 3},
        {"key 0x5A ctrl repeat 2", true, "page edit undo", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.take_repeats ? ", repeats taken" : ""));
        run(std::string(c.line) + "\n", [&] {
            on_keys([&](const SeenKey& k) {
                return c.take_repeats && !is_release(k) && k.status.WasKeyDown;
            });
        });
        EXPECT_EQ(log().count(c.effect), c.times);
    }
}

// A filter hears a request only for its own resource context (or ALL); the
// old filter call only from the top document and same-origin frames, the
// one with request source kinds from the kinds it names. What no filter
// covers goes to the network, an app-local address included (a fault).
TEST_F(FakeInputTest, AFilterHearsOnlyItsResourceContextAndSourceKinds) {
    struct Filter {
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        bool with_kinds;
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
    };
    constexpr auto all = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    constexpr auto document = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    constexpr auto kinds_all = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL;
    constexpr auto kinds_document = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    constexpr auto none = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE;
    struct Case {
        Filter filter;
        std::string line;
        int heard; // the context the host's handler was told, or -1: not heard
    };
    const std::string at = "http://example.test/";
    const Case cases[] = {
        // What a line names no context for is what its address would be.
        {{all, false, none}, "request " + at, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {{all, false, none}, "request " + at + "a/chapter.html?x=1", document},
        {{all, false, none},
         "request " + at + "a.css",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {{all, false, none},
         "request " + at + "logo.png#top",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {{all, false, none}, "request " + at + "app.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {{all, false, none}, "request " + at + "f.woff2", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {{all, false, none}, "request " + at + "v.d/data", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {{all, false, none}, "post " + at + "api 5", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {{all, false, none},
         "post " + at + "api 5 xml-http-request",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
        {{all, false, none},
         "request " + at + "p.html image",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        // A filter for one context hears that one only.
        {{document, false, none}, "request " + at + "logo.png", -1},
        {{document, false, none}, "post " + at + "api 5", -1},
        {{document, false, none}, "request " + at + "p.html", document},
        {{document, false, none}, "form-post " + at + "form 3", document},
        {{COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, false, none},
         "post " + at + "api 5",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        // Who asks.
        {{all, false, none}, "request " + at + "a.js frame", -1},
        {{all, false, none}, "request " + at + "a.js worker", -1},
        {{all, true, kinds_document},
         "request " + at + "a.js frame",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {{all, true, kinds_document}, "request " + at + "a.js worker", -1},
        {{all, true, kinds_document}, "request " + at + "a.js shared-worker", -1},
        {{all, true, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER},
         "request " + at + "a.js worker",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {{all, true, kinds_all},
         "request " + at + "a.js shared-worker",
         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {{document, true, kinds_all}, "request " + at + "a.js frame", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " under a filter for context " +
                     std::to_string(static_cast<int>(c.filter.context)) +
                     (c.filter.with_kinds ? " and kinds " + std::to_string(c.filter.kinds) : ""));
        std::vector<int> heard;
        run(c.line + "\n", [&] {
            const std::wstring filter = L"http://example.test/*";
            if (c.filter.with_kinds)
                ASSERT_EQ(webview_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                              filter.c_str(), c.filter.context, c.filter.kinds),
                          S_OK);
            else
                ASSERT_EQ(webview_->AddWebResourceRequestedFilter(filter.c_str(), c.filter.context),
                          S_OK);
            EventRegistrationToken token{};
            ASSERT_EQ(
                webview_->add_WebResourceRequested(
                    ResourceRequested::make([&heard](
                                                ICoreWebView2*,
                                                ICoreWebView2WebResourceRequestedEventArgs* a) {
                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
                        a->get_ResourceContext(&context);
                        heard.push_back(static_cast<int>(context));
                        return S_OK;
                    }).get(),
                    &token),
                S_OK);
        });
        EXPECT_EQ(heard, c.heard < 0 ? std::vector<int>{} : std::vector<int>{c.heard});
        // Heard or not, a request nobody answered goes on to the network.
        const std::string uri = c.line.substr(
            c.line.find(' ') + 1, c.line.find(' ', c.line.find(' ') + 1) - c.line.find(' ') - 1);
        EXPECT_TRUE(log().has("network " + uri + (c.heard < 0 ? " unfiltered" : " unanswered")))
            << testing::PrintToString(log().starting_with("network"));
        EXPECT_EQ(log().count("SCENARIO"), 0);
    }
    // An app-local image that a filter for documents does not cover is sent
    // on to whatever listens on 127.0.0.1:80.
    run("request http://wrenfold.localhost/logo.png\n", [this] {
        ASSERT_EQ(webview_->AddWebResourceRequestedFilterWithRequestSourceKinds(
                      L"http://wrenfold.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                  S_OK);
    });
    EXPECT_EQ(faults(), std::vector<std::string>{"FAULT an app-local request went to the network: "
                                                 "http://wrenfold.localhost/logo.png"});
}

} // namespace
} // namespace wf::windows_test
