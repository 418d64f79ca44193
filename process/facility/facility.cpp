#include "process/facility/facility.hpp"

#include <map>

#include "process/facility/opener.hpp"
#include "process/thread.hpp"
#include "shell/acl_rules.hpp"
#include "shell/app.hpp"

namespace wf::process {
namespace {

using json = nlohmann::json;

// Output that "execute" collects for the page; past this the command fails
// rather than letting a chatty program exhaust the launcher's memory.
constexpr std::size_t max_collected_output = 64 * 1024 * 1024;

shell::Result<std::vector<std::string>> string_list(const json& args, const char* field) {
    std::vector<std::string> out;
    auto it = args.find(field);
    if (it == args.end() || it->is_null()) {
        return out;
    }
    if (!it->is_array()) {
        return shell::Error{std::string("\"") + field + "\" must be a list of strings"};
    }
    for (const auto& v : *it) {
        if (!v.is_string()) {
            return shell::Error{std::string("\"") + field + "\" must be a list of strings"};
        }
        out.push_back(v.get<std::string>());
    }
    return out;
}

shell::Result<std::string> string_field(const json& args, const char* field) {
    auto it = args.find(field);
    if (it == args.end() || !it->is_string()) {
        return shell::Error{std::string("missing string argument \"") + field + "\""};
    }
    return it->get<std::string>();
}

struct RunArgs {
    std::string program;
    std::vector<std::string> args;
    bool sidecar = false;
};

shell::Result<RunArgs> run_args(const json& args) {
    auto program = string_field(args, "program");
    if (!program) {
        return program.error();
    }
    auto list = string_list(args, "args");
    if (!list) {
        return list.error();
    }
    RunArgs run{std::move(*program), std::move(*list), false};
    if (auto options = args.find("options"); options != args.end() && options->is_object()) {
        if (auto s = options->find("sidecar"); s != options->end()) {
            if (!s->is_boolean()) {
                return shell::Error{"\"options.sidecar\" must be a boolean"};
            }
            run.sidecar = s->get<bool>();
        }
    }
    return run;
}

// The command a checked run request starts: a companion executable beside
// the launcher (its listed name is "binaries/NAME"), or a plain program.
shell::Result<Command> command_for(const RunArgs& run) {
    if (!run.sidecar) {
        return Command(run.program).args(run.args);
    }
    std::string name = run.program;
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    if (name.size() > 4 && name.ends_with(".exe")) {
        name.resize(name.size() - 4);
    }
    auto command = Command::sidecar(name);
    if (!command) {
        return shell::Error{command.error().message};
    }
    return std::move(*command).args(run.args);
}

shell::acl::RuleError check(shell::App& app, const shell::Invocation& call, const RunArgs& run) {
    std::vector<const shell::acl::Grant*> grants;
    for (const auto& g : call.grants) {
        grants.push_back(&g);
    }
    const auto& def = app.definition();
    auto scopes = shell::acl::read_scopes(def.acl, call.key, grants);
    shell::acl::RunRequest request{run.program, run.sidecar, run.args};
    return shell::acl::check_run(request, scopes, def.bundle.external_bins);
}

// Collects a finished program's output for "execute", off the main thread.
void collect(Receiver receiver, Child child, shell::Responder respond) {
    child.close_stdin();
    std::string out, err;
    json status = {{"code", nullptr}, {"signal", nullptr}};
    bool too_much = false;
    while (auto event = receiver.recv()) {
        if (auto* line = std::get_if<event::Stdout>(&*event)) {
            too_much = too_much || out.size() + line->bytes.size() > max_collected_output;
            if (!too_much) {
                out += line->bytes + "\n";
            }
        } else if (auto* line = std::get_if<event::Stderr>(&*event)) {
            too_much = too_much || err.size() + line->bytes.size() > max_collected_output;
            if (!too_much) {
                err += line->bytes + "\n";
            }
        } else if (auto* end = std::get_if<event::Terminated>(&*event)) {
            status = {{"code", end->code ? json(*end->code) : json()},
                      {"signal", end->signal ? json(*end->signal) : json()}};
        }
    }
    if (too_much) {
        respond(shell::Error{"the program wrote more output than execute collects"});
        return;
    }
    status["stdout"] = std::move(out);
    status["stderr"] = std::move(err);
    respond(std::move(status));
}

} // namespace

struct Facility::PageChild {
    std::uint32_t pid;
    Child child;
};

std::unique_ptr<Facility> init() {
    return std::make_unique<Facility>();
}

std::vector<std::string> Facility::page_scripts() const {
    // Links meant for a new window ("_blank") to the web or to a mail or phone
    // handler go to the system's handler instead; the click never navigates
    // the window, whether or not the host allows the open.
    return {R"JS((function () {
  function attach() {
    document.body.addEventListener('click', function (event) {
      var el = event.target;
      while (el && el.localName !== 'a') el = el.parentElement;
      if (!el) return;
      var href = typeof el.href === 'string' ? el.href : '';
      if (href !== '' && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === '_blank') {
        event.preventDefault();
        var bridge = window.__wrenfold_bridge__;
        if (bridge) bridge.invoke('process:open', { path: href }).catch(function () {});
      }
    });
  }
  function ready() { if (document.body) attach(); }
  if (document.readyState === 'complete' || document.readyState === 'interactive') ready();
  else document.addEventListener('DOMContentLoaded', ready);
})();
)JS"};
}

