// The WebView2 SDK header as this build compiles it: MinGW-w64, no WRL.
//
// Only WebView2.h is used. Its companion WebView2EnvironmentOptions.h needs
// WRL, and its static loader library is for MSVC only: the loader DLL is
// loaded at run time instead (loader.hpp). The interface IDs come from the
// header's own selectany definitions; __uuidof and IID_PPV_ARGS are not
// used, since MinGW cannot resolve them for these interfaces.
#pragma once

#include <windows.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunknown-pragmas"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <WebView2.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
