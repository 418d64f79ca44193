// Helpers of the POSIX process tests: the helper programs and temporary
// folders; the rest is shared with the Windows tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

namespace wf::process::test {

namespace fs = std::filesystem;
using namespace wf::test_support;

inline const fs::path probe_exe = WF_PROBE_CHILD;
inline const fs::path flood_exe = WF_FLOOD_CHILD;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "wf-process-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

} // namespace wf::process::test
