#include <windows.h>

#include "shell/core/fatal.hpp"

namespace wf::shell {

void abnormal_end() noexcept {
    // __fastfail(FAST_FAIL_FATAL_APP_EXIT), which MinGW's headers lack: the
    // kernel ends the process on the spot, bypassing exception handlers and
    // error reporting hooks, and the exit status is STATUS_STACK_BUFFER_OVERRUN
    // (0xC0000409) whatever the code.
    __asm__ volatile("int $0x29" ::"c"(7) : "memory");
    // Windows before 8 has no fast fail; there the interrupt faults. Should
    // anything resume us, end with the same status all the same.
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000409);
    __builtin_unreachable();
}

} // namespace wf::shell
