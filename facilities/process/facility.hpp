// The process facility as the window shell sees it: a registered facility
// that resolves and starts companion executables for the application, takes
// over links meant for a new window, answers the page commands of the "process"
// area, and on exit ends the children that pages started.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "process/command.hpp"
#include "shell/core/plugin.hpp"

namespace wf::process {

class Facility final : public shell::Plugin {
  public:
    std::string_view name() const override { return "process"; }
    std::vector<shell::LinkHandoff> link_handoffs() const override;
    std::vector<std::string> commands() const override;
    void invoke(shell::App& app, shell::Invocation call, shell::Responder respond) override;
    // Whether `command` (the part of a key after ':') is one of the area's.
    bool provides(std::string_view command) const;
    void on_exit(shell::App& app) override;

    // A command for the companion executable `name` beside the launcher.
    Result<Command> sidecar(std::string_view name) const { return Command::sidecar(name); }

  private:
    struct PageChild;
    struct Handlers;
    std::mutex children_mutex_;
    std::vector<std::shared_ptr<PageChild>> children_; // started by pages
};

std::unique_ptr<Facility> init();

} // namespace wf::process
