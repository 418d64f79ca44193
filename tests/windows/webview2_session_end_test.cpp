// The end of the user's session on the fake engine (fake_webview2/): log
// off or shut down (WM_QUERYENDSESSION, WM_ENDSESSION), an installer's
// Restart Manager, Ctrl+C in a console. Each closes the window as a close
// does but without the page's "leave this page?" question: the page
// unloads, its last requests reach the server, and only then does the
// process end, with the status a program ended that way has. The fake ends
// the process as soon as WM_ENDSESSION returns, as Windows may: a launcher
// that returns before its pages are saved loses their beacons.
#include <windows.h>

#include "launcher_stage.hpp"
#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {
namespace {

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";
const std::string beacon = "http://127.0.0.1:5000/api/save-draft";
const std::string question =
    "window \"Wrenfold\" says \"Leave this page? What you changed may not be saved.\"";

// What the system's console handler ends a process with: STATUS_CONTROL_C_EXIT.
constexpr int control_c_exit = static_cast<int>(0xC000013AUL);

struct SessionCase {
    const char* name;
    const char* end_lines; // how the session ends, after the page is guarded
    bool after_hand_over;  // the server's page is shown by then
    bool question_up;      // an ordinary close asks first, and the session ends meanwhile
    int status;
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionEnd : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionEnd, UnloadsThePageWithoutAskingAndSendsItsLastRequests) {
    const SessionCase& sc = GetParam();
    LauncherStage stage;
    std::string scenario;
    if (sc.after_hand_over)
        scenario += "await-commit " + server_page + "\n";
    // A guarded page the user has typed in: a close would ask.
    scenario += "gesture\nguard\non-unload " + beacon + "\n";
    if (sc.question_up)
        scenario += "user-closes\nawait-dialog\ndialogs\n";
    scenario += std::string(sc.end_lines) + "\n";
    stage.scenario(scenario);

    auto started = stage.command().spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    const CallLog log = stage.log();
    Collected c = collect_until_ended(rx);
    if (!c.complete)
        (void)child.kill();
    const auto lines = log.lines();
    ASSERT_TRUE(c.complete) << "the launcher did not end; the fake logged:\n"
                            << testing::PrintToString(lines);
    EXPECT_EQ(c.terminated, (process::event::Terminated{sc.status, std::nullopt}))
        << testing::PrintToString(lines);

    // No question, or the one that was up answered for the user.
    EXPECT_EQ(log.has(question), sc.question_up) << testing::PrintToString(lines);
    EXPECT_EQ(log.count("beforeunload host answer: stay"), 0);
    EXPECT_EQ(log.count("ENGINE DIALOG"), 0);
    EXPECT_EQ(log.count("beforeunload dialog"), 0);
    // Unloaded once, then torn down once; what it sent arrived first.
    const std::string page = sc.after_hand_over ? server_page : start_page;
    EXPECT_EQ(log.count("unload " + page), 1) << testing::PrintToString(lines);
    EXPECT_EQ(log.count("Close"), 1);
    const long unloaded = log.first("unload " + page);
    ASSERT_GE(unloaded, 0) << testing::PrintToString(lines);
    EXPECT_LT(unloaded, log.first("Close"));
    EXPECT_TRUE(log.has("beacon arrived " + beacon)) << testing::PrintToString(lines);
    EXPECT_EQ(log.count("BEACON"), 0) << testing::PrintToString(log.starting_with("BEACON"));
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
    // The session is not held up while the page saves: agreed to at once,
    // before the page unloaded.
    if (std::string(sc.end_lines).rfind("end-session", 0) == 0) {
        const long agreed = log.first("WM_QUERYENDSESSION answered TRUE");
        ASSERT_GE(agreed, 0) << testing::PrintToString(lines);
        EXPECT_LT(agreed, unloaded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionEnd,
    testing::Values(SessionCase{"LogOff", "end-session", false, false, 0},
                    SessionCase{"RestartManagerServerPage", "end-session close-app", true, false,
                                0},
                    SessionCase{"LogOffWhileTheCloseAsks", "end-session", false, true, 0},
                    SessionCase{"CtrlC", "console-event c", false, false, control_c_exit}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace wf::windows_test
