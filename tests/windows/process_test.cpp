// The process facility's Windows backend, run for real: the server process
// contract (environment, no arguments, no console, end of file on stdin,
// drained output, lifetime), argument quoting, handle inheritance, start
// failures, the launcher's own final path and the "deps" rule.
#include <algorithm>
#include <set>

#include "process/environment.hpp"
#include "process/thread.hpp"
#include "process/win32/text.hpp"
#include "process/win32/threads.hpp"
#include "support.hpp"

namespace wf::windows_test {
namespace {

const fs::path probe_exe = windows_path(WF_PROBE_CHILD);
// A symbolic link to the probe, made natively at build time: Wine's
// CreateSymbolicLinkW reports success without creating anything.
const fs::path probe_link = windows_path(WF_PROBE_LINK);

std::vector<std::string> own_environment() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1)
        out.push_back(process::win32::to_utf8(p));
    ::FreeEnvironmentStringsW(block);
    return out;
}

// Sets a variable for the test's duration.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        ::SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const wchar_t* name_;
};

// What the set-up step does with the server: no arguments, the launcher's
// environment with WF_APP_ENV replaced whatever its letter case, no console,
// standard input at end of file as soon as the handle is released.
TEST(ServerContract, ChildSeesExactlyTheLaunchersEnvironmentPlusTheVariable) {
    TempDir dir;
    ScopedVariable stray(L"wf_App_ENV", L"development");
    ScopedVariable text(L"WF_TEST_TEXT", L"gr\u00fc\u00dfe \u20ac");
    // A lone surrogate is a legal value on Windows; it must reach the child
    // unchanged, not as U+FFFD.
    ScopedVariable lone(L"WF_TEST_LONE", L"a\xD800z");

    std::vector<std::string> expected_env;
    for (const std::string& e : own_environment())
        if (!same_variable_name(environment_name(e), "WF_APP_ENV"))
            expected_env.push_back(e);
    expected_env.push_back("WF_APP_ENV=production");
    expected_env.push_back("WF_PROBE_OUT=" + utf8(dir / "report"));

    // The probe learns its mode from a variable here: the server gets no
    // arguments, and neither does this start.
    ScopedVariable mode(L"WF_PROBE_MODE", L"report");
    expected_env.push_back("WF_PROBE_MODE=report");
    Report r = run_probe(Command(probe_exe).env("WF_APP_ENV", "production"), dir);

    EXPECT_EQ(value(r, "cmdline"), "\"" + utf8(probe_exe) + "\"");
    EXPECT_EQ(values(r, "arg").size(), 1u);
    const std::vector<std::string> env = values(r, "env");
    EXPECT_EQ(std::multiset<std::string>(env.begin(), env.end()),
              std::multiset<std::string>(expected_env.begin(), expected_env.end()));
    EXPECT_EQ(value(r, "stdin_eof"), "1");
    EXPECT_EQ(value(r, "console"), "none");
}

// Arguments reach the child as given, through the command-line quoting that
// CommandLineToArgvW and the C runtime undo.
TEST(Spawn, ArgumentsSurviveTheCommandLine) {
    TempDir dir;
    const std::vector<std::string> args = {
        "report", "",          "two words",  "--x=\"q\"", "a\\b\\",  "trailing\\\\",
        "\\\"",   "tab\there", "\xc3\xbc\n", "\"",        "a\\\\\"b"};
    Report r = run_probe(Command(probe_exe).args(args), dir);
    std::vector<std::string> expected = {utf8(probe_exe)};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(values(r, "arg"), expected);
}

// cmd.exe reads a batch file's command line with its own rules, which no
// quoting tames: such a start with arguments is refused, in any letter case.
TEST(Spawn, BatchFilesTakeNoArguments) {
    TempDir dir;
    for (const char* name : {"run.bat", "RUN.CMD", "x.Bat"}) {
        std::ofstream(dir / name) << "@echo off\r\n";
        auto got = Command(dir / name).arg("a&calc").spawn();
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().kind, Error::Kind::invalid_input) << name;
    }
}

