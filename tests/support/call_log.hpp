// Reading the call log of the fake WebView2 loader (tests/windows/fake_webview2):
// one line per call or event, appended while the program under test runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wf::test_support {

class CallLog {
  public:
    explicit CallLog(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(path_, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Index of the first line starting with `prefix`, or -1.
    long first(const std::string& prefix) const {
        const auto all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        return -1;
    }
    long count(const std::string& prefix) const {
        const auto all = lines();
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // The lines starting with `prefix`.
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(std::move(l));
        return out;
    }

    // Polls until `line` is logged, at most `limit`; `idle` runs between polls
    // (a message pump, when the engine lives in the test's own thread).
    bool wait_for(const std::string& line, std::chrono::milliseconds limit,
                  const std::function<void()>& idle = {}) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (long i = 0; i < 1'000'000 && std::chrono::steady_clock::now() < end; ++i) {
            if (idle)
                idle();
            if (has(line))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return has(line);
    }

  private:
    std::filesystem::path path_;
};

} // namespace wf::test_support
