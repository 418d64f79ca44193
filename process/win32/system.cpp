// System facts for the Win32 backend: error texts, the own executable, the
// environment and detached threads.
#include <windows.h>

#include <process.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "process/detail/backend.hpp"
#include "process/thread.hpp"
#include "process/win32/handle.hpp"
#include "process/win32/text.hpp"
#include "process/win32/threads.hpp"

namespace wf::process::detail {

// Wraps the Win32 calls behind the backend's system queries and thread starts, turning failures
// into Error values or, for the environment, an empty list. System text leaves as UTF-8 through
// to_utf8, while the executable's path stays wide. The two thread starters differ in who owns the
// task: start_detached hands it to the new thread, run_joined only lends it and blocks until the
// thread ends. No state is kept between calls, but the thread's last-error value must be read
// before another API call can overwrite it.
const std::string_view executable_suffix = ".exe";

std::string os_error_text(int code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // of its address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // since no arguments are supplied.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || !text)
        return "Unknown error";
    std::string out = win32::to_utf8(std::wstring_view(text, n));
    ::LocalFree(text);
    // System messages usually end in a line break, which would split any sentence they are put
    // into.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

namespace {

Error location_error(DWORD code) {
    return os_error(Error::Kind::location, static_cast<int>(code),
                    "cannot find the launcher's own executable");
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\host\share\x" -> "\\host\share\x".
std::wstring without_verbatim_prefix(std::wstring p) {
    // The UNC form must be tested first, because the shorter prefix matches it too and would leave
    // "UNC\host\share\x".
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + p.substr(8);
    if (p.rfind(L"\\\\?\\", 0) == 0)
        return p.substr(4);
    return p;
}

} // namespace

Result<std::filesystem::path> own_executable() {
    // The module name is the path the process was started by, which may pass
    // through symbolic links; the final path of the opened file does not.
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (n == 0)
            return location_error(::GetLastError());
        // A truncated result returns the full buffer size, so only a smaller n is a complete path.
        // The buffer doubles from 260 and the loop gives up once 33280 is also too small.
        if (n < module.size()) {
            module.resize(n);
            break;
        }
        if (module.size() >= 32768)
            return location_error(ERROR_INSUFFICIENT_BUFFER);
        module.resize(module.size() * 2);
    }

    // Zero access is enough to query the path, and sharing everything avoids conflicts with other
    // users of the file.
    win32::Handle file(::CreateFileW(module.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return location_error(::GetLastError());
    std::wstring final_path(MAX_PATH, L'\0');
    // The path can change between calls, so the retries are bounded. If 300 is needed, the second
    // call has room and returns 299, which passes the test below.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = ::GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                                    static_cast<DWORD>(final_path.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return location_error(::GetLastError());
        if (n < final_path.size()) {
            final_path.resize(n);
            return std::filesystem::path(without_verbatim_prefix(std::move(final_path)));
        }
        final_path.resize(n); // n is the size needed, terminator included
    }
    return location_error(ERROR_INSUFFICIENT_BUFFER);
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block)
        return out;
    // Entries are NUL-terminated and an empty one ends the block: in "A=1\0B=2\0\0" each step
    // moves four characters.
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1)
        out.push_back(win32::to_utf8(e));
    ::FreeEnvironmentStringsW(block);
    return out;
}

namespace {
unsigned __stdcall run_task(void* arg) {
    std::unique_ptr<ThreadTask> task(static_cast<ThreadTask*>(arg));
    task->run();
    return 0;
}

// The handles of the detached threads that may still run. Ended ones are
// dropped whenever another starts, so the list holds about as many as run.
class DetachedThreads {
  public:
    void add(HANDLE thread) {
        std::lock_guard lock(mutex_);
        std::erase_if(threads_, [](HANDLE h) {
            if (::WaitForSingleObject(h, 0) != WAIT_OBJECT_0)
                return false;
            ::CloseHandle(h);
            return true;
        });
        threads_.push_back(thread);
    }

    std::vector<HANDLE> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(threads_, {});
    }

    void give_back(const std::vector<HANDLE>& running) {
        std::lock_guard lock(mutex_);
        threads_.insert(threads_.end(), running.begin(), running.end());
    }

  private:
    std::mutex mutex_;
    std::vector<HANDLE> threads_;
};

// Never destroyed: a detached thread may start another while the program's
// static objects go.
DetachedThreads& detached_threads() {
    static auto* threads = new DetachedThreads;
    return *threads;
}
} // namespace

Result<void> start_detached(std::size_t stack_size, std::unique_ptr<ThreadTask> task) {
    // _beginthreadex rather than CreateThread so the C runtime's per-thread
    // state is set up and freed with the thread. The stack size is a
    // reservation; pages are committed as the thread uses them.
    if (stack_size > 0xFFFFFFFFu)
        return os_error(Error::Kind::thread, ERROR_INVALID_PARAMETER);
    ::SetLastError(0);
    const std::uintptr_t h =
        ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_task, task.get(),
                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        const DWORD code = ::GetLastError();
        if (code != 0)
            return os_error(Error::Kind::thread, static_cast<int>(code));
        return Error::plain(Error::Kind::thread, std::strerror(errno));
    }
    task.release(); // owned by the thread now
    detached_threads().add(reinterpret_cast<HANDLE>(h));
    return {};
}

namespace {
unsigned __stdcall run_borrowed_task(void* arg) {
    static_cast<ThreadTask*>(arg)->run();
    return 0;
}
} // namespace

// The task stays the caller's; the infinite wait keeps the reference valid for as long as the
// thread uses it.
Result<void> run_joined(std::size_t stack_size, ThreadTask& task) {
    if (stack_size > 0xFFFFFFFFu)
        return os_error(Error::Kind::thread, ERROR_INVALID_PARAMETER);
    ::SetLastError(0);
    const std::uintptr_t h =
        ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_borrowed_task, &task,
                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        const DWORD code = ::GetLastError();
        if (code != 0)
            return os_error(Error::Kind::thread, static_cast<int>(code));
        return Error::plain(Error::Kind::thread, std::strerror(errno));
    }
    const HANDLE thread = reinterpret_cast<HANDLE>(h);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return {};
}

} // namespace wf::process::detail

namespace wf::process::win32 {

bool wait_for_detached_threads(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // A thread that ends may have started others: look again until none is
    // left, at most a few rounds.
    for (int round = 0; round < 8; ++round) {
        std::vector<HANDLE> threads = detail::detached_threads().take();
        if (threads.empty())
            return true;
        std::vector<HANDLE> running;
        for (HANDLE h : threads) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const DWORD wait = static_cast<DWORD>(std::max<long long>(left.count(), 0));
            if (::WaitForSingleObject(h, wait) == WAIT_OBJECT_0)
                ::CloseHandle(h);
            else
                running.push_back(h);
        }
        if (!running.empty()) {
            detail::detached_threads().give_back(running);
            return false;
        }
    }
    std::vector<HANDLE> late = detail::detached_threads().take();
    detail::detached_threads().give_back(late);
    return late.empty();
}

} // namespace wf::process::win32
