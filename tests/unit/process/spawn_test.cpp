// Starting real children on POSIX systems and watching them.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "process/thread.hpp"
#include "support.hpp"

namespace wf::process::test {
namespace {

TEST(Spawn, ChildGetsArgumentsEnvironmentAndInheritedFolder) {
    TempDir dir;
    ASSERT_EQ(setenv("wf_app_env", "lower", 1), 0);
    ASSERT_EQ(setenv("Wf_App_Env", "mixed", 1), 0);
    ASSERT_EQ(setenv("WF_TEST_KEPT", "kept value", 1), 0);
    const std::vector<std::string> args = {"report", "", "two words", "--x=\"q\"", "ü\n"};
    Report r = run_probe(Command(probe_exe).args(args).env("WF_APP_ENV", "production"), dir);
    unsetenv("wf_app_env");
    unsetenv("Wf_App_Env");

    std::vector<std::string> expected_args = {probe_exe.string()};
    expected_args.insert(expected_args.end(), args.begin(), args.end());
    EXPECT_EQ(values(r, "arg"), expected_args);
    EXPECT_EQ(value(r, "cwd"), fs::current_path().string());

    // Exactly the launcher's environment, with the one variable replaced.
    std::multiset<std::string> expected_env;
    for (char** e = environ; *e; ++e)
        expected_env.insert(*e);
    expected_env.insert("WF_APP_ENV=production");
    expected_env.insert("WF_PROBE_OUT=" + (dir / "report").string());
    const std::vector<std::string> env = values(r, "env");
    EXPECT_EQ(std::multiset<std::string>(env.begin(), env.end()), expected_env);
    unsetenv("WF_TEST_KEPT");
}

TEST(Spawn, ChildStartsInTheFolderItIsGiven) {
    TempDir dir;
    Report r = run_probe(Command(probe_exe).arg("report").current_dir(dir.path()), dir);
    EXPECT_EQ(value(r, "cwd"), fs::canonical(dir.path()).string());
}

// The child starts clean whatever state the launcher's thread is in: no
// descriptor but its three streams, default signal handling, an empty signal
// mask, its own session, and end of file on stdin once its handle is gone.
TEST(Spawn, ChildStartsClean) {
    TempDir dir;
    // Descriptors a careless library might leave open across exec.
    const int leaky_file = open("/dev/null", O_RDONLY);
    int leaky_pipe[2];
    ASSERT_GE(leaky_file, 0);
    ASSERT_EQ(pipe(leaky_pipe), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_term {};
    sigaction(SIGTERM, &ignore, &old_term);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    Report r = run_probe(Command(probe_exe).arg("report"), dir);

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    close(leaky_file);
    close(leaky_pipe[0]);
    close(leaky_pipe[1]);

    EXPECT_EQ(values(r, "fd"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(value(r, "stdin_eof"), "1");
    EXPECT_EQ(value(r, "sigblk"), "0000000000000000");
    // glibc's posix_spawn leaves its two reserved signals (32 and 33, below
    // SIGRTMIN) ignored; glibc programs install their own handlers for them
    // when needed. Every signal a program can use starts at its default.
    const unsigned long long ignored = std::stoull(value(r, "sigign"), nullptr, 16);
    EXPECT_EQ(ignored & ~((1ULL << 31) | (1ULL << 32)), 0u) << value(r, "sigign");
    EXPECT_EQ(value(r, "own_session"), "1");
    EXPECT_EQ(value(r, "own_group"), "1");
}

// Descriptors that other threads open without O_CLOEXEC while we spawn must
// not slip into the child either.
TEST(Spawn, DescriptorsOpenedConcurrentlyDoNotLeak) {
    TempDir dir;
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        for (int i = 0; i < 1'000'000 && !stop; ++i) {
            const int fd = open("/dev/null", O_RDONLY);
            if (fd >= 0)
                close(fd);
        }
    });
    for (int i = 0; i < 20; ++i) {
        Report r = run_probe(Command(probe_exe).arg("report"), dir);
        EXPECT_EQ(values(r, "fd"), (std::vector<std::string>{"0", "1", "2"})) << "run " << i;
        fs::remove(dir / "report");
    }
    stop = true;
    opener.join();
}

TEST(Spawn, OutputArrivesInLinesOnBothStreams) {
    auto started = Command(probe_exe).arg("cat").spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto [rx, child] = std::move(started.value());

    // Larger than any pipe, so the reader has to keep up while we write.
    const std::string huge(8 * 1024 * 1024, 'z');
    ASSERT_TRUE(child.write("a\r\n\n"));
    ASSERT_TRUE(child.write(huge));
    ASSERT_TRUE(child.write("\nlast"));
    child.close_stdin();

    Collected c = collect(rx);
    ASSERT_TRUE(c.complete);
    ASSERT_EQ(c.out.size(), 4u);
    EXPECT_EQ(c.out[0], "a\r");
    EXPECT_EQ(c.out[1], "");
    EXPECT_TRUE(c.out[2] == huge) << "huge line of " << c.out[2].size() << " bytes";
    EXPECT_EQ(c.out[3], "last");
    EXPECT_TRUE(c.err.empty());
    EXPECT_TRUE(c.errors.empty());
    EXPECT_EQ(c.terminated, (event::Terminated{0, std::nullopt}));
}

TEST(Spawn, FloodOfLinesIsDeliveredCompleteAndInOrder) {
    auto started = Command(flood_exe).args({"4", "128"}).spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& rx = started->first;
    Collected c = collect(rx, 10'000'000);
    ASSERT_TRUE(c.complete);
    const std::size_t lines = 4 * 1024 * 1024 / 128;
    ASSERT_EQ(c.out.size(), lines);
    ASSERT_EQ(c.err.size(), lines);
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), std::string(127, 'o')),
              static_cast<long>(lines));
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), std::string(127, 'e')),
              static_cast<long>(lines));
    EXPECT_EQ(c.terminated, (event::Terminated{0, std::nullopt}));
}

