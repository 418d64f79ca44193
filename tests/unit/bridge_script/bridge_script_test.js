// The page script, with WebView2's web-message transport in front of it, run
// in a fresh context per case with a stand-in for the document and the
// engine's channel: what the page posts, and what it makes of the host's
// answers. Usage: node bridge_script_test.js PRINT_SCRIPT
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const printer = process.argv[2];
const script = (engine) => execFileSync(printer, [engine], { encoding: 'utf8' });
const scripts = { webkitgtk: script('webkitgtk'), webview2: script('webview2') };

// A document at `origin`, with the engine's message channel unless
// `channel` is false; `ownOrigin` is the document's own (window.origin),
// "null" for a sandboxed one, whose address still has its origin.
function webview2Document({ channel = true, origin = 'http://wrenfold.localhost',
  ownOrigin = origin } = {}) {
  const doc = { posted: [], listeners: [] };
  const global = {
    EventTarget, CustomEvent, setTimeout,
    document: new EventTarget(),
    location: { origin },
    origin: ownOrigin,
    crypto: { getRandomValues: (words) => words.fill(7) },
  };
  if (channel) {
    doc.channel = {
      postMessage(text) { doc.posted.push(text); },
      addEventListener(type, fn) { if (type === 'message') doc.listeners.push(fn); },
    };
    global.chrome = { webview: doc.channel };
  }
  doc.global = vm.createContext(global);
  doc.global.window = doc.global;
  doc.reply = (data) => doc.listeners.forEach((fn) => fn({ data }));
  doc.sent = (i) => JSON.parse(doc.posted[i]);
  vm.runInContext(scripts.webview2, doc.global);
  doc.bridge = doc.global.__wrenfold_bridge__;
  return doc;
}

const settled = (p) => p.then((value) => ({ value }), (error) => ({ error }));
const tick = () => new Promise((resolve) => setImmediate(resolve));

