// Path arithmetic and the application's folders, as the path commands give
// them to pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_backend.hpp"
#include "shell/commands/paths.hpp"

namespace {

namespace paths = wf::shell::paths;
using wf::shell::UserDir;
using wf::shell::test::error_of;
using wf::shell::test::FakeApp;
using json = nlohmann::json;

// Tests with expected paths written with forward slashes ask this first and skip where the native
// separator differs. The test of malformed arguments runs everywhere.
bool posix_paths() {
    return std::filesystem::path::preferred_separator == '/';
}

// The fields follow the columns of the table below. Only normalize cleans a path up:
// "/a//b/./c/.." becomes "/a/b", while dirname just cuts off the last part and leaves the rest as
// written. A trailing slash is kept by normalize, as one, and ignored by dirname and basename.
struct Case {
    const char* input;
    const char* normalize;
    const char* dirname;
    const char* basename;
    // The dot belongs to the extension, so "name." has "." and not an empty one. A dot at the very
    // start does not count, which leaves ".bashrc" without an extension.
    const char* extname;
    bool absolute;
};

// One row per input, every lexical command's answer side by side.
const Case cases[] = {
    // input             normalize        dirname     basename     extname  abs
    {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt", true},
    {"a/b/", "a/b/", "a", "b", "", false},
    {"a/b//", "a/b/", "a", "b", "", false},
    {"/a//b/./c/..", "/a/b", "/a//b/./c", "..", "", true}, // dirname is lexical too
    {"a/b/..", "a", "a/b", "..", "", false},
    {"a/..", ".", "a", "..", "", false},
    {"a/../..", "..", "a/..", "..", "", false},
    {"/..", "/", "/", "..", "", true},
    {"/", "/", "/", "", "", true},
    {"//", "/", "/", "", "", true},
    {"///a", "/a", "/", "a", "", true},
    {".", ".", ".", ".", "", false},
    {"file", "file", ".", "file", "", false},
    {".bashrc", ".bashrc", ".", ".bashrc", "", false},
    {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz", false},
    {"name.", "name.", ".", "name.", ".", false},
    {"/x/\xC3\xA9t\xC3\xA9.png", "/x/\xC3\xA9t\xC3\xA9.png", "/x", "\xC3\xA9t\xC3\xA9.png", ".png",
     true},
};

TEST(PathCommands, LexicalCommandsAgreeOnEachInput) {
    if (!posix_paths()) {
        GTEST_SKIP() << "the table is written in POSIX syntax";
    }
    FakeApp app;
    for (const auto& c : cases) {
        // Adds the input to each failure in this round, since the five checks alone would not say
        // which row they came from.
        SCOPED_TRACE(c.input);
        json args = {{"path", c.input}};
        EXPECT_EQ(app.run("path:normalize", args).value(), c.normalize);
        EXPECT_EQ(app.run("path:dirname", args).value(), c.dirname);
        EXPECT_EQ(app.run("path:basename", args).value(), c.basename);
        EXPECT_EQ(app.run("path:extname", args).value(), c.extname);
        EXPECT_EQ(app.run("path:is_absolute", args).value(), c.absolute);
    }
}

TEST(PathCommands, BasenameCutsAGivenSuffixUnlessItIsTheWholeName) {
    if (!posix_paths()) {
        GTEST_SKIP();
    }
    EXPECT_EQ(paths::basename("/a/b.txt", ".txt"), "b");
    EXPECT_EQ(paths::basename("/a/b.txt", "b.txt"), "b.txt");
    EXPECT_EQ(paths::basename("/a/b.txt", ".png"), "b.txt");
    FakeApp app;
    // The trailing slash goes first and the suffix is cut after that: "/a/b.txt/" gives "b.txt",
    // then "b". The other way round, the suffix would not match.
    EXPECT_EQ(app.run("path:basename", {{"path", "/a/b.txt/"}, {"ext", ".txt"}}).value(), "b");
    EXPECT_FALSE(app.run("path:basename", {{"path", "/a"}, {"ext", 1}}).ok());
}

TEST(PathCommands, JoinConcatenatesResolveRestartsAtAbsoluteParts) {
    if (!posix_paths()) {
        GTEST_SKIP();
    }
    struct ListCase {
        std::vector<std::string> parts;
        const char* joined;
        const char* resolved; // from /work/cwd
    };
    // The pair "/a", "/b" shows the difference: join gives "/a/b", resolve starts over and gives
    // "/b". With "a", "../..", "c" the parent steps outrun the parts, so join keeps a leading ".."
    // while resolve climbs from /work/cwd/a to /work and ends at /work/c. Only join keeps a
    // trailing slash.
    const ListCase list_cases[] = {
        {{"a", "b"}, "a/b", "/work/cwd/a/b"},     {{"/a", "/b"}, "/a/b", "/b"},
        {{"a", "../..", "c"}, "../c", "/work/c"}, {{"/a/", "b/"}, "/a/b/", "/a/b"},
        {{"a", "."}, "a", "/work/cwd/a"},         {{"/", ".."}, "/", "/"},
    };
    for (const auto& c : list_cases) {
        SCOPED_TRACE(c.joined);
        EXPECT_EQ(paths::join(c.parts), c.joined);
        EXPECT_EQ(paths::resolve(c.parts, "/work/cwd"), c.resolved);
    }
    // With no parts the function gives back the base folder.
    EXPECT_EQ(paths::resolve({}, "/work/cwd"), "/work/cwd");

    FakeApp app;
    EXPECT_EQ(app.run("path:join", {{"paths", {"a", "b"}}}).value(), "a/b");
    EXPECT_NE(error_of(app.run("path:join", {{"paths", json::array()}})).find("at least one"),
              std::string::npos);
    auto resolved = app.run("path:resolve", {{"paths", {"x"}}});
    ASSERT_TRUE(resolved.ok()) << error_of(resolved);
    // The command takes no base folder and uses the process's current one, so the expected value
    // has to be worked out at run time.
    EXPECT_EQ(resolved.value(), (std::filesystem::current_path() / "x").string());
}

TEST(PathCommands, MalformedArgumentsAreRefused) {
    FakeApp app;
    // The NUL case is built with an explicit length of 3, because a plain literal would end at the
    // "a" and be a valid path.
    const std::pair<const char*, json> cases[] = {
        {"path:normalize", json::object()},
        {"path:normalize", {{"path", 42}}},
        {"path:normalize", {{"path", ""}}},
        {"path:dirname", {{"path", std::string("a\0b", 3)}}},
        {"path:extname", {{"path", std::string(100000, 'a')}}},
        {"path:is_absolute", {{"path", nullptr}}},
        {"path:join", {{"paths", "a/b"}}},
        {"path:join", {{"paths", {"a", nullptr}}}},
        {"path:resolve", {{"paths", {{{"a", 1}}}}}},
        {"path:resolve_directory", {{"directory", 3}}},
        {"path:resolve_directory", json::object()},
    };
    for (const auto& [key, args] : cases) {
        // The cut to 60 characters keeps the entry with the 100000-letter path from flooding the
        // output.
        EXPECT_FALSE(app.run(key, args).ok()) << key << " " << args.dump().substr(0, 60);
    }
}

class ResolveDirectory : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test body from running, so the tests below need no check of
    // their own.
    void SetUp() override {
        if (!posix_paths()) {
            GTEST_SKIP();
        }
        // What the system would report, without the app's identifier. Data, local data and log
        // share one folder here, so their answers can differ only by what the command adds.
        auto& dirs = app.backend->dirs;
        dirs[UserDir::config] = "/home/u/.config";
        dirs[UserDir::data] = "/home/u/.local/share";
        dirs[UserDir::local_data] = "/home/u/.local/share";
        dirs[UserDir::cache] = "/home/u/.cache";
        dirs[UserDir::log] = "/home/u/.local/share";
        dirs[UserDir::home] = "/home/u";
        dirs[UserDir::temp] = "/tmp";
    }
    // Built anew for each test, so those that spoil a folder or the identifier do not affect the
    // others.
    FakeApp app;
};

TEST_F(ResolveDirectory, AppFoldersCarryTheIdentifier) {
    // The identifier is added to the folders that applications share, and log gets a further
    // "logs". Home, temp and resource come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"config", "/home/u/.config/com.wrenfold.app"},
        {"data", "/home/u/.local/share/com.wrenfold.app"},
        {"local_data", "/home/u/.local/share/com.wrenfold.app"},
        {"cache", "/home/u/.cache/com.wrenfold.app"},
        {"log", "/home/u/.local/share/com.wrenfold.app/logs"},
        {"home", "/home/u"},
        {"temp", "/tmp"},
        {"resource", "/opt/wrenfold"},
    };
    for (const auto& [id, expected] : cases) {
        auto r = app.run("path:resolve_directory", {{"directory", id}});
        ASSERT_TRUE(r.ok()) << id << ": " << error_of(r);
        EXPECT_EQ(r.value(), expected) << id;
    }
}

TEST_F(ResolveDirectory, RelativePathStaysInsideTheFolder) {
    auto run = [&](const char* rel) {
        return app.run("path:resolve_directory", {{"directory", "data"}, {"path", rel}});
    };
    EXPECT_EQ(run("notes/draft.md").value(),
              "/home/u/.local/share/com.wrenfold.app/notes/draft.md");
    // The path is cleaned up before it is joined to the folder, and the trailing slash is dropped.
    // Stepping up is fine as long as the result stays inside.
    EXPECT_EQ(run("a/../b/").value(), "/home/u/.local/share/com.wrenfold.app/b");
    EXPECT_EQ(run(".").value(), "/home/u/.local/share/com.wrenfold.app");
    // "a/../../x" starts inside and leaves only at its second step up, so looking at the first
    // part would not be enough. An absolute path is refused outright and not placed under the
    // folder.
    for (const char* escape : {"..", "../other.app/x", "a/../../x", "/etc/passwd"}) {
        auto r = run(escape);
        EXPECT_FALSE(r.ok()) << escape << " gave " << error_of(r);
    }
}

TEST_F(ResolveDirectory, UnknownIdsAndUnknownFoldersAreErrors) {
    auto unknown = app.run("path:resolve_directory", {{"directory", "Desktop"}});
    EXPECT_NE(error_of(unknown).find("unknown base directory \"Desktop\""), std::string::npos);
    // Case and spelling count: ids are not guessed at.
    EXPECT_FALSE(app.run("path:resolve_directory", {{"directory", "Config"}}).ok());

    // A system that names no cache folder (or a relative one) gives an
    // error, not a path relative to wherever the process happens to run.
    app.backend->dirs[UserDir::cache] = "";
    EXPECT_FALSE(app.run("path:resolve_directory", {{"directory", "cache"}}).ok());
    app.backend->dirs[UserDir::cache] = "relative/cache";
    EXPECT_FALSE(app.run("path:resolve_directory", {{"directory", "cache"}}).ok());
}

TEST_F(ResolveDirectory, AnIdentifierThatIsNotOneFolderNameIsRefused) {
    // Each of these would lead away from a folder of the app's own: an empty name gives the shared
    // folder itself, ".." its parent, and "a/b" a folder two levels down.
    for (const char* id : {"", "..", "a/b", "/abs"}) {
        // Set on the running core, so the command has to read the identifier on each call and not
        // keep the one it started with.
        app.core->definition.identity.identifier = id;
        EXPECT_FALSE(app.run("path:resolve_directory", {{"directory", "config"}}).ok()) << id;
    }
}

TEST_F(ResolveDirectory, FolderNamesThatAreNotUtf8AreAnErrorNotACorruptAnswer) {
    // The byte 0xFF never occurs in UTF-8, though a POSIX file name may hold it. JSON text cannot
    // carry it, so the command has to fail with a message that says so.
    app.backend->dirs[UserDir::home] = "/home/\xFF";
    auto r = app.run("path:resolve_directory", {{"directory", "home"}});
    EXPECT_NE(error_of(r).find("UTF-8"), std::string::npos) << error_of(r);
}

} // namespace
