// Parses every page script without running it: each file of the scripts
// folder as written (its placeholders stood in for by 0, which fits where
// each stands: a string's text, a number, a JSON value, an expression), and
// what the engines are given, filled and called as the backends call them.
// A syntax error in any fails, named. Usage:
// node parse_scripts.js SCRIPTS_DIR PRINT_SCRIPT
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const [dir, printer] = process.argv.slice(2);
const sources = [];
for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort()) {
  const text = fs.readFileSync(path.join(dir, name), 'utf8');
  sources.push([name, text.replace(/\/\*@[A-Z0-9_]+@\*\//g, '0')]);
}
if (sources.length === 0) throw new Error(`no page scripts in ${dir}`);
for (const engine of ['webkitgtk', 'webview2', 'webview2-drops', 'links']) {
  sources.push([`as given on ${engine}`,
    execFileSync(printer, [engine], { encoding: 'utf8' })]);
}
sources.push(['an event as delivered', execFileSync(printer,
  ['delivery', 'e', '{"a":[1,"\\u2028"]}', 'http://a.localhost=h1', 'wrenfold://localhost=h2'],
  { encoding: 'utf8' })]);

let failed = 0;
for (const [name, text] of sources) {
  try {
    new vm.Script(text, { filename: name });
    console.log(`ok ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAILED ${name}: ${e.stack.split('\n').slice(0, 4).join('\n  ')}`);
  }
}
process.exit(failed ? 1 : 0);
