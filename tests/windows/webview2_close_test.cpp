// How the launcher's window closes on the fake engine (fake_webview2/): the
// page is asked first (beforeunload, with the host's "leave this page?"
// question after a user gesture), a page that stays keeps the window, and
// otherwise the page
// unloads and what its unload handler sent reaches the network before the
// launcher ends with status 0. Closing the controller at once would tear
// the page down unasked; ending the process as soon as it is closed would
// lose the requests still in flight.
#include <windows.h>

#include "launcher_stage.hpp"
#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {
namespace {

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";
const std::string beacon = "http://127.0.0.1:5000/api/save-draft";

using Stage = LauncherStage;

enum class Guard { none, stay, leave, no_gesture };

struct CloseCase {
    const char* name;
    const char* close_line; // the fake's scenario line that asks to close
    Guard guard;
    bool after_hand_over; // the server's page is shown when the close comes
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

std::string guard_lines(Guard g) {
    switch (g) {
    case Guard::none:
        return "";
    case Guard::stay:
    case Guard::leave:
        return "gesture\nguard\n";
    case Guard::no_gesture:
        // The user never used the page: no question, whatever the answer.
        return "guard\nanswer stay\n";
    }
    return "";
}

// The user's answer to the host's question, once it is up.
std::string answer_lines(Guard g) {
    switch (g) {
    case Guard::stay:
        // Closed again, twice, while the question is up: still one question.
        return "await-dialog\nuser-closes\nwindow-close\ndialogs\npress Stay\n";
    case Guard::leave:
        return "await-dialog\ndialogs\npress Leave\n";
    default:
        return "";
    }
}

// The question as the host draws it: titled with the window's title.
const std::string question =
    "window \"Wrenfold\" says \"Leave this page? What you changed may not be saved.\"";

class ClosingWindow : public testing::TestWithParam<CloseCase> {};

TEST_P(ClosingWindow, AsksThePageAndLetsItsLastRequestsReachTheServer) {
    const CloseCase& cc = GetParam();
    Stage stage;
    std::string scenario;
    if (cc.after_hand_over)
        scenario += "await-commit " + server_page + "\n"; // the hand-over, five seconds in
    scenario += guard_lines(cc.guard) + "on-unload " + beacon + "\n" + cc.close_line + "\n" +
                answer_lines(cc.guard);
    if (cc.guard == Guard::stay) {
        // Timers come after every posted message: by now the close has run
        // its course. The page must still be there and answered.
        scenario += "wait 100\nmessage " + start_page + " " + bridge_call(1, "window:title") + "\n";
    }
    stage.scenario(scenario);

    auto started = stage.command().spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    const CallLog log = stage.log();

    if (cc.guard == Guard::stay) {
        const bool done = log.wait_for("scenario done", std::chrono::seconds(90));
        const HWND window = top_window_of(child.pid(), L"WrenfoldWindow");
        (void)child.kill();
        (void)collect_until_ended(rx);
        ASSERT_TRUE(done) << testing::PrintToString(log.lines());
        EXPECT_EQ(log.count(question), 1) << testing::PrintToString(log.lines());
        EXPECT_TRUE(log.has("beforeunload host answer: stay"));
        EXPECT_TRUE(log.has("navigation cancelled by the page about:blank"));
        EXPECT_NE(window, nullptr) << "the window went although the page stayed";
        EXPECT_EQ(log.count("Close"), 0) << testing::PrintToString(log.lines());
        EXPECT_EQ(log.count("unload "), 0);
        EXPECT_EQ(log.count("PostWebMessageAsJson top "), 1) << "the page no longer answered";
        EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
        return;
    }

    Collected c = collect_until_ended(rx);
    if (!c.complete)
        (void)child.kill();
    const auto lines = log.lines();
    ASSERT_TRUE(c.complete) << "the launcher did not end; the fake logged:\n"
                            << testing::PrintToString(lines);
    EXPECT_EQ(c.terminated, (process::event::Terminated{0, std::nullopt}));
    EXPECT_TRUE(c.err.empty()) << testing::PrintToString(c.err);
    if (cc.after_hand_over) {
        EXPECT_TRUE(log.has("commit " + server_page)) << testing::PrintToString(lines);
    } else {
        // The about:blank that unloads the start page is no page served
        // elsewhere: the window goes dark as it was, with no white frame.
        EXPECT_EQ(log.count("put_DefaultBackgroundColor 255 255 255 255"), 0)
            << testing::PrintToString(lines);
    }

    // Asked (by the host, never the engine's own dialog), unloaded, and only
    // then torn down.
    EXPECT_EQ(log.has(question), cc.guard == Guard::leave) << testing::PrintToString(lines);
    EXPECT_EQ(log.has("beforeunload host answer: leave"), cc.guard == Guard::leave);
    EXPECT_EQ(log.count("beforeunload host answer: stay"), 0);
    EXPECT_EQ(log.count("beforeunload dialog"), 0);
    const long unloaded = log.first("unload " + (cc.after_hand_over ? server_page : start_page));
    const long closed = log.first("Close");
    ASSERT_GE(unloaded, 0) << "the page was torn down without unloading:\n"
                           << testing::PrintToString(lines);
    EXPECT_LT(unloaded, closed);
    // What the unload handler sent reached the network before the end.
    EXPECT_TRUE(log.has("beacon arrived " + beacon)) << testing::PrintToString(lines);
    EXPECT_EQ(log.count("BEACON"), 0) << testing::PrintToString(log.starting_with("BEACON"));
    EXPECT_LT(closed, log.first("browser process exited"));
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ClosingWindow,
    testing::Values(CloseCase{"CloseButtonNoGuard", "user-closes", Guard::none, false},
                    CloseCase{"CloseButtonGuardStay", "user-closes", Guard::stay, false},
                    CloseCase{"CloseButtonGuardLeave", "user-closes", Guard::leave, false},
                    CloseCase{"CloseButtonGuardNoGesture", "user-closes", Guard::no_gesture, false},
                    CloseCase{"CloseButtonServerPageGuardLeave", "user-closes", Guard::leave, true},
                    CloseCase{"WindowCloseNoGuard", "window-close", Guard::none, false},
                    CloseCase{"WindowCloseGuardStay", "window-close", Guard::stay, false},
                    CloseCase{"WindowCloseGuardLeave", "window-close", Guard::leave, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace wf::windows_test
