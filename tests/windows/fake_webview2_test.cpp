// The fake engine's own rules (fake_webview2/): a host that breaks one of the
// engine's documented preconditions is refused the way the real engine
// refuses it, and the fake logs a FAULT, which every test of the launcher
// fails on. Driven here through the engine's interfaces directly, since the
// launcher's own layer keeps the rules.
#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32_webview2/com.hpp"
#include "shell/win32_webview2/webview2_sdk.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

using shell::webview2::ComPtr;
using shell::webview2::CoString;
using shell::webview2::Handler;

using FrameCreated =
    Handler<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler,
            ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>;
using FrameMessage = Handler<ICoreWebView2FrameWebMessageReceivedEventHandler,
                             IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                             ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*>;

const std::wstring start_url = L"http://wrenfold.localhost/index.html";
const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The fake loaded as the launcher loads the real one, with its log and an
// empty scenario unless a test writes one.
class FakeEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        scenario("");
        dll_ = ::LoadLibraryW(windows_path(WF_FAKE_WEBVIEW2_DLL).c_str());
        ASSERT_NE(dll_, nullptr);
        create_ = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
            ::GetProcAddress(dll_, "CreateCoreWebView2EnvironmentWithOptions")));
        ASSERT_NE(create_, nullptr);
    }
    // The library stays loaded: messages it posted may still be queued.

    void scenario(const std::string& text) {
        std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << text;
    }
    test_support::CallLog log() const { return test_support::CallLog(dir_ / "calls.log"); }

    // CreateCoreWebView2EnvironmentWithOptions on the calling thread: what it
    // returned, and the environment once its completion came (pumped for
    // only when the call succeeded).
    struct Made {
        HRESULT returned = E_FAIL;
        bool completed_at_once = false;
        ComPtr<ICoreWebView2Environment> environment;
    };
    Made make_environment() {
        Made m;
        bool done = false;
        auto handler = EnvironmentCompleted::make([&](HRESULT, ICoreWebView2Environment* e) {
            done = true;
            m.environment = ComPtr<ICoreWebView2Environment>(e);
            return S_OK;
        });
        m.returned = create_(nullptr, (dir_ / "data").c_str(), nullptr, handler.get());
        m.completed_at_once = done;
        if (SUCCEEDED(m.returned))
            (void)pump_until([&] { return done; });
        return m;
    }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    HMODULE dll_ = nullptr;
    CreateEnvironmentFn create_ = nullptr;
};

// The engine's objects are single-threaded and need COM's single-threaded
// apartment: the loader refuses any other thread at once, without calling
// the completion handler.
TEST_F(FakeEngine, MakesAnEnvironmentOnlyInASingleThreadedApartment) {
    enum class Apartment { none, multithreaded, implicit_multithreaded, single_threaded };
    const struct {
        const char* what;
        Apartment apartment;
        HRESULT expected;
    } cases[] = {
        {"COM never initialised", Apartment::none, CO_E_NOTINITIALIZED},
        {"the multithreaded apartment", Apartment::multithreaded, RPC_E_CHANGED_MODE},
        // The thread itself never called CoInitializeEx, though another
        // thread holds the process's multithreaded apartment.
        {"only the process's multithreaded apartment", Apartment::implicit_multithreaded,
         CO_E_NOTINITIALIZED},
        {"a single-threaded apartment", Apartment::single_threaded, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long faults_before = log().count("FAULT");
        Made made;
        // A thread of its own for each, since a thread's apartment is for
        // its life; the MTA's holder waits until the call is made.
        HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread holder;
        if (c.apartment == Apartment::implicit_multithreaded) {
            holder = std::thread([&] {
                (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                ::SetEvent(held);
                ::WaitForSingleObject(release, 30000);
                ::CoUninitialize();
            });
            ::WaitForSingleObject(held, 30000);
        }
        std::thread caller([&] {
            bool entered = false;
            if (c.apartment == Apartment::multithreaded)
                entered = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            else if (c.apartment == Apartment::single_threaded)
                entered = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
            made = make_environment();
            made.environment.reset();
            if (entered)
                ::CoUninitialize();
        });
        caller.join();
        ::SetEvent(release);
        if (holder.joinable())
            holder.join();
        ::CloseHandle(release);
        ::CloseHandle(held);

        EXPECT_EQ(made.returned, c.expected);
        EXPECT_FALSE(made.completed_at_once);
        const auto faults = log().starting_with("FAULT");
        if (FAILED(c.expected)) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "FAULT environment created outside a single-threaded COM apartment: "
                          "0x%08lX",
                          static_cast<unsigned long>(c.expected));
            ASSERT_EQ(static_cast<long>(faults.size()), faults_before + 1)
                << testing::PrintToString(faults);
            EXPECT_EQ(faults.back(), text);
        } else {
            EXPECT_EQ(static_cast<long>(faults.size()), faults_before)
                << testing::PrintToString(faults);
        }
    }
}

