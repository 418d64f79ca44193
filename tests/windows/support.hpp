// Helpers of the Windows tests: temporary folders and Windows paths; the rest
// is shared with the POSIX process tests.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/command.hpp"
#include "tests/support/process.hpp"

namespace wf::windows_test {

namespace fs = std::filesystem;
using namespace wf::process;
using namespace wf::test_support;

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

} // namespace wf::windows_test
