// Writes MiB mebibytes to each of stdout and stderr, alternating in 64 KiB
// blocks, as lines of LEN bytes ("o...o\n" on stdout, "e...e\n" on stderr).
// With --devnull it writes to /dev/null instead, as a baseline. When done it
// writes the nanoseconds it spent writing to the file named by WF_FLOOD_DONE,
// so callers can time it, or just see that it was never held up.
//   flood_child MiB [LEN] [--devnull]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    bool devnull = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--devnull") == 0)
            devnull = true;
        else
            line_len = static_cast<size_t>(std::atol(argv[i]));
    }
    if (mib < 0 || line_len < 1 || (1024 * 1024) % line_len != 0)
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
    for (long m = 0; m < mib; ++m)
        for (size_t off = 0; off < o.size(); off += chunk)
            if (!write_all(out, o.data() + off, chunk) || !write_all(err, e.data() + off, chunk))
                return 4;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();

    if (const char* done = std::getenv("WF_FLOOD_DONE")) {
        const std::string tmp = std::string(done) + ".part";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f)
            return 5;
        std::fprintf(f, "%lld\n", static_cast<long long>(ns));
        if (std::fclose(f) != 0 || std::rename(tmp.c_str(), done) != 0)
            return 5;
    }
    return 0;
}
