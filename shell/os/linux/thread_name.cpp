#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "shell/core/fatal.hpp"

namespace wf::shell {

void name_system_thread(std::string_view name) {
    // The initial thread's name is the process's name as ps, top and pkill
    // show it: that stays the program's name.
    if (::gettid() == ::getpid()) {
        return;
    }
    // The kernel keeps 15 bytes and refuses longer names: cut there, at a
    // character boundary.
    constexpr std::size_t kernel_limit = 15;
    std::size_t n = std::min(name.size(), kernel_limit);
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0u) == 0x80u) {
        --n;
    }
    const std::string cut(name.substr(0, n));
    // Only a name the kernel cannot take fails, and a name is a courtesy.
    (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

} // namespace wf::shell
