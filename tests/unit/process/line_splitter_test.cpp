// Cutting output into lines, independent of how the reads fall.
#include <gtest/gtest.h>

#include "process/line_splitter.hpp"
#include "tests/support/row_name.hpp"

namespace wf::process {
namespace {

using Lines = std::vector<std::string>;

struct Split {
    Lines lines;
    int too_long = 0;
};

// Feeds `input` in pieces of `piece` bytes, then ends the stream.
Split split(const std::string& input, std::size_t piece, std::size_t max_line = SIZE_MAX) {
    LineSplitter s(max_line);
    Split out;
    auto line = [&](std::string&& l) { out.lines.push_back(std::move(l)); };
    for (std::size_t i = 0; i < input.size(); i += piece)
        s.feed(std::string_view(input).substr(i, piece), line, [&] { ++out.too_long; });
    s.finish(line);
    return out;
}

struct SplitCase {
    std::string input;
    Lines expected;
};

class LineSplitting : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitting, SameLinesForEveryReadSize) {
    const SplitCase& c = GetParam();
    for (std::size_t piece = 1; piece <= c.input.size() + 1; ++piece) {
        Split got = split(c.input, piece);
        EXPECT_EQ(got.lines, c.expected) << "reads of " << piece << " bytes";
        EXPECT_EQ(got.too_long, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitting,
    testing::Values(SplitCase{"", {}}, SplitCase{"\n", {""}}, SplitCase{"a\nb\n", {"a", "b"}},
                    // An unterminated last line still arrives.
                    SplitCase{"a\nlast", {"a", "last"}}, SplitCase{"\n\nx\n\n", {"", "", "x", ""}},
                    // Bytes are passed through: '\r' stays, NUL and non-UTF-8 too.
                    SplitCase{"dos\r\n\r\n", {"dos\r", "\r"}},
                    SplitCase{std::string("a\0b\n\xff\xfe", 6),
                              {std::string("a\0b", 3), "\xff\xfe"}},
                    SplitCase{"\r", {"\r"}}),
    wf::test::NameBy<&SplitCase::input>());

TEST(LineSplitter, HandsOverHugeLinesWhole) {
    const std::string huge(5 * 1024 * 1024 + 3, 'z');
    Split got = split("a\n" + huge + "\nb", 64 * 1024);
    ASSERT_EQ(got.lines.size(), 3u);
    EXPECT_EQ(got.lines[1], huge);
    EXPECT_EQ(got.lines[2], "b");
}

// A line that cannot be held (in production: memory runs out) is reported
// once and skipped to its end; the lines around it are unharmed.
TEST(LineSplitter, SkipsALineItCannotHold) {
    for (std::size_t piece : {1u, 3u, 100u}) {
        Split got = split("ok\n0123456789\n"
                          "0123456789abc\nfine\nxxxxxxxxxxxxxxxxxxxxxx",
                          piece, 10);
        EXPECT_EQ(got.lines, (Lines{"ok", "0123456789", "fine"})) << piece;
        EXPECT_EQ(got.too_long, 2) << piece;
    }
}

} // namespace
} // namespace wf::process
