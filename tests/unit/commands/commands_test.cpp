// The page commands as the bridge runs them: answers of the app, window and
// web-view areas, images and resources, and how requests from other threads
// and malformed requests are handled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "fake_backend.hpp"
#include "shell/commands/images.hpp"

namespace {

using wf::shell::ImageFormat;
using wf::shell::Monitor;
using wf::shell::UserDir;
using wf::shell::test::error_of;
using wf::shell::test::FakeApp;
using json = nlohmann::json;
namespace fs = std::filesystem;

TEST(AppCommands, Identity) {
    FakeApp app;
    EXPECT_EQ(app.run("app:name").value(), "Wrenfold");
    EXPECT_EQ(app.run("app:version").value(), "0.9.0");
    EXPECT_EQ(app.run("app:identifier").value(), "com.wrenfold.app");
    EXPECT_EQ(app.run("app:shell_version").value(), "0.9.0");
    EXPECT_EQ(app.run("app:supports_multiple_windows").value(), true);
    EXPECT_EQ(app.run("app:bundle_type").value(), nullptr);
}

TEST(AppCommands, ListenerIdsBelongToTheirPage) {
    FakeApp app;
    auto id = app.run("app:register_listener", {{"event", "reopen"}});
    ASSERT_TRUE(id.ok()) << error_of(id);
    json remove = {{"event", "reopen"}, {"id", id.value()}};
    EXPECT_FALSE(app.run("app:remove_listener", remove, "side").ok());
    EXPECT_FALSE(app.run("app:remove_listener", {{"event", "other"}, {"id", id.value()}}).ok());
    EXPECT_TRUE(app.run("app:remove_listener", remove).ok());
    EXPECT_FALSE(app.run("app:remove_listener", remove).ok());
    EXPECT_FALSE(app.run("app:register_listener", {{"event", "no spaces"}}).ok());
    EXPECT_FALSE(app.run("app:register_listener", json::object()).ok());
}

TEST(ShellCommands, MenusAndTrayAreNotSupportedHere) {
    FakeApp app;
    for (const char* key : {"menu:new", "menu:append", "menu:popup", "tray:new", "tray:set_icon"}) {
        EXPECT_EQ(error_of(app.run(key, {{"id", 1}})),
                  "command " + std::string(key) + " is not supported on this platform");
    }
}

TEST(WindowCommands, StateOfTheCallersWindowOrANamedOne) {
    FakeApp app;
    app.backend->windows["other"].title = "Other";
    EXPECT_EQ(app.run("window:title").value(), "Wrenfold");
    EXPECT_EQ(app.run("window:title", {{"label", "other"}}).value(), "Other");
    EXPECT_EQ(app.run("window:inner_size").value(), (json{{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(error_of(app.run("window:title", {{"label", "ghost"}})), "window not found: ghost");
    EXPECT_EQ(app.run("window:activity_name").value(), nullptr);
    EXPECT_EQ(app.run("window:scene_identifier").value(), nullptr);
    EXPECT_EQ(app.run("window:get_all_windows").value(), json::array({"main"}));
    EXPECT_EQ(app.run("webview:get_all_webviews").value(),
              json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
}

TEST(WindowCommands, ALabelThatIsNoStringIsAnErrorNotACrash) {
    // json::value("label", default) throws on a number; on the event loop
    // that would end the process.
    FakeApp app;
    for (json label : {json(1), json(true), json::array({"main"}), json::object()}) {
        for (const char* key : {"window:title", "window:is_maximized", "window:theme",
                                "window:internal_toggle_maximize", "webview:webview_size"}) {
            EXPECT_FALSE(app.run(key, {{"label", label}}).ok()) << key << " " << label.dump();
        }
    }
}

TEST(WindowCommands, FlagsTheBackendCannotTellAreNotGuessed) {
    FakeApp app;
    EXPECT_NE(error_of(app.run("window:is_closable")).find("not supported"), std::string::npos);
    app.backend->windows["main"].closable = true;
    EXPECT_EQ(app.run("window:is_closable").value(), true);
}

TEST(WindowCommands, ToggleMaximizeLeavesAFixedSizeWindowAlone) {
    FakeApp app;
    ASSERT_TRUE(app.run("window:internal_toggle_maximize").ok());
    EXPECT_EQ(app.backend->toggled, std::vector<std::string>{"main"});
    app.backend->windows["main"].resizable = false;
    ASSERT_TRUE(app.run("window:internal_toggle_maximize").ok());
    app.backend->windows["main"].resizable = true;
    app.backend->windows["main"].maximizable = false;
    ASSERT_TRUE(app.run("window:internal_toggle_maximize").ok());
    EXPECT_EQ(app.backend->toggled.size(), 1u);
}

TEST(WindowCommands, MonitorFromPointUsesPhysicalBoundsWithExclusiveFarEdges) {
    FakeApp app;
    Monitor left;
    left.name = "DP-1";
    left.bounds = {0, 0, 1920, 1080};
    left.work_area = {0, 32, 1920, 1048};
    Monitor right;
    right.bounds = {1920, 0, 2560, 1440};
    right.scale_factor = 2;
    app.backend->monitor_list = {left, right};

    auto at = [&](double x, double y) {
        return app.run("window:monitor_from_point", {{"x", x}, {"y", y}});
    };
    EXPECT_EQ(at(0, 0).value()["name"], "DP-1");
    EXPECT_EQ(at(1919.5, 1079).value()["name"], "DP-1");
    EXPECT_EQ(at(1920, 0).value()["scaleFactor"], 2.0);
    EXPECT_EQ(at(1920, 0).value()["name"], nullptr);
    EXPECT_EQ(at(100, 1200).value(), nullptr); // below the left one
    EXPECT_EQ(at(-1, 0).value(), nullptr);
    EXPECT_EQ(at(0, 0).value()["workArea"], (json{{"position", {{"x", 0}, {"y", 32}}},
                                                  {"size", {{"width", 1920}, {"height", 1048}}}}));
    EXPECT_FALSE(app.run("window:monitor_from_point", {{"x", "1"}, {"y", 0}}).ok());
    EXPECT_FALSE(app.run("window:monitor_from_point", {{"x", 1}}).ok());

    EXPECT_EQ(app.run("window:available_monitors").value().size(), 2u);
}

TEST(WindowCommands, WhatTheBackendLacksIsReportedAsUnsupported) {
    // The fake, like a backend still in progress, keeps the defaults here.
    FakeApp app;
    for (const char* key : {"window:primary_monitor", "window:cursor_position", "window:theme",
                            "webview:webview_position", "webview:internal_toggle_devtools"}) {
        EXPECT_NE(error_of(app.run(key)).find("not supported on this platform"), std::string::npos)
            << key;
    }
}

TEST(ShellCommands, AnswersThatAreNotUtf8BecomeErrors) {
    FakeApp app;
    app.backend->windows["main"].title = "bad \xFF title";
    EXPECT_NE(error_of(app.run("window:title")).find("UTF-8"), std::string::npos);
}

TEST(ShellCommands, RequestsFromOtherThreadsRunOnTheMainThread) {
    FakeApp app;
    app.backend->main_thread = false;
    int answers = 0;
    std::optional<wf::Result<json>> answer;
    wf::shell::Invocation call{"app:name", "name", json::object(), {"main", "main", "", true}, {}};
    wf::shell::run_shell_command(*app.core, call, [&](wf::Result<json> r) {
        ++answers;
        answer.emplace(std::move(r));
    });
    EXPECT_EQ(answers, 0); // queued, not run here
    ASSERT_EQ(app.backend->posted.size(), 1u);
    app.backend->posted[0]();
    ASSERT_EQ(answers, 1);
    EXPECT_EQ(answer->value(), "Wrenfold");

    // Once the loop is gone nothing will run it: the page still gets an answer.
    app.backend->accept_posts = false;
    answers = 0;
    wf::shell::run_shell_command(*app.core, call, [&](wf::Result<json> r) {
        ++answers;
        answer.emplace(std::move(r));
    });
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer->ok());
}

TEST(ImageCommands, PixelsRoundTripAndCloseFreesThem) {
    FakeApp app;
    json rgba = json::array({255, 0, 0, 255, 0, 255, 0, 128});
    auto rid = app.run("image:new", {{"rgba", rgba}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(rid.ok()) << error_of(rid);
    EXPECT_EQ(app.run("image:size", {{"rid", rid.value()}}).value(),
              (json{{"width", 2}, {"height", 1}}));
    // As base64 (the page script makes it a Uint8Array again).
    EXPECT_EQ(app.run("image:rgba", {{"rid", rid.value()}}).value(), "/wAA/wD/AIA=");

    // Another page can neither read nor close it.
    EXPECT_FALSE(app.run("image:size", {{"rid", rid.value()}}, "side").ok());
    EXPECT_FALSE(app.run("resources:close", {{"rid", rid.value()}}, "side").ok());

    EXPECT_TRUE(app.run("resources:close", {{"rid", rid.value()}}).ok());
    EXPECT_NE(error_of(app.run("image:size", {{"rid", rid.value()}})).find("no resource"),
              std::string::npos);
    EXPECT_NE(error_of(app.run("resources:close", {{"rid", rid.value()}})).find("no resource"),
              std::string::npos);
}

TEST(ImageCommands, ANewPageStartsWithNoResources) {
    FakeApp app;
    auto rid = app.run("image:new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    ASSERT_TRUE(rid.ok());
    wf::shell::forget_page_state(*app.core, "main");
    EXPECT_FALSE(app.run("image:size", {{"rid", rid.value()}}).ok());
}

TEST(ImageCommands, MalformedImagesAreRefused) {
    FakeApp app;
    const std::pair<const char*, json> cases[] = {
        {"image:new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}},       // short
        {"image:new", {{"rgba", {1, 2, 3, 4, 5}}, {"width", 1}, {"height", 1}}}, // long
        {"image:new", {{"rgba", {1, 2, 3, 4}}, {"width", 0}, {"height", 1}}},
        {"image:new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}}},
        {"image:new", {{"rgba", json::array()}, {"width", 100000}, {"height", 100000}}},
        {"image:new", {{"rgba", json::array()}, {"width", 16384}, {"height", 16384}}},
        {"image:new", {{"rgba", {1, 2, 3, 400}}, {"width", 1}, {"height", 1}}},
        {"image:from_bytes", {{"bytes", {1, 2, 3, 4}}}},  // no known format
        {"image:from_bytes", {{"bytes", "iVBORw0KGgo"}}}, // base64 without its padding
        {"image:size", {{"rid", 0}}},
        {"image:size", {{"rid", "1"}}},
        {"image:rgba", {{"rid", 99}}},
        {"resources:close", json::object()},
        {"resources:close", {{"rid", 1.5}}},
    };
    for (const auto& [key, args] : cases) {
        EXPECT_FALSE(app.run(key, args).ok()) << key << " " << args.dump();
    }
    EXPECT_TRUE(app.backend->decoded.empty()); // nothing reached a decoder
}

TEST(ImageCommands, FormatsAreRecognisedBeforeAnyDecoderSeesThem) {
    const std::pair<std::vector<std::uint8_t>, std::optional<ImageFormat>> cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, ImageFormat::png},
        {{0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::jpeg},
        {{0, 0, 1, 0, 1, 0}, ImageFormat::ico},
        {{0x89, 'P', 'N', 'G'}, std::nullopt}, // cut short
        {{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
        {{'<', 's', 'v', 'g'}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [bytes, format] : cases) {
        EXPECT_EQ(wf::shell::cmd::sniff_image_format(bytes), format);
    }
    FakeApp app;
    json png = {{"bytes", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}}};
    EXPECT_TRUE(app.run("image:from_bytes", png).ok());
    ASSERT_EQ(app.backend->decoded.size(), 1u);
    EXPECT_EQ(app.backend->decoded[0].first, ImageFormat::png);
}

// Some decoders read a whole image before they tell its size: a header
// claiming too many pixels is refused before any decoder sees the file.
TEST(ImageCommands, HeadersClaimingTooManyPixelsNeverReachADecoder) {
    using Bytes = std::vector<std::uint8_t>;
    auto be = [](Bytes& out, std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    auto le = [](Bytes& out, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    auto png = [&](std::uint32_t w, std::uint32_t h) {
        Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        be(b, w, 4);
        be(b, h, 4);
        b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
        return b;
    };
    // SOI, an APP0 segment and a padded marker before the frame header.
    auto jpeg = [&](std::uint32_t w, std::uint32_t h, std::uint8_t sof) {
        Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xFF, sof, 0, 11, 8};
        be(b, h, 2);
        be(b, w, 2);
        b.insert(b.end(), {1, 1, 0x11, 0});
        return b;
    };
    // One entry holding `image`; a BMP's height counts its mask too.
    auto ico = [&](const Bytes& image) {
        Bytes b = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
        le(b, static_cast<std::uint32_t>(image.size()), 4);
        le(b, 22, 4);
        b.insert(b.end(), image.begin(), image.end());
        return b;
    };
    auto bmp = [&](std::uint32_t w, std::uint32_t h) {
        Bytes b;
        le(b, 40, 4);
        le(b, w, 4);
        le(b, h * 2, 4);
        le(b, 1, 2);
        le(b, 32, 2);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool refused;
    };
    const Case cases[] = {
        {"png 60000 x 60000", png(60000, 60000), true},
        {"png 20000 x 1", png(20000, 1), true},
        {"png at the limit", png(1024, 1024), false},
        {"baseline jpeg 65535 x 65535", jpeg(65535, 65535, 0xC0), true},
        {"progressive jpeg 2000 x 2000", jpeg(2000, 2000, 0xC2), true},
        {"jpeg at the limit", jpeg(1024, 1024, 0xC0), false},
        {"icon holding a png 60000 x 60000", ico(png(60000, 60000)), true},
        {"icon holding a bmp 30000 x 30000", ico(bmp(30000, 30000)), true},
        {"icon holding a bmp 256 x 256", ico(bmp(256, 256)), false},
    };
    for (const Case& c : cases) {
        FakeApp app;
        auto r = app.run("image:from_bytes", {{"bytes", c.bytes}});
        EXPECT_EQ(r.ok(), !c.refused) << c.name;
        if (c.refused && !r.ok()) {
            EXPECT_NE(r.error().message.find("the image is too large"), std::string::npos)
                << c.name << ": " << r.error().message;
        }
        EXPECT_EQ(app.backend->decoded.size(), c.refused ? 0u : 1u) << c.name;
    }
}

TEST(ImageCommands, DecodedImagesThatDisagreeWithTheirSizeAreRefused) {
    using wf::shell::RgbaImage;
    wf::shell::ImageLimits limits;
    EXPECT_TRUE(wf::shell::cmd::check_image(RgbaImage{1, 1, {0, 0, 0, 0}}, limits).ok());
    EXPECT_FALSE(wf::shell::cmd::check_image(RgbaImage{2, 1, {0, 0, 0, 0}}, limits).ok());
    EXPECT_FALSE(wf::shell::cmd::check_image(RgbaImage{0, 0, {}}, limits).ok());
    EXPECT_FALSE(wf::shell::cmd::check_image(RgbaImage{20000, 1, {}}, limits).ok());
}

// Application folders in a temporary tree, a file inside them, and files
// and links outside.
class ImageFromPath : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "wf-images-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        for (auto which :
             {UserDir::config, UserDir::data, UserDir::local_data, UserDir::cache, UserDir::log}) {
            app.backend->dirs[which] = root / "user";
        }
        app.backend->resources = root / "exe";
        data = root / "user" / "com.wrenfold.app";
        fs::create_directories(data);
        fs::create_directories(root / "exe");
        fs::create_directories(root / "outside");
        write(data / "icon.png");
        write(root / "exe" / "bundled.png");
        write(root / "outside" / "secret.png");
        write(root / "user" / "com.wrenfold.other" / "theirs.png");
        fs::create_symlink(root / "outside" / "secret.png", data / "link.png");
        fs::create_directory_symlink(root / "outside", data / "linkdir");
        ASSERT_EQ(mkfifo((data / "fifo.png").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(root); }
    static void write(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << "\x89PNG\r\n\x1A\n....";
    }
    wf::Result<json> open(const fs::path& p) {
        return app.run("image:from_path", {{"path", p.string()}});
    }
    FakeApp app;
    fs::path root, data;
};

TEST_F(ImageFromPath, FilesOfTheApplicationsFoldersOpen) {
    auto r = open(data / "icon.png");
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_TRUE(open(root / "exe" / "bundled.png").ok());
    EXPECT_TRUE(open(data / "sub" / ".." / "icon.png").ok());
    EXPECT_EQ(app.backend->decoded.size(), 3u);
}

TEST_F(ImageFromPath, EverythingElseIsRefusedUnread) {
    const fs::path refused[] = {
        root / "outside" / "secret.png",
        root / "user" / "com.wrenfold.other" / "theirs.png", // a sibling application
        data / ".." / "com.wrenfold.other" / "theirs.png",
        data / "link.png", // a link leading out
        data / "linkdir" / "secret.png",
        data,              // the folder itself
        data / "fifo.png", // would block the main thread
        data / "missing.png",
        "/etc/passwd",
        "relative/icon.png",
    };
    for (const auto& p : refused) {
        EXPECT_FALSE(open(p).ok()) << p;
    }
    EXPECT_TRUE(app.backend->decoded.empty());
}

} // namespace
