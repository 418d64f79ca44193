// The event bus: which names pass, which pages an event reaches, and who may
// take a listener away.
#include <gtest/gtest.h>

#include <string>

#include "fake_backend.hpp"
#include "shell/commands/event_bus.hpp"

namespace {

using namespace wf::shell::cmd;
using wf::shell::test::error_of;
using wf::shell::test::FakeApp;
using json = nlohmann::json;

template <typename T>
std::string refusal(const wf::Result<T>& r) {
    return r ? "(no error)" : r.error().message;
}

// An emit as the commands make it: the listeners, then the payload.
wf::Result<EmitPlan> planned(const EventBus& bus, std::string_view event, const json& payload,
                             const EventTarget& target) {
    EmitPlan plan = bus.plan(event, target);
    if (auto status = plan.carry(payload); !status) {
        return status.error();
    }
    return plan;
}

// Exercises page events at three depths: the name and target parsers alone, an EventBus called
// directly, and the event commands run through a FakeApp. Listeners are registered with a page, an
// origin and a handler name; deliveries turns an event into scripts addressed to pages, and in the
// command tests the fake backend records those scripts instead of running them. That record grows
// until a test clears it, so a script count covers everything since the last clear. No bus or app
// is shared between tests, so listeners never carry over.
TEST(EventNames, OnlyTheSafeAlphabet) {
    // Length counts as well as alphabet: 256 bytes pass, 257 and 0 fail. The NUL case gives
    // std::string its length of 5, because a plain literal would stop at the NUL and test the
    // valid name "nul" instead.
    const std::pair<std::string, bool> cases[] = {
        {"ping", true},
        {"doc:saved", true},
        {"editor/chapter-3_done", true},
        {"A-Z_a-z/0-9:", true},
        {std::string(256, 'e'), true},
        {"", false},
        {std::string(257, 'e'), false},
        {"has space", false},
        {"quote'", false},
        {"back\\slash", false},
        {"dot.name", false},
        {"new\nline", false},
        {std::string("nul\0x", 5), false},
        {"\xC3\xA9v\xC3\xA9nement", false},
        {"</script>", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(valid_event_name(name), valid) << testing::PrintToString(name);
        // Both functions are held to the same table, so the yes-or-no answer and the Result cannot
        // drift apart.
        EXPECT_EQ(check_event_name(name).ok(), valid);
    }
}

TEST(EventTargets, LabelsAndKinds) {
    struct Case {
        json value;
        bool ok;
        EventTarget::Kind kind;
        const char* label;
    };
    // A bare string is shorthand for any_label, so "main" parses like kind AnyLabel with that
    // label, yet an empty string is refused. Any and App need no label and leave it empty. In the
    // failing rows the kind is only a filler, since the loop compares it after a successful parse.
    const Case cases[] = {
        {"main", true, EventTarget::Kind::any_label, "main"},
        {{{"kind", "Any"}}, true, EventTarget::Kind::any, ""},
        {{{"kind", "App"}}, true, EventTarget::Kind::app, ""},
        {{{"kind", "Window"}, {"label", "main"}}, true, EventTarget::Kind::window, "main"},
        {{{"kind", "Webview"}, {"label", "main"}}, true, EventTarget::Kind::webview, "main"},
        {{{"kind", "WebviewWindow"}, {"label", "x"}}, true, EventTarget::Kind::webview_window, "x"},
        {{{"kind", "AnyLabel"}, {"label", "x"}}, true, EventTarget::Kind::any_label, "x"},
        {"", false, {}, ""},
        {42, false, {}, ""},
        {{{"kind", "Window"}}, false, {}, ""},                    // label missing
        {{{"kind", "Window"}, {"label", 3}}, false, {}, ""},      // label not a string
        {{{"kind", "window"}, {"label", "main"}}, false, {}, ""}, // kinds are case-exact
        {{{"label", "main"}}, false, {}, ""},
    };
    for (const auto& c : cases) {
        auto r = parse_event_target(c.value);
        ASSERT_EQ(r.ok(), c.ok) << c.value.dump();
        if (r) {
            EXPECT_EQ(r->kind, c.kind) << c.value.dump();
            EXPECT_EQ(r->label, c.label) << c.value.dump();
        }
    }
}

// A listening document; what reaches it is kept.
struct Document final : wf::shell::EventRoute {
    Document() : EventRoute(next++) {}
    // Another request of the same document: a route of its own.
    explicit Document(std::uint64_t same) : EventRoute(same) {}
    static inline std::uint64_t next = 1;
    bool deliver(const std::string& delivery) override {
        got.push_back(delivery);
        return true;
    }
    std::vector<std::string> got;
};

std::shared_ptr<Document> document() {
    return std::make_shared<Document>();
}

// Two pages: "main" and "side", each with a listener for "ping".
class Bus : public ::testing::Test {
  protected:
    void SetUp() override {
        main_id = *bus.listen("ping", "main", "main", main_doc, "m_1");
        side_id = *bus.listen("ping", "side", "side", side_doc, "s_1");
        (void)*bus.listen("other", "main", "main", main_doc, "m_2");
    }
    std::shared_ptr<Document> main_doc = document();
    std::shared_ptr<Document> side_doc = document();
    std::vector<std::string> reached(const EventTarget& target) {
        std::vector<std::string> out;
        auto plan = planned(bus, "ping", 1, target);
        for (const auto& page : plan.value().pages()) {
            out.push_back(page.webview);
        }
        return out;
    }
    EventBus bus;
    std::uint64_t main_id = 0;
    std::uint64_t side_id = 0;
};

TEST_F(Bus, TargetsPickThePages) {
    using K = EventTarget::Kind;
    using V = std::vector<std::string>;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(reached({K::any, ""}), (V{"main", "side"}));
    EXPECT_EQ(reached({K::any_label, "side"}), V{"side"});
    EXPECT_EQ(reached({K::window, "main"}), V{"main"});
    EXPECT_EQ(reached({K::webview, "side"}), V{"side"});
    EXPECT_EQ(reached({K::webview_window, "main"}), V{"main"});
    // A label that matches no page gives an empty list, not an error; reached calls value() on the
    // result either way. The app kind likewise selects neither page.
    EXPECT_EQ(reached({K::any_label, "nobody"}), V{});
    EXPECT_EQ(reached({K::app, ""}), V{});
}

// Removal needs the event, the id and the page to match together. The two mismatches come first,
// so the later success also shows that a refused attempt left the listener in place.
TEST_F(Bus, OnlyTheListeningPageMayUnlisten) {
    EXPECT_FALSE(bus.unlisten("ping", main_id, "side").ok());
    EXPECT_FALSE(bus.unlisten("other", main_id, "main").ok()); // wrong event
    EXPECT_TRUE(bus.unlisten("ping", main_id, "main").ok());
    EXPECT_FALSE(bus.unlisten("ping", main_id, "main").ok()); // already gone
    EXPECT_EQ(reached({EventTarget::Kind::any, ""}), std::vector<std::string>{"side"});
}

TEST_F(Bus, AGonePageTakesItsListenersAlong) {
    bus.forget_webview("main");
    // Of the three listeners from SetUp, both of "main" go, whatever their event, which leaves 3 -
    // 2 = 1.
    EXPECT_EQ(bus.size(), 1u);
    EXPECT_EQ(reached({EventTarget::Kind::any, ""}), std::vector<std::string>{"side"});
}

TEST_F(Bus, ListenRefusesBadNamesAndHandlers) {
    EXPECT_FALSE(bus.listen("bad name", "main", "main", main_doc, "h").ok());
    EXPECT_FALSE(bus.listen("ok", "main", "main", main_doc, "").ok());
    EXPECT_FALSE(bus.listen("ok", "main", "main", main_doc, "h'); alert(1); ('").ok());
    EXPECT_FALSE(bus.listen("ok", "main", "main", main_doc, std::string(65, 'h')).ok());
    // A document that nothing could reach cannot listen.
    EXPECT_EQ(refusal(bus.listen("ok", "main", "main", nullptr, "h")),
              "events cannot reach this page");
}

TEST(EventBusLimits, APageCannotGrowTheHostWithoutBound) {
    EventBus bus;
    const auto doc = document();
    std::uint64_t first = 0;
    for (std::size_t i = 0; i < max_listeners_per_webview; ++i) {
        auto id = bus.listen("e", "main", "main", doc, "h");
        ASSERT_TRUE(id.ok()) << i;
        first = first == 0 ? *id : first;
    }
    EXPECT_EQ(refusal(bus.listen("e", "main", "main", doc, "h")),
              "too many event listeners in this page (at most 4096)");
    // Another page is not held back by this one.
    EXPECT_TRUE(bus.listen("e", "side", "side", doc, "h").ok());
    // Unlistening makes room again, and so does the page going away.
    ASSERT_TRUE(bus.unlisten("e", first, "main").ok());
    EXPECT_TRUE(bus.listen("e", "main", "main", doc, "h").ok());
    EXPECT_FALSE(bus.listen("e", "main", "main", doc, "h").ok());
    bus.forget_webview("main");
    for (std::size_t i = 0; i < max_listeners_per_webview; ++i) {
        ASSERT_TRUE(bus.listen("e", "main", "main", doc, "h").ok()) << i;
    }
}

TEST(EventBusLimits, AllPagesTogetherAreBoundedToo) {
    EventBus bus;
    const auto doc = document();
    const std::size_t pages = max_listeners / max_listeners_per_webview;
    for (std::size_t p = 0; p < pages; ++p) {
        const std::string label = "w" + std::to_string(p);
        for (std::size_t i = 0; i < max_listeners_per_webview; ++i) {
            ASSERT_TRUE(bus.listen("e", label, label, doc, "h").ok()) << p << " " << i;
        }
    }
    EXPECT_EQ(refusal(bus.listen("e", "last", "last", doc, "h")),
              "too many event listeners in all pages together (at most 16384)");
    // Room made anywhere is room for everyone.
    bus.forget_webview("w0");
    EXPECT_TRUE(bus.listen("e", "last", "last", doc, "h").ok());
}

// What it costs to reach many listeners: one delivery per document, with the
// payload in it once, however many of its listeners the event reaches.
TEST(EventBusDelivery, OneDeliveryPerDocumentWithThePayloadOnce) {
    EventBus bus;
    const auto main_doc = document();
    for (std::size_t i = 0; i < max_listeners_per_webview; ++i) {
        ASSERT_TRUE(
            bus.listen("e", "main", "main", main_doc, "prefix0123456789_" + std::to_string(i))
                .ok());
    }
    (void)*bus.listen("e", "side", "side", document(), "s_1");
    const std::string text(1 << 20, 'p');
    auto plan = planned(bus, "e", text, EventTarget{}).value();
    ASSERT_EQ(plan.pages().size(), 2u);
    const std::string delivery = plan.delivery(plan.pages()[0]);
    EXPECT_EQ(plan.pages()[0].webview, "main");
    EXPECT_EQ(plan.pages()[0].route, main_doc);
    EXPECT_EQ(delivery.find(text), delivery.rfind(text));
    // The payload, and a few dozen bytes for each listener.
    EXPECT_LT(delivery.size(), text.size() + 48 * max_listeners_per_webview);
    EXPECT_LT(plan.delivery(plan.pages()[1]).size(), text.size() + 1024);
}

// Two documents of one web view (the one that listened first has been
// replaced, and the host has not seen the commit yet): each gets its own
// listeners alone, along its own route, in the order of listening. Each
// request brings a route of its own: those of one document share one
// delivery.
TEST(EventBusDelivery, EachDocumentGetsItsOwnListenersInListeningOrder) {
    EventBus bus;
    const auto old_doc = document();
    const auto new_doc = document();
    auto first = *bus.listen("e", "main", "main", old_doc, "a_1");
    auto other = *bus.listen("e", "main", "main", new_doc, "b_1");
    auto second =
        *bus.listen("e", "main", "main", std::make_shared<Document>(old_doc->document()), "a_2");
    auto plan = planned(bus, "e", {{"n", 1}}, EventTarget{}).value();
    ASSERT_EQ(plan.pages().size(), 2u);
    for (const auto& page : plan.pages()) {
        EXPECT_TRUE(page.route->deliver(plan.delivery(page)));
    }
    const auto delivery = [](const std::string& listeners) {
        return json::parse(R"({"event":"e","listeners":)" + listeners + R"(,"payload":{"n":1}})");
    };
    const auto pair = [](const char* handler, std::uint64_t id) {
        return "[\"" + std::string(handler) + "\"," + std::to_string(id) + "]";
    };
    ASSERT_EQ(old_doc->got.size(), 1u);
    ASSERT_EQ(new_doc->got.size(), 1u);
    EXPECT_EQ(json::parse(old_doc->got[0]),
              delivery("[" + pair("a_1", first) + "," + pair("a_2", second) + "]"));
    EXPECT_EQ(json::parse(new_doc->got[0]), delivery("[" + pair("b_1", other) + "]"));
}

TEST(EventBusDelivery, APayloadTooLargeForAScriptIsRefused) {
    EventBus bus;
    (void)*bus.listen("e", "main", "main", document(), "h_1");
    // The largest a page can send, all of it characters that the script
    // escapes to six bytes: still delivered.
    std::string two_byte;
    for (std::size_t i = 0; i < wf::shell::max_bridge_message / 2 - 16; ++i) {
        two_byte += "\xC3\xA9";
    }
    EXPECT_TRUE(planned(bus, "e", two_byte, EventTarget{}).ok());
    // The literal's two quotes make this one exactly as large as allowed.
    EXPECT_TRUE(
        planned(bus, "e", std::string(max_event_payload_script - 2, 'x'), EventTarget{}).ok());
    EXPECT_EQ(
        refusal(planned(bus, "e", std::string(max_event_payload_script - 1, 'x'), EventTarget{})),
        "the event payload is too large to deliver: more than 25165824 bytes as script "
        "text");
}

TEST(EventBusDelivery, PayloadCannotBreakOutOfTheDelivery) {
    EventBus bus;
    (void)*bus.listen("e", "main", "main", document(), "h_1");
    // Quotes, a line separator and non-ASCII all arrive escaped inside a
    // JSON value, which gives back the payload and nothing else.
    json payload = {
        {"text", "\"}, \"listeners\": [[\"x\", 1]], \"a\": {\"\xE2\x80\xA8\n\xC3\xA9</script>"}};
    auto plan = planned(bus, "e", payload, EventTarget{}).value();
    ASSERT_EQ(plan.pages().size(), 1u);
    const std::string s = plan.delivery(plan.pages()[0]);
    EXPECT_EQ(json::parse(s)["payload"], payload);
    EXPECT_EQ(json::parse(s)["listeners"], json::parse(R"([["h_1",1]])"));
    EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(s.find("\xC3\xA9"), std::string::npos);
    EXPECT_NE(s.find("\\u2028"), std::string::npos);

    for (char ch : s) {
        EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
    }
}

// Through the commands, as pages use them.
TEST(EventCommands, EmitReachesListeningPagesAndOnlyThose) {
    FakeApp app;
    app.core->windows.push_back({"side", {"side"}});
    auto id = app.run("event:listen", {{"event", "doc:saved"}, {"handler", "p_1"}});
    ASSERT_TRUE(id.ok()) << error_of(id);
    ASSERT_TRUE(app.run("event:listen", {{"event", "doc:saved"}, {"handler", "q_1"}}, "side").ok());

    ASSERT_TRUE(app.run("event:emit", {{"event", "doc:saved"}, {"payload", {1, 2}}}).ok());
    ASSERT_EQ(app.backend->scripts.size(), 2u);
    EXPECT_EQ(app.backend->scripts[0].first, "main");
    EXPECT_EQ(json::parse(app.backend->scripts[0].second)["payload"], json({1, 2}));
    EXPECT_EQ(app.backend->scripts[1].first, "side");

    app.backend->scripts.clear();
    ASSERT_TRUE(app.run("event:emit_to", {{"target", "side"}, {"event", "doc:saved"}}).ok());
    ASSERT_EQ(app.backend->scripts.size(), 1u);
    EXPECT_EQ(app.backend->scripts[0].first, "side");
    EXPECT_EQ(json::parse(app.backend->scripts[0].second)["payload"], nullptr);

    // Nobody listens to this one: nothing runs, and that is no error.
    app.backend->scripts.clear();
    EXPECT_TRUE(app.run("event:emit", {{"event", "unheard"}}).ok());
    EXPECT_TRUE(app.backend->scripts.empty());

    ASSERT_TRUE(app.run("event:unlisten", {{"event", "doc:saved"}, {"id", id.value()}}).ok());
    EXPECT_FALSE(app.run("event:unlisten", {{"event", "doc:saved"}, {"id", id.value()}}).ok());
}

TEST(EventCommands, ANewPageStartsWithNoListeners) {
    FakeApp app;
    ASSERT_TRUE(app.run("event:listen", {{"event", "e"}, {"handler", "p_1"}}).ok());
    // Called directly here, in place of a real page load. The emit that follows still succeeds,
    // but finds nobody to run a script in.
    wf::shell::forget_page_state(*app.core, "main");
    ASSERT_TRUE(app.run("event:emit", {{"event", "e"}}).ok());
    EXPECT_TRUE(app.backend->scripts.empty());
}

TEST(EventCommands, MalformedRequests) {
    FakeApp app;
    const std::pair<const char*, json> cases[] = {
        {"event:listen", {{"event", "e"}}},                     // no handler
        {"event:listen", {{"event", "e"}, {"handler", 7}}},     //
        {"event:listen", {{"event", "a b"}, {"handler", "h"}}}, // bad name
        {"event:listen", {{"handler", "h"}}},                   // no name
        {"event:unlisten", {{"event", "e"}, {"id", "1"}}},      //
        {"event:unlisten", {{"event", "e"}, {"id", -1}}},       //
        {"event:unlisten", {{"event", "e"}, {"id", 12345}}},    // unknown
        {"event:emit", {{"event", "x'y"}}},                     //
        {"event:emit", {{"event", 1}}},                         //
        {"event:emit_to", {{"event", "e"}}},                    // no target
        {"event:emit_to", {{"event", "e"}, {"target", {{"kind", "Nope"}}}}},
    };
    for (const auto& [key, args] : cases) {
        // run takes its arguments by value, so args is still intact for the message. It also
        // checks that a refused command answers exactly once.
        EXPECT_FALSE(app.run(key, args).ok()) << key << " " << args.dump();
    }
}

} // namespace

namespace {

TEST(EventCommands, DeepPayloadIsAnErrorNotAStackOverflow) {
    // Serialising the payload for delivery recurses once per level.
    FakeApp app;
    // With a listener in place, an accepted payload would have to be serialised into a script.
    ASSERT_TRUE(app.run("event:listen", {{"event", "deep"}, {"handler", "h_1"}}).ok());
    json deep = 0;
    for (int i = 0; i < 100000; ++i) {
        json outer = json::array();
        // Each turn moves the value so far into a new array, so the loop adds one level at a time
        // without walking the levels below.
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    // Built in place: copying a value this deep would recurse too.
    json args = json::object();
    args["event"] = "deep";
    args["payload"] = std::move(deep);
    EXPECT_EQ(error_of(app.run("event:emit", std::move(args))),
              "the event payload nests deeper than 125 levels");
    EXPECT_TRUE(app.run("event:emit", {{"event", "deep"}, {"payload", json::array()}}).ok());
    // Only the shallow emit left a script: the refused one delivered nothing, and the listener
    // still works after it.
    EXPECT_EQ(app.backend->scripts.size(), 1u);
}

TEST(EventCommands, PagesCannotRaiseTheShellsOwnEvents) {
    FakeApp app;
    // The name uses only permitted characters, so the alphabet check alone would let it through;
    // the prefix needs a rule of its own. Nobody listens yet, so the refusal does not depend on
    // there being a receiver. Listening to the same name stays allowed.
    EXPECT_EQ(error_of(app.run("event:emit", {{"event", "wrenfold://drag-drop"},
                                              {"payload", {{"paths", {"/etc/passwd"}}}}})),
              "event names that start with wrenfold:// are raised by the window shell only");
    EXPECT_TRUE(
        app.run("event:listen", {{"event", "wrenfold://drag-drop"}, {"handler", "h_1"}}).ok());
}

} // namespace
