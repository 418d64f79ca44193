// The Win32 window shell with the launcher's own definition and pages, and no
// server: for the file-drop tests, which need the window definition's drop
// handler both ways. Usage: wf-win-drops-app [off]  ("off": the definition
// leaves dropped files to the engine).
#include <string_view>

#include "shell/backend/platform.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"

int main(int argc, char** argv) {
    wf::shell::set_thread_name("main");
    auto definition = wf::launcher::build_definition(wf::generated::assets());
    if (argc > 1 && std::string_view(argv[1]) == "off")
        definition.windows.at(0).drag_drop_enabled = false;
    wf::shell::Builder builder;
    auto error = builder.run(std::move(definition), wf::shell::make_platform_backend());
    wf::shell::fail("error while running the drop test application: " + error.message);
}