TEST(Spawn, FloodOfLinesIsDeliveredCompleteAndInOrder) {
    auto started = Command(probe_exe).args({"flood", "4"}).spawn();
    ASSERT_TRUE(started) << started.error().message;
    Collected c = collect(started->first, 10'000'000);
    ASSERT_TRUE(c.complete);
    const std::size_t lines = 4 * 1024 * 1024 / 128;
    ASSERT_EQ(c.out.size(), lines);
    ASSERT_EQ(c.err.size(), lines);
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), std::string(127, 'o')),
              static_cast<long>(lines));
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), std::string(127, 'e')),
              static_cast<long>(lines));
    EXPECT_TRUE(c.errors.empty());
    EXPECT_EQ(c.terminated, (event::Terminated{0, std::nullopt}));
}

// What the launcher does with its server: both handles dropped right after
// the start. A child writing far more than any pipe holds (25 MiB on each
// stream) must still run to its end.
TEST(Release, DroppedReceiverNeverBlocksAWritingChild) {
    TempDir dir;
    const fs::path done = dir / "done";
    auto started =
        Command(probe_exe).args({"flood", "25"}).env("WF_FLOOD_DONE", utf8(done)).spawn();
    ASSERT_TRUE(started) << started.error().message;
    started = Error{}; // drops the receiver and the child handle
    EXPECT_TRUE(wait_for_file(done)) << "the child did not finish writing";
}

// Releasing the Child gives the child end of file on stdin at once and leaves
// it running.
TEST(Release, DroppedChildHandleClosesStdinButLeavesTheProcess) {
    auto started = Command(probe_exe).arg("wait-eof").spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto [rx, child] = std::move(started.value());
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child.pid());
    ASSERT_NE(process, nullptr);
    { Child released = std::move(child); }

    std::optional<Event> e = rx.recv_for(patience);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event(event::Stdout{"eof"}));
    EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ::TerminateProcess(process, 3);
    ::CloseHandle(process);
    Collected c = collect(rx);
    EXPECT_EQ(c.terminated, (event::Terminated{3, std::nullopt}));
}

TEST(Spawn, ExitStatusKillAndWritesToAnEndedChild) {
    auto started = Command(probe_exe).args({"exit", "7"}).spawn();
    ASSERT_TRUE(started) << started.error().message;
    {
        auto& [rx, child] = started.value();
        Collected c = collect(rx);
        EXPECT_EQ(c.terminated, (event::Terminated{7, std::nullopt}));
        // Nobody reads the pipe any more: an error, not a crash or a hang.
        Result<void> w = child.write("anyone there?\n");
        EXPECT_FALSE(w);
        EXPECT_EQ(w.error().kind, Error::Kind::io);
    }

    started = Command(probe_exe).arg("wait-eof").spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    ASSERT_TRUE(child.kill());
    Collected c = collect(rx);
    EXPECT_EQ(c.terminated, (event::Terminated{1, std::nullopt}));
    Result<void> again = child.kill();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Error::Kind::io);
}

// The child gets its three standard handles and nothing else, even when the
// launcher holds inheritable handles of its own.
TEST(Spawn, ChildInheritsNoOtherHandle) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
    auto started = Command(probe_exe).arg("wait-eof").spawn();
    ASSERT_TRUE(started) << started.error().message;
    ::CloseHandle(write);
    // With our copy of the writer gone, the pipe is broken unless the child,
    // still running, holds a copy.
    DWORD available = 0;
    const BOOL peeked = ::PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(read);
    EXPECT_FALSE(peeked);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    ASSERT_TRUE(started->second.kill());
}

struct StartFailure {
    const char* what;
    std::function<Command(const TempDir&)> command;
};

void PrintTo(const StartFailure& f, std::ostream* os) {
    *os << f.what;
}

class SpawnFails : public testing::TestWithParam<StartFailure> {};

