// How the launcher ends on Windows: the fast-fail status that a Windows
// parent sees, and the launcher as built, beside the loader it ships with
// (Microsoft's) but with no WebView2 runtime, as under Wine (skipped where
// one is installed): it ends with
// its run-failure report because the web view cannot be set up.
// webview2_launcher_test.cpp runs it against the fake engine.
//
// A parent on the Linux side of Wine sees only the low 8 bits of an exit
// status, so these checks run from a Windows program.

#include "support.hpp"

namespace wf::windows_test {
namespace {

const fs::path probe_exe = windows_path(WF_PROBE_CHILD);
const fs::path launcher_exe = windows_path(WF_LAUNCHER_EXE);

TEST(AbnormalEnd, IsTheFastFailStatus) {
    auto started = Command(probe_exe).arg("fast-fail").spawn();
    ASSERT_TRUE(started) << started.error().message;
    Collected c = collect(started->first);
    ASSERT_TRUE(c.complete);
    EXPECT_EQ(c.terminated, (event::Terminated{fast_fail_status, std::nullopt}));
}

TEST(Launcher, ReportsThatTheWebViewCannotBeSetUpAndFastFails) {
    if (webview2_runtime_installed())
        GTEST_SKIP()
            << "this machine has the WebView2 runtime: the launcher gets past the web view";
    // Started the way a console user redirecting standard error would see it.
    auto started = Command(launcher_exe).spawn();
    ASSERT_TRUE(started) << started.error().message;
    // Without the WebView2 SDK the build has no web view at all.
    expect_failure_report(collect_until_ended(started->first),
                          "error while running the application: cannot set up the web view: "
                          "(the Microsoft Edge WebView2 Runtime is not installed \\(.+\\)|"
                          "no web-view engine is available)");
}

} // namespace
} // namespace wf::windows_test