TEST(Spawn, ExitStatusAndSignalAreReported) {
    auto started = Command(probe_exe).args({"exit", "7"}).spawn();
    ASSERT_TRUE(started) << started.error().message;
    Collected c = collect(started->first);
    EXPECT_EQ(c.terminated, (event::Terminated{7, std::nullopt}));

    started = Command(probe_exe).arg("wait-eof").spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    ASSERT_TRUE(child.kill());
    c = collect(rx);
    EXPECT_EQ(c.terminated, (event::Terminated{std::nullopt, SIGKILL}));
    // Reaped by now, so its pid may belong to someone else: no signal.
    Result<void> again = child.kill();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Error::Kind::io);
}

// Writing to a child that stopped reading must fail, not raise SIGPIPE in the
// launcher (which would end it).
TEST(Spawn, WritingToAChildThatStoppedReadingFails) {
    auto started = Command(probe_exe).args({"exit", "0"}).spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto& [rx, child] = started.value();
    Collected c = collect(rx);
    ASSERT_TRUE(c.terminated);
    Result<void> w = child.write("anyone there?\n");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().os_code, EPIPE);
    EXPECT_EQ(w.error().message, std::string(strerror(EPIPE)) + " (os error 32)");
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));

    child.close_stdin();
    EXPECT_FALSE(child.write("x"));
}

// What the launcher does with its server: both handles dropped right after
// the start. The child must run to its end without ever being held up, even
// though it writes far more than any pipe holds.
TEST(Release, DroppedReceiverNeverBlocksAWritingChild) {
    TempDir dir;
    const fs::path done = dir / "done";
    auto started = Command(flood_exe).arg("200").env("WF_FLOOD_DONE", done.string()).spawn();
    ASSERT_TRUE(started) << started.error().message;
    const pid_t pid = static_cast<pid_t>(started->second.pid());
    started = Error{}; // drops the receiver and the child handle
    ASSERT_TRUE(wait_for_file(done)) << "the child " << pid << " did not finish writing";
}

// Dropping the Child gives the child end of file on stdin at once, and does
// not end it: it is still running until we kill it here.
TEST(Release, DroppedChildHandleClosesStdinButLeavesTheProcess) {
    auto started = Command(probe_exe).arg("wait-eof").spawn();
    ASSERT_TRUE(started) << started.error().message;
    auto [rx, child] = std::move(started.value());
    const pid_t pid = static_cast<pid_t>(child.pid());
    { Child released = std::move(child); }

    std::optional<Event> e = rx.recv_for(patience);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, Event(event::Stdout{"eof"}));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    Collected c = collect(rx);
    // Ended by our signal, so it was still running.
    EXPECT_EQ(c.terminated, (event::Terminated{std::nullopt, SIGKILL}));
}

struct StartFailure {
    const char* what;
    std::function<Command(const TempDir&)> command;
    int expected_errno;
};

