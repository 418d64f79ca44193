// The Win32 web view (webview.cpp) on the fake engine, seen from the Host:
// what a page's message becomes as a bridge request. The Host records the
// requests themselves, so what reaches it is observed, not inferred from an
// answer: the sender as the engine named it, never as the message text
// claims, and no arguments of a sender that is not local.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/backend/backend.hpp"
#include "shell/backend/host.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/core/definition.hpp"
#include "shell/win32_webview2/webview.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";
const std::string local_frame = "http://wrenfold.localhost/frame.html";

class RecordingHost final : public shell::Host {
  public:
    void window_closed(std::string_view) override {}
    void page_committed(std::string_view) override {}
    void page_ended(std::string_view) override {}
    void bridge_request(shell::BridgeRequest request, shell::Responder respond) override {
        requests.push_back(std::move(request));
        respond(nlohmann::json(nullptr));
    }
    void file_drop(std::string_view, shell::FileDrop) override {}
    shell::HttpResponse asset_request(std::string_view) override { return {404, {}, {}}; }
    std::string bridge_script() const override { return "/* bridge */"; }
    std::vector<std::string> bridge_globals() const override { return {}; }
    std::vector<std::string> page_scripts() const override { return {}; }

    std::vector<shell::BridgeRequest> requests;
};

// Just enough of a backend for the web view: the main thread, the app-local
// origin and a queue that the test's message pump never needs.
class StubBackend final : public shell::Backend {
  public:
    Status init(shell::Host&) override { return ok(); }
    Status create_window(const shell::WindowPlan&) override { return ok(); }
    void navigate(std::string_view, const std::string&) override {}
    void run() override {}
    bool post(std::function<void()> fn) override {
        fn();
        return true;
    }
    bool on_main_thread() const override { return true; }
    std::filesystem::path user_dir(shell::UserDir) const override { return {}; }
    std::optional<shell::WindowState> window_state(std::string_view) const override {
        return std::nullopt;
    }
    Status toggle_maximize(std::string_view) override { return ok(); }
    std::string_view app_origin() const override { return shell::http_origin; }
};

