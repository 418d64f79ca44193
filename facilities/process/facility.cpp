#include "facilities/process/facility.hpp"

#include <map>

#include "facilities/process/opener.hpp"
#include "process/thread.hpp"
#include "shell/acl/rules.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/commands/args.hpp"
#include "shell/core/app.hpp"

namespace wf::process {
namespace {

using json = nlohmann::json;

// Output that "execute" collects for the page; past this the command fails
// rather than letting a chatty program exhaust the launcher's memory.
constexpr std::size_t max_collected_output = 64 * 1024 * 1024;

// A program's command line tops out near 32K characters on Windows; more
// arguments than this could never start.
constexpr std::size_t max_arguments = 4096;

struct RunArgs {
    std::string program;
    std::vector<std::string> args;
    bool sidecar = false;
};

Result<RunArgs> run_args(const shell::cmd::Args& args) {
    auto program = args.string("program", shell::cmd::max_path_bytes);
    if (!program) {
        return program.error();
    }
    auto list = args.optional_string_list("args", max_arguments, shell::cmd::max_path_bytes);
    if (!list) {
        return list.error();
    }
    RunArgs run{std::move(*program), std::move(*list), false};
    if (const json* options = args.find("options"); options != nullptr && options->is_object()) {
        if (const json* s = shell::cmd::Args(*options).find("sidecar")) {
            if (!s->is_boolean()) {
                return Error{"\"options.sidecar\" must be a boolean"};
            }
            run.sidecar = s->get<bool>();
        }
    }
    return run;
}

// The command a checked run request starts: a companion executable beside
// the launcher (its listed name is "binaries/NAME"), or a plain program.
Result<Command> command_for(const RunArgs& run) {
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
        return command.error();
    }
    return std::move(*command).args(run.args);
}

Status check(shell::App& app, const shell::Invocation& call, const RunArgs& run) {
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
        respond(Error{"the program wrote more output than execute collects"});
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

std::vector<shell::LinkHandoff> Facility::link_handoffs() const {
    // Links meant for a new window ("_blank") to the web or to a mail or phone
    // handler go to the system's handler instead; the click never navigates
    // the window, whether or not the host allows the open.
    return {{"_blank", {"http://", "https://", "mailto:", "tel:"}, "process:open", "path"}};
}

// The commands of the "process" area, by the part of the key after ':'.
// Each answers through `respond`, at once or (execute) from its collector.
struct Facility::Handlers {
    using Handler = void (*)(Facility&, shell::App&, const shell::Invocation&,
                             const shell::cmd::Args&, shell::Responder);

    static void open(Facility&, shell::App&, const shell::Invocation&, const shell::cmd::Args& args,
                     shell::Responder respond) {
        // check_open has the tighter limit, and says so in its own words.
        auto target = args.string("path", shell::max_bridge_message);
        if (!target) {
            respond(target.error());
            return;
        }
        // The handler gets the checked address in its ASCII form, never the
        // page's spelling of it.
        auto allowed = shell::acl::check_open(*target);
        if (!allowed) {
            respond(allowed.error());
            return;
        }
        auto opened = open_with_system_handler(*allowed);
        respond(opened ? Result<json>(json(nullptr)) : Result<json>(opened.error()));
    }

    static void execute(Facility& self, shell::App& app, const shell::Invocation& call,
                        const shell::cmd::Args& args, shell::Responder respond) {
        run(self, app, call, args, std::move(respond), false);
    }

    static void spawn(Facility& self, shell::App& app, const shell::Invocation& call,
                      const shell::cmd::Args& args, shell::Responder respond) {
        run(self, app, call, args, std::move(respond), true);
    }

    static void run(Facility& self, shell::App& app, const shell::Invocation& call,
                    const shell::cmd::Args& args, shell::Responder respond, bool keep) {
        auto run = run_args(args);
        if (!run) {
            respond(run.error());
            return;
        }
        if (auto allowed = check(app, call, *run); !allowed) {
            respond(allowed.error());
            return;
        }
        auto cmd = command_for(*run);
        if (!cmd) {
            respond(cmd.error());
            return;
        }
        auto started = cmd->spawn();
        if (!started) {
            respond(started.error());
            return;
        }
        auto [receiver, child] = std::move(started).value();
        if (keep) {
            const std::uint32_t pid = child.pid();
            {
                std::lock_guard lock(self.children_mutex_);
                self.children_.push_back(
                    std::make_shared<PageChild>(PageChild{pid, std::move(child)}));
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
            respond(collector.error());
        }
    }

    // Only children that pages started through this facility.
    static std::shared_ptr<PageChild> page_child(Facility& self, const shell::cmd::Args& args,
                                                 shell::Responder& respond) {
        auto pid = args.integer("pid", 0, UINT32_MAX);
        if (!pid) {
            respond(pid.error());
            return nullptr;
        }
        std::lock_guard lock(self.children_mutex_);
        for (auto& c : self.children_) {
            if (c->pid == *pid) {
                return c;
            }
        }
        respond(Error{"no child process with that pid was started by a page"});
        return nullptr;
    }

    static void kill(Facility& self, shell::App&, const shell::Invocation&,
                     const shell::cmd::Args& args, shell::Responder respond) {
        auto target = page_child(self, args, respond);
        if (!target) {
            return;
        }
        auto killed = target->child.kill();
        {
            std::lock_guard lock(self.children_mutex_);
            std::erase(self.children_, target);
        }
        respond(killed ? Result<json>(json(nullptr)) : Result<json>(killed.error()));
    }

    static void write(Facility& self, shell::App&, const shell::Invocation&,
                      const shell::cmd::Args& args, shell::Responder respond) {
        auto target = page_child(self, args, respond);
        if (!target) {
            return;
        }
        auto data = args.string("data", shell::max_bridge_message);
        if (!data) {
            respond(data.error());
            return;
        }
        auto written = target->child.write(*data);
        respond(written ? Result<json>(json(nullptr)) : Result<json>(written.error()));
    }

    static const std::map<std::string, Handler, std::less<>>& table() {
        static const std::map<std::string, Handler, std::less<>> commands = {
            {"execute", execute}, {"kill", kill},   {"open", open},
            {"spawn", spawn},     {"write", write},
        };
        return commands;
    }
};

std::vector<std::string> Facility::commands() const {
    std::vector<std::string> out;
    for (const auto& [command, handler] : Handlers::table()) {
        out.push_back(command);
    }
    return out;
}

bool Facility::provides(std::string_view command) const {
    return Handlers::table().contains(command);
}

void Facility::invoke(shell::App& app, shell::Invocation call, shell::Responder respond) {
    const auto& table = Handlers::table();
    auto it = table.find(call.command);
    if (it == table.end()) {
        respond(Error{"unknown command " + call.key});
        return;
    }
    it->second(*this, app, call, shell::cmd::Args(call.args), std::move(respond));
}

void Facility::on_exit(shell::App& /*app*/) {
    std::lock_guard lock(children_mutex_);
    for (auto& c : children_) {
        (void)c->child.kill();
    }
    children_.clear();
}

} // namespace wf::process
