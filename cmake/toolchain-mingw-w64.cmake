# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, tests run under
# Wine.
#
# The posix-thread compilers by full name: the plain x86_64-w64-mingw32-g++
# is the win32-thread variant, where std::thread and std::mutex do not build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WF_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${WF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${WF_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${WF_MINGW_PREFIX}-windres)
set(CMAKE_AR /usr/bin/${WF_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${WF_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# windres would preprocess with the win32-thread gcc it finds on PATH; use the
# same compiler as the code, with what windres itself would pass.
set(CMAKE_RC_FLAGS_INIT
    "--preprocessor=/usr/bin/${WF_MINGW_PREFIX}-gcc-posix --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED")

# -O2 rather than CMake's -O3: GCC 12 at -O3 reports a false -Wrestrict in
# std::string concatenation (GCC bug 105329), and -O2 is what MinGW
# projects ship with anyway.
# (Cached here: the platform files append their -O3 to any *_INIT value.)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")

# Fully static: otherwise every program needs libwinpthread-1, libgcc_s_seh-1
# and libstdc++-6 DLLs beside it, which neither the installers nor Wine's
# search path provide.
#
# No link time in the PE header: ld writes the clock into TimeDateStamp (and
# the checksum over it), so two links of the same objects would differ. With
# the stamp 0 the checksum, which ld still computes, follows the bytes alone.
# Nothing reads the stamp for these programs: it matters for bound imports,
# which they have none of, and to symbol servers, which they are not sent to.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")

set(CMAKE_FIND_ROOT_PATH /usr/${WF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and test discovery run under Wine, in a prefix of this build
# folder (a new prefix is about 700 MB; it must not land in the user's home).
# scripts/wine starts Wine with a fixed Unix address layout (why: in that
# file). wine-run.py relays the program's output, so that a Wine helper
# outliving the program cannot hold ctest's pipe open (why: in that file).
set(WF_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE _wf_cmake_dir)
cmake_path(GET _wf_cmake_dir PARENT_PATH _wf_source_dir)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${WF_WINEPREFIX} WINEDEBUG=-all
    /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/wine-run.py ${_wf_source_dir}/scripts/wine)
