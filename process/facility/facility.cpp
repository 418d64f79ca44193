#include "process/facility/facility.hpp"

namespace wf::process {

struct Facility::PageChild {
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

void Facility::invoke(shell::App& /*app*/, shell::Invocation call, shell::Responder respond) {
    respond(shell::Error{"command " + call.key + " is not available"});
}

void Facility::on_exit(shell::App& /*app*/) {
    std::lock_guard lock(children_mutex_);
    for (auto& c : children_) {
        (void)c->child.kill();
    }
    children_.clear();
}

} // namespace wf::process
