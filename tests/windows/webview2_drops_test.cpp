// Files dropped onto the web view, with the whole Win32 shell on the fake
// WebView2 loader (fake_webview2/): the shell's drop script posts what the
// page sees, the engine hands over the dropped files as its own file
// objects, and the host turns that into the drag events of listening local
// pages. The definition's drop handler turned off leaves everything to the
// engine.
#include <windows.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {
namespace {

using json = nlohmann::json;

const fs::path drops_app = windows_path(WF_DROPS_APP);
const fs::path fake_loader = windows_path(WF_FAKE_WEBVIEW2_DLL);

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";

std::string listen(int id, const std::string& event, const std::string& handler) {
    return "message " + start_page + " " +
           bridge_call(id, "event:listen",
                       json{{"event", "wrenfold://drag-" + event}, {"handler", handler}}.dump());
}

// Runs the shell (drop handler `on` or off) through `scenario`, closes its
// window as the user would and returns the fake's log.
std::vector<std::string> run(bool on, const std::vector<std::string>& scenario,
                             const TempDir& dir) {
    fs::copy_file(drops_app, dir / "drops-app.exe");
    fs::copy_file(fake_loader, dir / "WebView2Loader.dll");
    std::string text;
    for (const auto& line : scenario)
        text += line + "\n";
    std::ofstream(dir / "scenario.txt", std::ios::binary | std::ios::trunc) << text;
    process::Command cmd(dir / "drops-app.exe");
    if (!on)
        cmd.arg("off");
    const CallLog log(dir / "calls.log");
    cmd.env("WF_FAKE_WEBVIEW2_LOG", utf8(log.path()));
    cmd.env("WF_FAKE_WEBVIEW2_SCENARIO", utf8(dir / "scenario.txt"));
    auto started = cmd.spawn();
    EXPECT_TRUE(started) << started.error().message;
    if (!started)
        return {};
    auto& [rx, child] = started.value();
    const bool done = log.wait_for("scenario done", std::chrono::seconds(60));
    const bool closed = close_main_window(child.pid());
    if (!closed)
        (void)child.kill();
    Collected c = collect_until_ended(rx);
    if (!c.complete)
        (void)child.kill();
    EXPECT_TRUE(done) << testing::PrintToString(log.lines());
    EXPECT_TRUE(closed && c.complete);
    EXPECT_EQ(c.terminated, (process::event::Terminated{0, std::nullopt}));
    EXPECT_TRUE(c.err.empty()) << testing::PrintToString(c.err);
    // What the real engine would have refused or done otherwise.
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
    return log.lines();
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

long count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<long>(starting_with(lines, prefix).size());
}

const std::string dropped = R"(C:\Users\me\dropped page.html)";
const std::string second = R"(D:\notes\b.txt)";

TEST(FileDrops, ReachListeningLocalPagesWithThePathsTheEngineGave) {
    TempDir dir;
    const std::string local = "message " + start_page + " ";
    const auto lines =
        run(true,
            {
                listen(1, "enter", "he"),
                listen(2, "over", "ho"),
                listen(3, "drop", "hd"),
                listen(4, "leave", "hl"),
                local + R"({"drop":"enter","x":10,"y":20})",
                local + R"({"drop":"over","x":11,"y":21})",
                "attach " + dropped,
                "attach null",
                "attach " + second,
                // Paths in the text are the page's word, not the engine's.
                local + R"({"drop":"drop","x":12,"y":22,"paths":["C:\\forged.txt"]})",
                local + R"({"drop":"leave"})",
                local + R"({"drop":"drop","x":1,"y":2,"paths":["C:\\forged.txt"]})",
                // Messages that are not drops are not taken as one.
                local + R"({"drop":"sideways","x":1,"y":2})",
                local + R"({"drop":"over","x":"1","y":2})",
                // An iframe's and a remote document's drops: their file
                // objects are not even looked at.
                "frame f",
                "attach C:\\frame.txt",
                "frame-message f " + start_page + R"( {"drop":"drop","x":3,"y":3})",
                "attach C:\\secret.txt",
                "message " + server_page + R"( {"drop":"drop","x":5,"y":5})",
                // A file the page's script did not take never replaces the page.
                "drop C:/Users/me/novel.txt",
            },
            dir);

    // The drop script is among the page scripts, before the first load.
    const auto scripts = starting_with(lines, "AddScriptToExecuteOnDocumentCreated ");
    EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                            [](const std::string& s) {
                                return s.find("postMessageWithAdditionalObjects") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_EQ(count(lines, "put_AllowExternalDrop 1"), 1) << "files must reach the page";
    EXPECT_EQ(count(lines, "put_AllowExternalDrop 0"), 0);

    struct Expected {
        const char* kind; // wrenfold://drag-KIND
        const char* handler;
        json payload;
    };
    const auto at = [](int x, int y) { return json{{"x", x}, {"y", y}}; };
    const Expected expected[] = {
        // The engine names the files only at the drop.
        {"enter", "he", {{"paths", json::array()}, {"position", at(10, 20)}}},
        {"over", "ho", {{"position", at(11, 21)}}},
        {"drop", "hd", {{"paths", {dropped, second}}, {"position", at(12, 22)}}},
        {"leave", "hl", nullptr},
        {"drop", "hd", {{"paths", json::array()}, {"position", at(1, 2)}}},
    };
    const auto runs = starting_with(lines, "PostWebMessageAsJson top {\"event\":");
    ASSERT_EQ(runs.size(), std::size(expected)) << testing::PrintToString(runs);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.kind);
        EXPECT_NE(runs[i].find("[[\"" + std::string(e.handler) + "\","), std::string::npos)
            << runs[i];
        EXPECT_NE(
            runs[i].find(as_logged("{\"event\":\"wrenfold://drag-" + std::string(e.kind) + "\",")),
            std::string::npos)
            << runs[i];
        EXPECT_NE(runs[i].find(as_logged("\"payload\":" + e.payload.dump(-1, ' ', true) + "}")),
                  std::string::npos)
            << runs[i];
    }
    EXPECT_EQ(count(lines, "get_AdditionalObjects " + start_page), 2) << "one per local drop";
    EXPECT_EQ(count(lines, "get_AdditionalObjects "), 2);
    EXPECT_EQ(count(lines, "drop cancelled file:///C:/Users/me/novel.txt"), 1);
    EXPECT_EQ(count(lines, "PAGE REPLACED BY"), 0);
    EXPECT_EQ(count(lines, "FAULT unmodelled"), 0);
}

TEST(FileDrops, WithTheHandlerOffTheEngineKeepsItsOwn) {
    TempDir dir;
    const auto lines = run(false,
                           {
                               listen(1, "drop", "hd"),
                               "attach " + dropped,
                               "message " + start_page + R"( {"drop":"drop","x":12,"y":22})",
                               "drop C:/Users/me/novel.txt",
                           },
                           dir);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : starting_with(lines, "AddScriptToExecuteOnDocumentCreated "))
        EXPECT_EQ(line.find("postMessageWithAdditionalObjects"), std::string::npos) << line;
    EXPECT_EQ(count(lines, "put_AllowExternalDrop"), 0);
    EXPECT_EQ(count(lines, "get_AdditionalObjects"), 0);
    EXPECT_EQ(count(lines, "ExecuteScript "), 0);
    // The engine's default: it loads the dropped file.
    EXPECT_EQ(count(lines, "PAGE REPLACED BY file:///C:/Users/me/novel.txt"), 1);
}

} // namespace
} // namespace wf::windows_test
