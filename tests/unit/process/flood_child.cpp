// Writes MiB mebibytes to each of stdout and stderr, alternating in 64 KiB
// blocks, as lines of LEN bytes ("o...o\n" on stdout, "e...e\n" on stderr).
// With --format each line is formatted on its own and written through stdio,
// the way a server writes its log, instead of copying prebuilt blocks.
// With --devnull it writes to /dev/null instead, as a baseline. When done it
// writes the nanoseconds it spent writing, wall clock and its own CPU time, to
// the file named by WF_FLOOD_DONE, so callers can time it, or just see that it
// was never held up.
//   flood_child MiB [LEN] [--format] [--devnull]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// One log-like line of exactly `len` bytes, '\n' included.
void format_line(FILE* f, char tag, long n, size_t len) {
    char line[4096];
    const int w = std::snprintf(line, sizeof line,
                                "%c %010ld [info] GET /api/chapters/%ld/scenes/%ld 200 %ld us", tag,
                                n, n % 977, n % 31, (n * 37) % 5000);
    size_t used = w < 0 ? 0 : std::min(static_cast<size_t>(w), len - 1);
    std::memset(line + used, ' ', len - 1 - used);
    line[len - 1] = '\n';
    std::fwrite(line, 1, len, f);
}

std::vector<char> block_of_lines(char fill, size_t line_len, size_t size) {
    std::vector<char> b(size, fill);
    for (size_t i = line_len - 1; i < size; i += line_len)
        b[i] = '\n';
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const long mib = std::atol(argv[1]);
    size_t line_len = 128;
    bool devnull = false, format = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--devnull") == 0)
            devnull = true;
        else if (std::strcmp(argv[i], "--format") == 0)
            format = true;
        else
            line_len = static_cast<size_t>(std::atol(argv[i]));
    }
    if (mib < 0 || line_len < 1 || line_len > 4096 || (1024 * 1024) % line_len != 0)
        return 2;

    int out = 1, err = 2;
    if (devnull) {
        out = err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0)
            return 3;
    }
    constexpr size_t chunk = 64 * 1024;
    const std::vector<char> o = block_of_lines('o', line_len, 1024 * 1024);
    const std::vector<char> e = block_of_lines('e', line_len, 1024 * 1024);

    const auto start = std::chrono::steady_clock::now();
    if (format) {
        FILE* fo = fdopen(out, "w");
        FILE* fe = devnull ? fo : fdopen(err, "w");
        if (!fo || !fe)
            return 3;
        std::setvbuf(fo, nullptr, _IOFBF, chunk);
        if (fe != fo)
            std::setvbuf(fe, nullptr, _IOFBF, chunk);
        const long lines = mib * 1024 * 1024 / static_cast<long>(line_len);
        for (long n = 0; n < lines; ++n) {
            format_line(fo, 'o', n, line_len);
            format_line(fe, 'e', n, line_len);
        }
        if (std::fflush(fo) != 0 || std::fflush(fe) != 0)
            return 4;
    } else {
        for (long m = 0; m < mib; ++m)
            for (size_t off = 0; off < o.size(); off += chunk)
                if (!write_all(out, o.data() + off, chunk) ||
                    !write_all(err, e.data() + off, chunk))
                    return 4;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const long long cpu_ns = static_cast<long long>(cpu.tv_sec) * 1'000'000'000LL + cpu.tv_nsec;

    if (const char* done = std::getenv("WF_FLOOD_DONE")) {
        const std::string tmp = std::string(done) + ".part";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f)
            return 5;
        std::fprintf(f, "%lld %lld\n", static_cast<long long>(ns), cpu_ns);
        if (std::fclose(f) != 0 || std::rename(tmp.c_str(), done) != 0)
            return 5;
    }
    return 0;
}
