// The one failure path: a report on standard error, then an immediate
// abnormal end of the process, without unwinding or clean-up.
#pragma once

#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace wf::shell {

// Where a failure was detected. std::source_location where the library has
// it (GCC); the equivalent compiler builtins where it does not (clang 14).
struct SourceLocation {
    const char* file;
    unsigned line;
    unsigned column;

#if defined(__cpp_lib_source_location)
    static constexpr SourceLocation
    current(std::source_location where = std::source_location::current()) {
        return {where.file_name(), where.line(), where.column()};
    }
#else
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) {
        return {file, line, column};
    }
#endif
};

// Names the calling thread for failure reports and, as far as the system
// allows, in the system's own records (debuggers, crash dumps, /proc).
void set_thread_name(std::string name);
const std::string& thread_name();

// The system's part of set_thread_name. One file per system, shell/os/<os>/thread_name.cpp.
void name_system_thread(std::string_view name);

// Writes "thread 'NAME' failed at FILE:LINE:COLUMN:\nMESSAGE\n" and ends the
// process abnormally. FILE is relative to the source tree.
[[noreturn]] void fail(std::string_view message, SourceLocation where = SourceLocation::current());

// Ends the process at once with the platform's abnormal end (SIGABRT on
// POSIX systems, the fast-fail request on Windows). Defined per platform in
// shell/os/.
[[noreturn]] void abnormal_end() noexcept;

} // namespace wf::shell
