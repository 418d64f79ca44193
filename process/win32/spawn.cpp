// Starting a child on Windows and watching it.
//
// The child gets exactly its three pipe ends: they are the only handles in
// its PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so nothing else the launcher holds
// (inheritable or not) reaches it. The ends are made inheritable only for the
// CreateProcessW call. Code elsewhere in the process that calls CreateProcess
// with bInheritHandles and no handle list could still pick them up in that
// window; spawns of ours are serialised so they at least never cross.
//
// The child is created with CREATE_NO_WINDOW and no console of ours, so a
// Ctrl+C in a console the launcher was started from does not reach it, and
// nothing ties its life to the launcher's. (A job object that the launcher
// was started in is left alone: breaking away from it is the job owner's
// call.)
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "process/detail/backend.hpp"
#include "process/detail/channel.hpp"
#include "process/detail/pump.hpp"
#include "process/detail/watchers.hpp"
#include "process/thread.hpp"
#include "process/win32/handle.hpp"
#include "process/win32/text.hpp"

namespace wf::process {

namespace win32 {
namespace {

// The process reference shared by the Child and the exit waiter. Holding the
// handle keeps the process object, and so its id, from being reused.
struct Process {
    Handle handle;
    DWORD pid = 0;
};

Error last_error(Error::Kind kind) {
    return os_error(kind, static_cast<int>(::GetLastError()));
}

Error invalid(std::string what) {
    return Error::plain(Error::Kind::invalid_input, std::move(what));
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it
// back unchanged: backslashes are literal except before a quote.
void append_argument(std::wstring& line, std::wstring_view arg) {
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// cmd.exe parses a batch file's command line again with rules of its own, so
// quoted arguments could turn into commands. Batch files are started only
// without arguments.
bool is_batch_file(const std::filesystem::path& program) {
    std::wstring name = program.filename().native();
    // Windows ignores trailing dots and spaces in file names.
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    auto ends_with = [&](std::wstring_view ext) {
        return name.size() >= ext.size() &&
               ::CompareStringOrdinal(name.c_str() + name.size() - ext.size(),
                                      static_cast<int>(ext.size()), ext.data(),
                                      static_cast<int>(ext.size()), TRUE) == CSTR_EQUAL;
    };
    return ends_with(L".bat") || ends_with(L".cmd");
}

std::wstring_view env_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', entry.empty() ? 0 : 1));
}

int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE);
}

// The block CreateProcessW takes: entries sorted by name without regard to
// case, as Windows keeps them, each NUL-terminated, with a final NUL. The
// core has already replaced names that differ only in ASCII case; names that
// differ in other letters' case are settled here the same way, the later
// entry (a variable set for the child) winning.
Result<std::vector<wchar_t>> environment_block(const std::vector<std::string>& entries) {
    std::vector<std::wstring> wide;
    wide.reserve(entries.size());
    for (const std::string& e : entries) {
        std::optional<std::wstring> w = to_wide(e);
        if (!w)
            return invalid("an environment variable is not valid UTF-8");
        wide.push_back(std::move(*w));
    }
    std::stable_sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(env_name(a), env_name(b)) == CSTR_LESS_THAN;
    });
    std::vector<wchar_t> block;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (i + 1 < wide.size() &&
            compare_names(env_name(wide[i]), env_name(wide[i + 1])) == CSTR_EQUAL)
            continue;
        block.insert(block.end(), wide[i].begin(), wide[i].end());
        block.push_back(L'\0');
    }
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

struct Pipe {
    Handle read, write;
};

Result<Pipe> make_pipe(DWORD size) {
    HANDLE r = nullptr, w = nullptr;
    // Not inheritable: only the child's end is, and only during the spawn.
    if (!::CreatePipe(&r, &w, nullptr, size))
        return last_error(Error::Kind::start);
    return Pipe{Handle(r), Handle(w)};
}

class AttributeList {
  public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, count, 0, &size))
            list_ = nullptr;
    }
    ~AttributeList() {
        if (list_)
            ::DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

detail::ReadResult read_some(HANDLE h, std::span<char> buffer) {
    // A child's zero-length write completes a read with 0 bytes; only a
    // broken pipe is the end of the stream, so read again in that case.
    for (int empty = 0; empty < 1 << 20; ++empty) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            break;
        if (n != 0)
            return static_cast<std::size_t>(n);
    }
    const DWORD code = ::GetLastError();
    // The child closed its end (or exited): the ordinary end of the stream.
    if (code == ERROR_BROKEN_PIPE)
        return std::size_t{0};
    return os_error(Error::Kind::io, static_cast<int>(code)).message;
}

