// Helpers of the Windows tests: temporary folders, bounded event collection,
// the probe child's report, and UTF-8 paths.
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

namespace wf::windows_test {

namespace fs = std::filesystem;
using namespace wf::process;

// Every wait in these tests gives up after this long; it only bounds a hang.
inline constexpr std::chrono::seconds patience{120};

inline std::string utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

inline fs::path from_utf8(std::string_view s) {
    return fs::path(std::u8string(s.begin(), s.end()));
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

struct Collected {
    std::vector<std::string> out, err, errors;
    std::optional<event::Terminated> terminated;
    bool complete = false; // the channel finished before the deadline
};

// Reads events until every facility thread has finished, at most
// `max_events` of them and for at most `patience`.
inline Collected collect(Receiver& rx, std::size_t max_events = 1'000'000) {
    Collected c;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (std::size_t i = 0; i < max_events && std::chrono::steady_clock::now() < deadline; ++i) {
        std::optional<Event> e = rx.recv_for(std::chrono::milliseconds(500));
        if (!e) {
            if (rx.finished()) {
                c.complete = true;
                break;
            }
            continue;
        }
        if (auto* o = std::get_if<event::Stdout>(&*e))
            c.out.push_back(std::move(o->bytes));
        else if (auto* r = std::get_if<event::Stderr>(&*e))
            c.err.push_back(std::move(r->bytes));
        else if (auto* x = std::get_if<event::Error>(&*e))
            c.errors.push_back(x->text);
        else
            c.terminated = std::get<event::Terminated>(*e);
    }
    return c;
}

// Polls for a file that a child creates when it is done.
inline bool wait_for_file(const fs::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (int i = 0; i < 100'000 && std::chrono::steady_clock::now() < deadline; ++i) {
        if (fs::exists(p))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The probe's "key=value" records; keys may repeat.
using Report = std::multimap<std::string, std::string>;

inline Report read_report(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Report r;
    std::string rec;
    while (std::getline(ss, rec, '\0')) {
        const auto eq = rec.find('=');
        r.emplace(rec.substr(0, eq), eq == std::string::npos ? "" : rec.substr(eq + 1));
    }
    return r;
}

inline std::vector<std::string> values(const Report& r, const std::string& key) {
    std::vector<std::string> v;
    auto [b, e] = r.equal_range(key);
    for (auto it = b; it != e; ++it)
        v.push_back(it->second);
    return v;
}

inline std::string value(const Report& r, const std::string& key) {
    auto it = r.find(key);
    return it == r.end() ? "<missing>" : it->second;
}

// Starts the probe in report mode the way the launcher starts its server
// (receiver kept to learn when it is done, child handle released at once) and
// returns its report.
inline Report run_probe(Command cmd, const TempDir& dir) {
    const fs::path out = dir / "report";
    cmd.env("WF_PROBE_OUT", utf8(out));
    auto started = cmd.spawn();
    if (!started) {
        ADD_FAILURE() << started.error().message;
        return {};
    }
    auto [rx, child] = std::move(started.value());
    { Child released = std::move(child); }
    Collected c = collect(rx);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.terminated, (event::Terminated{0, std::nullopt}));
    return read_report(out);
}

} // namespace wf::windows_test
