// A child for the Windows process tests. Depending on its first argument it
// reports what it was started with or plays a simple role:
// The mode is the first argument, or WF_PROBE_MODE when there is none.
//   report      write its command line, arguments, environment, whether
//               stdin is at end of file, whether it has a console, its own
//               location, to the file named by WF_PROBE_OUT ("key=value"
//               records, each ended by a NUL byte, in UTF-8)
//   wait-eof    read stdin to its end, print "eof", then idle (at most 120 s)
//   exit N      exit with status N
//   flood MiB   write nothing (a zero-length write), then MiB mebibytes to
//               each of stdout and stderr in 127-byte lines ("o...o" and
//               "e...e"), then create the file named by WF_FLOOD_DONE
//   fast-fail   end through the shell's abnormal end
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <string>

#include "process/command.hpp"
#include "process/win32/text.hpp"
#include "shell/core/fatal.hpp"

namespace {

using wf::process::win32::to_utf8;

bool write_all(HANDLE h, const char* p, std::size_t n) {
    while (n > 0) {
        DWORD written = 0;
        if (!::WriteFile(h, p, static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return false;
        p += written;
        n -= written;
    }
    return true;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    // Written aside and renamed, so a waiting test never reads half of it.
    const std::wstring part = path + L".part";
    HANDLE f = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = write_all(f, bytes.data(), bytes.size());
    ::CloseHandle(f);
    return ok && ::MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

int report(int argc, wchar_t** argv) {
    const std::wstring out = env(L"WF_PROBE_OUT");
    if (out.empty())
        return 90;
    std::string rec;
    auto put = [&](const std::string& key, const std::string& value) {
        rec += key + "=" + value;
        rec.push_back('\0');
    };
    put("cmdline", to_utf8(::GetCommandLineW()));
    for (int i = 0; i < argc; ++i)
        put("arg", to_utf8(argv[i]));
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1)
        put("env", to_utf8(p));
    ::FreeEnvironmentStringsW(block);
    char c;
    DWORD got = 0;
    const BOOL read = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
    put("stdin_eof",
        (!read && ::GetLastError() == ERROR_BROKEN_PIPE) || (read && got == 0) ? "1" : "0");
    put("console", ::GetConsoleWindow() == nullptr ? "none" : "yes");
    if (auto exe = wf::process::current_exe()) {
        put("exe", utf8(*exe));
        if (auto side = wf::process::sidecar_path(*exe, "server"))
            put("sidecar", utf8(*side));
    } else {
        put("exe_error", exe.error().message);
    }
    return write_file(out, rec) ? 0 : 91;
}

int wait_eof() {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
    }
    const char line[] = "eof\n";
    write_all(::GetStdHandle(STD_OUTPUT_HANDLE), line, 4);
    // Long enough for any test; the test ends it earlier.
    for (int i = 0; i < 1200; ++i)
        ::Sleep(100);
    return 0;
}

int flood(long mib) {
    constexpr std::size_t line = 128, block = 64 * 1024;
    std::string o(block, 'o'), e(block, 'e');
    for (std::size_t i = line - 1; i < block; i += line)
        o[i] = e[i] = '\n';
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE), err = ::GetStdHandle(STD_ERROR_HANDLE);
    // A zero-length write first: the reader must not take it for the end.
    DWORD none = 0;
    ::WriteFile(out, o.data(), 0, &none, nullptr);
    for (long i = 0; i < mib * 16; ++i)
        if (!write_all(out, o.data(), block) || !write_all(err, e.data(), block))
            return 4;
    const std::wstring done = env(L"WF_FLOOD_DONE");
    return done.empty() || write_file(done, "done") ? 0 : 5;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    // Without arguments (the way the server is started) the mode comes from
    // WF_PROBE_MODE.
    const std::wstring mode = argc > 1 ? argv[1] : env(L"WF_PROBE_MODE");
    if (mode == L"report")
        return report(argc, argv);
    if (mode == L"wait-eof")
        return wait_eof();
    if (mode == L"exit" && argc > 2)
        return _wtoi(argv[2]);
    if (mode == L"flood" && argc > 2)
        return flood(_wtol(argv[2]));
    if (mode == L"fast-fail")
        wf::shell::abnormal_end();
    return 99;
}