// A web view with one frame, made on this thread (a single-threaded
// apartment) as the launcher makes it.
class FakeWebView : public FakeEngine {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FakeEngine::SetUp());
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        window_ = make_host_window(L"WfFakeRulesHost");
        ASSERT_NE(window_, nullptr);
        scenario("frame f\n");
        // The launcher asks for the runtime's version first, which is when
        // the fake reads its scenario.
        auto version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
            ::GetProcAddress(dll_, "GetAvailableCoreWebView2BrowserVersionString")));
        ASSERT_NE(version, nullptr);
        CoString v;
        ASSERT_EQ(version(nullptr, v.put()), S_OK);
        Made made = make_environment();
        ASSERT_EQ(made.returned, S_OK);
        ASSERT_TRUE(made.environment);
        environment_ = made.environment;
        bool created = false;
        ASSERT_EQ(environment_->CreateCoreWebView2Controller(
                      window_, ControllerCompleted::make([&](HRESULT, ICoreWebView2Controller* c) {
                                   created = true;
                                   controller_ = ComPtr<ICoreWebView2Controller>(c);
                                   return S_OK;
                               }).get()),
                  S_OK);
        ASSERT_TRUE(pump_until([&] { return created; }));
        ASSERT_TRUE(controller_);
        ASSERT_EQ(controller_->get_CoreWebView2(webview_.put()), S_OK);
        ASSERT_EQ(webview_->get_Settings(settings_.put()), S_OK);
        auto w4 = webview_.as<ICoreWebView2_4>(IID_ICoreWebView2_4);
        ASSERT_TRUE(w4);
        EventRegistrationToken token{};
        ASSERT_EQ(
            w4->add_FrameCreated(
                FrameCreated::make([this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* a) {
                    ComPtr<ICoreWebView2Frame> f;
                    if (SUCCEEDED(a->get_Frame(f.put())))
                        frame_ = f.as<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
                    return S_OK;
                }).get(),
                &token),
            S_OK);
        ASSERT_EQ(webview_->Navigate(start_url.c_str()), S_OK);
        ASSERT_TRUE(pump_until([&] { return log().has("scenario done"); }));
        ASSERT_TRUE(frame_);
    }
    void TearDown() override {
        if (controller_ && !closed_)
            controller_->Close();
        frame_.reset();
        settings_.reset();
        webview_.reset();
        controller_.reset();
        environment_.reset();
        // What the fake posted meanwhile (its Close's own work) runs now.
        MSG msg;
        for (int i = 0; i < 1000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            ::DispatchMessageW(&msg);
        ::DestroyWindow(window_);
        ::CoUninitialize();
        FakeEngine::TearDown();
    }

    // A method of each kind of object the host holds, with its name as the
    // fake logs it.
    struct Call {
        const char* what;
        std::function<HRESULT()> call;
    };
    std::vector<Call> calls() {
        EventRegistrationToken token{};
        return {
            {"Frame.PostWebMessageAsJson",
             [this] { return frame_->PostWebMessageAsJson(L"{\"id\":1}"); }},
            {"Frame.PostWebMessageAsString",
             [this] { return frame_->PostWebMessageAsString(L"one"); }},
            {"Frame.get_Name",
             [this] {
                 CoString name;
                 return frame_->get_Name(name.put());
             }},
            {"Frame.add_WebMessageReceived",
             [this, token]() mutable {
                 return frame_->add_WebMessageReceived(
                     FrameMessage::make([](ICoreWebView2Frame*,
                                           ICoreWebView2WebMessageReceivedEventArgs*) {
                         return S_OK;
                     }).get(),
                     &token);
             }},
            {"Frame.IsDestroyed",
             [this] {
                 BOOL gone = FALSE;
                 return frame_->IsDestroyed(&gone);
             }},
            {"PostWebMessageAsJson", [this] { return webview_->PostWebMessageAsJson(L"{}"); }},
            {"get_Source",
             [this] {
                 CoString source;
                 return webview_->get_Source(source.put());
             }},
            {"get_Bounds",
             [this] {
                 RECT r{};
                 return controller_->get_Bounds(&r);
             }},
        };
    }

    HWND window_ = nullptr;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    ComPtr<ICoreWebView2Settings> settings_;
    ComPtr<ICoreWebView2Frame2> frame_;
    bool closed_ = false;
};

// Every object's methods are served on the environment's thread only: from
// any other thread the call fails with RPC_E_WRONG_THREAD, as COM's
// single-threaded apartment makes it, and is a fault of the host's.
TEST_F(FakeWebView, EveryObjectAnswersOnlyOnTheEnvironmentsThread) {
    auto all = calls();
    all.push_back(
        {"Settings.put_IsScriptEnabled", [this] { return settings_->put_IsScriptEnabled(TRUE); }});
    for (const Call& c : all) {
        SCOPED_TRACE(c.what);
        HRESULT off = S_OK;
        std::thread([&] { off = c.call(); }).join();
        EXPECT_EQ(off, RPC_E_WRONG_THREAD);
        EXPECT_TRUE(log().has(std::string("FAULT called off the UI thread: ") + c.what));
        // The same call on the environment's thread is served.
        EXPECT_EQ(c.call(), S_OK);
    }
    EXPECT_EQ(log().count("FAULT"), static_cast<long>(all.size()))
        << testing::PrintToString(log().starting_with("FAULT"));
}

// After Close the controller, its web view and their frames fail every call
// with HRESULT_FROM_WIN32(ERROR_INVALID_STATE), and calling them is a fault:
// the host closed them itself.
TEST_F(FakeWebView, NothingOfAClosedControllerAnswers) {
    auto all = calls();
    all.push_back({"Navigate", [this] { return webview_->Navigate(start_url.c_str()); }});
    all.push_back({"put_IsVisible", [this] { return controller_->put_IsVisible(TRUE); }});
    for (const Call& c : all) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), S_OK) << "before Close";
    }
    ASSERT_EQ(log().count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
    ASSERT_EQ(controller_->Close(), S_OK);
    closed_ = true;
    for (const Call& c : all) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), invalid_state);
        EXPECT_TRUE(log().has(std::string("FAULT called after Close: ") + c.what));
    }
    EXPECT_EQ(log().count("FAULT"), static_cast<long>(all.size()))
        << testing::PrintToString(log().starting_with("FAULT"));
}

} // namespace
} // namespace wf::windows_test
