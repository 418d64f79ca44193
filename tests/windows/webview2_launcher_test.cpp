// The unchanged wrenfold.exe, copied beside the fake WebView2Loader.dll
// (fake_webview2/) and a stand-in server.exe (the probe child, which reports
// how it was started): the whole launcher run with its web view, from the
// start page to the hand-over, the bridge's permission check as the engine
// reports senders, and the ends when no runtime is there.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <regex>

#include <nlohmann/json.hpp>

#include "image_fixtures.hpp"
#include "launcher_stage.hpp"
#include "shell/bridge/bridge.hpp"
#include "src/definition/permissions.hpp"
#include "support.hpp"
#include "tests/support/call_log.hpp"

namespace wf::windows_test {
namespace {

// What `wrenfold-inspect request --engine webview2 index.html` answered at
// build time.
const fs::path start_page_answer = windows_path(WF_START_PAGE_ANSWER);

const std::string start_page = "http://wrenfold.localhost/index.html";
const std::string server_page = "http://127.0.0.1:5000/";

// An HTTP answer as wrenfold-inspect prints it, as the fake logs the
// response the launcher gave the engine for `uri`.
std::string as_logged_response(const std::string& uri, const std::string& http) {
    const auto head_end = http.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return "(no HTTP head in the expected answer)";
    const std::string head = http.substr(0, head_end);
    const auto first_line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, first_line_end);
    const std::string headers =
        first_line_end == std::string::npos ? "" : head.substr(first_line_end + 2);
    // "HTTP/1.1 200 OK" -> "200 OK"
    const std::string status = status_line.substr(status_line.find(' ') + 1);
    return "response " + uri + " " + status + " | " + as_logged(headers) + " | " +
           hex(std::string_view(http).substr(head_end + 4));
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path local_app_data() {
    PWSTR path = nullptr;
    fs::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)))
        out = path;
    ::CoTaskMemFree(path);
    return out;
}

// `value_text` as it appears inside the reply's JSON string; as logged.
std::string granted(int id, const std::string& value_text) {
    return as_logged(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"text":")" + value_text +
                     R"("})");
}
std::string refused(int id, const std::string& key) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"text":"Command )" + key +
           R"( not allowed by ACL"})";
}

using Stage = LauncherStage;

std::vector<std::string> tail_after(const std::vector<std::string>& lines,
                                    const std::string& marker) {
    auto it = std::find(lines.begin(), lines.end(), marker);
    return {it, lines.end()};
}

// Runs the launcher until it has handed the window over to the server and
// the fake has played its whole scenario, then closes the window as the user
// would; the launcher must end with status 0 and nothing on standard error.
void run_past_hand_over(const Stage& stage, Collected& c) {
    auto started = stage.command().spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    const CallLog log = stage.log();
    const bool handed_over = log.wait_for("Navigate " + server_page, std::chrono::seconds(90));
    const bool scenario_done = log.has("scenario done");
    const bool closed = close_main_window(child.pid());
    if (!closed)
        (void)child.kill();
    c = collect_until_ended(rx);
    ASSERT_TRUE(handed_over) << "no hand-over; the fake logged:\n"
                             << testing::PrintToString(log.lines())
                             << "\nstderr: " << testing::PrintToString(c.err);
    ASSERT_TRUE(scenario_done);
    ASSERT_TRUE(closed);
    if (!c.complete)
        (void)child.kill();
    ASSERT_TRUE(c.complete) << "no end after the window was asked to close; the fake logged "
                               "after the hand-over:\n"
                            << testing::PrintToString(
                                   tail_after(log.lines(), "Navigate " + server_page))
                            << "\nstderr: " << testing::PrintToString(c.err);
    EXPECT_EQ(c.terminated, (process::event::Terminated{0, std::nullopt}));
    EXPECT_TRUE(c.err.empty()) << testing::PrintToString(c.err);
    // What the real engine would have refused or done otherwise: a call off
    // the UI thread (the hand-over's navigation included), a handler that
    // pumped messages, an app-local request sent to the network.
    EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
}

struct RuntimeCase {
    const char* name;
    std::string mode; // the fake's scenario mode; empty: a current runtime
    bool frames;      // the runtime offers frames their own message channel
};

