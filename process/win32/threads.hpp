// The facility's detached threads on Windows, for programs that must not end
// while one of them is still ending.
#pragma once

#include <chrono>

namespace wf::process::win32 {

// Waits until every detached thread started so far has ended, or until
// `bound` has passed; true when all have ended. Threads still blocked when
// the bound passes are left running.
//
// Why a program would wait: under Wine, ending the process while one of its
// threads is itself ending can kill that thread half-way through the C
// library's thread exit, holding the dynamic loader's lock. The process then
// hangs in `exit` until wineserver kills it (-9) half a second later, or
// crashes there. A thread that Wine already counts as ended, or that is
// blocked in a wait, is safe. Windows itself needs none of this.
bool wait_for_detached_threads(std::chrono::milliseconds bound);

} // namespace wf::process::win32
