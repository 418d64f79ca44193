// A child for the process tests. It reports what it was started with, or
// plays a simple role, depending on its first argument:
//   report      write argv, cwd, environment, open descriptors, whether stdin
//               is at end of file, session and signal state, own location, to
//               the file named by WF_PROBE_OUT ("key=value" records, each
//               ended by a NUL byte)
//   cat         copy stdin to stdout
//   wait-eof    read stdin to its end, print "eof", then idle (at most 120 s)
//   exit N      exit with status N
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "process/command.hpp"

extern char** environ;

namespace {

std::string status_line(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return line.substr(line.find(':') + 1);
    return "?";
}

std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    return s;
}

int report(int argc, char** argv) {
    const char* out_path = std::getenv("WF_PROBE_OUT");
    if (!out_path)
        return 90;
    std::string rec;
    auto put = [&](const std::string& key, const std::string& value) {
        rec += key + "=" + value;
        rec.push_back('\0');
    };
    for (int i = 0; i < argc; ++i)
        put("arg", argv[i]);
    char cwd[4096];
    put("cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (char** e = environ; *e; ++e)
        put("env", *e);
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* ent = readdir(d)) {
            if (ent->d_name[0] == '.' || std::atoi(ent->d_name) == dirfd(d))
                continue;
            put("fd", ent->d_name);
        }
        closedir(d);
    }
    char c;
    put("stdin_eof", read(0, &c, 1) == 0 ? "1" : "0");
    put("own_session", getsid(0) == getpid() ? "1" : "0");
    put("own_group", getpgrp() == getpid() ? "1" : "0");
    put("sigblk", trim(status_line("SigBlk")));
    put("sigign", trim(status_line("SigIgn")));
    if (auto exe = wf::process::current_exe())
        put("exe", exe->string());
    else
        put("exe_error", exe.error().message);
    if (auto exe = wf::process::current_exe())
        if (auto side = wf::process::sidecar_path(*exe, "server"))
            put("sidecar", side->string());

    const std::string tmp = std::string(out_path) + ".part";
    {
        std::ofstream f(tmp, std::ios::binary);
        f.write(rec.data(), static_cast<std::streamsize>(rec.size()));
        if (!f)
            return 91;
    }
    return std::rename(tmp.c_str(), out_path) == 0 ? 0 : 92;
}

int cat() {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            return n == 0 ? 0 : 1;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(1, buf + done, static_cast<size_t>(n - done));
            if (w <= 0)
                return 1;
            done += w;
        }
    }
}

int wait_eof() {
    char buf[4096];
    while (read(0, buf, sizeof buf) > 0) {
    }
    std::puts("eof");
    std::fflush(stdout);
    // Long enough for any test; the test ends it earlier.
    for (int i = 0; i < 1200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "report")
        return report(argc, argv);
    if (mode == "cat")
        return cat();
    if (mode == "wait-eof")
        return wait_eof();
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    return 99;
}
