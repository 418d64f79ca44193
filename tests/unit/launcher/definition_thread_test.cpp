// The definition thread: it is waited for to its very end, it carries its
// name into the system, and whatever escapes the build ends in the failure
// report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/core/fatal.hpp"
#include "src/lib.hpp"

namespace {

using wf::launcher::generate_definition;
using wf::shell::AppDefinition;

std::string read_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::atomic<bool> thread_ended{false};

// Destroyed as the thread that made it ends, after the build has returned:
// anything still running then is still running when generate_definition
// returns, unless that waits for the thread itself.
struct SlowThreadEnd {
    ~SlowThreadEnd() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        thread_ended = true;
    }
};

TEST(DefinitionThread, ReturnsTheBuildOnlyOnceTheThreadHasEnded) {
    thread_ended = false;
    std::string name;
    std::string comm;
    AppDefinition built = generate_definition([&] {
        thread_local SlowThreadEnd marker;
        (void)marker;
        name = wf::shell::thread_name();
        comm = read_line("/proc/thread-self/comm");
        AppDefinition d;
        d.identity.identifier = "com.example.built";
        return d;
    });
    EXPECT_TRUE(thread_ended.load());
    EXPECT_EQ(built.identity.identifier, "com.example.built");
    EXPECT_EQ(name, "generate-definition");
    EXPECT_EQ(comm, "generate-defini"); // the kernel keeps 15 bytes
}

TEST(DefinitionThread, TheMainThreadKeepsTheProgramsName) {
    // The initial thread's name is what ps and pkill show for the process.
    const std::string before = read_line("/proc/self/comm");
    wf::shell::set_thread_name("main");
    EXPECT_EQ(read_line("/proc/self/comm"), before);
    EXPECT_EQ(wf::shell::thread_name(), "main");
}

struct ThrowCase {
    const char* name;
    void (*thrower)();
    const char* message;
};

TEST(DefinitionThreadDeathTest, AnythingThrownEndsInTheFailureReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ThrowCase cases[] = {
        {"standard exception", [] { throw std::runtime_error("no icon"); }, "no icon"},
        {"allocation failure", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"not an exception class", [] { throw 7; }, "unknown exception"},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report =
            std::string("^thread 'generate-definition' failed at src/lib\\.cpp:[0-9]+:[0-9]+:\n"
                        "failed to build the application definition: ") +
            c.message + "\n$";
        EXPECT_EXIT(generate_definition([&]() -> AppDefinition {
                        c.thrower();
                        return {};
                    }),
                    testing::KilledBySignal(SIGABRT), report);
    }
}

} // namespace
