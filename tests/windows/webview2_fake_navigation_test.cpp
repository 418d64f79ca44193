// The fake loader's navigation events, against a bare client of its own
// (no engine layer of ours in between): what each kind of navigation
// raises, in which order, with which NavigationId, kind and error status,
// as Microsoft documents the engine's. A fake that raises less than the
// engine lets a backend that leans on the wrong event pass.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/engine.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

namespace wv = wf::shell::webview2;
using wv::ComPtr;
using wv::CoString;
using wv::Handler;

using Starting = Handler<ICoreWebView2NavigationStartingEventHandler,
                         IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                         ICoreWebView2NavigationStartingEventArgs*>;
using SourceChanged =
    Handler<ICoreWebView2SourceChangedEventHandler, IID_ICoreWebView2SourceChangedEventHandler,
            ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>;
using ContentLoading =
    Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
            ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using HistoryChanged =
    Handler<ICoreWebView2HistoryChangedEventHandler, IID_ICoreWebView2HistoryChangedEventHandler,
            ICoreWebView2*, IUnknown*>;
using DomLoaded = Handler<ICoreWebView2DOMContentLoadedEventHandler,
                          IID_ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*,
                          ICoreWebView2DOMContentLoadedEventArgs*>;
using Completed = Handler<ICoreWebView2NavigationCompletedEventHandler,
                          IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationCompletedEventArgs*>;

std::string narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end()); // the test's addresses are ASCII
}

std::string kind_name(COREWEBVIEW2_NAVIGATION_KIND k) {
    switch (k) {
    case COREWEBVIEW2_NAVIGATION_KIND_RELOAD:
        return "reload";
    case COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD:
        return "back-or-forward";
    default:
        return "new";
    }
}

std::string status_name(COREWEBVIEW2_WEB_ERROR_STATUS s) {
    switch (s) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
        return "cancelled";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        return "cannot-connect";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        return "not-resolved";
    default:
        return std::to_string(static_cast<int>(s));
    }
}

const std::string a = "http://127.0.0.1:5000/";

