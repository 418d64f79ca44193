// The one failure path: a report on standard error, then an immediate
// abnormal end of the process, without unwinding or clean-up.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace wf::shell {

// Names the calling thread for failure reports (and, as far as the system
// allows, for debuggers).
void set_thread_name(std::string name);
const std::string& thread_name();

// Writes "thread 'NAME' failed at FILE:LINE:COLUMN:\nMESSAGE\n" and ends the
// process abnormally. FILE is relative to the source tree.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

// Ends the process at once with the platform's abnormal end (SIGABRT on
// POSIX systems, the fast-fail request on Windows). Defined by the backend.
[[noreturn]] void abnormal_end() noexcept;

} // namespace wf::shell
