// The backend of the platform this build is for. Each backend library defines
// it; the programs call it and hand the result to Builder::run. The core never
// does: it works with whichever backend it is given.
#pragma once

#include <memory>

#include "shell/backend/backend.hpp"

namespace wf::shell {

std::unique_ptr<Backend> make_platform_backend();

} // namespace wf::shell