class FakeNavigation : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = make_host_window(L"WfFakeNavigationHost");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(wv::enter_sta().ok());
        dll_ = ::LoadLibraryW(windows_path(WF_FAKE_WEBVIEW2_DLL).c_str());
        ASSERT_NE(dll_, nullptr);
    }
    void TearDown() override {
        if (controller_)
            controller_->Close();
        webview_.reset();
        controller_.reset();
        pump(std::chrono::milliseconds(20));
        EXPECT_EQ(log().count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
        ::DestroyWindow(window_);
        ::CoUninitialize();
    }

    CallLog log() const { return CallLog(dir_ / "calls.log"); }

    static void pump_once() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    static void pump(std::chrono::milliseconds how_long) {
        const auto end = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < end) {
            pump_once();
            ::Sleep(1);
        }
    }

    // A web view of the fake, which will play `lines` once navigated, with
    // a recorder on every navigation event. A web view made before is
    // closed first.
    void create(const std::string& lines) {
        if (controller_)
            controller_->Close();
        webview_.reset();
        controller_.reset();
        events_.clear();
        std::filesystem::remove(dir_ / "calls.log");
        std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << lines;
        auto create_env = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
            ::GetProcAddress(dll_, "CreateCoreWebView2EnvironmentWithOptions")));
        ASSERT_NE(create_env, nullptr);
        // As the launcher starts: the version query first, which is where
        // the fake reads its scenario.
        auto version =
            reinterpret_cast<HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*)>(reinterpret_cast<void*>(
                ::GetProcAddress(dll_, "GetAvailableCoreWebView2BrowserVersionString")));
        ASSERT_NE(version, nullptr);
        CoString v;
        ASSERT_EQ(version(nullptr, v.put()), S_OK);
        const std::wstring data = (dir_ / "data").wstring();
        HWND parent = window_;
        auto env_done = EnvironmentCompleted::make([this, parent](HRESULT hr,
                                                                  ICoreWebView2Environment* env) {
            if (FAILED(hr) || env == nullptr)
                return hr;
            env->CreateCoreWebView2Controller(
                parent, ControllerCompleted::make([this](HRESULT hr, ICoreWebView2Controller* c) {
                            if (SUCCEEDED(hr) && c != nullptr)
                                controller_ = ComPtr<ICoreWebView2Controller>(c);
                            return S_OK;
                        }).get());
            return S_OK;
        });
        ASSERT_EQ(create_env(nullptr, data.c_str(), nullptr, env_done.get()), S_OK);
        for (int i = 0; i < 2000 && !controller_; ++i) {
            pump_once();
            ::Sleep(1);
        }
        ASSERT_TRUE(controller_) << "no controller";
        ASSERT_EQ(controller_->get_CoreWebView2(webview_.put()), S_OK);
        record();
    }

    std::string source() const {
        CoString s;
        return SUCCEEDED(webview_->get_Source(s.put())) ? narrow(s.str()) : "(failed)";
    }

    void record() {
        EventRegistrationToken t{};
        webview_->add_NavigationStarting(
            Starting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                CoString uri;
                UINT64 id = 0;
                args->get_Uri(uri.put());
                args->get_NavigationId(&id);
                COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
                if (auto a3 = ComPtr<ICoreWebView2NavigationStartingEventArgs>(args)
                                  .as<ICoreWebView2NavigationStartingEventArgs3>(
                                      IID_ICoreWebView2NavigationStartingEventArgs3))
                    a3->get_NavigationKind(&kind);
                events_.push_back("starting " + std::to_string(id) + " " + kind_name(kind) + " " +
                                  narrow(uri.str()));
                return S_OK;
            }).get(),
            &t);
        webview_->add_SourceChanged(
            SourceChanged::make([this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
                BOOL fresh = FALSE;
                args->get_IsNewDocument(&fresh);
                events_.push_back(std::string("source ") + (fresh ? "new " : "same ") + source());
                return S_OK;
            }).get(),
            &t);
        webview_->add_ContentLoading(
            ContentLoading::make([this](ICoreWebView2*,
                                        ICoreWebView2ContentLoadingEventArgs* args) {
                UINT64 id = 0;
                BOOL error = FALSE;
                args->get_NavigationId(&id);
                args->get_IsErrorPage(&error);
                events_.push_back("content " + std::to_string(id) + (error ? " error page" : ""));
                return S_OK;
            }).get(),
            &t);
        webview_->add_HistoryChanged(HistoryChanged::make([this](ICoreWebView2*, IUnknown*) {
                                         events_.push_back("history");
                                         return S_OK;
                                     }).get(),
                                     &t);
        auto w2 = webview_.as<ICoreWebView2_2>(IID_ICoreWebView2_2);
        ASSERT_TRUE(w2);
        w2->add_DOMContentLoaded(
            DomLoaded::make([this](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs* args) {
                UINT64 id = 0;
                args->get_NavigationId(&id);
                events_.push_back("dom " + std::to_string(id));
                return S_OK;
            }).get(),
            &t);
        webview_->add_NavigationCompleted(
            Completed::make([this](ICoreWebView2*,
                                   ICoreWebView2NavigationCompletedEventArgs* args) {
                UINT64 id = 0;
                BOOL ok = FALSE;
                COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                args->get_NavigationId(&id);
                args->get_IsSuccess(&ok);
                args->get_WebErrorStatus(&status);
                events_.push_back("completed " + std::to_string(id) + " " +
                                  (ok ? std::string("ok") : status_name(status)) + " at " +
                                  source());
                return S_OK;
            }).get(),
            &t);
    }

    // Loads `a`, then plays the scenario; the events raised.
    std::vector<std::string> play() {
        webview_->Navigate(std::wstring(a.begin(), a.end()).c_str());
        EXPECT_TRUE(log().wait_for("scenario done", std::chrono::seconds(30), pump_once));
        pump(std::chrono::milliseconds(20)); // navigations the last line started
        return events_;
    }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    HWND window_ = nullptr;
    HMODULE dll_ = nullptr;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    std::vector<std::string> events_;
};

