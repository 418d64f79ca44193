#include "shell/core/fatal.hpp"

#include <cstdio>

namespace wf::shell {
namespace {

thread_local std::string current_name;

std::string_view tree_relative(std::string_view file) {
    // The build passes absolute paths; reports name the file within the tree.
    constexpr std::string_view root = WF_SOURCE_ROOT;
    if (file.starts_with(root)) {
        file.remove_prefix(root.size());
    }
    return file;
}

} // namespace

void set_thread_name(std::string name) {
    name_system_thread(name);
    current_name = std::move(name);
}

const std::string& thread_name() {
    static const std::string unnamed = "<unnamed>";
    return current_name.empty() ? unnamed : current_name;
}

void fail(std::string_view message, SourceLocation where) {
    std::string report = "thread '" + thread_name() + "' failed at ";
    report += tree_relative(where.file);
    report += ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ":\n";
    report += message;
    report += "\n";
    // One write, unbuffered, so the report is complete even though nothing is
    // flushed afterwards.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    abnormal_end();
}

} // namespace wf::shell
