// Takes links over as the application's hand-off rules (RULES, a JSON
// array of {target, prefixes, command, argument}) say, through the bridge.
(function () {
  var rules = /*@RULES@*/;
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
