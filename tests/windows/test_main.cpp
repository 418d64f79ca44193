// The Windows tests' main: runs the tests, then lets the process facility's
// threads end before the process does (see process/win32/threads.hpp). A
// test that spawned a child ends while the child's watchers are still ending;
// under Wine, ending the process at that moment can hang it until wineserver
// kills it, after every test has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "process/win32/threads.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A thread that is still blocked after this (a child left running) is
    // safe to end with the process.
    if (!wf::process::win32::wait_for_detached_threads(std::chrono::seconds(5)))
        std::fprintf(stderr, "note: some threads of the process facility still run at exit\n");
    return status;
}
