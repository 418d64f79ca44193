// WebView2's drop script, run in a fresh context per case with stand-ins for
// the window, the engine's drag events and its message channel. The drag
// data behaves as the engine's does: its types say "Files" throughout, its
// list of files is filled only for the drop. Usage:
// node drop_script_test.js PRINT_SCRIPT
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const script = execFileSync(process.argv[2], ['webview2-drops'], { encoding: 'utf8' });
const dragTypes = ['dragstart', 'dragenter', 'dragover', 'dragleave', 'drop', 'dragend'];

// A document (the top one unless `top` is false) on a display whose pixel
// ratio is `ratio`, with the page's own listeners on every drag event,
// registered after the script ran, as page scripts are.
function dropDocument({ top = true, ratio = 1.5, withObjects = true, throwing = false } = {}) {
  class PageEvent extends Event {}
  class MouseEvent extends PageEvent {
    #x; #y;
    constructor(type, init = {}) {
      super(type, { cancelable: type !== 'dragleave' && type !== 'dragend' });
      this.#x = init.clientX ?? 0;
      this.#y = init.clientY ?? 0;
    }
    get clientX() { return this.#x; }
    get clientY() { return this.#y; }
  }
  class DragEvent extends MouseEvent {
    #transfer;
    constructor(type, init = {}) { super(type, init); this.#transfer = init.dataTransfer ?? null; }
    get dataTransfer() { return this.#transfer; }
  }
  class DataTransfer {
    #types; #files; #effect = 'none';
    constructor(types, files) { this.#types = types; this.#files = files; }
    get types() { return Object.freeze([...this.#types]); }
    get files() { return this.#files; }
    get dropEffect() { return this.#effect; }
    set dropEffect(value) { this.#effect = value; }
  }
  const doc = { posted: [], page: [] };
  const channel = {
    postMessage(text) {
      if (throwing) throw new Error('no channel');
      doc.posted.push({ text });
    },
    addEventListener() {},
  };
  if (withObjects) {
    channel.postMessageWithAdditionalObjects = (text, objects) => doc.posted.push({ text, objects });
  }
  const win = new EventTarget();
  Object.defineProperty(win, 'devicePixelRatio', { get: () => ratio, configurable: true });
  win.chrome = { webview: channel };
  win.top = top ? win : new EventTarget();
  doc.context = vm.createContext({ window: win, EventTarget, Event: PageEvent, MouseEvent,
    DragEvent, DataTransfer });
  doc.channel = channel;
  vm.runInContext(script, doc.context);
  for (const type of dragTypes) win.addEventListener(type, (e) => doc.page.push(e.type), true);
  // A drag event as the engine raises it: files listed at the drop only.
  doc.drag = (type, { x = 0, y = 0, types = ['Files'], files = [] } = {}) => {
    const transfer = new DataTransfer(types, type === 'drop' ? files : []);
    const event = new DragEvent(type, { clientX: x, clientY: y, dataTransfer: transfer });
    win.dispatchEvent(event);
    return { event, transfer };
  };
  doc.messages = () => doc.posted.map((p) => JSON.parse(p.text));
  return doc;
}

const cases = {
  'a drag of files from outside is posted from the top document, in physical pixels'() {
    const doc = dropDocument();
    const taken = [];
    const drag = (type, at) => { const d = doc.drag(type, at); taken.push([type, d]); return d; };
    drag('dragenter', { x: 10, y: 20 });
    drag('dragover', { x: 10, y: 20 }); // not moved: nothing new
    const over = drag('dragover', { x: 11, y: 21 });
    drag('dragenter', { x: 12, y: 22 }); // onto an inner element
    drag('dragleave', { x: 12, y: 22 }); // off the outer one: still inside
    drag('dragleave', { x: 0, y: 0 }); // out of the page
    drag('dragover', { x: 1, y: 1 }); // back in with no enter of its own
    const files = ['a stand-in FileList'];
    doc.drag('drop', { x: 2, y: 3, files });
    drag('dragenter', { x: 4, y: 4 }); // a new drag after the drop
    assert.deepEqual(doc.messages(), [
      { drop: 'enter', x: 15, y: 30 },
      { drop: 'over', x: 17, y: 32 },
      { drop: 'leave' },
      { drop: 'enter', x: 2, y: 2 },
      { drop: 'drop', x: 3, y: 5 },
      { drop: 'enter', x: 6, y: 6 },
    ]);
    // The files go beside the text, as the engine's objects; only the drop
    // has any.
    assert.equal(doc.posted[4].objects, files);
    assert.deepEqual(doc.posted.filter((p) => 'objects' in p).length, 1);
    for (const [type, { event }] of taken) {
      if (event.cancelable) assert.ok(event.defaultPrevented, type + ' left to the engine');
    }
    assert.equal(over.transfer.dropEffect, 'copy');
    assert.deepEqual(doc.page, [], 'the page saw the shell\'s drag');
  },

  'drags without files, and drags that start in the page, stay the engine\'s and the page\'s'() {
    const doc = dropDocument();
    const text = doc.drag('dragover', { types: ['text/plain'] });
    assert.ok(!text.event.defaultPrevented);
    doc.drag('dragstart', { types: ['text/uri-list', 'Files'] }); // an image of the page
    const inPage = doc.drag('dragover', { x: 5, y: 5 });
    const dropped = doc.drag('drop', { x: 5, y: 5, files: ['the image'] });
    doc.drag('dragend');
    assert.ok(!inPage.event.defaultPrevented && !dropped.event.defaultPrevented);
    assert.deepEqual(doc.posted, []);
    assert.deepEqual(doc.page, ['dragover', 'dragstart', 'dragover', 'drop', 'dragend']);
    // Once the page's own drag is over, files from outside are the shell's again.
    assert.ok(doc.drag('dragover', { x: 5, y: 5 }).event.defaultPrevented);
    assert.deepEqual(doc.messages(), [{ drop: 'enter', x: 8, y: 8 }]);
  },

  'in an iframe the drag is taken, and only the top document reports'() {
    const doc = dropDocument({ top: false });
    const over = doc.drag('dragover', { x: 1, y: 1 });
    const drop = doc.drag('drop', { x: 1, y: 1, files: ['f'] });
    assert.ok(over.event.defaultPrevented && drop.event.defaultPrevented);
    assert.deepEqual(doc.posted, []);
    assert.deepEqual(doc.page, []);
  },

  'the page cannot undo it by replacing what the script uses'() {
    const doc = dropDocument();
    const stolen = [];
    vm.runInContext(`
      Event.prototype.preventDefault = function () {};
      Event.prototype.stopImmediatePropagation = function () {};
      Object.defineProperty(DataTransfer.prototype, 'files', { get() { return ['forged']; } });
      Object.defineProperty(DataTransfer.prototype, 'types', { get() { return []; } });
      window.chrome.webview = null;`, doc.context);
    doc.channel.postMessageWithAdditionalObjects = (text) => stolen.push(text);
    const files = ['dropped'];
    const { event } = doc.drag('drop', { x: 2, y: 2, files });
    assert.ok(event.defaultPrevented);
    assert.deepEqual(doc.page, []);
    assert.deepEqual(stolen, []);
    assert.equal(doc.posted.length, 1);
    assert.equal(doc.posted[0].objects, files);
  },

  'without additional objects (an older runtime) the drop is posted all the same, without files'() {
    const doc = dropDocument({ withObjects: false });
    doc.drag('drop', { x: 2, y: 2, files: ['f'] });
    assert.deepEqual(doc.posted, [{ text: '{"drop":"drop","x":3,"y":3}' }]);
  },

  'a channel that refuses the message leaves the drag taken'() {
    const doc = dropDocument({ throwing: true, withObjects: false });
    const { event } = doc.drag('dragover', { x: 1, y: 1 });
    assert.ok(event.defaultPrevented);
    assert.deepEqual(doc.page, []);
  },
};

let failed = 0;
for (const [name, run] of Object.entries(cases)) {
  try {
    run();
    console.log('ok   ' + name);
  } catch (e) {
    failed++;
    console.log('FAIL ' + name + '\n' + (e && e.stack ? e.stack : e));
  }
}
process.exit(failed === 0 ? 0 : 1);