void PrintTo(const RuntimeCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherWithWebView : public testing::TestWithParam<RuntimeCase> {};

TEST_P(LauncherWithWebView, ServesTheStartPageHandsOverAndChecksEverySender) {
    const RuntimeCase& rc = GetParam();
    Stage stage(true);
    std::string scenario = rc.mode.empty() ? "" : "mode " + rc.mode + "\n";
    const std::string local_frame = "http://wrenfold.localhost/frame.html";
    scenario += "request " + start_page + "\n" +                                        //
                "message " + start_page + " " + bridge_call(1, "window:title") + "\n" + //
                "frame own\n" +                                                         //
                "frame-message own " + local_frame + " " + bridge_call(7, "window:title") + "\n" +
                "message " + start_page + " not a call\n" +
                // The start page's own page in a sandboxed frame: an opaque
                // origin, though the engine names it by its local address.
                // Its transport says so before the page's scripts run.
                "frame boxed\n" + "frame-message boxed " + local_frame + " " +
                std::string(shell::web_message_opaque_origin) + "\n" + "frame-message boxed " +
                local_frame + " " + bridge_call(10, "window:title") + "\n" +
                "frame-message boxed " + local_frame + " " +
                bridge_call(11, "process:open", R"({"path":"C:\Windows\notepad.exe"})") + "\n" +
                // The page leaves for the server's.
                "commit " + server_page + "\n" +                                         //
                "message " + server_page + " " + bridge_call(2, "window:title") + "\n" + //
                "frame ad\n" +                                                           //
                "frame-message ad https://ads.example/frame.html " +
                bridge_call(3, "window:title") + "\n" +
                // An app-local frame framed by the server's page is not local.
                "frame own2\n" + //
                "frame-message own2 " + local_frame + " " + bridge_call(6, "window:title") + "\n" +
                // The start page's frame, still there, lost the page it was in.
                "frame-message own " + local_frame + " " + bridge_call(8, "window:title") + "\n" +
                // Sent from under the server's page, handled after another
                // page replaced it: the server's page was its ancestor.
                "frame-message-late own2 " + local_frame + " " + bridge_call(9, "window:title") +
                "\n" + "commit " + server_page + "chapters\n" +                              //
                "deliver-late\n" +                                                           //
                "commit about:blank\n" +                                                     //
                "message about:blank " + bridge_call(4, "window:title") + "\n" +             //
                "commit data:text/html,<p>x</p>\n" +                                         //
                "message data:text/html,<p>x</p> " + bridge_call(5, "process:open") + "\n" + //
                "new-window https://example.com/ 1\n" +                                      //
                "new-window " + start_page + " 0\n";
    stage.scenario(scenario);

    Collected c;
    ASSERT_NO_FATAL_FAILURE(run_past_hand_over(stage, c));
    const CallLog log = stage.log();

    const auto lines = log.lines();
    // The runtime is asked for first; the environment gets the web-view data
    // folder, which exists by then, and the default browser arguments.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "GetAvailableCoreWebView2BrowserVersionString default");
    const auto created = log.starting_with("CreateCoreWebView2EnvironmentWithOptions ");
    ASSERT_EQ(created.size(), 1u);
    const std::regex env_line(R"(CreateCoreWebView2EnvironmentWithOptions browser=default )"
                              R"(data=(.*) \(exists\) options=set)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(created[0], m, env_line)) << created[0];
    EXPECT_TRUE(same_path(from_utf8(m[1].str()), local_app_data() / "com.wrenfold.app"))
        << m[1].str();
    EXPECT_EQ(log.first("options arguments="), log.first("CreateCoreWebView2Environment") - 1);
    EXPECT_EQ(log.starting_with("options arguments=")
                  .at(0)
                  .rfind("options arguments=--disable-features=msWebOOUI,msPdfOOUI,"
                         "msSmartScreenProtection target=",
                         0),
              0u);

    // Page scripts (the bridge's transport, the page script, the
    // link-click script and the drop script) and the request
    // filter are in place before the first navigation, which is the start
    // page; the hand-over's navigation comes later, and the close's last
    // (it leaves the page for about:blank, so that the page unloads).
    const auto navigations = log.starting_with("Navigate ");
    ASSERT_EQ(navigations.size(), 3u) << testing::PrintToString(navigations);
    EXPECT_EQ(navigations[0], "Navigate " + start_page);
    EXPECT_EQ(navigations[1], "Navigate " + server_page);
    EXPECT_EQ(navigations[2], "Navigate about:blank");
    // Five seconds from the server's start, which comes after the start
    // page's navigation: never sooner than five seconds after that.
    const auto after = log.starting_with("navigate-after ");
    ASSERT_EQ(after.size(), 3u);
    std::smatch when;
    ASSERT_TRUE(std::regex_match(after[1], when, std::regex(R"(navigate-after (\d+) ms (.*))")));
    EXPECT_EQ(when[2].str(), server_page);
    EXPECT_GE(std::stol(when[1].str()), 5000) << "handed over too early";
    EXPECT_EQ(log.count("AddScriptToExecuteOnDocumentCreated "), 4);
    EXPECT_LT(log.first("AddScriptToExecuteOnDocumentCreated "), log.first("Navigate "));
    EXPECT_LT(log.first("AddWebResourceRequestedFilter"), log.first("Navigate "));
    // The web view paints the start page's background, not white, from the
    // moment it has bounds, before it shows any page.
    const long background = log.first("put_DefaultBackgroundColor 255 15 17 23");
    EXPECT_GE(background, 0) << "the web view's background was left white";
    EXPECT_LT(background, log.first("put_Bounds "));
    EXPECT_LT(background, log.first("Navigate "));
    if (const long shown = log.first("put_IsVisible 1"); shown >= 0) {
        EXPECT_LT(background, shown);
    }
    // Under the server's page, from its commit on, the engine's own white.
    EXPECT_GT(log.first("put_DefaultBackgroundColor 255 255 255 255"),
              log.first("commit " + server_page));
    const auto scripts = log.starting_with("AddScriptToExecuteOnDocumentCreated ");
    EXPECT_NE(scripts[0].find("chrome.webview"), std::string::npos) << "the bridge's transport";
    EXPECT_NE(scripts[1].find("wrenfold-bridge-request"), std::string::npos) << "the page script";
    EXPECT_NE(scripts.back().find("postMessageWithAdditionalObjects"), std::string::npos)
        << "the drop script: the definition has the shell take dropped files";
    EXPECT_EQ(log.count("NAVIGATE WITH SCRIPTS PENDING"), 0);
    // The engine checks spelling unless told not to: nothing of ours does.
    EXPECT_TRUE(log.has("spell checking on"))
        << testing::PrintToString(log.starting_with("spell checking"));

    // The start page, byte for byte and header for header.
    EXPECT_TRUE(log.has(as_logged_response(start_page, read_file(start_page_answer))))
        << testing::PrintToString(log.starting_with("response "));

    // The server was started under its contract.
    ASSERT_TRUE(fs::exists(stage.server_report()));
    const Report server = read_report(stage.server_report());
    EXPECT_EQ(values(server, "arg").size(), 1u) << "no arguments";
    EXPECT_EQ(value(server, "stdin_eof"), "1");
    const auto env = values(server, "env");
    EXPECT_NE(std::find(env.begin(), env.end(), "WF_APP_ENV=production"), env.end());

    // The bridge: the app-local page is granted; the server's page, a frame
    // of another origin and documents of no origin are refused, each answered
    // where it came from.
    EXPECT_TRUE(log.has("PostWebMessageAsJson top " + granted(1, R"(\"Wrenfold\")")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson top " + refused(2, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson top " + refused(4, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson top " + refused(5, "process:open")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame ad " + refused(3, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame own2 " + refused(6, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame own " + granted(7, R"(\"Wrenfold\")")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame own " + refused(8, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame own2 " + refused(9, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame boxed " + refused(10, "window:title")));
    EXPECT_TRUE(log.has("PostWebMessageAsJson frame boxed " + refused(11, "process:open")));
    EXPECT_EQ(log.count("PostWebMessageAsJson"), 11)
        << "a message that is no call (the opaque-origin notice among them) gets no answer";

    // Never a second window.
    EXPECT_TRUE(log.has("new-window https://example.com/ handled"));
    EXPECT_TRUE(log.has("new-window " + start_page + " handled"));
    EXPECT_EQ(log.count("POPUP OPENED"), 0);
    EXPECT_EQ(log.count("FAULT unmodelled"), 0);
}

// An older runtime is refused (LauncherWithoutWebView).
INSTANTIATE_TEST_SUITE_P(Runtimes, LauncherWithWebView,
                         testing::Values(RuntimeCase{"current", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Events reach the listening start page, posted to it as its answers are:
// one a page emits, and one from an item of the window menu the page built.
// Once the top document is the server's page, even one the host has not yet
// seen commit, nothing is posted there.
TEST(LauncherEvents, ReachTheListeningPageAndNoOtherDocument) {
    Stage stage(true);
    const std::string local = "message " + start_page + " ";
    const std::vector<std::string> scenario = {
        local + bridge_call(1, "event:listen", R"({"event":"wrenfold://menu","handler":"hm"})"),
        local + bridge_call(2, "event:listen", R"({"event":"draft-saved","handler":"hd"})"),
        local + bridge_call(
                    3, "menu:new",
                    R"({"kind":"MenuItem","id":"save","text":"Save","accelerator":"CmdOrCtrl+S"})"),
        local + bridge_call(4, "menu:new", R"({"kind":"Submenu","text":"File","items":[1]})"),
        local + bridge_call(5, "menu:new", R"({"kind":"Menu","items":[2]})"),
        local + bridge_call(6, "menu:set_as_window_menu", R"({"rid":3})"),
        "menu-pick Save",
        // The same from the keyboard, while the page has the focus; a key
        // that is no accelerator goes to the page.
        "key 0x53 ctrl",
        "key 0x53",
        local + bridge_call(7, "event:emit", R"({"event":"draft-saved","payload":{"words":1200}})"),
        // A popup menu runs a message loop of its own until it closes: never
        // inside the engine's handler.
        local + bridge_call(9, "menu:new", R"({"kind":"MenuItem","text":"Cut"})"),
        local + bridge_call(10, "menu:new", R"({"kind":"Menu","items":[4]})"),
        "user-closes-menu-after 300",
        local + bridge_call(11, "menu:popup", R"({"rid":5,"at":{"x":20,"y":30}})"),
        "wait 600",
        // An item bound to Ctrl+Z: while the page has the focus the key is
        // still the page's undo, and the item sends nothing.
        local +
            bridge_call(
                12, "menu:new",
                R"({"kind":"MenuItem","id":"revert","text":"Revert","accelerator":"CmdOrCtrl+Z"})"),
        local + bridge_call(13, "menu:append", R"({"rid":2,"items":[6]})"),
        "key 0x5A ctrl",
        "key 0x59 ctrl",
        // The server's page is the top document now; no load has been seen.
        "commit-late " + server_page,
        "menu-pick Save",
        "key 0x53 ctrl",
        "deliver-late",
        "message " + server_page + " " +
            bridge_call(8, "event:emit", R"({"event":"draft-saved","payload":{}})"),
    };
    std::string text;
    for (const auto& line : scenario)
        text += line + "\n";
    stage.scenario(text);
    Collected c;
    ASSERT_NO_FATAL_FAILURE(run_past_hand_over(stage, c));
    const CallLog log = stage.log();

    for (int id : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13})
        EXPECT_EQ(
            log.count("PostWebMessageAsJson top {\"id\":" + std::to_string(id) + ",\"ok\":true,"),
            1)
            << "call " << id
            << "; answers: " << testing::PrintToString(log.starting_with("PostWebMessageAsJson"));
    EXPECT_TRUE(log.has("PostWebMessageAsJson top " + refused(8, "event:emit")));
    EXPECT_EQ(log.count("menu-pick Save"), 2) << "the item was not on the window menu";
    EXPECT_EQ(log.count("key 0x53 handled by the host"), 2);
    EXPECT_EQ(log.count("key 0x53 to the page"), 1);
    EXPECT_EQ(log.count("key 0x5A to the page"), 1);
    EXPECT_EQ(log.count("page edit undo"), 1);
    EXPECT_EQ(log.count("page edit redo"), 1);

    // Events go to the listening document as its answers do, posted to it as
    // data: never a script, which would run in whatever document the web
    // view holds by then.
    const auto runs = log.starting_with("PostWebMessageAsJson top {\"event\":");
    ASSERT_EQ(runs.size(), 3u) << testing::PrintToString(runs);
    const struct {
        const char* what;
        std::string delivery;
    } expected[] = {
        {"the menu pick",
         R"({"event":"wrenfold://menu","listeners":[["hm",1]],"payload":{"id":"save"}})"},
        {"the accelerator",
         R"({"event":"wrenfold://menu","listeners":[["hm",1]],"payload":{"id":"save"}})"},
        {"the emitted event",
         R"({"event":"draft-saved","listeners":[["hd",2]],"payload":{"words":1200}})"},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        EXPECT_EQ(runs[i], "PostWebMessageAsJson top " + expected[i].delivery);
    }
    EXPECT_EQ(log.starting_with("ExecuteScript ").size(), 0u);
    EXPECT_EQ(log.count("FAULT unmodelled"), 0);
}

// An answer as the launcher posted it to the top document, read back from
// the fake's log; nothing when no answer carries the id.
struct Answer {
    bool ok = false;
    std::string text; // the value's JSON text, or the error
};

std::optional<Answer> answer(const CallLog& log, int id) {
    const std::string prefix = "PostWebMessageAsJson top ";
    for (const std::string& line : log.starting_with(prefix)) {
        // Undo the log's escapes: "\\" and "\xNN".
        std::string text;
        for (std::size_t i = prefix.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
                text += '\\';
                ++i;
            } else if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
                text += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                text += line[i];
            }
        }
        const auto reply = nlohmann::json::parse(text, nullptr, false);
        if (reply.is_object() && reply.value("id", -1) == id)
            return Answer{reply.value("ok", false), reply.value("text", "")};
    }
    return std::nullopt;
}

// Every command the permission table grants, sent from the start page with
// arguments that take it as far as the platform: each one is served, bar the
// three that only macOS has. The answers that carry the platform's facts
// have the shapes that the other platforms give.
TEST(LauncherCommands, EveryGrantedKeyIsServedAndAnswersInTheSharedShapes) {
    using nlohmann::json;
    auto permissions = launcher::build_permissions();
    ASSERT_TRUE(permissions.ok()) << permissions.error().message;
    Stage stage(true);
    const fs::path icon = stage.dir() / "icon.png";
    {
        const Bytes png = png_of(sample_rgba, 3, 2);
        std::ofstream(icon, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }
    // Without these the command stops at its arguments before it reaches the
    // platform. Images become resources 1 and 2, in the table's order.
    const std::map<std::string, json> args = {
        {"image:from_bytes", {{"bytes", png_of(sample_rgba, 3, 2)}}},
        {"image:from_path", {{"path", utf8(icon)}}},
        {"image:rgba", {{"rid", 1}}},
        {"image:size", {{"rid", 2}}},
        {"path:resolve_directory", {{"directory", "resource"}}},
        {"window:monitor_from_point", {{"x", 10}, {"y", 10}}},
    };
    const std::set<std::string> macos_only = {"menu:set_as_app_menu",
                                              "menu:set_as_help_menu_for_nsapp",
                                              "menu:set_as_windows_menu_for_nsapp"};
    std::vector<std::string> keys;
    for (const auto& [key, grants] : permissions->permissions)
        keys.push_back(key);
    std::string scenario;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = args.find(keys[i]);
        scenario += "message " + start_page + " " +
                    bridge_call(static_cast<int>(i) + 1, keys[i],
                                it != args.end() ? it->second.dump() : "{}") +
                    "\n";
    }
    // Asked after the whole sweep (which maximized the window once), to
    // compare one answer with another.
    const int inner_size = 1000, primary = 1001, cursor_again = 1002;
    scenario += "message " + start_page + " " + bridge_call(inner_size, "window:inner_size") + "\n";
    scenario +=
        "message " + start_page + " " + bridge_call(primary, "window:primary_monitor") + "\n";
    scenario +=
        "message " + start_page + " " + bridge_call(cursor_again, "window:cursor_position") + "\n";
    stage.scenario(scenario);

    Collected c;
    ASSERT_NO_FATAL_FAILURE(run_past_hand_over(stage, c));
    const CallLog log = stage.log();

    std::map<std::string, Answer> by_key;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        const auto a = answer(log, static_cast<int>(i) + 1);
        ASSERT_TRUE(a.has_value()) << "no answer";
        by_key[keys[i]] = *a;
        if (a->ok)
            continue;
        EXPECT_EQ(a->text.find(" not allowed by ACL"), std::string::npos) << a->text;
        const bool refused_as_on_macos_only =
            a->text.find("not supported on this platform: only macOS") != std::string::npos;
        EXPECT_EQ(refused_as_on_macos_only, macos_only.contains(keys[i])) << a->text;
        if (!macos_only.contains(keys[i])) {
            EXPECT_EQ(a->text.find("not supported"), std::string::npos) << a->text;
        }
    }

    auto value = [&](const std::string& key) {
        const Answer& a = by_key[key];
        EXPECT_TRUE(a.ok) << key << ": " << a.text;
        return a.ok ? json::parse(a.text, nullptr, false) : json();
    };
    auto is_point = [](const json& j, const char* a, const char* b) {
        return j.is_object() && j.size() == 2 && j.contains(a) && j.contains(b) &&
               j[a].is_number() && j[b].is_number();
    };
    auto is_monitor = [&](const json& m) {
        return m.is_object() && m.size() == 5 && m["name"].is_string() &&
               is_point(m["position"], "x", "y") && is_point(m["size"], "width", "height") &&
               m["size"]["width"].get<int>() > 0 && m["workArea"].is_object() &&
               m["workArea"].size() == 2 && is_point(m["workArea"]["position"], "x", "y") &&
               is_point(m["workArea"]["size"], "width", "height") && m["scaleFactor"].is_number() &&
               m["scaleFactor"].get<double>() > 0;
    };
    struct Shape {
        std::string key;
        std::function<bool(const json&)> fits;
        const char* what;
    };
    const Shape shapes[] = {
        {"window:available_monitors",
         [&](const json& j) {
             return j.is_array() && !j.empty() && std::all_of(j.begin(), j.end(), is_monitor);
         },
         "a list of monitors"},
        {"window:primary_monitor", is_monitor, "a monitor"},
        {"window:current_monitor", is_monitor, "a monitor: the window is on one"},
        {"window:monitor_from_point", is_monitor, "a monitor: (10, 10) is on the primary one"},
        {"window:cursor_position", [&](const json& j) { return is_point(j, "x", "y"); }, "{x, y}"},
        {"window:theme", [](const json& j) { return j == "light" || j == "dark"; },
         "\"light\" or \"dark\""},
        {"webview:webview_position",
         [](const json& j) {
             return j == json{{"x", 0}, {"y", 0}};
         },
         "the window's corner"},
        {"webview:webview_size", [&](const json& j) { return is_point(j, "width", "height"); },
         "{width, height}"},
        {"window:is_closable", [](const json& j) { return j == true; }, "true"},
        {"window:is_enabled", [](const json& j) { return j == true; }, "true"},
        {"window:is_maximizable", [](const json& j) { return j == true; }, "true"},
        {"window:is_minimizable", [](const json& j) { return j == true; }, "true"},
        {"image:from_bytes", [](const json& j) { return j == 1; }, "resource 1"},
        {"image:from_path", [](const json& j) { return j == 2; }, "resource 2"},
        // sample_rgba as base64, which the page script makes a Uint8Array.
        {"image:rgba", [](const json& j) { return j == "/wAA/wD/AP8AAP//ChQe/ygyPP9GUFqA"; },
         "the PNG's pixels as base64"},
        {"image:size",
         [](const json& j) {
             return j == json{{"width", 3}, {"height", 2}};
         },
         "3 x 2"},
        {"app:bundle_type", [](const json& j) { return j.is_null(); },
         "null: the installers cannot be told apart from inside"},
        {"path:resolve_directory",
         [&](const json& j) {
             return j.is_string() && same_path(from_utf8(j.get<std::string>()), stage.dir().path());
         },
         "the executable's folder"},
    };
    for (const Shape& shape : shapes) {
        const json v = value(shape.key);
        EXPECT_TRUE(shape.fits(v))
            << shape.key << " should be " << shape.what << ", is " << v.dump();
    }
    // The web view fills the window; (10, 10) lies on the primary monitor.
    const auto later_size = answer(log, inner_size);
    const auto later_primary = answer(log, primary);
    ASSERT_TRUE(later_size && later_size->ok && later_primary && later_primary->ok);
    EXPECT_EQ(json::parse(later_primary->text), value("window:monitor_from_point"));
    EXPECT_EQ(json::parse(later_primary->text)["position"], (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(log.count("OpenDevToolsWindow"), 0) << "the definition has no developer tools";
    EXPECT_EQ(by_key["webview:internal_toggle_devtools"].text,
              "developer tools are not enabled for this web view");
    EXPECT_EQ(log.count("FAULT unmodelled"), 0);
}

// A page's element going fullscreen takes the window with it, as on
// WebKitGTK: the whole monitor, no frame; leaving gives the window back its
// place and size, and so does a new document, which holds no such element.
TEST(LauncherFullscreen, AnElementFullscreenFillsTheMonitorAndGivesTheWindowBack) {
    using nlohmann::json;
    Stage stage(true);
    const std::vector<std::pair<int, std::string>> asks = {
        {1, "window:outer_size"},      {2, "window:outer_position"}, {3, "window:is_fullscreen"},
        {4, "window:current_monitor"}, {5, "window:is_decorated"},
    };
    std::string text;
    auto ask_all = [&](int round) {
        for (const auto& [id, key] : asks)
            text += "message " + start_page + " " + bridge_call(round * 10 + id, key) + "\n";
    };
    ask_all(1);
    text += "fullscreen 1\n";
    ask_all(2);
    text += "fullscreen 0\n";
    ask_all(3);
    text += "fullscreen 1\ncommit " + start_page + "\n";
    ask_all(4);
    stage.scenario(text);
    Collected c;
    ASSERT_NO_FATAL_FAILURE(run_past_hand_over(stage, c));
    const CallLog log = stage.log();

    auto value = [&](int id) {
        const auto a = answer(log, id);
        EXPECT_TRUE(a && a->ok) << "call " << id << ": " << (a ? a->text : "no answer");
        return a && a->ok ? json::parse(a->text, nullptr, false) : json();
    };
    const json monitor = value(24);
    ASSERT_TRUE(monitor.is_object()) << monitor.dump();
    EXPECT_EQ(value(13), false);
    EXPECT_EQ(value(23), true);
    EXPECT_EQ(value(21), monitor["size"]) << "the monitor's size";
    EXPECT_EQ(value(22), monitor["position"]);
    EXPECT_EQ(value(25), true) << "the frame comes back, so it still counts as decorated";
    for (int round : {3, 4}) {
        SCOPED_TRACE(round == 3 ? "left" : "a new document");
        EXPECT_EQ(value(round * 10 + 3), false);
        EXPECT_EQ(value(round * 10 + 1), value(11));
        EXPECT_EQ(value(round * 10 + 2), value(12));
    }
    EXPECT_NE(value(11), value(21)) << "the window was as large as the monitor before";
}

// The engine's browser process dies while the start page shows: the start
// page comes back in a new web view, answers again, and the hand-over still
// happens once, five seconds after the server's start. A recovery is no
// hand-over and loses none.
TEST(LauncherRecovery, TheStartPageComesBackAndTheHandOverStillHappensOnce) {
    Stage stage(true);
    stage.scenario("process-failed browser\nmessage " + start_page + " " +
                   bridge_call(1, "window:title") + "\n");
    Collected c;
    ASSERT_NO_FATAL_FAILURE(run_past_hand_over(stage, c));
    const CallLog log = stage.log();
    EXPECT_EQ(log.count("CreateCoreWebView2EnvironmentWithOptions "), 2);
    EXPECT_EQ(log.starting_with("Navigate "),
              (std::vector<std::string>{"Navigate " + start_page, "Navigate " + start_page,
                                        "Navigate " + server_page, "Navigate about:blank"}));
    const auto after = log.starting_with("navigate-after ");
    ASSERT_EQ(after.size(), 4u);
    std::smatch when;
    ASSERT_TRUE(std::regex_match(after[2], when, std::regex(R"(navigate-after (\d+) ms .*)")));
    EXPECT_GE(std::stol(when[1].str()), 5000);
    EXPECT_TRUE(log.has("PostWebMessageAsJson top " + granted(1, R"(\"Wrenfold\")")));
    EXPECT_EQ(log.count("dead "), 0) << testing::PrintToString(log.starting_with("dead "));
    EXPECT_TRUE(fs::exists(stage.server_report())) << "the server was started once, as always";
}

// A busy server's page, in the whole launcher: the window asks in a bar of
// its own (Wait / Reload) once the page has not answered for 10 s, and the
// bar goes when it answers again; Reload, when pressed, reloads it. The
// fake presses the bar's buttons as the user would.
TEST(LauncherBusyPage, TheWindowAsksAndReloadsOnlyWhenAsked) {
    struct Case {
        std::string name, lines;
        std::vector<std::string> buttons; // what the fake saw, in order
        int reloads;
    };
    // The scenario starts at the start page's load; the hand-over follows
    // five seconds later.
    const std::string handed_over = "wait 6500\n";
    const std::vector<Case> cases = {
        {"the page answers again",
         handed_over + "busy 16000\nwait 12000\nbuttons\nwait 5000\nbuttons\n",
         {"buttons: &Wait &Reload", "buttons:"},
         0},
        {"Reload",
         handed_over + "busy 30000\nwait 12000\npress &Reload\nwait 300\nbuttons\n",
         {"buttons:"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage(true);
        stage.scenario(c.lines);
        auto started = stage.command().spawn();
        ASSERT_TRUE(started) << started.error().message;
        auto& [rx, child] = started.value();
        const CallLog log = stage.log();
        const bool done = log.wait_for("scenario done", std::chrono::seconds(90));
        const bool closed = close_main_window(child.pid());
        if (!closed)
            (void)child.kill();
        Collected got = collect_until_ended(rx);
        ASSERT_TRUE(done) << testing::PrintToString(log.lines());
        EXPECT_TRUE(closed);
        EXPECT_EQ(log.starting_with("buttons:"), c.buttons);
        EXPECT_EQ(log.count("no button "), 0);
        EXPECT_EQ(log.count("Reload " + server_page), c.reloads);
        EXPECT_EQ(log.count("Reload "), c.reloads);
        std::string err;
        for (const auto& chunk : got.err)
            err += chunk;
        EXPECT_NE(err.find("asking whether to wait or reload"), std::string::npos) << err;
        EXPECT_EQ(log.count("FAULT"), 0) << testing::PrintToString(log.starting_with("FAULT"));
    }
}

struct NoWebViewCase {
    const char* name;
    bool with_loader;
    std::string scenario;
    std::string message;   // a regular expression
    long environments = 0; // web view environments created before the end
};

void PrintTo(const NoWebViewCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherWithoutWebView : public testing::TestWithParam<NoWebViewCase> {};

TEST_P(LauncherWithoutWebView, ReportsAndFastFailsBeforeStartingTheServer) {
    const NoWebViewCase& nc = GetParam();
    Stage stage(nc.with_loader);
    stage.scenario(nc.scenario);
    // Standard error is a pipe here, so no message box may block the run.
    auto started = stage.command().spawn();
    ASSERT_TRUE(started) << started.error().message;
    expect_failure_report(collect_until_ended(started->first), nc.message);
    EXPECT_FALSE(fs::exists(stage.server_report())) << "the server was started";
    EXPECT_EQ(stage.log().count("CreateCoreWebView2EnvironmentWithOptions"), nc.environments);
    EXPECT_EQ(stage.log().count("Navigate "), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LauncherWithoutWebView,
    testing::Values(
        NoWebViewCase{"NoRuntime", true, "mode no-runtime\n",
                      R"(error while running the application: cannot set up the web view: )"
                      R"(the Microsoft Edge WebView2 Runtime is not installed \(.+\))"},
        NoWebViewCase{"NoLoader", false, "",
                      R"(error while running the application: cannot set up the web view: )"
                      R"(cannot load the web view loader .*\\WebView2Loader\.dll \(error \d+\))"},
        // Too old to answer every request to the app-local origin itself.
        NoWebViewCase{"OldRuntime", true, "mode old\n",
                      R"(.*cannot create the web view: the Microsoft Edge WebView2 Runtime )"
                      R"(86\.0\.622\.38 is too old: Wrenfold needs version [0-9.]+ or later)",
                      1},
        // Reported as it failed, not as a missing runtime, and not tried
        // again.
        NoWebViewCase{"ControllerInInvalidState", true, "fail-controller 0x8007139F 1\n",
                      R"(.*cannot create the web view: controller creation failed with )"
                      R"(HRESULT 0x8007139F.* \(attempt 1\))",
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

// What a launcher whose standard error goes nowhere (started from Explorer)
// showed before it ended: a message box's text, which is then closed as the
// user would.
struct Unseen {
    bool box = false;
    std::wstring text;
    bool ended = false;
    DWORD status = 0;
};

Unseen run_with_standard_error_nowhere(const Stage& stage) {
    Unseen out;
    // The child inherits these; no standard handle is given to it.
    const fs::path log_path = stage.log().path();
    const fs::path scenario_path = stage.dir() / "scenario.txt";
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", log_path.c_str());
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", scenario_path.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + (stage.dir() / "wrenfold.exe").wstring() + L"\"";
    const BOOL created = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                          DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_LOG", nullptr);
    ::SetEnvironmentVariableW(L"WF_FAKE_WEBVIEW2_SCENARIO", nullptr);
    if (!created)
        return out;

    HWND box = nullptr;
    bool ended = false;
    for (int i = 0; i < 3000 && box == nullptr && !ended; ++i) {
        box = top_window_of(pi.dwProcessId, L"#32770");
        ended = ::WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0;
    }
    if (box != nullptr) {
        out.box = true;
        // The box's text is in its static control, which the dialog may not
        // have made yet when the box is first seen: read until it has.
        for (int i = 0; i < 500 && out.text.find(L"WebView2") == std::wstring::npos; ++i) {
            if (i > 0)
                ::Sleep(10);
            out.text.clear();
            ::EnumChildWindows(
                box,
                [](HWND child, LPARAM lparam) -> BOOL {
                    wchar_t buffer[1024] = {};
                    ::GetWindowTextW(child, buffer, 1024);
                    reinterpret_cast<std::wstring*>(lparam)->append(buffer);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&out.text));
        }
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    out.ended = ::WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    if (!out.ended)
        ::TerminateProcess(pi.hProcess, 1);
    ::GetExitCodeProcess(pi.hProcess, &out.status);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return out;
}

TEST(LauncherUnseen, AMissingRuntimeIsAlsoToldInAMessageBox) {
    Stage stage(true);
    stage.scenario("mode no-runtime\n");
    const Unseen run = run_with_standard_error_nowhere(stage);
    ASSERT_TRUE(run.box) << "no message box; the launcher ended: " << run.ended;
    EXPECT_NE(run.text.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
    ASSERT_TRUE(run.ended) << "the launcher did not end after the box was closed";
    EXPECT_EQ(static_cast<int>(run.status), fast_fail_status);
    EXPECT_FALSE(fs::exists(stage.server_report())) << "the server was started";
}

// Any other failure to make the web view is no missing runtime: no box
// says so.
TEST(LauncherUnseen, OtherWebViewFailuresShowNoRuntimeBox) {
    Stage stage(true);
    stage.scenario("fail-controller 0x8007139F 1\n");
    const Unseen run = run_with_standard_error_nowhere(stage);
    EXPECT_FALSE(run.box) << std::string(run.text.begin(), run.text.end());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(static_cast<int>(run.status), fast_fail_status);
}

} // namespace
} // namespace wf::windows_test