const cases = {
  async 'both engines give pages the same interface'() {
    const gtk = vm.createContext({ EventTarget, CustomEvent, document: new EventTarget(),
      location: { origin: 'wrenfold://localhost' }, transport() {} });
    gtk.window = gtk;
    vm.runInContext(scripts.webkitgtk, gtk);
    const a = webview2Document().bridge;
    const b = gtk.__wrenfold_bridge__;
    assert.deepEqual(Object.keys(a).sort(), Object.keys(b).sort());
    assert.deepEqual(Object.keys(a).sort(),
      ['emit', 'emitTo', 'invoke', 'listen', 'once']);
    assert.ok(Object.isFrozen(a));
  },

  async 'with the engine\'s function, calls go to it alone, whatever the page replaced'() {
    const sent = [];
    const doc = new EventTarget();
    let events = 0;
    doc.dispatchEvent = () => { events++; return false; };
    const gtk = vm.createContext({ EventTarget, CustomEvent() { events++; }, document: doc,
      location: { origin: 'wrenfold://localhost' },
      transport(key, body, done) { sent.push({ key, body, done }); } });
    gtk.window = gtk;
    vm.runInContext(scripts.webkitgtk, gtk);
    const bridge = gtk.__wrenfold_bridge__;
    const granted = settled(bridge.invoke('window:title', { a: 1 }));
    const refused = settled(bridge.invoke('process:kill'));
    assert.deepEqual(sent.map(({ key, body }) => ({ key, body })),
      [{ key: 'window:title', body: '{"a":1}' }, { key: 'process:kill', body: '{}' }]);
    sent[1].done(false, 'Command process:kill not allowed by ACL');
    sent[0].done(true, '"Wrenfold"');
    assert.deepEqual(await granted, { value: 'Wrenfold' });
    assert.equal((await refused).error.message, 'Command process:kill not allowed by ACL');
    assert.equal(events, 0, 'no DOM event carries a request or a reply');
  },

  async 'a call posts one string envelope and resolves with the value answered under its id'() {
    const doc = webview2Document();
    const first = doc.bridge.invoke('window:title');
    const second = doc.bridge.invoke('app:version', { x: 1 });
    assert.equal(doc.posted.length, 2);
    assert.equal(typeof doc.posted[0], 'string', 'posted as a string, not an object');
    const [one, two] = [doc.sent(0), doc.sent(1)];
    assert.deepEqual({ key: one.key, body: one.body }, { key: 'window:title', body: '{}' });
    assert.deepEqual({ key: two.key, body: two.body }, { key: 'app:version', body: '{"x":1}' });
    assert.equal(typeof one.id, 'number');
    assert.notEqual(one.id, two.id);
    // Answers may come in any order; their text is JSON.
    doc.reply({ id: two.id, ok: true, text: '"0.9.0"' });
    doc.reply({ id: one.id, ok: true, text: '{"t":"Wrenfold"}' });
    assert.deepEqual(JSON.parse(JSON.stringify(await settled(first))), { value: { t: 'Wrenfold' } });
    assert.deepEqual(await settled(second), { value: '0.9.0' });
  },

  async 'a refusal rejects with the host text'() {
    const text = 'Command window:title not allowed by ACL';
    const doc = webview2Document();
    const call = settled(doc.bridge.invoke('window:title'));
    doc.reply({ id: doc.sent(0).id, ok: false, text });
    const outcome = await call;
    assert.equal(outcome.error.constructor.name, 'Error');
    assert.equal(outcome.error.message, text);
  },

  async 'messages that answer no pending call change nothing'() {
    const doc = webview2Document();
    const call = settled(doc.bridge.invoke('window:title'));
    const id = doc.sent(0).id;
    for (const noise of [null, 'text', 42, { id: id + 1, ok: true, text: '"wrong"' },
      { id: String(id), ok: true, text: '"wrong"' }]) {
      doc.reply(noise);
    }
    doc.reply({ id, ok: true, text: '"right"' });
    doc.reply({ id, ok: true, text: '"twice"' });
    assert.deepEqual(await call, { value: 'right' });
  },

  async 'the channel is taken at document creation, before the page can replace it'() {
    const doc = webview2Document();
    doc.channel.postMessage = () => { throw new Error('replaced by the page'); };
    doc.bridge.invoke('window:title');
    assert.equal(doc.posted.length, 1);
  },

  async 'a sandboxed document says so first, before anything of the page is posted'() {
    const boxed = webview2Document({ ownOrigin: 'null' });
    boxed.bridge.invoke('window:title');
    assert.deepEqual(boxed.posted.slice(0, 1), ['wrenfold:opaque-origin']);
    assert.equal(boxed.sent(1).key, 'window:title');
    const plain = webview2Document();
    plain.bridge.invoke('window:title');
    assert.equal(plain.posted.length, 1);
    assert.equal(plain.sent(0).key, 'window:title');
  },

  async 'the arguments go along whatever the frame: the host decides from the engine'() {
    const doc = webview2Document({ origin: 'http://127.0.0.1:5000' });
    doc.bridge.invoke('window:title', { a: 1 });
    assert.equal(doc.sent(0).body, '{"a":1}');
  },

  async 'without the engine channel a call fails instead of hanging'() {
    const doc = webview2Document({ channel: false });
    const outcome = await settled(doc.bridge.invoke('window:title'));
    assert.equal(outcome.error.message, 'the bridge is not available in this frame');
  },

  async 'a failed post and an oversized body are answered, not left pending'() {
    const doc = webview2Document();
    const big = await settled(doc.bridge.invoke('a:b', { s: 'x'.repeat(8 * 1024 * 1024) }));
    assert.match(big.error.message, /^bridge message too large/);
    assert.equal(doc.posted.length, 0);
    const broken = webview2Document();
    broken.posted.push = () => { throw new Error('channel closed'); };
    const outcome = await settled(broken.bridge.invoke('a:b'));
    assert.equal(outcome.error.message, 'channel closed');
  },

  async 'arguments that cannot be serialised are refused before anything is posted'() {
    const doc = webview2Document();
    const cyclic = {};
    cyclic.self = cyclic;
    const outcome = await settled(doc.bridge.invoke('window:title', cyclic));
    assert.match(outcome.error.message, /^arguments are not serialisable/);
    assert.equal(doc.posted.length, 0);
  },

  async 'listen works over the message transport'() {
    const doc = webview2Document();
    const seen = [];
    const listening = doc.bridge.listen('ping', (e) => seen.push(e));
    const sent = doc.sent(0);
    assert.equal(sent.key, 'event:listen');
    const args = JSON.parse(sent.body);
    doc.reply({ id: sent.id, ok: true, text: '17' });
    const unlisten = await listening;
    doc.reply({ event: 'ping', listeners: [[args.handler, 17]], payload: 1 });
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'ping', id: 17, payload: 1 }]);
    unlisten();
    assert.deepEqual({ key: doc.sent(1).key, args: JSON.parse(doc.sent(1).body) },
      { key: 'event:unlisten', args: { event: 'ping', id: 17 } });
    await tick();
  },

  async "the host's delivery hands the document's listeners one shared payload, in order"() {
    const listening = async () => {
      const doc = webview2Document();
      doc.seen = [];
      for (let i = 0; i < 3; i++) {
        const p = doc.bridge.listen('ping', (e) => doc.seen.push(e));
        doc.reply({ id: doc.sent(i).id, ok: true, text: String(i + 1) });
        await p;
      }
      doc.handlers = doc.posted.map((text) => JSON.parse(JSON.parse(text).body).handler);
      return doc;
    };
    const here = await listening();
    const [a, b, c] = here.handlers;
    // Listener 2 lives in another document; listener 5 is gone from the page.
    const lines = execFileSync(printer, ['delivery', 'ping', '{"words":[1,2]}',
      `here=${c}`, `there=${b}`, `here=${a}`, `here=${b}`, `here=nobody_9`],
    { encoding: 'utf8' }).trim().split('\n');
    const deliveries = Object.fromEntries(lines.map((line) => {
      const at = line.indexOf(' ');
      return [line.slice(0, at), JSON.parse(line.slice(at + 1))];
    }));
    assert.deepEqual(Object.keys(deliveries).sort(), ['here', 'there'], 'one each');
    here.reply(deliveries.here);
    assert.deepEqual(JSON.parse(JSON.stringify(here.seen)), [
      { event: 'ping', id: 1, payload: { words: [1, 2] } },
      { event: 'ping', id: 3, payload: { words: [1, 2] } },
      { event: 'ping', id: 4, payload: { words: [1, 2] } },
    ]);
    assert.equal(here.seen[0].payload, here.seen[2].payload, 'one payload value, shared');
    // The other document's delivery names its own listener alone.
    assert.deepEqual(deliveries.there.listeners, [[b, 2]]);
    // What is not a delivery calls nobody.
    here.seen.length = 0;
    for (const noise of [{ listeners: 'x' }, { event: 'ping' }, { id: 1, listeners: [[a, 1]] }]) {
      here.reply(noise);
    }
    assert.deepEqual(here.seen, []);
  },

  async 'on WebKitGTK the page script returns the function that delivers, and no DOM event does'() {
    const sent = [];
    const doc = new EventTarget();
    const gtk = vm.createContext({ EventTarget, CustomEvent, document: doc,
      location: { origin: 'wrenfold://localhost' },
      transport(key, body, done) { sent.push({ key, body, done }); } });
    gtk.window = gtk;
    const deliver = vm.runInContext(scripts.webkitgtk, gtk);
    assert.equal(typeof deliver, 'function');
    const seen = [];
    const listening = gtk.__wrenfold_bridge__.listen('ping', (e) => seen.push(e));
    const handler = JSON.parse(sent[0].body).handler;
    sent[0].done(true, '5');
    await listening;
    doc.dispatchEvent(new CustomEvent('wrenfold-bridge-event',
      { detail: { event: 'ping', listeners: [[handler, 5]], payload: 'forged' } }));
    assert.deepEqual(seen, []);
    deliver({ event: 'ping', listeners: [[handler, 5]], payload: 2 });
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'ping', id: 5, payload: 2 }]);
  },
};

(async () => {
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run();
      console.log('ok   ' + name);
    } catch (e) {
      failed++;
      console.log('FAIL ' + name + '\n' + (e && e.stack ? e.stack : e));
    }
  }
  process.exit(failed === 0 ? 0 : 1);
})();
