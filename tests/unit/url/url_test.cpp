// The URL cases the launcher relies on, and what the conformance table cannot
// hold: bytes that are not UTF-8, error kinds and messages, the result type.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include "tests/support/row_name.hpp"
#include <optional>
#include <string>
#include <variant>

namespace {

using wf::url::parse;

constexpr const char* server_address = "http://127.0.0.1:5000";
constexpr const char* development_address = "http://127.0.0.1:5000/";

struct Components {
    const char* input;
    const char* href;
    const char* host;
    const char* hostname;
    const char* port;
    std::optional<std::uint16_t> port_number;
    const char* pathname;
    const char* origin;
};

class UrlAbsoluteAddress : public ::testing::TestWithParam<Components> {};

TEST_P(UrlAbsoluteAddress, HasExpectedComponents) {
    const Components& c = GetParam();
    const auto r = parse(c.input);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->href(), c.href);
    EXPECT_EQ(r->protocol(), "http:");
    EXPECT_EQ(r->scheme(), "http");
    EXPECT_EQ(r->username(), "");
    EXPECT_EQ(r->password(), "");
    EXPECT_EQ(r->host(), c.host);
    EXPECT_EQ(r->hostname(), c.hostname);
    EXPECT_EQ(r->port(), c.port);
    EXPECT_EQ(r->port_number(), c.port_number);
    EXPECT_EQ(r->pathname(), c.pathname);
    EXPECT_EQ(r->search(), "");
    EXPECT_EQ(r->hash(), "");
    EXPECT_EQ(r->origin(), c.origin);
    EXPECT_FALSE(r->has_opaque_path());
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, UrlAbsoluteAddress,
    ::testing::Values(
        // The server address gets the root path; the development address is the same URL.
        Components{server_address, "http://127.0.0.1:5000/", "127.0.0.1:5000", "127.0.0.1", "5000",
                   5000, "/", "http://127.0.0.1:5000"},
        Components{development_address, "http://127.0.0.1:5000/", "127.0.0.1:5000", "127.0.0.1",
                   "5000", 5000, "/", "http://127.0.0.1:5000"},
        // Spellings of the same loopback address and port that must not fool a comparison.
        Components{"HTTP://127.0.0.1:05000", "http://127.0.0.1:5000/", "127.0.0.1:5000",
                   "127.0.0.1", "5000", 5000, "/", "http://127.0.0.1:5000"},
        Components{"http://0x7f.1:5000", "http://127.0.0.1:5000/", "127.0.0.1:5000", "127.0.0.1",
                   "5000", 5000, "/", "http://127.0.0.1:5000"},
        Components{" \thttp://127.0.0.1:5000\n ", "http://127.0.0.1:5000/", "127.0.0.1:5000",
                   "127.0.0.1", "5000", 5000, "/", "http://127.0.0.1:5000"},
        // A default port is dropped entirely.
        Components{"http://localhost:80/x", "http://localhost/x", "localhost", "localhost", "",
                   std::nullopt, "/x", "http://localhost"},
        Components{"http://[0:0:0:0:0:0:0:1]:5000", "http://[::1]:5000/", "[::1]:5000", "[::1]",
                   "5000", 5000, "/", "http://[::1]:5000"}),
    wf::test::NameBy<&Components::input>());

TEST(UrlLauncher, ServerAndDevelopmentAddressAreEqual) {
    const auto server = parse(server_address);
    const auto development = parse(development_address);
    ASSERT_TRUE(server && development);
    EXPECT_EQ(*server, *development);
    EXPECT_FALSE(*server == *parse("http://127.0.0.1:5001/"));
}

struct Relative {
    const char* input;
    const char* base;
    const char* href;
    const char* pathname;
};

class UrlRelativeReference : public ::testing::TestWithParam<Relative> {};

TEST_P(UrlRelativeReference, ResolvesAgainstBase) {
    const Relative& c = GetParam();
    const auto base = parse(c.base);
    ASSERT_TRUE(base) << base.error().message;
    const auto r = parse(c.input, *base);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->href(), c.href);
    EXPECT_EQ(r->pathname(), c.pathname);
    // The overload taking the base as text agrees.
    const auto r2 = parse(c.input, std::string_view(c.base));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->href(), c.href);
}

