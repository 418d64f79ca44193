#pragma once

namespace wf::launcher {

// The program entry: assembles the application and runs it. Does not return:
// the process exits with status 0 when the main window is closed, and ends
// abnormally with a failure report on any failure.
[[noreturn]] void run();

} // namespace wf::launcher
