// A page's alert, confirm and prompt on the fake engine (fake_webview2/):
// the host draws them, titled with the window's title and never the page's
// address, with the page's own texts, and the page gets what the user
// answered. A frame that is not local inside a local page gets no dialog:
// refused at once, so that its page does not wait on it and goes on
// answering; the server's own page keeps its dialogs.
#include <windows.h>

#include "launcher_stage.hpp"
#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {
namespace {

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";
const std::string ad_frame = "http://ads.example/frame.html";

TEST(ScriptDialogs, AreTheHostsTitledWithTheWindowAndAnsweredAsTheUserChose) {
    LauncherStage stage;
    stage.scenario(
        // The start page's dialogs, answered by the user.
        "dialog alert " + start_page + " Chapter one is saved.\n" +
        "await-dialog\ndialogs\npress OK\n" + "dialog confirm " + start_page +
        " Delete chapter two?\n" + "await-dialog\ndialogs\npress OK\n" + "dialog confirm " +
        start_page + " Delete chapter three?\n" + "await-dialog\npress Cancel\n" +
        "dialog prompt " + start_page + " Untitled Name the new chapter:\n" +
        "await-dialog\ndialogs\ntype Chapter Four\npress OK\n" + "dialog prompt " + start_page +
        " - Why?\n" + "await-dialog\npress Cancel\n" +
        // A remote frame of the local page: refused, and the page answers.
        "frame ad\n" + "dialog alert " + ad_frame + " You won a prize!\n" + "message " +
        start_page + " " + bridge_call(1, "window:title") + "\n" +
        // The server's page keeps its dialogs.
        "await-commit " + server_page + "\n" + "dialog alert " + server_page +
        " The server says hello.\n" + "await-dialog\ndialogs\npress OK\n");

    auto started = stage.command().spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    const CallLog log = stage.log();
    const bool done = log.wait_for("scenario done", std::chrono::seconds(90));
    (void)child.kill();
    (void)collect_until_ended(rx);
    const auto lines = log.lines();
    ASSERT_TRUE(done) << testing::PrintToString(lines);

    // Titled with the window's title, saying the page's texts.
    EXPECT_TRUE(log.has("window \"Wrenfold\" says \"Chapter one is saved.\""))
        << testing::PrintToString(lines);
    EXPECT_TRUE(log.has("window \"Wrenfold\" says \"Delete chapter two?\""));
    EXPECT_TRUE(log.has("window \"Wrenfold\" says \"Name the new chapter:\" edit \"Untitled\""));
    EXPECT_TRUE(log.has("window \"Wrenfold\" says \"The server says hello.\""));
    // What the page got.
    for (const std::string& answer :
         {"alert " + start_page + " returned", "confirm " + start_page + " returned true",
          "confirm " + start_page + " returned false",
          "prompt " + start_page + " returned \"Chapter Four\"",
          "prompt " + start_page + " returned null", "alert " + server_page + " returned"}) {
        EXPECT_TRUE(log.has(answer)) << answer << "\n" << testing::PrintToString(lines);
    }
    // The frame's alert: no dialog, refused before its page answered again.
    EXPECT_EQ(log.count("window \"Wrenfold\" says \"You won a prize!\""), 0);
    const long refused = log.first("alert " + ad_frame + " returned");
    const long answered = log.first("PostWebMessageAsJson top ");
    ASSERT_GE(refused, 0) << testing::PrintToString(lines);
    ASSERT_GE(answered, 0) << "the local page no longer answered:\n"
                           << testing::PrintToString(lines);
    EXPECT_LT(refused, answered);
    EXPECT_EQ(log.count("held: the page waits for its dialog"), 0);
    EXPECT_EQ(log.count("ENGINE DIALOG"), 0);
    EXPECT_EQ(log.count("no button"), 0) << testing::PrintToString(log.starting_with("no "));
    EXPECT_EQ(log.count("await-dialog: no dialog came"), 0);
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
}

} // namespace
} // namespace wf::windows_test
