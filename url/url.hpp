// WHATWG URL parsing for the launcher and its tools.
//
// Usage:
//
//     wf::url::ParseResult r = wf::url::parse("http://127.0.0.1:5000");
//     if (!r) {
//         std::cerr << r.error().message << '\n';   // e.g. "invalid port"
//     } else {
//         std::string_view href = r->href();        // "http://127.0.0.1:5000/"
//     }
//
//     auto rel = wf::url::parse("../img/logo.png", *r);          // against a parsed base
//     auto rel2 = wf::url::parse("?q=1", "https://example.com/"); // base parsed first
//
// A Url is immutable and always valid: it holds its serialization (href) and
// the offsets of the components inside it, so the accessors are cheap views.
// The views stay valid as long as the Url object lives and is not assigned to.
//
// Input is UTF-8. Byte sequences that are not valid UTF-8 are treated as
// U+FFFD, the way a browser sees them after decoding.
//
// Not implemented on purpose: IDNA (UTS #46) mapping of hosts that contain
// non-ASCII characters, and the validation of "xn--" labels that decode to
// non-ASCII text, because both need the Unicode mapping tables. Such inputs
// fail with ErrorKind::unsupported rather than with a wrong answer.
// Setters (the JS URL object's mutable side) and URLSearchParams are not
// provided.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace wf::url {

// Parse failures use the launcher's one error vocabulary: kind invalid_input
// for input that is not a URL (the standard's "failure"), unsupported for
// input that needs a feature we deliberately do not implement.
using ParseError = wf::Error;

namespace detail {
class Parser;
}

class Url {
  public:
    // The serialized components, exactly as the JS URL object's getters return them.
    std::string_view href() const noexcept { return href_; }
    std::string_view protocol() const noexcept { return {href_.data(), scheme_end_ + 1}; }
    std::string_view username() const noexcept;
    std::string_view password() const noexcept;
    std::string_view host() const noexcept;     // hostname plus ":port" when a port is set
    std::string_view hostname() const noexcept; // IPv6 addresses keep their brackets
    std::string_view port() const noexcept;     // "" when absent or the scheme's default
    std::string_view pathname() const noexcept;
    std::string_view search() const noexcept; // "" or "?..." (never a lone "?")
    std::string_view hash() const noexcept;   // "" or "#..." (never a lone "#")
    // "scheme://host[:port]" for http, https, ws, wss and ftp URLs (and blob URLs
    // wrapping one); "null" for every opaque origin.
    std::string origin() const;

    std::string_view scheme() const noexcept { return {href_.data(), scheme_end_}; }
    std::optional<std::uint16_t> port_number() const noexcept { return port_; }
    bool is_special() const noexcept { return scheme_type_ != SchemeType::not_special; }
    bool has_opaque_path() const noexcept { return opaque_path_; }
    bool has_host() const noexcept { return has_host_; }

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

  private:
    friend class detail::Parser;

    enum class SchemeType : std::uint8_t { not_special, http, https, ws, wss, ftp, file };

    Url() = default;
    std::size_t path_end() const noexcept;
    std::size_t query_end() const noexcept;

    static constexpr std::size_t npos = std::string::npos;

    std::string href_;
    // Offsets into href_. Without a host, username_end_..auth_end_ all equal
    // scheme_end_ + 1. path_start_ skips the "/." that keeps a host-less path
    // starting with "//" from reading as an authority.
    std::size_t scheme_end_ = 0;        // the ':' after the scheme
    std::size_t username_end_ = 0;      // ':' before a password, '@', or host_start_
    std::size_t host_start_ = 0;        //
    std::size_t host_end_ = 0;          // ':' before a port, or auth_end_
    std::size_t auth_end_ = 0;          // end of host and port
    std::size_t path_start_ = 0;        //
    std::size_t query_start_ = npos;    // the '?', npos when the query is null
    std::size_t fragment_start_ = npos; // the '#', npos when the fragment is null
    std::optional<std::uint16_t> port_;
    SchemeType scheme_type_ = SchemeType::not_special;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

std::ostream& operator<<(std::ostream& os, const Url& url);

// A Url or the reason there is none.
using ParseResult = wf::Result<Url>;

inline bool is_unsupported(const ParseResult& r) noexcept {
    return !r && r.error().kind == ErrorKind::unsupported;
}

// Parses an absolute URL.
ParseResult parse(std::string_view input);
// Parses input relative to base (absolute input ignores base, as in the standard).
ParseResult parse(std::string_view input, const Url& base);
// Parses base, then input relative to it. A failing base fails the whole call,
// with "invalid base URL: " before the base's own message.
ParseResult parse(std::string_view input, std::string_view base);

// Replaces every '%' followed by two hex digits with the byte they spell; any
// other '%' stays. The bytes that come out need not be UTF-8.
std::string percent_decode(std::string_view in);

} // namespace wf::url
