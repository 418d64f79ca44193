// Parses every page script without running it: each file of the scripts
// folder as written (its placeholders stood in for by 0, which fits where
// each stands: a string's text, a number, a JSON value, an expression), and
// what the engines are given, filled and called as the backends call them.
// A syntax error in any fails, named; so does an event's delivery that is
// not JSON. Usage:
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

let failed = 0;
// Events are data, not scripts: each document's delivery is one JSON value.
for (const line of execFileSync(printer,
  ['delivery', 'e', '{"a":[1,"\\u2028"]}', 'one=h1', 'two=h2'], { encoding: 'utf8' })
  .trim().split('\n')) {
  try {
    JSON.parse(line.slice(line.indexOf(' ') + 1));
    console.log(`ok the event as delivered to ${line.split(' ')[0]}`);
  } catch (e) {
    failed++;
    console.log(`FAILED the event as delivered: ${e.message}`);
  }
}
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
