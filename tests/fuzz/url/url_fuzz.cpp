// Feeds arbitrary bytes to the URL parser, alone and against fixed bases, and
// checks what must hold for every successful parse: the serialization is
// printable ASCII, it is made of exactly the components the getters report,
// and it parses back to itself.
#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view href) {
    std::fprintf(stderr, "invariant broken: %s\nhref: %.*s\n", what, static_cast<int>(href.size()),
                 href.data());
    std::abort();
}

void check(const wf::url::Url& url) {
    const std::string_view href = url.href();
    for (unsigned char c : href) {
        if (c < 0x20 || c > 0x7e) {
            fail("href holds a byte that should have been percent-encoded", href);
        }
    }

    // protocol, "//" + userinfo + host, path (with "/." guard), "?" query, "#" fragment.
    std::string rebuilt(url.protocol());
    if (url.has_host()) {
        rebuilt += "//";
        if (!url.username().empty() || !url.password().empty()) {
            rebuilt += url.username();
            if (!url.password().empty()) {
                rebuilt += ':';
                rebuilt += url.password();
            }
            rebuilt += '@';
        }
        rebuilt += url.host();
    } else if (!url.has_opaque_path() && url.pathname().substr(0, 2) == "//") {
        rebuilt += "/.";
    }
    rebuilt += url.pathname();
    if (href.substr(0, rebuilt.size()) != rebuilt) {
        fail("href does not start with its components", href);
    }
    std::string_view rest = href.substr(rebuilt.size());
    const std::string_view search = url.search();
    if (!search.empty() ? rest.substr(0, search.size()) != search
                        : !(rest.empty() || rest[0] == '#' || rest[0] == '?')) {
        fail("query does not follow the path", href);
    }
    rest.remove_prefix(!search.empty() ? search.size() : (!rest.empty() && rest[0] == '?'));
    if (url.hash().empty() ? !(rest.empty() || rest == "#") : rest != url.hash()) {
        fail("fragment does not end the href", href);
    }
    if (url.is_special() && !url.has_host()) {
        fail("special URL without a host", href);
    }
    (void)url.origin();

    const wf::url::ParseResult again = wf::url::parse(href);
    if (!again) {
        fail("href does not parse again", href);
    }
    if (again->href() != href) {
        fail("href changes when parsed again", href);
    }
}

const wf::url::Url& base(int which) {
    static const wf::url::Url bases[] = {
        *wf::url::parse("http://user:pw@example.com:8080/a/b/c?q=1#f"),
        *wf::url::parse("file:///C:/dir/file.txt"),
        *wf::url::parse("sc:/a/b"),
        *wf::url::parse("mailto:someone@example.com"),
    };
    return bases[which];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const wf::url::ParseResult r = wf::url::parse(input); r) {
        check(*r);
    }
    // The first byte picks the base, so that the corpus explores all of them.
    const wf::url::Url& b = base(size == 0 ? 0 : data[0] % 4);
    if (const wf::url::ParseResult r = wf::url::parse(input, b); r) {
        check(*r);
    }
    return 0;
}