void Facility::invoke(shell::App& app, shell::Invocation call, shell::Responder respond) {
    const std::string& command = call.command;
    if (command == "open") {
        auto target = string_field(call.args, "path");
        if (!target) {
            respond(target.error());
            return;
        }
        if (auto refused = shell::acl::check_open(*target)) {
            respond(shell::Error{*refused});
            return;
        }
        auto opened = open_with_system_handler(*target);
        respond(opened ? shell::Result<json>(json(nullptr)) : shell::Result<json>(opened.error()));
        return;
    }
    if (command == "execute" || command == "spawn") {
        auto run = run_args(call.args);
        if (!run) {
            respond(run.error());
            return;
        }
        if (auto refused = check(app, call, *run)) {
            respond(shell::Error{*refused});
            return;
        }
        auto cmd = command_for(*run);
        if (!cmd) {
            respond(cmd.error());
            return;
        }
        auto started = cmd->spawn();
        if (!started) {
            respond(shell::Error{started.error().message});
            return;
        }
        auto [receiver, child] = std::move(started).value();
        if (command == "spawn") {
            const std::uint32_t pid = child.pid();
            {
                std::lock_guard lock(children_mutex_);
                children_.push_back(std::make_shared<PageChild>(PageChild{pid, std::move(child)}));
            }
            respond(json{{"pid", pid}});
            return; // releasing the receiver drops the output; the pipes keep draining
        }
        auto collector =
            spawn_thread(default_stack_size, [receiver = std::move(receiver),
                                              child = std::move(child), respond]() mutable {
                collect(std::move(receiver), std::move(child), std::move(respond));
            });
        if (!collector) {
            respond(shell::Error{collector.error().message});
        }
        return;
    }
    if (command == "kill" || command == "write") {
        auto pid = call.args.find("pid");
        if (pid == call.args.end() || !pid->is_number_unsigned()) {
            respond(shell::Error{"missing numeric argument \"pid\""});
            return;
        }
        std::shared_ptr<PageChild> target;
        {
            std::lock_guard lock(children_mutex_);
            for (auto& c : children_) {
                if (c->pid == pid->get<std::uint32_t>()) {
                    target = c;
                }
            }
        }
        // Only children that pages started through this facility.
        if (!target) {
            respond(shell::Error{"no child process with that pid was started by a page"});
            return;
        }
        if (command == "kill") {
            auto killed = target->child.kill();
            std::lock_guard lock(children_mutex_);
            std::erase(children_, target);
            respond(killed ? shell::Result<json>(json(nullptr))
                           : shell::Result<json>(shell::Error{killed.error().message}));
            return;
        }
        auto data = string_field(call.args, "data");
        if (!data) {
            respond(data.error());
            return;
        }
        auto written = target->child.write(*data);
        respond(written ? shell::Result<json>(json(nullptr))
                        : shell::Result<json>(shell::Error{written.error().message}));
        return;
    }
    respond(shell::Error{"unknown command " + call.key});
}

void Facility::on_exit(shell::App& /*app*/) {
    std::lock_guard lock(children_mutex_);
    for (auto& c : children_) {
        (void)c->child.kill();
    }
    children_.clear();
}

} // namespace wf::process
