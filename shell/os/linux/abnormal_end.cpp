#include <cstdlib>

#include "shell/core/fatal.hpp"

namespace wf::shell {

void abnormal_end() noexcept {
    // SIGABRT: no unwinding, no clean-up, and a status the parent recognises.
    std::abort();
}

} // namespace wf::shell
