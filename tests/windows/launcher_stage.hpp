// The launcher as an installation lays it out, on the fake engine: a folder
// holding copies of wrenfold.exe, server.exe (the probe, reporting what it
// was started with) and, unless left out, the fake loader, with the fake's
// scenario and call log. For the tests that run the whole launcher.
#pragma once

#include <fstream>
#include <string>

#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {

class LauncherStage {
  public:
    explicit LauncherStage(bool with_loader = true) {
        fs::copy_file(windows_path(WF_LAUNCHER_EXE), dir_ / "wrenfold.exe");
        fs::copy_file(windows_path(WF_PROBE_CHILD), dir_ / "server.exe");
        if (with_loader)
            fs::copy_file(windows_path(WF_FAKE_WEBVIEW2_DLL), dir_ / "WebView2Loader.dll");
    }

    // Whatever a test checks, what the real engine would have refused or
    // done otherwise (the fake's FAULT lines) fails it.
    ~LauncherStage() {
        EXPECT_EQ(log().count("FAULT"), 0) << testing::PrintToString(log().starting_with("FAULT"));
    }
    LauncherStage(const LauncherStage&) = delete;
    LauncherStage& operator=(const LauncherStage&) = delete;

    void scenario(const std::string& text) const {
        std::ofstream(dir_ / "scenario.txt", std::ios::binary | std::ios::trunc) << text;
    }

    process::Command command() const {
        process::Command cmd(dir_ / "wrenfold.exe");
        cmd.env("WF_FAKE_WEBVIEW2_LOG", utf8(log().path()));
        cmd.env("WF_FAKE_WEBVIEW2_SCENARIO", utf8(dir_ / "scenario.txt"));
        // The launcher hands its environment on to the server it starts.
        cmd.env("WF_PROBE_MODE", "report");
        cmd.env("WF_PROBE_OUT", utf8(server_report()));
        return cmd;
    }

    CallLog log() const { return CallLog(dir_ / "calls.log"); }
    fs::path server_report() const { return dir_ / "server-report"; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
};

} // namespace wf::windows_test
