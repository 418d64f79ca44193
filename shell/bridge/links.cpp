#include <nlohmann/json.hpp>

#include "shell/bridge/bridge.hpp"

namespace wf::shell {

std::string link_handoff_script(const std::vector<LinkHandoff>& handoffs) {
    if (handoffs.empty()) {
        return {};
    }
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& h : handoffs) {
        rules.push_back({{"target", h.target},
                         {"prefixes", h.prefixes},
                         {"command", h.command},
                         {"argument", h.argument}});
    }
    return R"JS((function () {
  var rules = )JS" +
           rules.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + R"JS(;
  function begins(text, prefixes) {
    for (var i = 0; i < prefixes.length; i++) {
      if (text.indexOf(prefixes[i]) === 0) return true;
    }
    return false;
  }
  function attach() {
    document.body.addEventListener('click', function (event) {
      var el = event.target;
      while (el && el.localName !== 'a') el = el.parentElement;
      if (!el) return;
      var href = typeof el.href === 'string' ? el.href : '';
      if (href === '') return;
      for (var i = 0; i < rules.length; i++) {
        var rule = rules[i];
        if (el.target !== rule.target || !begins(href, rule.prefixes)) continue;
        event.preventDefault();
        var bridge = window.__wrenfold_bridge__;
        var args = {};
        args[rule.argument] = href;
        if (bridge) bridge.invoke(rule.command, args).catch(function () {});
        return;
      }
    });
  }
  function ready() { if (document.body) attach(); }
  if (document.readyState === 'complete' || document.readyState === 'interactive') ready();
  else document.addEventListener('DOMContentLoaded', ready);
})();
)JS";
}

} // namespace wf::shell