constexpr std::size_t read_buffer_size = 64 * 1024;

void reader_main(const std::shared_ptr<detail::Channel>& channel, Handle& pipe,
                 detail::Stream stream) {
    char buffer[read_buffer_size];
    auto read = [&](std::span<char> b) { return read_some(pipe.get(), b); };
    detail::pump_lines(*channel, stream, std::span<char>(buffer), read, [&] {
        for (;;) {
            const detail::ReadResult r = read(std::span<char>(buffer));
            const std::size_t* n = std::get_if<std::size_t>(&r);
            if (!n || *n == 0)
                return;
        }
    });
    pipe.reset();
    channel->producer_done();
}

void waiter_main(const std::shared_ptr<detail::Channel>& channel, const Process& process) {
    DWORD code = 0;
    if (::WaitForSingleObject(process.handle.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.handle.get(), &code)) {
        channel->send(
            event::Error{"waiting for the child failed: " + last_error(Error::Kind::io).message});
    } else {
        // NTSTATUS-style codes (0xC0000409, ...) come out negative, as a
        // signed 32-bit exit code.
        channel->send(event::Terminated{static_cast<int>(code), std::nullopt});
    }
    channel->producer_done();
}

std::mutex spawn_mutex;

} // namespace
} // namespace win32

namespace detail {

struct ChildState {
    win32::Handle stdin_writer;
    std::shared_ptr<win32::Process> process;
};

Result<std::pair<Receiver, Child>> spawn(const SpawnRequest& request) {
    using win32::Handle;
    using win32::Pipe;

    if (!request.args.empty() && win32::is_batch_file(request.program))
        return win32::invalid("arguments cannot be passed safely to a batch file");

    const std::wstring program = request.program.native();
    std::wstring command_line = L"\"" + program + L"\"";
    for (const std::string& arg : request.args) {
        std::optional<std::wstring> w = win32::to_wide(arg);
        if (!w)
            return win32::invalid("an argument is not valid UTF-8");
        win32::append_argument(command_line, *w);
    }
    Result<std::vector<wchar_t>> environment = win32::environment_block(request.environment);
    if (!environment)
        return environment.error();

    Result<Pipe> in = win32::make_pipe(0);
    if (!in)
        return in.error();
    Result<Pipe> out = win32::make_pipe(64 * 1024);
    if (!out)
        return out.error();
    Result<Pipe> err = win32::make_pipe(64 * 1024);
    if (!err)
        return err.error();

    PROCESS_INFORMATION info{};
    {
        std::lock_guard lock(win32::spawn_mutex);
        HANDLE inherited[] = {in->read.get(), out->write.get(), err->write.get()};
        for (HANDLE h : inherited)
            if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
                return win32::last_error(Error::Kind::start);

        win32::AttributeList attributes(1);
        if (!attributes.get() ||
            !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited, sizeof inherited, nullptr, nullptr))
            return win32::last_error(Error::Kind::start);

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = in->read.get();
        startup.StartupInfo.hStdOutput = out->write.get();
        startup.StartupInfo.hStdError = err->write.get();
        startup.lpAttributeList = attributes.get();

        const BOOL ok = ::CreateProcessW(
            program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            environment->data(),
            request.current_dir ? request.current_dir->native().c_str() : nullptr,
            &startup.StartupInfo, &info);
        if (!ok)
            return win32::last_error(Error::Kind::start);
    }
    ::CloseHandle(info.hThread);
    auto process = std::make_shared<win32::Process>();
    process->handle = Handle(info.hProcess);
    process->pid = info.dwProcessId;
    return watch_child<ChildState>(std::move(*in), std::move(*out), std::move(*err),
                                   std::move(process), win32::reader_main, win32::waiter_main);
}

void ChildStateDeleter::operator()(ChildState* state) const noexcept {
    delete state;
}

} // namespace detail

std::uint32_t Child::pid() const {
    return state_->process->pid;
}

void Child::close_stdin() {
    state_->stdin_writer.reset();
}

Result<void> Child::write(std::string_view bytes) {
    const HANDLE h = state_->stdin_writer.get();
    if (!h)
        return Error::plain(Error::Kind::io, "the child's standard input is closed");
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return win32::last_error(Error::Kind::io);
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> Child::kill() {
    const HANDLE h = state_->process->handle.get();
    if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
        return Error::plain(Error::Kind::io, "the process has already ended");
    if (!::TerminateProcess(h, 1))
        return win32::last_error(Error::Kind::io);
    return {};
}

} // namespace wf::process
