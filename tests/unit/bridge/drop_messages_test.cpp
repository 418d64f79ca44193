// The drop messages that WebView2's drop script posts, as the host reads
// them: kind and position only, never paths; anything else is no drop.
#include <gtest/gtest.h>

#include "shell/bridge/drop_messages.hpp"

namespace wf::shell {
namespace {

using Kind = FileDrop::Kind;

TEST(DropMessages, AreReadForKindAndPositionOnly) {
    struct Case {
        const char* text;
        Kind kind;
        int x, y;
    };
    const Case cases[] = {
        {R"({"drop":"enter","x":10,"y":20})", Kind::enter, 10, 20},
        {R"({"drop":"over","x":-3,"y":0})", Kind::over, -3, 0},
        // Paths in the text are never taken: they come from the engine.
        {R"({"drop":"drop","x":1,"y":2,"paths":["C:\\forged.txt"]})", Kind::drop, 1, 2},
        {R"({"drop":"leave"})", Kind::leave, 0, 0},
        {R"({"drop":"leave","x":5,"y":5})", Kind::leave, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto drop = decode_drop_message(c.text);
        ASSERT_TRUE(drop.has_value());
        EXPECT_EQ(drop->kind, c.kind);
        EXPECT_EQ(drop->x, c.x);
        EXPECT_EQ(drop->y, c.y);
        EXPECT_TRUE(drop->paths.empty());
    }
}

TEST(DropMessages, AnythingElseIsNoDrop) {
    const std::string long_padding(300, ' ');
    const std::string too_long = R"({"drop":"leave"})" + long_padding;
    for (const std::string& text : {
             std::string(R"({"id":1,"key":"window:title","body":"{}"})"), // a bridge call
             std::string(R"({"drop":"sideways","x":1,"y":2})"),
             std::string(R"({"drop":"over","x":"1","y":2})"),
             std::string(R"({"drop":"over","x":1.5,"y":2})"),
             std::string(R"({"drop":"over","x":1})"),
             std::string(R"({"drop":"over","x":4294967296,"y":2})"),
             std::string(R"({"drop":["enter"],"x":1,"y":2})"),
             std::string(R"(["drop","enter"])"),
             std::string("drop"),
             std::string(""),
             too_long,
         }) {
        EXPECT_FALSE(decode_drop_message(text).has_value()) << text;
    }
}

} // namespace
} // namespace wf::shell