// Every failed start is a start error carrying the system's text and code.
TEST_P(SpawnFails, WithTheSystemsText) {
    TempDir dir;
    std::ofstream(dir / "text.exe") << "not a program\r\n";
    auto got = GetParam().command(dir).spawn();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Error::Kind::start);
    EXPECT_NE(got.error().os_code, 0);
    const std::string suffix = " (os error " + std::to_string(got.error().os_code) + ")";
    EXPECT_TRUE(got.error().message.ends_with(suffix)) << got.error().message;
    EXPECT_GT(got.error().message.size(), suffix.size()) << "no system text";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpawnFails,
    testing::Values(
        StartFailure{"missing", [](const TempDir& d) { return Command(d / "server.exe"); }},
        StartFailure{"not_a_program", [](const TempDir& d) { return Command(d / "text.exe"); }},
        StartFailure{"a_folder", [](const TempDir& d) { return Command(d.path()); }},
        StartFailure{"missing_folder",
                     [](const TempDir& d) { return Command(probe_exe).current_dir(d / "gone"); }}),
    [](const testing::TestParamInfo<StartFailure>& i) { return std::string(i.param.what); });

// The launcher's message for a missing server.exe carries the system's
// file-not-found error.
TEST(Spawn, MissingProgramIsFileNotFound) {
    TempDir dir;
    auto got = Command(dir / "server.exe").spawn();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().os_code, ERROR_FILE_NOT_FOUND);
}

TEST(Thread, ReservesTheRequestedStack) {
    std::atomic<std::size_t> seen{0};
    std::atomic<bool> ran{false};
    auto started = spawn_thread(default_stack_size, [&] {
        ULONG_PTR low = 0, high = 0;
        ::GetCurrentThreadStackLimits(&low, &high);
        seen = high - low;
        ran = true;
    });
    ASSERT_TRUE(started) << started.error().message;
    for (int i = 0; i < 12'000 && !ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ran);
    EXPECT_EQ(seen.load(), default_stack_size);

    auto refused = spawn_thread(std::size_t{1} << 62, [] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::thread);
    EXPECT_NE(refused.error().message.find("(os error "), std::string::npos);
}

// What the tests' main waits for before the process ends: every detached
// thread, however it ends, and only up to the bound for one that does not.
TEST(Thread, DetachedThreadsCanBeWaitedFor) {
    ASSERT_TRUE(win32::wait_for_detached_threads(std::chrono::seconds(5)));
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(release);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(spawn_thread(default_stack_size,
                                 [release] { ::WaitForSingleObject(release, INFINITE); }));
    EXPECT_FALSE(win32::wait_for_detached_threads(std::chrono::milliseconds(50)));
    ::SetEvent(release);
    EXPECT_TRUE(win32::wait_for_detached_threads(std::chrono::seconds(5)));
    ::CloseHandle(release);
}

TEST(CurrentExe, IsThisProgramWithoutTheDevicePrefix) {
    Result<fs::path> exe = current_exe();
    ASSERT_TRUE(exe) << exe.error().message;
    wchar_t module[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_FALSE(exe->native().starts_with(L"\\\\?\\")) << utf8(*exe);
    EXPECT_TRUE(same_path(*exe, std::wstring(module, n))) << utf8(*exe);
}

// The real lookup, through a program started the ways a launcher may be: via
// a symbolic link (its target's folder counts), or from a "deps" folder
// (only that exact name).
TEST(CurrentExe, SidecarFolderOfARealStartedProgram) {
    TempDir dir;
    // One parent each: Windows file names ignore case, so "deps" and "Deps"
    // would be the same folder.
    for (const char* sub : {"a/deps", "b/Deps", "c/deps2"}) {
        fs::create_directories(dir / sub);
        fs::copy_file(probe_exe, dir / sub / "launcher.exe");
    }
    struct Case {
        fs::path start;
        fs::path sidecar;
    };
    for (const Case& c : {Case{probe_link, probe_exe.parent_path() / "server.exe"},
                          Case{dir / "a/deps/launcher.exe", dir / "a/server.exe"},
                          Case{dir / "b/Deps/launcher.exe", dir / "b/Deps/server.exe"},
                          Case{dir / "c/deps2/launcher.exe", dir / "c/deps2/server.exe"}}) {
        Report r = run_probe(Command(c.start).arg("report"), dir);
        const fs::path got = from_utf8(value(r, "sidecar"));
        EXPECT_TRUE(same_path(got, c.sidecar))
            << utf8(c.start) << " -> " << value(r, "sidecar") << value(r, "exe_error");
        fs::remove(dir / "report");
    }
}

} // namespace
} // namespace wf::windows_test