constexpr const char* page = "http://127.0.0.1:5000/app/page/index.html?x=1#top";

INSTANTIATE_TEST_SUITE_P(
    Launcher, UrlRelativeReference,
    ::testing::Values(
        Relative{"../img/a.png", page, "http://127.0.0.1:5000/app/img/a.png", "/app/img/a.png"},
        Relative{"", page, "http://127.0.0.1:5000/app/page/index.html?x=1", "/app/page/index.html"},
        Relative{"/", page, "http://127.0.0.1:5000/", "/"},
        Relative{"?q=a b", page, "http://127.0.0.1:5000/app/page/index.html?q=a%20b",
                 "/app/page/index.html"},
        Relative{"#end", page, "http://127.0.0.1:5000/app/page/index.html?x=1#end",
                 "/app/page/index.html"},
        Relative{"//example.com/x", page, "http://example.com/x", "/x"},
        Relative{"https://other/", page, "https://other/", "/"},
        Relative{"..\\..\\..\\..\\x", page, "http://127.0.0.1:5000/x", "/x"},
        Relative{"%2e%2E/./y", page, "http://127.0.0.1:5000/app/y", "/app/y"},
        Relative{"http:z", page, "http://127.0.0.1:5000/app/page/z", "/app/page/z"},
        // Drive letters are kept by a root-relative reference and replace the path otherwise.
        Relative{"/z", "file:///D:/y/w", "file:///D:/z", "/D:/z"},
        Relative{"C|/x", "file:///D:/y", "file:///C:/x", "/C:/x"},
        Relative{"../../..", "file:///D:/y/w", "file:///D:/", "/D:/"},
        // Only a fragment resolves against an opaque path.
        Relative{"#f", "mailto:a@example.com", "mailto:a@example.com#f", "a@example.com"},
        // A host-less path that starts empty is protected from reading as an authority.
        Relative{"..//x", "sc:/a/b", "sc:/.//x", "//x"}),
    wf::test::NameBy<&Relative::input>());

struct Failure {
    const char* input;
    const char* base; // nullptr: no base
    wf::ErrorKind kind;
    const char* message;
};

class UrlParseFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(UrlParseFailure, ReportsKindAndMessage) {
    const Failure& c = GetParam();
    const auto r = c.base ? parse(c.input, std::string_view(c.base)) : parse(c.input);
    ASSERT_FALSE(r) << "parsed as " << r->href();
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u)
        << "message: " << r.error().message << "\nexpected to start with: " << c.message;
    EXPECT_EQ(wf::url::is_unsupported(r), c.kind == wf::ErrorKind::unsupported);
}

constexpr auto invalid = wf::ErrorKind::invalid_input;
constexpr auto unsupported = wf::ErrorKind::unsupported;

