// Helpers of the Windows tests: temporary folders and Windows paths; the rest
// is shared with the POSIX process tests.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/command.hpp"
#include "tests/support/process.hpp"

namespace wf::windows_test {

namespace fs = std::filesystem;
using namespace wf::process;
using namespace wf::test_support;

// Whether this runs under Wine rather than on Windows itself: Wine's ntdll
// names its version. Some tests change settings that, on a real machine,
// belong to the user or take effect only at the next sign-in; they run only
// under Wine, whose prefix is the build's own.
inline bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline constexpr const char* changes_the_machine =
    "changes a setting of the machine's user, which only Wine's prefix of the build may have "
    "changed";

// Whether the Microsoft Edge WebView2 Runtime is installed, for this user or
// the machine, where its installer registers it.
inline bool webview2_runtime_installed() {
    const wchar_t* client =
        L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    const std::wstring keys[] = {std::wstring(L"SOFTWARE\\WOW6432Node\\") + client,
                                 std::wstring(L"SOFTWARE\\") + client};
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (const std::wstring& key : keys) {
            wchar_t version[64] = {};
            DWORD size = sizeof version;
            if (::RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, version, &size) ==
                    ERROR_SUCCESS &&
                version[0] != L'\0' && std::wstring_view(version) != L"0.0.0.0") {
                return true;
            }
        }
    }
    return false;
}

// A path of the build machine as Windows programs under Wine name it
// ("/work/x" -> "Z:\work\x"); a Windows path stays as it is.
inline fs::path windows_path(std::string_view build_path) {
    const std::wstring given = from_utf8(build_path).native();
    wchar_t full[32768];
    const DWORD n = ::GetFullPathNameW(given.c_str(), 32768, full, nullptr);
    return n > 0 && n < 32768 ? fs::path(std::wstring(full, n)) : fs::path(given);
}

// Paths compared the way Windows compares file names: either separator,
// letter case ignored.
inline bool same_path(fs::path a, fs::path b) {
    const std::wstring x = a.lexically_normal().make_preferred().native();
    const std::wstring y = b.lexically_normal().make_preferred().native();
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ =
            fs::temp_directory_path() / ("wf-win-test-" + std::to_string(::GetCurrentProcessId()) +
                                         "-" + std::to_string(counter++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / from_utf8(name); }

  private:
    fs::path path_;
};

// How the launcher's failure report ends the process.
inline constexpr int fast_fail_status = static_cast<int>(0xC0000409); // STATUS_STACK_BUFFER_OVERRUN

// The output of a launcher that failed before its window: the fast-fail
// status, nothing on standard output, and on standard error the location
// line, then a message matching `message`.
inline void expect_failure_report(Collected c, const std::string& message) {
    ASSERT_TRUE(c.complete);
    EXPECT_EQ(c.terminated, (event::Terminated{fast_fail_status, std::nullopt}));
    EXPECT_TRUE(c.out.empty());
    ASSERT_EQ(c.err.size(), 2u) << testing::PrintToString(c.err);
    // The C runtime writes standard error in text mode: lines end in CR LF.
    for (std::string& line : c.err)
        if (line.ends_with('\r'))
            line.pop_back();
    EXPECT_TRUE(
        std::regex_match(c.err[0], std::regex(R"(thread 'main' failed at src/lib\.cpp:\d+:\d+:)")))
        << c.err[0];
    EXPECT_TRUE(std::regex_match(c.err[1], std::regex(message))) << c.err[1];
}

// Bytes as lower-case hexadecimal, for comparing binary bodies readably.
inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Text as the fake engine's log writes it: backslashes doubled, control
// characters as \xNN.
inline std::string as_logged(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A bridge call as the web-message transport posts it: `args` is the
// arguments' JSON text, carried as a string. The arguments go along whatever
// the frame; only the engine's word on the sender decides.
inline std::string bridge_call(int id, const std::string& key, const std::string& args = "{}") {
    std::string body;
    for (char ch : args) {
        if (ch == '"' || ch == '\\')
            body += '\\';
        body += ch;
    }
    return R"({"id":)" + std::to_string(id) + R"(,"key":")" + key + R"(","body":")" + body +
           R"("})";
}

// A top-level window of the process `pid` whose class is `window_class`, or
// none.
inline HWND top_window_of(DWORD pid, std::wstring_view window_class) {
    struct Search {
        DWORD pid;
        std::wstring_view window_class;
        HWND found;
    } search{pid, window_class, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM lparam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lparam);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t cls[64] = {};
            ::GetClassNameW(hwnd, cls, 64);
            if (owner == s->pid && std::wstring_view(cls) == s->window_class) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Asks the launcher's main window to close, as the user would.
inline bool close_main_window(DWORD pid) {
    HWND window = top_window_of(pid, L"WrenfoldWindow");
    return window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0);
}

} // namespace wf::windows_test