TEST(WebViewBridge, OnlyTheEnginesSenderCountsAndOnlyLocalSendersArgumentsReachTheHost) {
    TempDir dir;
    // The web view loads the loader beside the executable: the fake is
    // copied there at build time.
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", (dir / "calls.log").c_str());
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", (dir / "scenario.txt").c_str());
    const std::string secret = R"({"path":"C:\\Users\\me\\novel.txt"})";
    const std::vector<std::string> lines = {
        // The start page: its arguments are the host's to read.
        "message " + start_page + " " + bridge_call(1, "window:title", R"({"a":1})"),
        "frame own",
        "frame-message own " + local_frame + " " + bridge_call(2, "window:title", R"({"b":2})"),
        // The start page's own page in a sandboxed frame: the engine names it
        // by its local address; its transport's first message says its
        // origin is opaque. Its next document starts afresh.
        "frame boxed",
        "frame-message boxed " + local_frame + " " + std::string(shell::web_message_opaque_origin),
        "frame-message boxed " + local_frame + " " + bridge_call(7, "process:open", secret),
        "frame-load boxed",
        "frame-message boxed " + local_frame + " " + bridge_call(8, "window:title", R"({"c":3})"),
        "commit " + server_page,
        // The text claims the start page's origin; the engine says otherwise.
        "message " + server_page + " " + R"({"id":3,"key":"process:open","body":")" +
            R"({\"path\":\"x\"})" + R"(","origin":"http://wrenfold.localhost","source":")" +
            start_page + R"("})",
        "frame ad",
        "frame-message ad " + local_frame + " " + bridge_call(4, "process:open", secret),
        // Sent from under the server's page, handled once another page has
        // replaced it: the server's page was its ancestor.
        "frame-message-late ad " + local_frame + " " + bridge_call(5, "process:open", secret),
        "commit " + server_page + "chapters",
        "deliver-late",
        // The start page's frame lost the page it was made in.
        "frame-message own " + local_frame + " " + bridge_call(6, "process:open", secret),
    };
    std::ofstream scenario(dir / "scenario.txt", std::ios::binary);
    for (const auto& line : lines)
        scenario << line << "\n";
    scenario.close();

    HWND window = make_host_window(L"WfBridgeTestHost");
    ASSERT_NE(window, nullptr);

    shell::WindowDefinition def;
    def.label = "main";
    shell::WindowPlan plan;
    plan.definition = &def;
    plan.initial_url = start_page;
    plan.bridge_script = "/* bridge */";
    plan.data_dir = dir / "data";
    // The main thread as the launcher prepares it: a single-threaded COM
    // apartment, without which the engine makes no environment.
    ASSERT_TRUE(shell::win32::prepare_webviews().ok());
    StubBackend backend;
    RecordingHost host;
    {
        auto view = shell::win32::create_webview(backend, host, window, plan);
        ASSERT_TRUE(view) << view.error().message;
        const CallLog log(dir / "calls.log");
        ASSERT_TRUE(log.wait_for("scenario done", std::chrono::seconds(30), [] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }));
        // The last message's request comes from a message of its own.
        for (int i = 0; i < 100 && host.requests.size() < 8; ++i) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
            ::Sleep(1);
        }
        EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
    }
    ::DestroyWindow(window);
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", nullptr);
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", nullptr);
    ::CoUninitialize();

    struct Expected {
        const char* what;
        std::string origin;
        std::vector<std::string> ancestors;
        std::optional<std::string> args; // nothing: withheld in the page
    };
    const std::string local = "http://wrenfold.localhost";
    const std::vector<Expected> expected = {
        {"the start page", local, {}, R"({"a":1})"},
        {"the start page's frame", local, {local}, R"({"b":2})"},
        {"a sandboxed frame of the start page", "null", {local}, std::nullopt},
        {"the next document of that frame", local, {local}, R"({"c":3})"},
        {"the server's page, claiming the start page's origin",
         "http://127.0.0.1:5000",
         {},
         std::nullopt},
        {"an app-local frame of the server's page", local, {"http://127.0.0.1:5000"}, std::nullopt},
        {"the same, handled after its page was replaced", local, {"null"}, std::nullopt},
        {"the start page's frame after its page was replaced", local, {"null"}, std::nullopt},
    };
    ASSERT_EQ(host.requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        const shell::BridgeRequest& r = host.requests[i];
        EXPECT_EQ(r.origin, expected[i].origin);
        EXPECT_EQ(r.ancestors, expected[i].ancestors);
        EXPECT_EQ(r.args_text, expected[i].args);
        EXPECT_EQ(r.args_withheld, !expected[i].args.has_value());
        EXPECT_EQ(r.window, "main");
    }
}

// A host whose commands answer from a thread of their own, as
// process:execute answers from the thread that collects the program's
// output.
class AnswerLaterHost final : public shell::Host {
  public:
    ~AnswerLaterHost() { join(); }
    void window_closed(std::string_view) override {}
    void page_committed(std::string_view) override {}
    void page_ended(std::string_view) override {}
    void bridge_request(shell::BridgeRequest request, shell::Responder respond) override {
        keys.push_back(request.key);
        workers.emplace_back([this, respond = std::move(respond)] {
            off_main_thread = off_main_thread && ::GetCurrentThreadId() != main_thread;
            respond(nlohmann::json("done"));
        });
    }
    void file_drop(std::string_view, shell::FileDrop) override {}
    shell::HttpResponse asset_request(std::string_view) override { return {404, {}, {}}; }
    std::string bridge_script() const override { return "/* bridge */"; }
    std::vector<std::string> bridge_globals() const override { return {}; }
    std::vector<std::string> page_scripts() const override { return {}; }
    void join() {
        for (auto& w : workers)
            if (w.joinable())
                w.join();
    }

    const DWORD main_thread = ::GetCurrentThreadId();
    std::vector<std::string> keys;
    std::vector<std::thread> workers;
    std::atomic<bool> off_main_thread{true};
};

