// The loader's check of the calling thread's COM apartment, which the fake
// makes before it creates an environment.
#pragma once

#include <windows.h>

namespace wf::fake_webview2 {

// S_OK on a single-threaded apartment (the main one included); otherwise
// what the real loader fails CreateCoreWebView2EnvironmentWithOptions with:
// CO_E_NOTINITIALIZED where this thread never called CoInitializeEx (a
// thread that only shares the process's multithreaded apartment implicitly
// never did either), RPC_E_CHANGED_MODE where it joined the multithreaded
// one itself.
HRESULT apartment_refusal();

} // namespace wf::fake_webview2
