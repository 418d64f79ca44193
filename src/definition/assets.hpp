// The product's asset table, packed from web/ at build time by wf-assetpack
// (see src/CMakeLists.txt).
#pragma once

#include "shell/assets/assets.hpp"

namespace wf::generated {

const shell::AssetTable& assets();

} // namespace wf::generated