// What the first Navigate raises, in the documented order, with one id.
const std::vector<std::string> first_load = {
    "starting 1 new " + a,   "source new " + a, "content 1", "history", "dom 1",
    "completed 1 ok at " + a};

std::vector<std::string> operator+(std::vector<std::string> x, const std::vector<std::string>& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

TEST_F(FakeNavigation, ANewWebViewHoldsAboutBlankAndAnnouncesNothingOfIt) {
    ASSERT_NO_FATAL_FAILURE(create(""));
    pump(std::chrono::milliseconds(20));
    EXPECT_EQ(source(), "about:blank");
    EXPECT_TRUE(events_.empty()) << testing::PrintToString(events_);
    // And the first navigation has no document before it to unload.
    EXPECT_EQ(play(), first_load);
    EXPECT_EQ(log().count("unload "), 0) << testing::PrintToString(log().lines());
}

TEST_F(FakeNavigation, EachKindOfMoveRaisesWhatTheEngineDoes) {
    const std::string b = "http://127.0.0.1:5000/b";
    const std::string slow = "http://slow.example/";
    struct Case {
        std::string name, lines;
        std::vector<std::string> after; // what follows the first load
    };
    const std::vector<Case> cases = {
        {"within the document: pushState, a fragment, replaceState",
         "push-state " + a + "p\nfragment " + a + "p#x\nreplace-state " + a + "q\n",
         {"source same " + a + "p", "history", "source same " + a + "p#x", "history",
          "source same " + a + "q", "history"}},
        {"pushState to the address it has: no SourceChanged",
         "push-state " + a + "\n",
         {"history"}},
        {"a reload: same address, same history",
         "key 0x74\n",
         {"starting 2 reload " + a, "content 2", "dom 2", "completed 2 ok at " + a}},
        {"back and forward across documents",
         "commit " + b + "\nback\nforward\n",
         {"starting 2 new " + b, "source new " + b, "content 2", "history", "dom 2",
          "completed 2 ok at " + b, "starting 3 back-or-forward " + a, "source new " + a,
          "content 3", "history", "dom 3", "completed 3 ok at " + a,
          "starting 4 back-or-forward " + b, "source new " + b, "content 4", "history", "dom 4",
          "completed 4 ok at " + b}},
        {"back within the document",
         "push-state " + a + "p\nback\n",
         {"source same " + a + "p", "history", "source same " + a, "history"}},
        // The first one's end comes after the second one's start; it never
        // committed, so the Source is still the old page's.
        {"superseded before it committed",
         "slow " + slow + "\ncommit " + slow + "\ncommit " + b + "\n",
         {"starting 2 new " + slow, "starting 3 new " + b, "completed 2 cancelled at " + a,
          "source new " + b, "content 3", "history", "dom 3", "completed 3 ok at " + b}},
        {"a slow server that answers",
         "slow " + slow + "\ncommit " + slow + "\nrespond\n",
         {"starting 2 new " + slow, "source new " + slow, "content 2", "history", "dom 2",
          "completed 2 ok at " + slow}},
        {"refused connection: the engine's error page",
         "unreachable " + slow + "\ncommit " + slow + "\n",
         {"starting 2 new " + slow, "source new " + slow, "content 2 error page", "history",
          "completed 2 cannot-connect at " + slow}},
        {"a name that does not resolve",
         "unresolvable " + slow + "\ncommit " + slow + "\n",
         {"starting 2 new " + slow, "source new " + slow, "content 2 error page", "history",
          "completed 2 not-resolved at " + slow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(create(c.lines));
        EXPECT_EQ(play(), first_load + c.after);
    }
}

} // namespace
} // namespace wf::windows_test
