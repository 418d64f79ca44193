// The process facility's rules for page requests that passed the check: which
// programs a page may run ("execute", "spawn") and which addresses it may hand
// to the system's handler ("open"). Pure functions over the scope values the
// check produced, so every platform backend applies the same rules.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/acl/acl.hpp"

namespace wf::shell::acl {

// One allowed or denied scope value as the process facility reads it.
struct ProgramEntry {
    std::string name;     // compared exactly with the requested program
    bool sidecar = false; // true: only companion executables; false: only plain programs
    bool args = false;    // true: any argument list passes unchanged
};

// Values that are not a map with a string "name" are not program entries.
// "sidecar" and "args" count only when they are the boolean true.
std::optional<ProgramEntry> read_program_entry(const Value& value);

struct RunRequest {
    std::string_view program; // as the page gave it
    bool sidecar = false;     // asking for a companion executable of the package
    std::span<const std::string> args;
};

// companions: the package's companion executables ("binaries/server").
// A denied entry naming the program refuses it whatever the allowed ones say.
// Both checks succeed when the request may go ahead; otherwise their error
// says why it may not, worded for the page that asked.
Status check_run(const RunRequest& request, const ScopeValues& scope,
                 std::span<const std::string> companions);

// Longest target "open" accepts. Real links are far shorter; the system
// handler is started through a command line that tops out near 32K
// characters, so anything longer could not be opened anyway.
inline constexpr std::size_t max_open_target = 16 * 1024;

// Addresses a page may open with the system's handler: mailto:, tel:, http:
// and https: with at least a word character after the scheme and something
// after that, at most max_open_target bytes of valid UTF-8 with no control
// characters (C0, DEL, C1) and none that hide or reorder text (every format
// character, General Category Cf; line and paragraph separators), neither raw
// nor percent-encoded; a mailto: address may carry no "attach"/"attachment"
// header field anywhere in it; an http: or https: address no user name or
// password, and a host that maps to a valid ASCII domain name.
// Answers the address to hand the handler, all ASCII: an http(s) address as
// the browser serializes it with its host in punycode form, any other with
// every byte outside ASCII percent-encoded.
Result<std::string> check_open(std::string_view target);

} // namespace wf::shell::acl
