// The basic URL parser (without state override, as there are no setters).
//
// The parser writes the serialization straight into the result's href and
// records component offsets as it goes, instead of building a record of
// separate strings and serializing it at the end. That keeps a typical parse
// to one allocation. It works because the states fill the components in href
// order, and the only edits to earlier output (dropping "." and ".." segments,
// shortening the path) touch the path while it is the tail of the buffer.
#include "url/url.hpp"

#include "base/ascii.hpp"
#include "url/detail.hpp"

#include <charconv>
#include <ostream>

namespace wf::url {

namespace detail {

namespace {

constexpr int eof = -1;

bool is_alpha(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_scheme_char(unsigned char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
bool equals_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (ascii_lower(s[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

bool is_single_dot(std::string_view s) {
    return s == "." || equals_lower(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") ||
           equals_lower(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

std::string_view message_of(Error e) {
    switch (e) {
    case Error::none:
        break;
    case Error::missing_scheme:
        return "relative URL without a base";
    case Error::opaque_base:
        return "relative URL against a base URL with an opaque path";
    case Error::missing_host:
        return "missing host";
    case Error::credentials_without_host:
        return "credentials without a host";
    case Error::invalid_port:
        return "invalid port";
    case Error::port_out_of_range:
        return "port out of range";
    case Error::forbidden_host_code_point:
        return "forbidden code point in host";
    case Error::invalid_ipv4:
        return "invalid IPv4 address";
    case Error::invalid_ipv6:
        return "invalid IPv6 address";
    case Error::invalid_domain:
        return "invalid domain";
    case Error::idna_unsupported:
        return "unsupported: international domain names (non-ASCII or punycode hosts need IDNA, "
               "which is not implemented)";
    }
    return "invalid URL";
}

} // namespace

class Parser {
  public:
    Parser(std::string_view input, const Url* base) : base_(base) { in_ = prepare(input); }
    // in_ may point into storage_.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    ParseResult run();

  private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
        done,
        failure, // error_ says why
    };

    // Trims C0 controls and spaces at both ends and drops every tab and
    // newline; copies only when there is something to drop inside.
    std::string_view prepare(std::string_view s) {
        while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
            s.remove_prefix(1);
        }
        while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) {
            s.remove_suffix(1);
        }
        bool clean = true;
        for (char c : s) {
            clean = clean && !has_class(static_cast<unsigned char>(c), tab_or_newline);
        }
        if (clean) {
            return s;
        }
        storage_.reserve(s.size());
        for (char c : s) {
            if (c != '\t' && c != '\n' && c != '\r') {
                storage_ += c;
            }
        }
        return storage_;
    }

    int at(std::size_t i) const {
        return i < in_.size() ? static_cast<unsigned char>(in_[i]) : eof;
    }
    bool special() const { return u_.scheme_type_ != Url::SchemeType::not_special; }
    bool is_file() const { return u_.scheme_type_ == Url::SchemeType::file; }
    bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }
    // Ends a path segment, the authority, a host or a port: '/', '?', '#',
    // and '\\' in special URLs.
    std::uint8_t stops() const { return special() ? ends_segment | backslash : ends_segment; }
    bool ends_authority(int c) const {
        return c == eof || has_class(static_cast<unsigned char>(c), stops());
    }
    std::size_t find_stop(std::size_t i, std::uint8_t cls) const {
        while (i < in_.size() && !has_class(static_cast<unsigned char>(in_[i]), cls)) {
            ++i;
        }
        return i;
    }

    bool starts_with_windows_drive_letter(std::size_t p) const {
        if (p > in_.size() || in_.size() - p < 2 || !is_windows_drive_letter(in_.substr(p, 2))) {
            return false;
        }
        const int c = at(p + 2);
        return c == eof || c == '/' || c == '\\' || c == '?' || c == '#';
    }

    static Url::SchemeType classify(std::string_view s) {
        using T = Url::SchemeType;
        switch (s.size()) {
        case 2:
            return s == "ws" ? T::ws : T::not_special;
        case 3:
            return s == "wss" ? T::wss : s == "ftp" ? T::ftp : T::not_special;
        case 4:
            return s == "http" ? T::http : s == "file" ? T::file : T::not_special;
        case 5:
            return s == "https" ? T::https : T::not_special;
        default:
            return T::not_special;
        }
    }

    static int default_port(Url::SchemeType t) {
        using T = Url::SchemeType;
        switch (t) {
        case T::http:
        case T::ws:
            return 80;
        case T::https:
        case T::wss:
            return 443;
        case T::ftp:
            return 21;
        default:
            return -1;
        }
    }

    // All authority offsets at the end of "scheme:": no host.
    void set_no_host() {
        u_.has_host_ = false;
        u_.username_end_ = u_.host_start_ = u_.host_end_ = u_.auth_end_ = u_.scheme_end_ + 1;
    }

    void set_empty_host() {
        out() += "//";
        u_.has_host_ = true;
        u_.username_end_ = u_.host_start_ = u_.host_end_ = u_.auth_end_ = out().size();
    }

    // Takes credentials, host and port from the base; "scheme:" is already
    // written and has the base's length, so the offsets carry over as they are.
    void copy_authority(const Url& b) {
        out().append(b.href_, b.scheme_end_ + 1, b.auth_end_ - (b.scheme_end_ + 1));
        u_.has_host_ = b.has_host_;
        u_.username_end_ = b.username_end_;
        u_.host_start_ = b.host_start_;
        u_.host_end_ = b.host_end_;
        u_.auth_end_ = b.auth_end_;
        u_.port_ = b.port_;
    }

    void copy_path(const Url& b) {
        u_.path_start_ = out().size();
        out().append(b.href_, b.path_start_, b.path_end() - b.path_start_);
    }

    void copy_query(const Url& b) {
        if (b.query_start_ != Url::npos) {
            u_.query_start_ = out().size();
            out().append(b.href_, b.query_start_, b.query_end() - b.query_start_);
        }
    }

    // Drops the last path segment; the path is the tail of the buffer here.
    void shorten_path() {
        std::string& o = out();
        if (o.size() == u_.path_start_) {
            return;
        }
        const std::size_t last = o.rfind('/');
        if (is_file() && last == u_.path_start_ &&
            is_normalized_windows_drive_letter(std::string_view(o).substr(last + 1))) {
            return;
        }
        o.resize(last);
    }

    std::string& out() { return u_.href_; }

    ParseResult fail(Error e) const {
        return ParseError::plain(e == Error::idna_unsupported ? ErrorKind::unsupported
                                                              : ErrorKind::invalid_input,
                                 std::string(message_of(e)));
    }

    void finish();

    // One function per state of the basic URL parser, under the standard's
    // names. Each reads the input from p_ on, writes its component and
    // returns the state to go to next.
    State step(State state);
    State scheme_start_state();
    State scheme_state();
    State no_scheme_state();
    State special_relative_or_authority_state();
    State path_or_authority_state();
    State relative_state();
    State relative_slash_state();
    State special_authority_slashes_state();
    State special_authority_ignore_slashes_state();
    State authority_state();
    State host_state();
    State port_state();
    State file_state();
    State file_slash_state();
    State file_host_state();
    State path_start_state();
    State path_state();
    State opaque_path_state();
    State query_state();
    State fragment_state();

    State failure(Error e) {
        error_ = e;
        return State::failure;
    }

    const Url* base_;
    std::string storage_;
    std::string_view in_;
    Url u_;
    std::size_t p_ = 0; // the next input byte to read
    Error error_ = Error::none;
};

ParseResult Parser::run() {
    out().reserve(in_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 1);
    State state = State::scheme_start;
    while (state != State::done && state != State::failure) {
        state = step(state);
    }
    if (state == State::failure) {
        return fail(error_);
    }
    finish();
    return std::move(u_);
}

Parser::State Parser::step(State state) {
    switch (state) {
    case State::scheme_start:
        return scheme_start_state();
    case State::scheme:
        return scheme_state();
    case State::no_scheme:
        return no_scheme_state();
    case State::special_relative_or_authority:
        return special_relative_or_authority_state();
    case State::path_or_authority:
        return path_or_authority_state();
    case State::relative:
        return relative_state();
    case State::relative_slash:
        return relative_slash_state();
    case State::special_authority_slashes:
        return special_authority_slashes_state();
    case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes_state();
    case State::authority:
        return authority_state();
    case State::host:
        return host_state();
    case State::port:
        return port_state();
    case State::file:
        return file_state();
    case State::file_slash:
        return file_slash_state();
    case State::file_host:
        return file_host_state();
    case State::path_start:
        return path_start_state();
    case State::path:
        return path_state();
    case State::opaque_path:
        return opaque_path_state();
    case State::query:
        return query_state();
    case State::fragment:
        return fragment_state();
    case State::done:
    case State::failure:
        break;
    }
    return state;
}

Parser::State Parser::scheme_start_state() {
    return (p_ < in_.size() && is_alpha(static_cast<unsigned char>(in_[p_]))) ? State::scheme
                                                                              : State::no_scheme;
}

Parser::State Parser::scheme_state() {
    std::string& o = out();
    std::size_t i = p_;
    while (i < in_.size() && is_scheme_char(static_cast<unsigned char>(in_[i]))) {
        ++i;
    }
    if (at(i) != ':') {
        // Not a scheme after all: start over as a relative reference.
        p_ = 0;
        return State::no_scheme;
    }
    o.append(in_, p_, i - p_);
    for (char& ch : o) {
        ch = ascii_lower(ch);
    }
    u_.scheme_end_ = o.size();
    o += ':';
    u_.scheme_type_ = classify(std::string_view(o).substr(0, u_.scheme_end_));
    set_no_host();
    p_ = i + 1;
    if (is_file()) {
        return State::file;
    }
    if (special() && base_ != nullptr && base_->scheme_type_ == u_.scheme_type_) {
        return State::special_relative_or_authority;
    }
    if (special()) {
        return State::special_authority_slashes;
    }
    if (at(p_) == '/') {
        ++p_;
        return State::path_or_authority;
    }
    u_.opaque_path_ = true;
    u_.path_start_ = o.size();
    return State::opaque_path;
}

Parser::State Parser::no_scheme_state() {
    std::string& o = out();
    if (base_ == nullptr) {
        return failure(Error::missing_scheme);
    }
    if (base_->opaque_path_) {
        if (at(p_) != '#') {
            return failure(Error::opaque_base);
        }
        // Only a fragment can be resolved against an opaque path.
        const Url& b = *base_;
        const std::size_t keep =
            b.fragment_start_ != Url::npos ? b.fragment_start_ : b.href_.size();
        u_ = b;
        o.resize(keep);
        u_.fragment_start_ = Url::npos;
        ++p_;
        return State::fragment;
    }
    o.assign(base_->href_, 0, base_->scheme_end_ + 1);
    u_.scheme_end_ = base_->scheme_end_;
    u_.scheme_type_ = base_->scheme_type_;
    set_no_host();
    return is_file() ? State::file : State::relative;
}

Parser::State Parser::special_relative_or_authority_state() {
    if (at(p_) == '/' && at(p_ + 1) == '/') {
        p_ += 2;
        return State::special_authority_ignore_slashes;
    }
    return State::relative;
}

Parser::State Parser::path_or_authority_state() {
    if (at(p_) == '/') {
        ++p_;
        return State::authority;
    }
    u_.path_start_ = out().size();
    return State::path;
}

Parser::State Parser::relative_state() {
    const int c = at(p_);
    if (is_slash(c)) {
        ++p_;
        return State::relative_slash;
    }
    copy_authority(*base_);
    copy_path(*base_);
    if (c == eof) {
        copy_query(*base_);
        return State::done;
    }
    if (c == '?') {
        ++p_;
        return State::query;
    }
    if (c == '#') {
        copy_query(*base_);
        ++p_;
        return State::fragment;
    }
    shorten_path();
    return State::path;
}

Parser::State Parser::relative_slash_state() {
    const int c = at(p_);
    if (special() && (c == '/' || c == '\\')) {
        ++p_;
        return State::special_authority_ignore_slashes;
    }
    if (c == '/') {
        ++p_;
        return State::authority;
    }
    copy_authority(*base_);
    u_.path_start_ = out().size();
    return State::path;
}

Parser::State Parser::special_authority_slashes_state() {
    if (at(p_) == '/' && at(p_ + 1) == '/') {
        p_ += 2;
    }
    return State::special_authority_ignore_slashes;
}

Parser::State Parser::special_authority_ignore_slashes_state() {
    while (at(p_) == '/' || at(p_) == '\\') {
        ++p_;
    }
    return State::authority;
}

Parser::State Parser::authority_state() {
    std::string& o = out();
    o += "//";
    u_.has_host_ = true;
    const std::size_t end = find_stop(p_, stops());
    // Everything before the last '@' is userinfo; earlier '@'s are
    // part of it and get percent-encoded with the rest.
    const std::size_t at_sign = in_.substr(p_, end - p_).rfind('@');
    const std::size_t user_start = o.size();
    if (at_sign != std::string_view::npos) {
        const std::string_view info = in_.substr(p_, at_sign);
        const std::size_t colon = info.find(':');
        percent_encode(o, info.substr(0, colon), userinfo_set);
        u_.username_end_ = o.size();
        if (colon != std::string_view::npos) {
            o += ':';
            const std::size_t password_start = o.size();
            percent_encode(o, info.substr(colon + 1), userinfo_set);
            if (o.size() == password_start) {
                o.pop_back();
            }
        }
        if (o.size() > user_start) {
            o += '@';
        }
        p_ += at_sign + 1;
        if (p_ == end) {
            return failure(Error::credentials_without_host);
        }
    } else {
        u_.username_end_ = o.size();
    }
    u_.host_start_ = o.size();
    return State::host;
}

Parser::State Parser::host_state() {
    std::string& o = out();
    std::size_t i = p_;
    bool in_brackets = false;
    for (;; ++i) {
        i = find_stop(i, stops() | host_delimiter);
        const int c = at(i);
        if ((c == ':' && !in_brackets) || ends_authority(c)) {
            break;
        }
        in_brackets = c == '[' || (c != ']' && in_brackets);
    }
    const std::string_view host = in_.substr(p_, i - p_);
    const bool has_port = at(i) == ':';
    if (host.empty() && (has_port || special())) {
        return failure(Error::missing_host);
    }
    if (const Error e = parse_host(o, host, special()); e != Error::none) {
        return failure(e);
    }
    u_.host_end_ = u_.auth_end_ = o.size();
    p_ = has_port ? i + 1 : i;
    return has_port ? State::port : State::path_start;
}

Parser::State Parser::port_state() {
    std::string& o = out();
    std::size_t i = p_;
    std::uint32_t value = 0;
    while (i < in_.size() && is_digit(static_cast<unsigned char>(in_[i]))) {
        value = value * 10 + static_cast<std::uint32_t>(in_[i] - '0');
        if (value > 65535) {
            value = 65536; // saturate; leading zeros may still follow
        }
        ++i;
    }
    if (!ends_authority(at(i))) {
        return failure(Error::invalid_port);
    }
    if (i > p_) {
        if (value > 65535) {
            return failure(Error::port_out_of_range);
        }
        if (static_cast<int>(value) != default_port(u_.scheme_type_)) {
            u_.port_ = static_cast<std::uint16_t>(value);
            char buf[8];
            o += ':';
            o.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
        }
    }
    u_.auth_end_ = o.size();
    p_ = i;
    return State::path_start;
}

Parser::State Parser::file_state() {
    std::string& o = out();
    const int c = at(p_);
    if (c == '/' || c == '\\') {
        ++p_;
        return State::file_slash;
    }
    if (base_ == nullptr || base_->scheme_type_ != Url::SchemeType::file) {
        set_empty_host();
        u_.path_start_ = o.size();
        return State::path;
    }
    copy_authority(*base_);
    copy_path(*base_);
    if (c == eof) {
        copy_query(*base_);
        return State::done;
    }
    if (c == '?') {
        ++p_;
        return State::query;
    }
    if (c == '#') {
        copy_query(*base_);
        ++p_;
        return State::fragment;
    }
    // A drive letter replaces the base's path instead of joining it.
    if (starts_with_windows_drive_letter(p_)) {
        o.resize(u_.path_start_);
    } else {
        shorten_path();
    }
    return State::path;
}

Parser::State Parser::file_slash_state() {
    std::string& o = out();
    const int c = at(p_);
    if (c == '/' || c == '\\') {
        ++p_;
        return State::file_host;
    }
    if (base_ != nullptr && base_->scheme_type_ == Url::SchemeType::file) {
        copy_authority(*base_);
        u_.path_start_ = o.size();
        if (!starts_with_windows_drive_letter(p_)) {
            // "/foo" against "file:///C:/x" stays on drive C:.
            const Url& b = *base_;
            const std::string_view path =
                std::string_view(b.href_).substr(b.path_start_, b.path_end() - b.path_start_);
            const std::string_view first =
                path.empty() ? path : path.substr(1, path.find('/', 1) - 1);
            if (is_normalized_windows_drive_letter(first)) {
                o += '/';
                o += first;
            }
        }
    } else {
        set_empty_host();
        u_.path_start_ = o.size();
    }
    return State::path;
}

Parser::State Parser::file_host_state() {
    std::string& o = out();
    const std::size_t i = find_stop(p_, ends_segment | backslash);
    const std::string_view host = in_.substr(p_, i - p_);
    set_empty_host();
    if (is_windows_drive_letter(host)) {
        // "file://C:/x" is a path, not a host; the path state reads
        // the drive letter again from where it starts.
        u_.path_start_ = o.size();
        return State::path;
    }
    if (!host.empty()) {
        if (const Error e = parse_host(o, host, true); e != Error::none) {
            return failure(e);
        }
        if (std::string_view(o).substr(u_.host_start_) == "localhost") {
            o.resize(u_.host_start_);
        }
        u_.host_end_ = u_.auth_end_ = o.size();
    }
    p_ = i;
    return State::path_start;
}

Parser::State Parser::path_start_state() {
    u_.path_start_ = out().size();
    const int c = at(p_);
    if (special()) {
        if (c == '/' || c == '\\') {
            ++p_;
        }
        return State::path;
    }
    if (c == '?') {
        ++p_;
        return State::query;
    }
    if (c == '#') {
        ++p_;
        return State::fragment;
    }
    if (c != eof) {
        if (c == '/') {
            ++p_;
        }
        return State::path;
    }
    return State::done;
}

Parser::State Parser::path_state() {
    std::string& o = out();
    // One segment per round; each is written with its leading '/'.
    for (;;) {
        const std::size_t seg = o.size();
        o += '/';
        const std::size_t i = find_stop(p_, stops());
        percent_encode(o, in_.substr(p_, i - p_), path_set);
        p_ = i;
        const bool slash = is_slash(at(p_));
        const std::string_view text = std::string_view(o).substr(seg + 1);
        if (is_double_dot(text)) {
            o.resize(seg);
            shorten_path();
            if (!slash) {
                o += '/';
            }
        } else if (is_single_dot(text)) {
            o.resize(seg);
            if (!slash) {
                o += '/';
            }
        } else if (is_file() && seg == u_.path_start_ && is_windows_drive_letter(text)) {
            o[seg + 2] = ':';
        }
        if (!slash) {
            break;
        }
        ++p_;
    }
    const int c = at(p_);
    ++p_;
    return c == '?' ? State::query : c == '#' ? State::fragment : State::done;
}

Parser::State Parser::opaque_path_state() {
    const std::size_t n = in_.size();
    std::size_t i = p_;
    while (i < n && in_[i] != '?' && in_[i] != '#') {
        ++i;
    }
    // A space right before the query or fragment is encoded so that
    // the path cannot lose it as trailing space when those go.
    const bool space_before_end = i < n && i > p_ && in_[i - 1] == ' ';
    percent_encode(out(), in_.substr(p_, i - p_ - (space_before_end ? 1 : 0)), c0_control_set);
    if (space_before_end) {
        out() += "%20";
    }
    const int c = at(i);
    p_ = i + 1;
    return c == '?' ? State::query : c == '#' ? State::fragment : State::done;
}

Parser::State Parser::query_state() {
    std::string& o = out();
    const std::size_t n = in_.size();
    u_.query_start_ = o.size();
    o += '?';
    std::size_t i = in_.find('#', p_);
    if (i == std::string_view::npos) {
        i = n;
    }
    percent_encode(o, in_.substr(p_, i - p_), special() ? special_query_set : query_set);
    p_ = i + 1;
    return i < n ? State::fragment : State::done;
}

Parser::State Parser::fragment_state() {
    std::string& o = out();
    u_.fragment_start_ = o.size();
    o += '#';
    percent_encode(o, in_.substr(std::min(p_, in_.size())), fragment_set);
    return State::done;
}

void Parser::finish() {
    // Without a host, a path starting with an empty segment would read as
    // "//authority" when reparsed; "/." in front keeps it a path.
    const std::size_t start = u_.path_start_;
    if (!u_.has_host_ && !u_.opaque_path_ && u_.path_end() - start >= 2 && out()[start] == '/' &&
        out()[start + 1] == '/') {
        out().insert(start, "/.");
        u_.path_start_ += 2;
        if (u_.query_start_ != Url::npos) {
            u_.query_start_ += 2;
        }
        if (u_.fragment_start_ != Url::npos) {
            u_.fragment_start_ += 2;
        }
    }
}

} // namespace detail

std::size_t Url::path_end() const noexcept {
    if (query_start_ != npos) {
        return query_start_;
    }
    return fragment_start_ != npos ? fragment_start_ : href_.size();
}

std::size_t Url::query_end() const noexcept {
    return fragment_start_ != npos ? fragment_start_ : href_.size();
}

std::string_view Url::username() const noexcept {
    if (!has_host_) {
        return {};
    }
    return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const noexcept {
    if (!has_host_ || username_end_ == host_start_ || href_[username_end_] != ':') {
        return {};
    }
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::host() const noexcept {
    return std::string_view(href_).substr(host_start_, auth_end_ - host_start_);
}

std::string_view Url::hostname() const noexcept {
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port() const noexcept {
    if (!port_) {
        return {};
    }
    return std::string_view(href_).substr(host_end_ + 1, auth_end_ - (host_end_ + 1));
}

std::string_view Url::pathname() const noexcept {
    return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

std::string_view Url::search() const noexcept {
    if (query_start_ == npos || query_end() - query_start_ <= 1) {
        return {};
    }
    return std::string_view(href_).substr(query_start_, query_end() - query_start_);
}

std::string_view Url::hash() const noexcept {
    if (fragment_start_ == npos || href_.size() - fragment_start_ <= 1) {
        return {};
    }
    return std::string_view(href_).substr(fragment_start_);
}

std::string Url::origin() const {
    switch (scheme_type_) {
    case SchemeType::http:
    case SchemeType::https:
    case SchemeType::ws:
    case SchemeType::wss:
    case SchemeType::ftp: {
        std::string o;
        o.reserve(auth_end_);
        o.append(scheme());
        o.append("://");
        o.append(host());
        return o;
    }
    case SchemeType::not_special:
        if (scheme() == "blob") {
            // A blob URL made by a page carries that page's origin in its path.
            ParseResult inner = parse(pathname());
            if (inner && (inner->scheme_type_ == SchemeType::http ||
                          inner->scheme_type_ == SchemeType::https ||
                          inner->scheme_type_ == SchemeType::file)) {
                return inner->origin();
            }
        }
        return "null";
    case SchemeType::file:
        break;
    }
    return "null";
}

std::ostream& operator<<(std::ostream& os, const Url& url) {
    return os << url.href();
}

ParseResult parse(std::string_view input) {
    return detail::Parser(input, nullptr).run();
}

ParseResult parse(std::string_view input, const Url& base) {
    return detail::Parser(input, &base).run();
}

ParseResult parse(std::string_view input, std::string_view base) {
    ParseResult b = parse(base);
    if (!b) {
        ParseError e = b.error();
        e.message.insert(0, "invalid base URL: ");
        return e;
    }
    return parse(input, *b);
}

} // namespace wf::url
