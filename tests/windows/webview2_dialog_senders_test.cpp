// Which documents get a script dialog, at the engine layer against the fake
// (fake_webview2/): the engine names the document that asked (the event's
// Uri) and the top document (its Source), and the shell's origin rule
// decides. A frame that is not local inside a local page is refused at once,
// whatever its kind of address; the server's page, frames and all, keeps
// the engine's behaviour of asking the user; with the engine's own dialogs
// left on, the host is never asked.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32_webview2/engine.hpp"
#include "tests/support/call_log.hpp"
#include "tests/windows/fake_host.hpp"
#include "tests/windows/support.hpp"

namespace wf::windows_test {
namespace {

namespace wv = wf::shell::webview2;

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";

struct SenderCase {
    const char* name;
    std::string top;    // the top document when the dialog comes
    std::string sender; // the document that asks
    bool asked;         // the host is asked (and answers OK)
    bool engine_dialogs = false;
};

void PrintTo(const SenderCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogSenders : public testing::TestWithParam<SenderCase> {
  protected:
    void SetUp() override {
        window_ = make_host_window(L"WfDialogSendersHost");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(wv::enter_sta().ok());
    }
    void TearDown() override {
        engine_.reset();
        ::DestroyWindow(window_);
        ::CoUninitialize();
    }

    TempDir dir_;
    FakeFiles fake_files_{dir_.path()};
    HWND window_ = nullptr;
    std::unique_ptr<wv::Engine> engine_;
};

TEST_P(DialogSenders, OnlyDocumentsTheRuleTrustsAreAsked) {
    const SenderCase& sc = GetParam();
    std::string scenario;
    if (sc.top != start_page)
        scenario += "commit " + sc.top + "\n";
    scenario += "dialog confirm " + sc.sender + " Sure?\n";
    std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << scenario;

    wv::Options o;
    o.loader = windows_path(WF_FAKE_WEBVIEW2_DLL);
    o.data_dir = dir_ / "Local" / "com.wrenfold.app";
    o.parent = window_;
    o.initial_url = start_page;
    o.settings.default_script_dialogs = sc.engine_dialogs;
    std::vector<std::string> asked;
    wv::Callbacks cb;
    cb.ready = [](wf::Status) {};
    cb.app_request = [](const std::string&) { return wv::Response{404, "Not Found", {}, {}}; };
    // Answered at once: OK.
    cb.script_dialog = [&asked](const wv::ScriptDialog& d, wv::DialogAnswer answer) {
        asked.push_back(d.message);
        answer(true, "");
    };
    auto started = wv::Engine::start(std::move(o), std::move(cb));
    ASSERT_TRUE(started.ok()) << started.error().message;
    engine_ = std::move(started.value());
    const CallLog log(dir_ / "calls.log");
    ASSERT_TRUE(log.wait_for("scenario done", std::chrono::seconds(30), [] {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }));
    // The page's answer comes from the engine's next turn.
    const bool answered =
        log.wait_for("confirm " + sc.sender + " returned " + (sc.asked ? "true" : "false"),
                     std::chrono::seconds(10), [] {
                         MSG msg;
                         while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                             ::DispatchMessageW(&msg);
                     });
    EXPECT_TRUE(answered) << testing::PrintToString(log.lines());
    EXPECT_EQ(asked, sc.asked ? std::vector<std::string>{"Sure?"} : std::vector<std::string>{});
    EXPECT_EQ(log.count("ENGINE DIALOG"), sc.engine_dialogs ? 1 : 0);
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
}

INSTANTIATE_TEST_SUITE_P(
    Senders, DialogSenders,
    testing::Values(
        SenderCase{"LocalPage", start_page, start_page, true},
        SenderCase{"LocalPageLocalFrame", start_page, "http://wrenfold.localhost/frame.html", true},
        SenderCase{"RemoteFrameInLocalPage", start_page, "http://ads.example/frame.html", false},
        SenderCase{"SrcdocFrameInLocalPage", start_page, "about:srcdoc", false},
        SenderCase{"DataFrameInLocalPage", start_page, "data:text/html,hi", false},
        SenderCase{"LookAlikeHostInLocalPage", start_page,
                   "http://wrenfold.localhost.evil.example/", false},
        SenderCase{"OtherPortInLocalPage", start_page, "http://wrenfold.localhost:8080/", false},
        SenderCase{"ServerPage", server_page, server_page, true},
        SenderCase{"FrameInServerPage", server_page, "http://ads.example/frame.html", true},
        SenderCase{"EngineDialogsOn", start_page, start_page, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace wf::windows_test
