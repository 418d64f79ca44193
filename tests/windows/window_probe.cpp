// Opens the main window's frame from the real definition, the way the
// backend does (DPI awareness first), and prints its inner size and the
// inner size it keeps when asked to shrink to nothing:
//   dpi=144 inner=2160x1350 min=1536x1050
// Run by dpi_test in a process of its own after it changed the display's DPI.
#include <cstdio>

#include "shell/win32_webview2/window.hpp"
#include "src/definition/assets.hpp"
#include "src/definition/definition.hpp"

int main() {
    using namespace wf::shell::win32;
    enable_dpi_awareness();
    const wf::shell::AppDefinition definition =
        wf::launcher::build_definition(wf::generated::assets());
    auto frame = create_frame(definition.windows.front(), nullptr, {});
    if (!frame) {
        std::fprintf(stderr, "%s\n", frame.error().message.c_str());
        return 1;
    }
    RECT inner{}, min{};
    ::GetClientRect(*frame, &inner);
    ::SetWindowPos(*frame, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetClientRect(*frame, &min);
    std::printf("dpi=%u inner=%ldx%ld min=%ldx%ld\n", window_dpi(*frame), inner.right, inner.bottom,
                min.right, min.bottom);
    std::fflush(stdout);
    ::DestroyWindow(*frame);
    return 0;
}
