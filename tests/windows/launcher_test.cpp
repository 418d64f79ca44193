// How the launcher ends on Windows: the fast-fail status that a Windows
// parent sees, and the launcher as built, beside the loader it ships with
// (Microsoft's) but with no WebView2 runtime, as under Wine: it ends with
// its run-failure report because the web view cannot be set up.
// webview2_launcher_test.cpp runs it against the fake engine.
//
// A parent on the Linux side of Wine sees only the low 8 bits of an exit
// status, so these checks run from a Windows program.
#include <regex>

#include "support.hpp"

namespace wf::windows_test {
namespace {

const fs::path probe_exe = windows_path(WF_PROBE_CHILD);
const fs::path launcher_exe = windows_path(WF_LAUNCHER_EXE);

constexpr int fast_fail_status = static_cast<int>(0xC0000409); // STATUS_STACK_BUFFER_OVERRUN

TEST(AbnormalEnd, IsTheFastFailStatus) {
    auto started = Command(probe_exe).arg("fast-fail").spawn();
    ASSERT_TRUE(started) << started.error().message;
    Collected c = collect(started->first);
    ASSERT_TRUE(c.complete);
    EXPECT_EQ(c.terminated, (event::Terminated{fast_fail_status, std::nullopt}));
}

TEST(Launcher, ReportsThatTheWebViewCannotBeSetUpAndFastFails) {
    // Started the way a console user redirecting standard error would see it.
    auto started = Command(launcher_exe).spawn();
    ASSERT_TRUE(started) << started.error().message;
    Collected c = collect_until_ended(started->first);
    ASSERT_TRUE(c.complete);
    EXPECT_EQ(c.terminated, (event::Terminated{fast_fail_status, std::nullopt}));
    EXPECT_TRUE(c.out.empty());
    ASSERT_EQ(c.err.size(), 2u) << testing::PrintToString(c.err);
    // The C runtime writes standard error in text mode: lines end in CR LF.
    for (std::string& line : c.err)
        if (line.ends_with('\r'))
            line.pop_back();
    EXPECT_TRUE(
        std::regex_match(c.err[0], std::regex(R"(thread 'main' failed at src/lib\.cpp:\d+:\d+:)")))
        << c.err[0];
    // Without the WebView2 SDK the build has no web view at all.
    EXPECT_TRUE(std::regex_match(
        c.err[1], std::regex("error while running the application: cannot set up the web view: "
                             "(the Microsoft Edge WebView2 Runtime is not installed \\(.+\\)|"
                             "no web-view engine is available)")))
        << c.err[1];
}

} // namespace
} // namespace wf::windows_test
