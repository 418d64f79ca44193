// The answer to requests for the app-local origin, against the product's own
// asset table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/assets/asset_protocol.hpp"
#include "shell/bridge/origin.hpp"
#include "src/definition/assets.hpp"
#include "tests/support/row_name.hpp"

namespace {

using wf::shell::answer_asset_request;
using Bytes = std::vector<std::uint8_t>;

// Here WF_SOURCE_DIR is a macro fixed at build time, not an environment variable. A file that
// cannot be opened gives an empty vector, not an exception.
Bytes read_file(const std::string& relative) {
    std::ifstream in(std::string(WF_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read from disk on the first call and kept for the rest of the run, so the many rows that expect
// this page share one copy.
const Bytes& start_page() {
    static const Bytes bytes = read_file("web/index.html");
    return bytes;
}

const Bytes& logo() {
    static const Bytes bytes = read_file("web/assets/brand/logo-icon.png");
    return bytes;
}

enum class Body { start_page, logo };

// The expected body and content type are separate fields because they are decided separately: a
// missing path still gets the start page's bytes, but the type follows the extension that was
// asked for.
struct Case {
    const char* what;
    std::string url;
    Body body;
    const char* content_type;
};

// Joins without adding a slash, so at("") is the bare origin and at(".evil/x") extends the host
// name into a different origin.
std::string at(const std::string& path) {
    return std::string(wf::shell::custom_scheme_origin) + path;
}

// Rows that differ in one detail show which part of the URL decides what. "/css" has no dot, so
// all of it counts as the extension and gives text/css, while "/notes." has an empty extension and
// falls back to text/html. Separators may be encoded, doubled or backslashes and still reach the
// image, but a change of letter case misses it.
const Case cases[] = {
    {"root", at("/"), Body::start_page, "text/html"},
    {"origin alone", at(""), Body::start_page, "text/html"},
    {"start page", at("/index.html"), Body::start_page, "text/html"},
    {"query and fragment ignored", at("/index.html?x=1#top"), Body::start_page, "text/html"},
    {"fragment before query", at("/index.html#a?b"), Body::start_page, "text/html"},
    {"without .html (second candidate)", at("/index"), Body::start_page, "text/html"},
    {"missing path (last candidate)", at("/chapters/one"), Body::start_page, "text/html"},
    {"missing .css keeps its type", at("/missing/theme.css"), Body::start_page, "text/css"},
    {"missing .js", at("/app.mjs"), Body::start_page, "text/javascript"},
    {"missing .json", at("/data.json"), Body::start_page, "application/json"},
    {"missing .txt", at("/notes.txt"), Body::start_page, "text/plain"},
    {"unknown extension", at("/font.woff2"), Body::start_page, "text/html"},
    {"empty extension", at("/notes."), Body::start_page, "text/html"},
    {"no dot: whole path is the extension", at("/css"), Body::start_page, "text/css"},
    {"image", at("/assets/brand/logo-icon.png"), Body::logo, "image/png"},
    {"image, trailing slash", at("/assets/brand/logo-icon.png/"), Body::logo, "image/png"},
    {"image, encoded separators", at("/assets%2Fbrand%2flogo-icon.png"), Body::logo, "image/png"},
    {"image, backslashes", at("/assets\\brand\\logo-icon.png"), Body::logo, "image/png"},
    {"image, encoded backslashes", at("/assets%5Cbrand%5Clogo-icon.png"), Body::logo, "image/png"},
    {"image, empty and dot segments", at("//assets/./brand//logo-icon.png"), Body::logo,
     "image/png"},
    {"image, percent-encoded letters", at("/assets/brand/logo%2Dicon.png"), Body::logo,
     "image/png"},
    {"image in capitals is not the image", at("/ASSETS/BRAND/LOGO-ICON.PNG"), Body::start_page,
     "text/html"},
    {"image under a query", at("/assets/brand/logo-icon.png?v=2"), Body::logo, "image/png"},
    {"image requested as svg: no signature sniffing", at("/assets/brand/logo-icon.png.svg"),
     Body::start_page, "image/svg+xml"},
    {"dot-dot segments are kept, so miss", at("/assets/../assets/brand/logo-icon.png"),
     Body::start_page, "text/html"},
    {"stray percent stays", at("/100%.css"), Body::start_page, "text/css"},
    {"invalid UTF-8 after decoding", at("/%FF%FE.css"), Body::start_page, "text/css"},
    {"other origin gives the start page", "http://127.0.0.1:5000/assets/brand/logo-icon.png",
     Body::start_page, "text/html"},
    {"look-alike origin is another origin", at(".evil/assets/brand/logo-icon.png"),
     Body::start_page, "text/html"},
};

class AssetRequest : public testing::TestWithParam<Case> {};

TEST_P(AssetRequest, Answers) {
    const Case& c = GetParam();
    auto response = answer_asset_request(wf::generated::assets(), c.url,
                                         {wf::shell::custom_scheme_origin, nullptr});
    // A missing path is answered with 200 as well, since the start page stands in for it.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), c.content_type);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), wf::shell::custom_scheme_origin);
    EXPECT_EQ(response.header("Content-Security-Policy"), "");
    // Together with the checks above, a count of two rules out any further header, including a
    // policy header sent with an empty value.
    EXPECT_EQ(response.headers.size(), 2u);
    // The expected bytes come from web/ on disk, so an asset table that no longer matches those
    // files fails here too.
    EXPECT_TRUE(response.body == (c.body == Body::logo ? logo() : start_page()));
}

// googletest needs distinct names within a suite, so give a new row its own text in what.
INSTANTIATE_TEST_SUITE_P(Table, AssetRequest, testing::ValuesIn(cases),
                         wf::test::NameBy<&Case::what>());

// The returned path has no slash at either end, and an empty one becomes index.html, as does any
// URL from another origin.
TEST(AssetPath, DecodingAndIndex) {
    using wf::shell::asset_request_path;
    const std::string o(wf::shell::custom_scheme_origin);
    EXPECT_EQ(asset_request_path(o + "/", o), "index.html");
    EXPECT_EQ(asset_request_path(o + "/a%20b/", o), "a b");
    // A percent sign without two hex digits after it is kept as plain text.
    EXPECT_EQ(asset_request_path(o + "/%zz%4", o), "%zz%4");
    EXPECT_EQ(asset_request_path(o + "/%C3%A9", o), "\xC3\xA9");
    EXPECT_EQ(asset_request_path(o + "/%C3", o), "\xEF\xBF\xBD");
    // A sequence cut short becomes a single U+FFFD, however many of its bytes were present.
    EXPECT_EQ(asset_request_path(o + "/%E2%82", o), "\xEF\xBF\xBD");
    // An encoded surrogate gives three replacements: A0 may not follow ED, so each of the three
    // bytes is invalid by itself.
    EXPECT_EQ(asset_request_path(o + "/%ED%A0%80", o), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(asset_request_path("https://example.com/x", o), "index.html");
}

// Keys start with one slash and have none at the end. Empty and "." segments drop out, so
// "./a//./b/" leaves a and b, but ".." stays as an ordinary segment and is not resolved.
TEST(AssetKey, Normalises) {
    using wf::shell::asset_key;
    EXPECT_EQ(asset_key("index.html"), "/index.html");
    EXPECT_EQ(asset_key("a\\b/c"), "/a/b/c");
    EXPECT_EQ(asset_key("./a//./b/"), "/a/b");
    EXPECT_EQ(asset_key("../a/.."), "/../a/..");
}

// Checks in two steps, first the file against the literal, then the table against the file. The
// byte order mark and the CRLF line ends are part of the expected bytes, so an editor or checkout
// that converts either breaks this test.
TEST(StartPage, ServedByteForByte) {
    const Bytes& page = start_page();
    const std::string expected =
        "\xEF\xBB\xBF<!DOCTYPE html>\r\n"
        "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Wrenfold</title>\r\n"
        "<style>body{font-family:Segoe UI,sans-serif;background:#0f1117;color:#e8eaef;"
        "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
        "</style>\r\n"
        "</head><body><p>Starting Wrenfold...</p></body></html>\r\n";
    EXPECT_EQ(std::string(page.begin(), page.end()), expected);
    auto served = wf::generated::assets().get("/index.html");
    ASSERT_TRUE(served);
    EXPECT_TRUE(*served == page);
}

} // namespace
