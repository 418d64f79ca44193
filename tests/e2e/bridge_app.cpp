// The real window shell with the launcher's definition and process facility,
// but a test asset table of scripted pages instead of the product's, and no
// server. WF_TEST_START_PAGE picks the page the main window opens.
#include <cstdlib>

#include "process/facility/facility.hpp"
#include "shell/backend/platform.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "src/definition/definition.hpp"

namespace wf::generated {
const wf::shell::AssetTable& test_pages();
}

int main() {
    wf::shell::set_thread_name("main");
    auto definition = wf::launcher::build_definition(wf::generated::test_pages());
    if (const char* page = std::getenv("WF_TEST_START_PAGE")) {
        definition.windows.at(0).url = page;
    }
    wf::shell::Builder builder;
    builder.plugin(wf::process::init());
    auto error = builder.run(std::move(definition), wf::shell::make_platform_backend());
    wf::shell::fail("error while running the test application: " + error.message);
}
