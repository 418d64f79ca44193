#include "shell/core/fatal.hpp"

#include <cstdio>

namespace wf::shell {
namespace {

thread_local std::string current_name;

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
    // The build maps the tree root away (-fmacro-prefix-map, cmake/WfCommon.cmake),
    // so the name is already relative to it, and no absolute path of the
    // build machine is compiled in.
    report += where.file;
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
