// Test support shared by the process tests of every platform: bounded event
// collection, waiting for a child's file, and the probe child's report.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "process/command.hpp"

namespace wf::test_support {

namespace fs = std::filesystem;

// Every wait in these tests gives up after this long; it only bounds a hang.
inline constexpr std::chrono::seconds patience{120};

inline std::string utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

inline fs::path from_utf8(std::string_view s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

struct Collected {
    std::vector<std::string> out, err, errors;
    std::optional<process::event::Terminated> terminated;
    bool complete = false; // the channel finished before the deadline

    void record(process::Event&& e) {
        if (auto* o = std::get_if<process::event::Stdout>(&e))
            out.push_back(std::move(o->bytes));
        else if (auto* r = std::get_if<process::event::Stderr>(&e))
            err.push_back(std::move(r->bytes));
        else if (auto* x = std::get_if<process::event::Error>(&e))
            errors.push_back(x->text);
        else
            terminated = std::get<process::event::Terminated>(e);
    }
};

// Reads events until every facility thread has finished, at most `max_events`
// of them and for at most `patience`.
inline Collected collect(process::Receiver& rx, std::size_t max_events = 1'000'000) {
    Collected c;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (std::size_t i = 0; i < max_events && std::chrono::steady_clock::now() < deadline; ++i) {
        std::optional<process::Event> e = rx.recv_for(std::chrono::milliseconds(500));
        if (!e) {
            if (rx.finished()) {
                c.complete = true;
                break;
            }
            continue;
        }
        c.record(std::move(*e));
    }
    return c;
}

// Like collect(), but done once the child has ended and its output has gone
// quiet for `quiet`, even if a pipe stays open: under Wine the first window
// of a session starts the desktop process (explorer.exe /desktop), which
// inherits the standard handles of the program that needed it and keeps
// them for a minute or more. `complete` says the child ended.
inline Collected collect_until_ended(process::Receiver& rx,
                                     std::chrono::milliseconds quiet = std::chrono::seconds(2)) {
    Collected c;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto quiet_since = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < 1'000'000 && std::chrono::steady_clock::now() < deadline; ++i) {
        std::optional<process::Event> e = rx.recv_for(std::chrono::milliseconds(100));
        if (!e) {
            if (rx.finished() ||
                (c.terminated && std::chrono::steady_clock::now() - quiet_since >= quiet))
                break;
            continue;
        }
        quiet_since = std::chrono::steady_clock::now();
        c.record(std::move(*e));
    }
    c.complete = c.terminated.has_value();
    return c;
}

// Polls for a file that a child writes when it is done.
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
template <class Dir>
Report run_probe(process::Command cmd, const Dir& dir) {
    const fs::path out = dir / "report";
    cmd.env("WF_PROBE_OUT", utf8(out));
    auto started = cmd.spawn();
    if (!started) {
        ADD_FAILURE() << started.error().message;
        return {};
    }
    auto [rx, child] = std::move(started.value());
    { process::Child released = std::move(child); }
    Collected c = collect(rx);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.terminated, (process::event::Terminated{0, std::nullopt}));
    return read_report(out);
}

} // namespace wf::test_support
