// Starting a child on POSIX systems and watching it.
//
// posix_spawn rather than fork: glibc starts the child with vfork semantics
// (no copy of a large GUI process's page tables), runs the file actions in
// the child just before exec and reports an exec failure as the call's
// result, reaping the failed child itself.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "process/detail/backend.hpp"
#include "process/detail/channel.hpp"
#include "process/detail/pump.hpp"
#include "process/detail/watchers.hpp"
#include "process/linux/fd.hpp"
#include "process/thread.hpp"

namespace wf::process {

namespace posix {
namespace {

// The process reference shared by the Child and the exit waiter. `reaped`
// guards against signalling a recycled pid: the waiter sets it, under the
// lock, in the same step as it reaps the child, and kill() checks it under
// the same lock.
struct Process {
    pid_t pid = -1;
    std::mutex mutex;
    bool reaped = false;
};

struct Pipe {
    Fd read, write;
};

// A descriptor below 3 would collide with the child's standard streams when
// they are set up (the launcher may start with them closed, as a GUI program
// started from the desktop does).
Result<void> lift_above_stdio(Fd& fd) {
    if (fd.get() > 2)
        return {};
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return os_error(Error::Kind::start, errno);
    fd = Fd(moved);
    return {};
}

// Both ends close on exec: only the dup2'd copies reach the child.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error(Error::Kind::start, errno);
    Pipe p{Fd(fds[0]), Fd(fds[1])};
    if (auto r = lift_above_stdio(p.read); !r)
        return r.error();
    if (auto r = lift_above_stdio(p.write); !r)
        return r.error();
    return p;
}

// RAII for the posix_spawn argument objects.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int init_error = 0;
    bool actions_ready = false, attr_ready = false;

    SpawnSetup() {
        init_error = posix_spawn_file_actions_init(&actions);
        actions_ready = init_error == 0;
        if (actions_ready) {
            init_error = posix_spawnattr_init(&attr);
            attr_ready = init_error == 0;
        }
    }
    ~SpawnSetup() {
        if (actions_ready)
            posix_spawn_file_actions_destroy(&actions);
        if (attr_ready)
            posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int configure(SpawnSetup& s, const Pipe& in, const Pipe& out, const Pipe& err, const char* cwd) {
    int rc = s.init_error;
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&s.actions, in.read.get(), 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), 1);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), 2);
    if (rc == 0 && cwd)
        rc = posix_spawn_file_actions_addchdir_np(&s.actions, cwd);
    // Closing everything above the standard streams in the child itself, right
    // before exec, also catches descriptors that another thread of the
    // launcher opened without O_CLOEXEC while we were spawning.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

    // Default dispositions and an empty mask: a GUI toolkit may ignore or
    // block signals in the launcher, and those settings survive exec. A
    // session of its own detaches the child from the launcher's terminal and
    // process group, so Ctrl+C there or a kill of the launcher's group does
    // not reach it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&s.attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&s.attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                   POSIX_SPAWN_SETSID);
    return rc;
}

std::vector<char*> c_strings(const std::string& first, const std::vector<std::string>& rest) {
    std::vector<char*> out;
    out.reserve(rest.size() + 2);
    if (!first.empty())
        out.push_back(const_cast<char*>(first.c_str()));
    for (const std::string& s : rest)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

constexpr std::size_t read_buffer_size = 64 * 1024;

detail::ReadResult read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return os_error(Error::Kind::io, errno).message;
    }
}

// Empties the pipe until the child closes it, once nobody listens any more.
//
// splice() hands the pipe's pages to /dev/null without copying them to us.
// After a sizeable but not full read we pause briefly: a reader that is
// always waiting gets woken by every write of a chatty child and, on a busy
// machine, preempts it each time; letting the pipe fill a little cuts the
// child's context switches. The pause stays well under the time a child
// writing flat out takes to fill the pipe (about half a millisecond for
// 1 MiB here), so the child never waits for room because of it: a whole
// millisecond made such a child a quarter slower than one writing into a
// pipe read by cat. A full pipe means the child may be waiting for room, so
// then there is no pause, and an idle child finds the reader blocked in
// splice(), costing nothing.
void discard_rest(int fd, std::span<char> buffer) {
    if (Fd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC)); sink.valid()) {
        const int size = ::fcntl(fd, F_GETPIPE_SZ);
        const std::size_t pipe_size = size > 0 ? static_cast<std::size_t>(size) : 64 * 1024;
        for (;;) {
            const ssize_t n = ::splice(fd, nullptr, sink.get(), nullptr, pipe_size, SPLICE_F_MOVE);
            if (n == 0)
                return;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // not spliceable here: fall back to reading
            }
            const auto got = static_cast<std::size_t>(n);
            if (got >= pipe_size / 16 && got < pipe_size) {
                const timespec pause{0, 200'000};
                ::nanosleep(&pause, nullptr);
            }
        }
    }
    for (;;) {
        const detail::ReadResult r = read_some(fd, buffer);
        const std::size_t* n = std::get_if<std::size_t>(&r);
        if (!n || *n == 0)
            return;
    }
}