// A backend whose post() runs the function on the main thread, from any
// thread, as the Win32 backend's dispatcher window does.
class PostingBackend final : public shell::Backend {
  public:
    PostingBackend() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"WfBridgeTestDispatcher";
        ::RegisterClassW(&wc);
        dispatcher_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, wc.hInstance, nullptr);
    }
    ~PostingBackend() override { ::DestroyWindow(dispatcher_); }
    Status init(shell::Host&) override { return ok(); }
    Status create_window(const shell::WindowPlan&) override { return ok(); }
    void navigate(std::string_view, const std::string&) override {}
    void run() override {}
    bool post(std::function<void()> fn) override {
        auto* queued = new std::function<void()>(std::move(fn));
        if (::PostMessageW(dispatcher_, WM_APP, 0, reinterpret_cast<LPARAM>(queued)))
            return true;
        delete queued;
        return false;
    }
    bool on_main_thread() const override { return ::GetCurrentThreadId() == main_thread_; }
    std::filesystem::path user_dir(shell::UserDir) const override { return {}; }
    std::optional<shell::WindowState> window_state(std::string_view) const override {
        return std::nullopt;
    }
    Status toggle_maximize(std::string_view) override { return ok(); }
    std::string_view app_origin() const override { return shell::http_origin; }

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        if (msg != WM_APP)
            return ::DefWindowProcW(hwnd, msg, wparam, lparam);
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
        (*fn)();
        return 0;
    }

    HWND dispatcher_ = nullptr;
    DWORD main_thread_ = ::GetCurrentThreadId();
};

// An answer given on another thread reaches its sender, the top document
// or a frame, through the main thread: the engine serves its objects on the
// thread that made them only.
TEST(WebViewBridge, AnswersGivenOffTheMainThreadReachTheSenderThroughIt) {
    TempDir dir;
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", (dir / "calls.log").c_str());
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", (dir / "scenario.txt").c_str());
    std::ofstream(dir / "scenario.txt", std::ios::binary)
        << "message " << start_page << " " << bridge_call(1, "process:execute") << "\n"
        << "frame own\n"
        << "frame-message own " << local_frame << " " << bridge_call(2, "process:execute") << "\n"
        << "await-post \"id\":1,\n"
        << "await-post \"id\":2,\n";

    HWND window = make_host_window(L"WfBridgeTestHost");
    ASSERT_NE(window, nullptr);
    shell::WindowDefinition def;
    def.label = "main";
    shell::WindowPlan plan;
    plan.definition = &def;
    plan.initial_url = start_page;
    plan.bridge_script = "/* bridge */";
    plan.data_dir = dir / "data";
    ASSERT_TRUE(shell::win32::prepare_webviews().ok());
    PostingBackend backend;
    AnswerLaterHost host;
    const CallLog log(dir / "calls.log");
    {
        auto view = shell::win32::create_webview(backend, host, window, plan);
        ASSERT_TRUE(view) << view.error().message;
        EXPECT_TRUE(log.wait_for("scenario done", std::chrono::seconds(30), [] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
        })) << testing::PrintToString(log.lines());
        host.join();
    }
    ::DestroyWindow(window);
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", nullptr);
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", nullptr);
    ::CoUninitialize();

    EXPECT_EQ(host.keys, (std::vector<std::string>{"process:execute", "process:execute"}));
    EXPECT_TRUE(host.off_main_thread);
    const std::string answer = R"(,"ok":true,"text":"\"done\""})";
    EXPECT_EQ(
        log.starting_with("PostWebMessageAsJson top "),
        std::vector<std::string>{"PostWebMessageAsJson top " + as_logged(R"({"id":1)" + answer)});
    EXPECT_EQ(log.starting_with("PostWebMessageAsJson frame own "),
              std::vector<std::string>{"PostWebMessageAsJson frame own " +
                                       as_logged(R"({"id":2)" + answer)});
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
}

} // namespace
} // namespace wf::windows_test
