// System facts for the POSIX backend: error texts, the own executable, the
// environment and detached threads.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "process/detail/backend.hpp"
#include "process/thread.hpp"

extern char** environ;

namespace wf::process::detail {

const std::string_view executable_suffix = "";

std::string os_error_text(int code) {
    return std::system_category().message(code);
}

Result<std::filesystem::path> own_executable() {
    // The kernel's link names the file the process was started from with
    // every symbolic link resolved. If that file has since been replaced (an
    // update while running) the target gains " (deleted)"; only its folder
    // is used, which stays right.
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return os_error(Error::Kind::location, errno,
                            "cannot find the launcher's own executable");
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buf);
        }
        if (buf.size() >= (std::size_t{1} << 20))
            return os_error(Error::Kind::location, ENAMETOOLONG,
                            "cannot find the launcher's own executable");
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
        out.emplace_back(*e);
    return out;
}

namespace {
void* run_task(void* arg) {
    std::unique_ptr<ThreadTask> task(static_cast<ThreadTask*>(arg));
    task->run();
    return nullptr;
}
} // namespace

Result<void> start_detached(std::size_t stack_size, std::unique_ptr<ThreadTask> task) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return os_error(Error::Kind::thread, rc);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc == 0)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(&thread, &attr, run_task, task.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return os_error(Error::Kind::thread, rc);
    task.release(); // owned by the thread now
    return {};
}

Result<void> run_joined(std::size_t stack_size, ThreadTask& task) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        return os_error(Error::Kind::thread, rc);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                static_cast<ThreadTask*>(arg)->run();
                return nullptr;
            },
            &task);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return os_error(Error::Kind::thread, rc);
    // Only fails for a thread that cannot be joined, which this one can.
    (void)pthread_join(thread, nullptr);
    return {};
}

} // namespace wf::process::detail
