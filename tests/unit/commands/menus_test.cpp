// Menus and tray icons as pages drive them, against a recording platform:
// the model's answers to sequences of commands (cycles and stale ids among
// them), what reaches the platform, and the events pages get back.
#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "fake_menus.hpp"
#include "shell/menu/accelerator.hpp"
#include "shell/menu/model.hpp"

namespace {

using wf::shell::test::error_of;
using wf::shell::test::FakeApp;
using wf::shell::test::FakeMenus;
using json = nlohmann::json;
namespace menu = wf::shell::menu;

// A FakeApp whose platform has menus.
struct MenuApp : FakeApp {
    MenuApp() { backend->menu_platform = &menus; }
    // Gone before the core: nothing reaches the platform in between, and
    // once the core is gone the hub no longer looks for one.
    FakeMenus menus;

    // The token the platform knows an item by, read from the bar or popup.
    static std::uint64_t token_of(const menu::MenuNode& node, std::string_view text) {
        if (node.text == text) {
            return node.token;
        }
        for (const auto& child : node.children) {
            if (auto t = token_of(child, text)) {
                return t;
            }
        }
        return 0;
    }
    // Scripts run in pages since the last call.
    std::vector<std::string> take_scripts() {
        std::vector<std::string> out;
        for (auto& [webview, script] : backend->scripts) {
            out.push_back(std::move(script));
        }
        backend->scripts.clear();
        return out;
    }
};

// One step of a page: the command, its arguments, and either the answer or
// a part of the error.
struct Step {
    std::string key;
    json args;
    json answer;            // compared when `error` is empty
    std::string error = {}; // a part of the expected error
};

struct Sequence {
    std::string name;
    std::vector<Step> steps;
};

// Resource ids are handed out from 1 in each page, so the steps can name
// them.
const Sequence sequences[] = {
    {"a menu is built, read back and changed",
     {
         {"menu:new",
          {{"kind", "Menu"}, {"id", "bar"}},
          {{"rid", 1}, {"id", "bar"}, {"kind", "Menu"}}},
         {"menu:new",
          {{"kind", "Submenu"}, {"id", "file"}, {"text", "File"}},
          {{"rid", 2}, {"id", "file"}, {"kind", "Submenu"}}},
         {"menu:new",
          {{"kind", "MenuItem"}, {"id", "save"}, {"text", "Save"}, {"accelerator", "CmdOrCtrl+S"}},
          {{"rid", 3}, {"id", "save"}, {"kind", "MenuItem"}}},
         {"menu:new",
          {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
          {{"rid", 4}, {"id", "wrap"}, {"kind", "Check"}}},
         {"menu:append", {{"rid", 2}, {"items", {3}}}, nullptr},
         {"menu:prepend", {{"rid", 2}, {"items", {4}}}, nullptr},
         {"menu:append", {{"rid", 1}, {"items", {2}}}, nullptr},
         {"menu:items",
          {{"rid", 2}},
          {{{"rid", 4}, {"id", "wrap"}, {"kind", "Check"}},
           {{"rid", 3}, {"id", "save"}, {"kind", "MenuItem"}}}},
         {"menu:get",
          {{"rid", 1}, {"id", "save"}},
          {{"rid", 3}, {"id", "save"}, {"kind", "MenuItem"}}},
         {"menu:get", {{"rid", 1}, {"id", "nothing"}}, nullptr},
         {"menu:text", {{"rid", 3}}, "Save"},
         {"menu:set_text", {{"rid", 3}, {"text", "Save \xE2\x80\xA6"}}, nullptr},
         {"menu:text", {{"rid", 3}}, "Save \xE2\x80\xA6"},
         {"menu:is_checked", {{"rid", 4}}, true},
         {"menu:set_checked", {{"rid", 4}, {"checked", false}}, nullptr},
         {"menu:is_checked", {{"rid", 4}}, false},
         {"menu:set_enabled", {{"rid", 3}, {"enabled", false}}, nullptr},
         {"menu:is_enabled", {{"rid", 3}}, false},
         {"menu:remove_at",
          {{"rid", 2}, {"position", 0}},
          {{"rid", 4}, {"id", "wrap"}, {"kind", "Check"}}},
         {"menu:remove_at", {{"rid", 2}, {"position", 5}}, nullptr},
         {"menu:insert", {{"rid", 2}, {"items", {4}}, {"position", 1}}, nullptr},
         {"menu:insert",
          {{"rid", 2}, {"items", json::array()}, {"position", 3}},
          nullptr,
          "past the end"},
         {"menu:remove", {{"rid", 2}, {"item", 3}}, nullptr},
         {"menu:remove", {{"rid", 2}, {"item", 3}}, nullptr, "item 3 is not in menu 2"},
         {"menu:items", {{"rid", 2}}, {{{"rid", 4}, {"id", "wrap"}, {"kind", "Check"}}}},
     }},
    {"menus cannot contain themselves",
     {
         {"menu:new",
          {{"kind", "Submenu"}, {"text", "A"}},
          {{"rid", 1}, {"id", "wf-1"}, {"kind", "Submenu"}}},
         {"menu:new",
          {{"kind", "Submenu"}, {"text", "B"}},
          {{"rid", 2}, {"id", "wf-2"}, {"kind", "Submenu"}}},
         {"menu:new",
          {{"kind", "Submenu"}, {"text", "C"}},
          {{"rid", 3}, {"id", "wf-3"}, {"kind", "Submenu"}}},
         {"menu:append", {{"rid", 1}, {"items", {1}}}, nullptr, "cannot contain themselves"},
         {"menu:append", {{"rid", 1}, {"items", {2}}}, nullptr},
         {"menu:append", {{"rid", 2}, {"items", {3}}}, nullptr},
         // C is inside B inside A: A into C would close the loop.
         {"menu:append", {{"rid", 3}, {"items", {1}}}, nullptr, "cannot contain themselves"},
         {"menu:append", {{"rid", 2}, {"items", {1}}}, nullptr, "cannot contain themselves"},
         {"menu:items", {{"rid", 3}}, json::array()},
     }},
    {"an item sits in one menu at a time, and a Menu in none",
     {
         {"menu:new", {{"kind", "Menu"}}, {{"rid", 1}, {"id", "wf-1"}, {"kind", "Menu"}}},
         {"menu:new", {{"kind", "Menu"}}, {{"rid", 2}, {"id", "wf-2"}, {"kind", "Menu"}}},
         {"menu:new",
          {{"kind", "MenuItem"}, {"text", "x"}},
          {{"rid", 3}, {"id", "wf-3"}, {"kind", "MenuItem"}}},
         {"menu:append", {{"rid", 1}, {"items", {2}}}, nullptr, "use a Submenu"},
         {"menu:append", {{"rid", 1}, {"items", {3, 3}}}, nullptr, "already in a menu"},
         {"menu:append", {{"rid", 1}, {"items", {3}}}, nullptr},
         {"menu:append", {{"rid", 2}, {"items", {3}}}, nullptr, "already in a menu"},
         {"menu:append", {{"rid", 3}, {"items", json::array()}}, nullptr, "cannot hold items"},
     }},
    {"stale and foreign ids are refused",
     {
         {"menu:new",
          {{"kind", "MenuItem"}, {"text", "x"}},
          {{"rid", 1}, {"id", "wf-1"}, {"kind", "MenuItem"}}},
         {"resources:close", {{"rid", 1}}, nullptr},
         {"menu:text", {{"rid", 1}}, nullptr, "no resource with id 1 in this page"},
         {"menu:append", {{"rid", 1}, {"items", json::array()}}, nullptr, "no resource with id 1"},
         {"menu:text", {{"rid", 77}}, nullptr, "no resource with id 77"},
         {"image:new", {{"width", 1}, {"height", 1}, {"rgba", {0, 0, 0, 0}}}, 2},
         {"menu:text", {{"rid", 2}}, nullptr, "is a image, not a menu item"},
         {"menu:text", {{"rid", -1}}, nullptr, "whole number"},
         {"menu:text", {{"rid", "1"}}, nullptr, "whole number"},
     }},
    {"a closed handle inside a menu comes back as a fresh one",
     {
         {"menu:new", {{"kind", "Menu"}}, {{"rid", 1}, {"id", "wf-1"}, {"kind", "Menu"}}},
         {"menu:new",
          {{"kind", "MenuItem"}, {"id", "a"}, {"text", "A"}},
          {{"rid", 2}, {"id", "a"}, {"kind", "MenuItem"}}},
         {"menu:append", {{"rid", 1}, {"items", {2}}}, nullptr},
         {"resources:close", {{"rid", 2}}, nullptr},
         {"menu:text", {{"rid", 2}}, nullptr, "no resource with id 2"},
         {"menu:items", {{"rid", 1}}, {{{"rid", 3}, {"id", "a"}, {"kind", "MenuItem"}}}},
         {"menu:text", {{"rid", 3}}, "A"},
     }},
    {"each kind has only its own properties",
     {
         {"menu:new", {{"kind", "Menu"}}, {{"rid", 1}, {"id", "wf-1"}, {"kind", "Menu"}}},
         {"menu:new",
          {{"kind", "MenuItem"}, {"text", "x"}},
          {{"rid", 2}, {"id", "wf-2"}, {"kind", "MenuItem"}}},
         {"menu:new",
          {{"kind", "Predefined"}, {"item", "Separator"}},
          {{"rid", 3}, {"id", "wf-3"}, {"kind", "Predefined"}}},
         {"menu:new",
          {{"kind", "Predefined"}, {"item", "Quit"}},
          {{"rid", 4}, {"id", "wf-4"}, {"kind", "Predefined"}}},
         {"menu:text", {{"rid", 1}}, nullptr, "has no text"},
         {"menu:text", {{"rid", 3}}, nullptr, "has no text"},
         {"menu:text", {{"rid", 4}}, "Quit Wrenfold"},
         {"menu:is_checked", {{"rid", 2}}, nullptr, "only Check items"},
         {"menu:set_checked", {{"rid", 2}, {"checked", true}}, nullptr, "only Check items"},
         {"menu:set_icon", {{"rid", 2}, {"icon", nullptr}}, nullptr, "only Icon items"},
         {"menu:set_accelerator",
          {{"rid", 1}, {"accelerator", "Ctrl+A"}},
          nullptr,
          "takes no accelerator"},
         {"menu:set_enabled", {{"rid", 1}, {"enabled", false}}, nullptr, "cannot be enabled"},
         {"menu:new", {{"kind", "MenuItem"}, {"checked", true}}, nullptr, "only Check items"},
         {"menu:new",
          {{"kind", "MenuItem"}, {"item", "Copy"}},
          nullptr,
          "only for kind Predefined"},
         {"menu:new",
          {{"kind", "Predefined"}, {"item", "Explode"}},
          nullptr,
          "unknown predefined item"},
         {"menu:new", {{"kind", "Toolbar"}}, nullptr, "unknown menu item kind"},
         {"menu:new", json::object(), nullptr, "missing argument \"kind\""},
     }},
    {"bad text, ids and accelerators",
     {
         {"menu:new",
          {{"kind", "MenuItem"}, {"text", std::string(1025, 'x')}},
          nullptr,
          "at most 1024 bytes"},
         {"menu:new", {{"kind", "MenuItem"}, {"text", std::string("a\0b", 3)}}, nullptr, "NUL"},
         {"menu:new", {{"kind", "MenuItem"}, {"text", 5}}, nullptr, "must be a string"},
         {"menu:new", {{"kind", "MenuItem"}, {"id", ""}}, nullptr, "must not be empty"},
         {"menu:new",
          {{"kind", "MenuItem"}, {"id", std::string(257, 'i')}},
          nullptr,
          "at most 256 bytes"},
         {"menu:new",
          {{"kind", "MenuItem"}, {"accelerator", "Ctrl+Hyper"}},
          nullptr,
          "unknown key"},
         {"menu:new", {{"kind", "MenuItem"}, {"accelerator", 5}}, nullptr, "string or null"},
         {"menu:new",
          {{"kind", "MenuItem"}, {"text", "x"}},
          {{"rid", 1}, {"id", "wf-8"}, {"kind", "MenuItem"}}},
         {"menu:set_text",
          {{"rid", 1}, {"text", std::string(1 << 20, 'x')}},
          nullptr,
          "at most 1024 bytes"},
         {"menu:set_accelerator", {{"rid", 1}, {"accelerator", "Ctrl++"}}, nullptr, "Plus"},
         {"menu:set_accelerator", {{"rid", 1}, {"accelerator", nullptr}}, nullptr},
         {"menu:text", {{"rid", 1}}, "x"},
     }},
    {"macOS-only places are refused",
     {
         {"menu:new", {{"kind", "Menu"}}, {{"rid", 1}, {"id", "wf-1"}, {"kind", "Menu"}}},
         {"menu:set_as_app_menu",
          {{"rid", 1}},
          nullptr,
          "not supported on this platform: only macOS"},
         {"menu:set_as_help_menu_for_nsapp",
          {{"rid", 1}},
          nullptr,
          "not supported on this platform"},
         {"menu:set_as_windows_menu_for_nsapp",
          {{"rid", 1}},
          nullptr,
          "not supported on this platform"},
     }},
    {"tray icons by id",
     {
         {"tray:new", {{"id", "t"}, {"tooltip", "Wrenfold"}}, {{"rid", 1}, {"id", "t"}}},
         {"tray:new", {{"id", "t"}}, nullptr, "already has a tray icon with id \"t\""},
         {"tray:get_by_id", {{"id", "t"}}, {{"rid", 1}, {"id", "t"}}},
         {"tray:get_by_id", {{"id", "u"}}, nullptr},
         {"tray:set_title", {{"rid", 1}, {"title", "Drafts"}}, nullptr},
         {"tray:set_visible", {{"rid", 1}, {"visible", "no"}}, nullptr, "true or false"},
         {"tray:set_tooltip",
          {{"rid", 1}, {"tooltip", std::string(4097, 't')}},
          nullptr,
          "at most 4096"},
         {"tray:set_menu", {{"rid", 1}, {"menu", 1}}, nullptr, "is a tray icon, not a menu item"},
         {"tray:set_temp_dir_path",
          {{"rid", 1}, {"path", std::string("/tmp/\0x", 7)}},
          nullptr,
          "NUL"},
         {"tray:remove_by_id", {{"id", "t"}}, nullptr},
         {"tray:remove_by_id", {{"id", "t"}}, nullptr, "no tray icon with id \"t\""},
         {"tray:set_title", {{"rid", 1}, {"title", "x"}}, nullptr, "no resource with id 1"},
         {"tray:get_by_id", {{"id", "t"}}, nullptr},
     }},
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

class MenuSequences : public testing::TestWithParam<Sequence> {};

TEST_P(MenuSequences, AnswerAsExpected) {
    MenuApp app;
    int n = 0;
    for (const Step& step : GetParam().steps) {
        ++n;
        auto answer = app.run(step.key, step.args);
        const std::string where = "step " + std::to_string(n) + ": " + step.key;
        if (step.error.empty()) {
            ASSERT_TRUE(answer.ok()) << where << ": " << error_of(answer);
            EXPECT_EQ(answer.value(), step.answer) << where;
        } else {
            ASSERT_FALSE(answer.ok()) << where << " " << answer.value().dump();
            EXPECT_NE(answer.error().message.find(step.error), std::string::npos)
                << where << ": " << answer.error().message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Model, MenuSequences, testing::ValuesIn(sequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                             std::string name;
                             for (char ch : info.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(Accelerators, SpellingsAndRefusals) {
    const std::pair<const char*, const char*> good[] = {
        {"CmdOrCtrl+Shift+s", "Ctrl+Shift+S"},
        {"alt+f4", "Alt+F4"},
        {"Ctrl+Plus", "Ctrl+Plus"},
        {"Super+ArrowUp", "Super+Up"},
        {"F12", "F12"},
        {"Shift+Alt+Control+=", "Ctrl+Alt+Shift+Equal"},
        {"CommandOrControl+,", "Ctrl+Comma"},
        {"Ctrl+0", "Ctrl+0"},
    };
    for (auto [text, shown] : good) {
        auto a = menu::parse_accelerator(text);
        ASSERT_TRUE(a.ok()) << text << ": " << a.error().message;
        EXPECT_EQ(a->text(), shown) << text;
    }
    const std::pair<std::string, const char*> bad[] = {
        {"", "empty"},
        {"Ctrl+", "no key"},
        {"Ctrl++", "Plus"},
        {"+A", "empty part"},
        {"Hyper+A", "unknown modifier"},
        {"Ctrl+CmdOrCtrl+A", "twice"},
        {"Ctrl+F25", "unknown key"},
        {"Ctrl+F0", "unknown key"},
        {"Ctrl+Shift", "unknown key"},
        {"Ctrl+AB", "unknown key"},
        {std::string(65, 'A'), "longer than 64"},
        {"Ctrl+\xC3\xA9", "unknown key"},
    };
    for (const auto& [text, why] : bad) {
        auto a = menu::parse_accelerator(text);
        ASSERT_FALSE(a.ok()) << text;
        EXPECT_NE(a.error().message.find(why), std::string::npos) << a.error().message;
    }
}

TEST(Menus, WithoutAPlatformEveryKeyIsUnsupported) {
    FakeApp app; // its backend has no menus
    for (const char* key : {"menu:new", "menu:create_default", "menu:set_as_app_menu", "menu:popup",
                            "tray:new", "tray:get_by_id"}) {
        EXPECT_EQ(error_of(app.run(key, {{"kind", "Menu"}})),
                  "command " + std::string(key) + " is not supported on this platform");
    }
}

TEST(Menus, TheWindowMenuFollowsTheModelAndGoesWithIt) {
    MenuApp app;
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Menu"}}).ok());                       // 1
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Submenu"}, {"text", "File"}}).ok());  // 2
    ASSERT_TRUE(app.run("menu:new", {{"kind", "MenuItem"}, {"text", "Open"}}).ok()); // 3
    ASSERT_TRUE(app.run("menu:append", {{"rid", 2}, {"items", {3}}}).ok());
    ASSERT_TRUE(app.run("menu:append", {{"rid", 1}, {"items", {2}}}).ok());

    EXPECT_EQ(app.run("menu:set_as_window_menu", {{"rid", 1}}).value(), nullptr);
    ASSERT_TRUE(app.menus.bars.contains("main"));
    const auto& bar = app.menus.bars["main"];
    ASSERT_EQ(bar.children.size(), 1u);
    EXPECT_EQ(bar.children[0].text, "File");
    EXPECT_EQ(bar.children[0].children.at(0).text, "Open");

    // A change deep inside reaches the bar.
    ASSERT_TRUE(app.run("menu:set_text", {{"rid", 3}, {"text", "Open..."}}).ok());
    EXPECT_EQ(app.menus.bars["main"].children[0].children.at(0).text, "Open...");
    ASSERT_TRUE(app.run("menu:set_enabled", {{"rid", 3}, {"enabled", false}}).ok());
    EXPECT_FALSE(app.menus.bars["main"].children[0].children.at(0).enabled);

    // Only menus become bars, only on windows that exist.
    EXPECT_NE(error_of(app.run("menu:set_as_window_menu", {{"rid", 2}})).find("not a Menu"),
              std::string::npos);
    EXPECT_NE(error_of(app.run("menu:set_as_window_menu", {{"rid", 1}, {"window", "ghost"}}))
                  .find("window not found"),
              std::string::npos);

    // A second menu replaces the first and hands it back.
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Menu"}}).ok()); // 4
    EXPECT_EQ(app.run("menu:set_as_window_menu", {{"rid", 4}}).value(),
              (json{{"rid", 1}, {"id", "wf-1"}, {"kind", "Menu"}}));
    EXPECT_TRUE(app.menus.bars["main"].children.empty());
    // Changing the old one no longer touches the bar.
    const int updates = app.menus.bar_updates;
    ASSERT_TRUE(app.run("menu:set_text", {{"rid", 3}, {"text", "Open"}}).ok());
    EXPECT_EQ(app.menus.bar_updates, updates);

    // Letting go of the shown menu takes the bar away.
    ASSERT_TRUE(app.run("resources:close", {{"rid", 4}}).ok());
    EXPECT_FALSE(app.menus.bars.contains("main"));

    // So does the page going away: replaced by another, or ended with the
    // engine's process for it.
    for (auto gone : {&wf::shell::AppCore::page_committed, &wf::shell::AppCore::page_ended}) {
        const auto made = app.run("menu:new", {{"kind", "Menu"}});
        ASSERT_TRUE(made.ok());
        const int rid = made.value()["rid"].get<int>();
        ASSERT_TRUE(app.run("menu:set_as_window_menu", {{"rid", rid}}).ok());
        ASSERT_TRUE(app.menus.bars.contains("main"));
        ((*app.core).*gone)("main");
        EXPECT_FALSE(app.menus.bars.contains("main"));
        EXPECT_NE(error_of(app.run("menu:text", {{"rid", rid}})), "");
    }
}

TEST(Menus, PopupsCarryASnapshotAndAPosition) {
    MenuApp app;
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Menu"}}).ok());
    EXPECT_NE(error_of(app.run("menu:popup", {{"rid", 1}})).find("no items"), std::string::npos);
    ASSERT_TRUE(app.run("menu:new", {{"kind", "MenuItem"}, {"text", "Cut"}}).ok());
    ASSERT_TRUE(app.run("menu:append", {{"rid", 1}, {"items", {2}}}).ok());
    ASSERT_TRUE(app.run("menu:popup", {{"rid", 1}, {"at", {{"x", 10.5}, {"y", 20}}}}).ok());
    ASSERT_TRUE(app.run("menu:popup", {{"rid", 1}}).ok());
    ASSERT_EQ(app.menus.popups.size(), 2u);
    EXPECT_EQ(app.menus.popups[0].window, "main");
    EXPECT_EQ(app.menus.popups[0].at, (std::pair<double, double>{10.5, 20}));
    EXPECT_EQ(app.menus.popups[0].menu.children.at(0).text, "Cut");
    EXPECT_FALSE(app.menus.popups[1].at);
    for (json at :
         {json("here"), json{{"x", 1}}, json{{"x", "1"}, {"y", 2}}, json::array({1, 2})}) {
        EXPECT_NE(error_of(app.run("menu:popup", {{"rid", 1}, {"at", at}})).find("\"at\""),
                  std::string::npos)
            << at.dump();
    }
    EXPECT_NE(error_of(app.run("menu:popup", {{"rid", 1}, {"window", "ghost"}})).find("not found"),
              std::string::npos);
    EXPECT_NE(error_of(app.run("menu:popup", {{"rid", 2}})).find("holds no items"),
              std::string::npos);
}

TEST(Menus, PickingAnItemReachesListeningPages) {
    MenuApp app;
    ASSERT_TRUE(app.run("event:listen", {{"event", "wrenfold://menu"}, {"handler", "h1"}}).ok());
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Menu"}}).ok());
    ASSERT_TRUE(app.run("menu:new", {{"kind", "MenuItem"}, {"id", "save"}, {"text", "Save"}}).ok());
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}}).ok());
    ASSERT_TRUE(app.run("menu:new",
                        {{"kind", "MenuItem"}, {"id", "off"}, {"text", "Off"}, {"enabled", false}})
                    .ok());
    ASSERT_TRUE(app.run("menu:append", {{"rid", 1}, {"items", {2, 3, 4}}}).ok());
    ASSERT_TRUE(app.run("menu:set_as_window_menu", {{"rid", 1}}).ok());
    const auto& bar = app.menus.bars["main"];
    const auto save = MenuApp::token_of(bar, "Save");
    const auto wrap = MenuApp::token_of(bar, "Wrap");
    const auto off = MenuApp::token_of(bar, "Off");
    app.take_scripts();

    app.menus.pick(save);
    auto scripts = app.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(R"([["h1",1]])"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find(R"("event":"wrenfold://menu")"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find(R"("payload":{"id":"save"})"), std::string::npos) << scripts[0];

    // A check item follows the native one's flip, and the other copies
    // follow once the loop runs the posted refresh.
    app.menus.pick(wrap);
    EXPECT_EQ(app.take_scripts().size(), 1u);
    EXPECT_EQ(app.run("menu:is_checked", {{"rid", 3}}).value(), true);
    for (auto& fn : app.backend->posted) {
        fn();
    }
    EXPECT_TRUE(app.menus.bars["main"].children.at(1).checked);

    // Disabled, unknown and released items say nothing.
    app.menus.pick(off);
    app.menus.pick(987654);
    ASSERT_TRUE(app.run("menu:remove", {{"rid", 1}, {"item", 2}}).ok());
    ASSERT_TRUE(app.run("resources:close", {{"rid", 2}}).ok());
    app.menus.pick(save);
    EXPECT_TRUE(app.take_scripts().empty());
}

TEST(Menus, TheDefaultMenuHoldsThePredefinedItems) {
    MenuApp app;
    auto handle = app.run("menu:create_default");
    ASSERT_TRUE(handle.ok()) << error_of(handle);
    ASSERT_TRUE(app.run("menu:set_as_window_menu", {{"rid", handle.value()["rid"]}}).ok());
    const auto& bar = app.menus.bars["main"];
    std::vector<std::string> titles;
    for (const auto& sub : bar.children) {
        titles.push_back(sub.text);
        EXPECT_EQ(sub.kind, menu::ItemKind::submenu);
        for (const auto& item : sub.children) {
            EXPECT_EQ(item.kind, menu::ItemKind::predefined);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help"}));
    EXPECT_EQ(bar.children[1].children.at(4).predefined, menu::Predefined::copy);
    EXPECT_EQ(bar.children[3].children.at(0).text, "About Wrenfold");
}

TEST(Menus, IconsComeFromImagesOrDecodableBytes) {
    MenuApp app;
    ASSERT_TRUE(app.run("image:new", {{"width", 1}, {"height", 1}, {"rgba", {9, 8, 7, 6}}}).ok());
    auto item = app.run("menu:new", {{"kind", "Icon"}, {"text", "Logo"}, {"icon", 1}});
    ASSERT_TRUE(item.ok()) << error_of(item);
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Menu"}, {"items", {2}}}).ok());
    ASSERT_TRUE(app.run("menu:popup", {{"rid", 3}}).ok());
    ASSERT_TRUE(app.menus.popups.at(0).menu.children.at(0).icon);
    EXPECT_EQ(app.menus.popups.at(0).menu.children.at(0).icon->rgba,
              (std::vector<std::uint8_t>{9, 8, 7, 6}));

    const json png_start = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    EXPECT_NE(
        error_of(app.run("menu:set_icon", {{"rid", 2}, {"icon", {1, 2, 3}}})).find("not an image"),
        std::string::npos);
    app.backend->decode_failure = "the PNG data is corrupt";
    EXPECT_EQ(error_of(app.run("menu:set_icon", {{"rid", 2}, {"icon", png_start}})),
              "the icon cannot be decoded: the PNG data is corrupt");
    EXPECT_NE(error_of(app.run("menu:set_icon", {{"rid", 2}, {"icon", "logo.png"}}))
                  .find("image resource id"),
              std::string::npos);
    // A failed change leaves the icon as it was.
    ASSERT_TRUE(app.run("menu:popup", {{"rid", 3}}).ok());
    EXPECT_TRUE(app.menus.popups.at(1).menu.children.at(0).icon);
    ASSERT_TRUE(app.run("menu:set_icon", {{"rid", 2}, {"icon", nullptr}}).ok());
    ASSERT_TRUE(app.run("menu:popup", {{"rid", 3}}).ok());
    EXPECT_FALSE(app.menus.popups.at(2).menu.children.at(0).icon);
}

TEST(Tray, WithoutATrayHostNothingIsCreated) {
    MenuApp app;
    app.menus.tray_host = false;
    EXPECT_EQ(error_of(app.run("tray:new", {{"id", "t"}})), "no tray host is running");
    EXPECT_EQ(app.run("tray:get_by_id", {{"id", "t"}}).value(), nullptr);
    app.menus.tray_host = true;
    EXPECT_TRUE(app.run("tray:new", {{"id", "t"}}).ok());
}

TEST(Tray, APageHoldsAFewIconsAtMost) {
    MenuApp app;
    for (std::size_t i = 0; i < menu::max_trays_per_page; ++i) {
        ASSERT_TRUE(app.run("tray:new").ok()) << i;
    }
    EXPECT_NE(error_of(app.run("tray:new")).find("too many tray icons"), std::string::npos);
    // Another page has its own allowance.
    EXPECT_TRUE(app.run("tray:new", json::object(), "side").ok());
    ASSERT_TRUE(app.run("resources:close", {{"rid", 1}}).ok());
    EXPECT_TRUE(app.run("tray:new").ok());
}

TEST(Tray, ThePlatformSeesEveryChangeAndTheEventsReachPages) {
    MenuApp app;
    ASSERT_TRUE(app.run("event:listen", {{"event", "wrenfold://tray"}, {"handler", "h"}}).ok());
    ASSERT_TRUE(app.run("image:new", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}).ok());
    ASSERT_TRUE(app.run("menu:new", {{"kind", "Menu"}}).ok());                       // 2
    ASSERT_TRUE(app.run("menu:new", {{"kind", "MenuItem"}, {"text", "Show"}}).ok()); // 3
    ASSERT_TRUE(app.run("menu:append", {{"rid", 2}, {"items", {3}}}).ok());
    auto tray = app.run("tray:new", {{"id", "main-tray"},
                                     {"icon", 1},
                                     {"menu", 2},
                                     {"tooltip", "Wrenfold"},
                                     {"onLeftClick", false}});
    ASSERT_TRUE(tray.ok()) << error_of(tray);
    ASSERT_EQ(app.menus.trays.size(), 1u);
    const auto token = app.menus.trays.begin()->first;
    const menu::TrayPlan& plan = app.menus.trays.begin()->second;
    EXPECT_EQ(plan.id, "main-tray");
    EXPECT_EQ(plan.tooltip, "Wrenfold");
    EXPECT_FALSE(plan.menu_on_left_click);
    ASSERT_TRUE(plan.icon);
    ASSERT_TRUE(plan.menu);
    EXPECT_EQ(plan.menu->children.at(0).text, "Show");

    const json rid = tray.value()["rid"];
    ASSERT_TRUE(app.run("menu:set_text", {{"rid", 3}, {"text", "Open"}}).ok());
    EXPECT_EQ(app.menus.trays[token].menu->children.at(0).text, "Open");
    ASSERT_TRUE(app.run("tray:set_visible", {{"rid", rid}, {"visible", false}}).ok());
    EXPECT_FALSE(app.menus.trays[token].visible);
    ASSERT_TRUE(app.run("tray:set_menu", {{"rid", rid}, {"menu", nullptr}}).ok());
    EXPECT_FALSE(app.menus.trays[token].menu);
    // A request that fails half-way changes nothing.
    EXPECT_FALSE(app.run("tray:set_icon_with_as_template", {{"rid", rid}, {"icon", nullptr}}).ok());
    EXPECT_TRUE(app.menus.trays[token].icon);
    ASSERT_TRUE(app.run("tray:set_icon_with_as_template",
                        {{"rid", rid}, {"icon", nullptr}, {"asTemplate", true}})
                    .ok());
    EXPECT_FALSE(app.menus.trays[token].icon);

    app.take_scripts();
    app.menus.tray_event(token,
                         {menu::TrayEvent::Type::click, menu::TrayEvent::Button::right, 5, 6});
    app.menus.tray_event(token,
                         {menu::TrayEvent::Type::enter, menu::TrayEvent::Button::left, 5, 6});
    auto scripts = app.take_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(
        scripts[0].find(
            R"("payload":{"button":"Right","id":"main-tray","position":{"x":5.0,"y":6.0},"type":"Click"})"),
        std::string::npos)
        << scripts[0];
    EXPECT_NE(scripts[1].find(R"("type":"Enter")"), std::string::npos) << scripts[1];
    EXPECT_EQ(scripts[1].find("button"), std::string::npos) << scripts[1];

    // The page going away takes its icons with it.
    app.core->page_committed("main");
    EXPECT_TRUE(app.menus.trays.empty());
    app.menus.tray_event(token, {});
    EXPECT_TRUE(app.take_scripts().empty());
}

} // namespace
