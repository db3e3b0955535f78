// Colours the fenced code blocks of a rendered document that name their
// language (a pre element holding a code element of class language-xxx), with
// the editor's own grammars and token classes (js/tokens.js), so one palette
// colours the source and the code. The page and the print page both use it.
// A language's grammar is loaded the first time a block names it; a name no
// grammar answers to, or a grammar that cannot be loaded, leaves the block
// plain. Diagrams are diagrams.js's.
import { highlightCode } from "@lezer/highlight";
import { LONGEST_CODE, parserFor } from "./grammars.js";
import { tokenClasses } from "./tokens.js";

const CODE = 'pre > code[class^="language-"]:not(.language-mermaid)';
// Blocks are coloured one after another for this long, in milliseconds,
// before the page gets a turn to answer keys and paint.
const SLICE = 8;
// The near view reaches this far above and below the visible part.
const NEAR = "800px 0px";

// Every block taken on, so none is coloured twice: a block the page keeps
// between two renderings keeps its colours.
const taken = new WeakSet();
// A scrolling box's watcher of the blocks not yet near its view, and those
// blocks, each with whom to tell once it is coloured.
const watchers = new Map();

// Colours the code blocks in `nodes` (elements of a rendered document, or
// inside one) and calls `onColoured(code)` after each. With `near`, a
// scrolling box, only as each block comes near its view; otherwise all of
// them, and the promise settles once they are done.
export function colourCode(nodes, { near = null, onColoured = () => {} } = {}) {
  const blocks = [];
  for (const node of nodes) {
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    for (const code of node.querySelectorAll(CODE)) {
      if (taken.has(code)) continue;
      taken.add(code);
      blocks.push(code);
    }
  }
  if (near === null) return Promise.all(blocks.map((code) => colourBlock(code, onColoured)));
  const watcher = watcherOf(near);
  for (const code of blocks) {
    // The grammar loads while the page lays the blocks out and paints them.
    parserFor(languageOf(code));
    watcher.waiting.set(code, onColoured);
    watcher.observer.observe(code);
  }
  return Promise.resolve();
}

function watcherOf(box) {
  let watcher = watchers.get(box);
  if (watcher) {
    // Blocks the page dropped before they came near are watched no more.
    for (const code of watcher.waiting.keys()) if (!code.isConnected) forget(watcher, code);
    return watcher;
  }
  const onNear = (entries) => {
    for (const { target, isIntersecting } of entries) {
      if (!isIntersecting) continue;
      const onColoured = watcher.waiting.get(target);
      forget(watcher, target);
      colourBlock(target, onColoured);
    }
  };
  watcher = {
    observer: new IntersectionObserver(onNear, { root: box, rootMargin: NEAR }),
    waiting: new Map(),
  };
  watchers.set(box, watcher);
  return watcher;
}

function forget(watcher, code) {
  watcher.observer.unobserve(code);
  watcher.waiting.delete(code);
}

async function colourBlock(code, onColoured) {
  const text = code.textContent;
  if (text.length > LONGEST_CODE) return;
  const parser = await parserFor(languageOf(code));
  if (parser === null) return;
  await turn();
  // The page replaced the block meanwhile.
  if (!code.isConnected) return;
  const coloured = document.createDocumentFragment();
  highlightCode(
    text,
    parser.parse(text),
    tokenClasses,
    (piece, classes) => coloured.append(classes ? token(piece, classes) : piece),
    () => coloured.append("\n"),
  );
  keepMarks(code, coloured);
  code.replaceChildren(coloured);
  onColoured(code);
}

function languageOf(code) {
  return code.className.slice("language-".length);
}

function token(text, classes) {
  const span = document.createElement("span");
  span.className = classes;
  span.textContent = text;
  return span;
}

// Waits, unless the current slice of time has some left, for a new slice.
let sliceEnd = 0;
function turn() {
  if (performance.now() < sliceEnd) return Promise.resolve();
  return new Promise((resolve) =>
    setTimeout(() => {
      sliceEnd = performance.now() + SLICE;
      resolve();
    }, 0),
  );
}

// A search's marks in a block (a mark element around matched text) stay
// around the same characters once it is coloured, split where they cross
// tokens.
function keepMarks(code, coloured) {
  const marks = [];
  let at = 0;
  for (const node of code.childNodes) {
    const length = node.textContent.length;
    if (node.nodeName === "MARK") marks.push({ from: at, to: at + length, className: node.className });
    at += length;
  }
  if (marks.length === 0) return;
  const walker = document.createTreeWalker(coloured, NodeFilter.SHOW_TEXT);
  const texts = [];
  while (walker.nextNode()) texts.push(walker.currentNode);
  // From the last mark in a text back, so the earlier offsets hold.
  const backwards = marks.reverse();
  let start = 0;
  for (const text of texts) {
    const end = start + text.length;
    for (const { from, to, className } of backwards) {
      if (to <= start || from >= end) continue;
      wrapMark(text, Math.max(from, start) - start, Math.min(to, end) - start, className);
    }
    start = end;
  }
}

function wrapMark(text, from, to, className) {
  if (to < text.length) text.splitText(to);
  const piece = from > 0 ? text.splitText(from) : text;
  const mark = document.createElement("mark");
  mark.className = className;
  piece.replaceWith(mark);
  mark.append(piece);
}