INSTANTIATE_TEST_SUITE_P(
    All, UrlParseFailure,
    ::testing::Values(
        Failure{"", nullptr, invalid, "relative URL without a base"},
        Failure{"127.0.0.1:5000", nullptr, invalid, "relative URL without a base"},
        Failure{"http://", nullptr, invalid, "missing host"},
        Failure{"http://:5000/", nullptr, invalid, "missing host"},
        Failure{"http://user:pw@/", nullptr, invalid, "credentials without a host"},
        Failure{"http://127.0.0.1:65536/", nullptr, invalid, "port out of range"},
        Failure{"http://127.0.0.1:99999999999999999999/", nullptr, invalid, "port out of range"},
        Failure{"http://127.0.0.1:50a0/", nullptr, invalid, "invalid port"},
        Failure{"http://127.0.0.256/", nullptr, invalid, "invalid IPv4 address"},
        Failure{"http://1.2.3.4.5/", nullptr, invalid, "invalid IPv4 address"},
        Failure{"http://[::1/", nullptr, invalid, "invalid IPv6 address"},
        Failure{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, invalid, "invalid IPv6 address"},
        Failure{"http://exa mple.com/", nullptr, invalid, "forbidden code point in host"},
        Failure{"http://exa%25mple.com/", nullptr, invalid, "forbidden code point in host"},
        Failure{"sc://a<b/", nullptr, invalid, "forbidden code point in host"},
        Failure{"page.html", "mailto:a@example.com", invalid,
                "relative URL against a base URL with an opaque path"},
        Failure{"page.html", "not a url", invalid, "invalid base URL: relative URL without a base"},
        // Punycode that does not decode, or decodes to nothing or to ASCII, is never valid.
        Failure{"http://xn--/", nullptr, invalid, "invalid domain"},
        Failure{"http://xn--ls8h-!/", nullptr, invalid, "invalid domain"},
        Failure{"http://xn--abc-/", nullptr, invalid, "invalid domain"},
        Failure{"http://xn--xn---3ra/", nullptr, invalid, "invalid domain"},
        // Bytes that are not UTF-8 decode to U+FFFD, which no domain may hold.
        Failure{"http://%ff.example/", nullptr, invalid, "invalid domain"},
        Failure{"http://\xff.example/", nullptr, invalid, "invalid domain"},
        // A forbidden ASCII code point fails whatever IDNA would map the rest to.
        Failure{"http://b\xc3\xbc<cher/", nullptr, invalid, "forbidden code point in host"},
        // International domain names are left out on purpose and say so.
        Failure{"http://b\xc3\xbc"
                "cher.example/",
                nullptr, unsupported, "unsupported: international domain names"},
        Failure{"http://B%C3%BCcher.example/", nullptr, unsupported,
                "unsupported: international domain names"},
        Failure{"http://xn--bcher-kva.example/", nullptr, unsupported,
                "unsupported: international domain names"},
        Failure{"x",
                "http://b\xc3\xbc"
                "cher.example/",
                unsupported, "invalid base URL: unsupported: international domain names"}),
    wf::test::NameBy<&Failure::input>());

struct Encoding {
    const char* input;
    const char* href;
};

class UrlByteEncoding : public ::testing::TestWithParam<Encoding> {};

// Input is UTF-8; a browser would have decoded ill-formed bytes to U+FFFD
// (one per maximal ill-formed sequence) before parsing.
TEST_P(UrlByteEncoding, PercentEncodesAsUtf8) {
    const auto r = parse(GetParam().input);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->href(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    All, UrlByteEncoding,
    ::testing::Values(Encoding{"http://h/\xc3\xa9?\xc3\xa9#\xc3\xa9",
                               "http://h/%C3%A9?%C3%A9#%C3%A9"},
                      Encoding{"http://h/\xff", "http://h/%EF%BF%BD"},
                      Encoding{"http://h/\xe2\x82", "http://h/%EF%BF%BD"},
                      Encoding{"http://h/\xe2\x82x", "http://h/%EF%BF%BDx"},
                      Encoding{"http://h/\xed\xa0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
                      Encoding{"http://h/\xc0\xaf", "http://h/%EF%BF%BD%EF%BF%BD"},
                      Encoding{"http://h/\xf0\x9f\x92\xa9", "http://h/%F0%9F%92%A9"},
                      Encoding{"sc://\xff/", "sc://%EF%BF%BD/"},
                      Encoding{"sc:\xff", "sc:%EF%BF%BD"}),
    wf::test::NameBy<&Encoding::input>());

TEST(UrlParseResult, AccessingTheWrongAlternativeThrows) {
    const auto bad = parse("http://");
    EXPECT_THROW((void)bad.value(), std::bad_variant_access);
    const auto good = parse(server_address);
    EXPECT_THROW((void)good.error(), std::bad_variant_access);
}

TEST(UrlOrigin, BlobUrlTakesTheOriginOfItsPath) {
    EXPECT_EQ(parse("blob:http://127.0.0.1:5000/1b2c")->origin(), "http://127.0.0.1:5000");
    EXPECT_EQ(parse("blob:sc://h/1b2c")->origin(), "null");
    EXPECT_EQ(parse("file:///C:/x")->origin(), "null");
}

} // namespace