void PrintTo(const StartFailure& f, std::ostream* os) {
    *os << f.what;
}

class SpawnFails : public testing::TestWithParam<StartFailure> {};

TEST_P(SpawnFails, WithTheSystemsText) {
    TempDir dir;
    std::ofstream(dir / "plain.txt") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
    auto got = GetParam().command(dir).spawn();
    ASSERT_FALSE(got);
    const int e = GetParam().expected_errno;
    EXPECT_EQ(got.error().kind, Error::Kind::start);
    EXPECT_EQ(got.error().os_code, e);
    EXPECT_EQ(got.error().message,
              std::string(strerror(e)) + " (os error " + std::to_string(e) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpawnFails,
    testing::Values(
        StartFailure{"missing", [](const TempDir& d) { return Command(d / "server"); }, ENOENT},
        StartFailure{"not_executable", [](const TempDir& d) { return Command(d / "plain.txt"); },
                     EACCES},
        StartFailure{"a_folder", [](const TempDir& d) { return Command(d.path()); }, EACCES},
        StartFailure{"missing_folder",
                     [](const TempDir& d) { return Command(probe_exe).current_dir(d / "gone"); },
                     ENOENT}),
    [](const testing::TestParamInfo<StartFailure>& i) { return std::string(i.param.what); });

// A failed start leaves no process behind, not even a zombie. Checked in a
// fresh process of its own, which has no other children to confuse the count.
TEST(SpawnFailsDeathTest, LeavesNoProcessBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDir dir;
            auto got = Command(dir / "server").spawn();
            siginfo_t info{};
            const int rc = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
            std::_Exit(!got && rc == -1 && errno == ECHILD ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Spawn, RefusesMalformedRequestsBeforeStartingAnything) {
    const std::vector<Command> bad = {
        Command(""),
        Command(std::string("/bin/t\0rue", 10)),
        Command(probe_exe).arg(std::string("a\0b", 3)),
        Command(probe_exe).env("", "x"),
        Command(probe_exe).env("A=B", "x"),
        Command(probe_exe).env("A", std::string("x\0y", 3)),
        Command(probe_exe).current_dir(""),
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        auto got = bad[i].spawn();
        ASSERT_FALSE(got) << "case " << i;
        EXPECT_EQ(got.error().kind, Error::Kind::invalid_input) << "case " << i;
    }
}

TEST(Thread, RunsDetachedWithTheRequestedStack) {
    std::atomic<std::size_t> seen{0};
    std::atomic<bool> ran{false};
    auto started = spawn_thread(default_stack_size, [&] {
        pthread_attr_t attr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        seen = size;
        ran = true;
    });
    ASSERT_TRUE(started) << started.error().message;
    for (int i = 0; i < 12'000 && !ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ran);
    EXPECT_EQ(seen.load(), default_stack_size);
}

TEST(Thread, FailureCarriesTheSystemsText) {
    auto started = spawn_thread(std::size_t{1} << 62, [] {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Error::Kind::thread);
    EXPECT_NE(started.error().message.find("(os error "), std::string::npos)
        << started.error().message;
}

TEST(CurrentExe, IsTheResolvedPathOfThisProgram) {
    Result<fs::path> exe = current_exe();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
    Result<fs::path> dir = current_exe_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, *sidecar_dir(*exe));
}

// The real lookup, through a program started the ways a launcher may be: via
// a symbolic link (its target's folder counts), or from a "deps" folder.
TEST(CurrentExe, SidecarFolderOfARealStartedProgram) {
    TempDir dir;
    const fs::path real = fs::canonical(probe_exe);
    fs::create_directories(dir / "link");
    fs::create_symlink(real, dir / "link" / "launcher");
    for (const char* sub : {"deps", "Deps"}) {
        fs::create_directories(dir / sub);
        fs::copy_file(real, dir / sub / "launcher");
    }
    const fs::path base = fs::canonical(dir.path());
    struct Case {
        fs::path start;
        fs::path sidecar;
    };
    for (const Case& c : {Case{dir / "link" / "launcher", real.parent_path() / "server"},
                          Case{dir / "deps" / "launcher", base / "server"},
                          Case{dir / "Deps" / "launcher", base / "Deps" / "server"}}) {
        Report r = run_probe(Command(c.start).arg("report"), dir);
        EXPECT_EQ(value(r, "sidecar"), c.sidecar.string()) << c.start;
        fs::remove(dir / "report");
    }
}

} // namespace
} // namespace wf::process::test
