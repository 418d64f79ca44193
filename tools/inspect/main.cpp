// wrenfold-inspect: the launcher's compiled-in data and answers, for packagers
// and tests. The launcher itself reads no arguments; this tool shares its code.
#include <cstring>
#include <iostream>
#include <string_view>

int wf_inspect_definition(int argc, char** argv);
int wf_inspect_request(int argc, char** argv);
int wf_inspect_url(int argc, char** argv);
int wf_inspect_check(int argc, char** argv);

namespace {

struct Subcommand {
    std::string_view name;
    std::string_view usage;
    int (*run)(int, char**);
};

constexpr Subcommand subcommands[] = {
    {"definition", "definition", wf_inspect_definition},
    {"request", "request [--engine ENGINE] PATH", wf_inspect_request},
    {"url", "url TEXT [BASE]", wf_inspect_url},
    {"check", "check KEY --window LABEL --webview LABEL --url PAGE-URL", wf_inspect_check},
};

int usage() {
    std::cerr << "usage:\n";
    for (const auto& s : subcommands) {
        std::cerr << "  wrenfold-inspect " << s.usage << "\n";
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    for (const auto& s : subcommands) {
        if (s.name == argv[1]) {
            return s.run(argc - 1, argv + 1);
        }
    }
    return usage();
}