void reader_main(const std::shared_ptr<detail::Channel>& channel, Fd& fd, detail::Stream stream) {
    char buffer[read_buffer_size];
    detail::pump_lines(
        *channel, stream, std::span<char>(buffer),
        [&](std::span<char> b) { return read_some(fd.get(), b); },
        [&] { discard_rest(fd.get(), std::span<char>(buffer)); });
    fd.reset();
    channel->producer_done();
}

void waiter_main(const std::shared_ptr<detail::Channel>& channel, Process& process) {
    // Wait without reaping first, so the pid stays ours until `reaped` is set
    // under the lock (see Process).
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOWAIT);
    } while (rc == -1 && errno == EINTR);

    int status = 0;
    int wait_error = rc == -1 ? errno : 0;
    {
        std::lock_guard lock(process.mutex);
        if (wait_error == 0) {
            pid_t got;
            do {
                got = ::waitpid(process.pid, &status, 0);
            } while (got == -1 && errno == EINTR);
            if (got == -1)
                wait_error = errno;
        }
        // Also on failure (ECHILD when the launcher ignores SIGCHLD and the
        // system reaped the child for us): the pid is no longer ours.
        process.reaped = true;
    }

    if (wait_error != 0) {
        channel->send(event::Error{"waiting for the child failed: " +
                                   os_error(Error::Kind::io, wait_error).message});
    } else if (WIFEXITED(status)) {
        channel->send(event::Terminated{WEXITSTATUS(status), std::nullopt});
    } else if (WIFSIGNALED(status)) {
        channel->send(event::Terminated{std::nullopt, WTERMSIG(status)});
    } else {
        channel->send(event::Terminated{});
    }
    channel->producer_done();
}

} // namespace
} // namespace posix

namespace detail {

struct ChildState {
    posix::Fd stdin_writer;
    std::shared_ptr<posix::Process> process;
};

Result<std::pair<Receiver, Child>> spawn(const SpawnRequest& request) {
    using posix::Fd;
    using posix::Pipe;

    const std::string program = request.program.native();
    std::string cwd;
    if (request.current_dir)
        cwd = request.current_dir->native();
    std::vector<char*> argv = posix::c_strings(program, request.args);
    std::vector<char*> envp = posix::c_strings(std::string(), request.environment);

    Result<Pipe> in = posix::make_pipe();
    if (!in)
        return in.error();
    Result<Pipe> out = posix::make_pipe();
    if (!out)
        return out.error();
    Result<Pipe> err = posix::make_pipe();
    if (!err)
        return err.error();

    // Room for more output between reader wake-ups: a chatty child switches
    // to us far less often. Only a hint; the system may refuse (per-user
    // pipe limits) and the default size still works.
    for (const Pipe* p : {&*out, &*err})
        (void)::fcntl(p->read.get(), F_SETPIPE_SZ, 1 << 20);

    pid_t pid = -1;
    {
        posix::SpawnSetup setup;
        int rc =
            posix::configure(setup, *in, *out, *err, request.current_dir ? cwd.c_str() : nullptr);
        if (rc == 0)
            rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                               envp.data());
        if (rc != 0)
            return os_error(Error::Kind::start, rc);
    }
    auto process = std::make_shared<posix::Process>();
    process->pid = pid;
    return watch_child<ChildState>(std::move(*in), std::move(*out), std::move(*err),
                                   std::move(process), posix::reader_main, posix::waiter_main);
}

void ChildStateDeleter::operator()(ChildState* state) const noexcept {
    delete state;
}

} // namespace detail

std::uint32_t Child::pid() const {
    return static_cast<std::uint32_t>(state_->process->pid);
}

void Child::close_stdin() {
    state_->stdin_writer.reset();
}

Result<void> Child::write(std::string_view bytes) {
    const int fd = state_->stdin_writer.get();
    if (fd < 0)
        return Error::plain(Error::Kind::io, "the child's standard input is closed");

    // A child that closed its input would raise SIGPIPE in the launcher, whose
    // default is to end it. Block the signal for this thread and swallow the
    // one our write raised, unless one was already pending before.
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

    int failure = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }

    if (failure == EPIPE && !was_pending) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != 0)
        return os_error(Error::Kind::io, failure);
    return {};
}

Result<void> Child::kill() {
    posix::Process& p = *state_->process;
    std::lock_guard lock(p.mutex);
    if (p.reaped)
        return Error::plain(Error::Kind::io, "the process has already ended");
    if (::kill(p.pid, SIGKILL) != 0)
        return os_error(Error::Kind::io, errno);
    return {};
}

} // namespace wf::process
