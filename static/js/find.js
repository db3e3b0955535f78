// Finding in the document while reading it (view mode): the bar over the
// preview, every match marked, the current one in a stronger colour and in
// view. Matches ignore letter case (unless asked) and accents, as a reader
// would, and never run from one block of text into the next.
//
// The marks are the page's highlights of text ranges where the engine has
// them, which leave the preview's nodes as they are; elsewhere, mark
// elements inside the blocks, taken out again before each new find. Either
// way the preview's own top-level nodes are never touched, so its
// block-by-block updates go on as before: after one, the find runs again.
import { $ } from "./api.js";
import { findAll } from "./folding.js";
import { completePreview, previewBlockNodes, scrollPreviewTo } from "./preview.js";

// The pause in typing after which the find runs.
const DELAY = 150;
// A long document is searched for this long, in milliseconds, per task,
// so that the page answers keys and paints between slices.
const SLICE = 8;
// Diagrams are left alone, drawn or waiting to be (as the folder search's marks do).
const DIAGRAMS = ".mermaid, pre > code.language-mermaid";
// The elements whose text is one run: a match never crosses from one into another.
const RUNS = "p, li, h1, h2, h3, h4, h5, h6, pre, td, th, blockquote, dt, dd, summary, caption, div";

// `query` and `matchCase` are those of the hits on display; `run` counts
// the finds started, so that a newer one stops an older one's slices.
// Each hit is the top-level block it is in (`unit`) and where: a static
// range, or the mark elements around its pieces.
const find = {
  open: false,
  query: "",
  matchCase: false,
  run: 0,
  timer: 0,
  done: true,
  hits: [],
  current: -1,
  // The preview's top-level elements the last find went through.
  units: [],
  // Moves asked for while a find was still going through the document.
  moves: 0,
  // The highlight of every hit, when the engine has highlights.
  painted: null,
  // Where the focus was when the bar opened.
  returnTo: null,
};

function highlights() {
  return typeof Highlight === "function" && typeof CSS !== "undefined" && CSS.highlights
    ? CSS.highlights
    : null;
}

// Ctrl+F: opens the bar, or takes the focus back to it, with its text
// selected so that typing replaces it.
export function openFind() {
  const input = $("findInput");
  if (!find.open) {
    find.open = true;
    find.returnTo = document.activeElement;
    $("findBar").hidden = false;
    if (input.value !== "") runFind({ reveal: true });
  }
  input.focus();
  input.select();
}

// Escape or the bar's close button; `restoreFocus` gives the focus back to
// where it was when the bar opened.
export function closeFind(restoreFocus = true) {
  if (!find.open) return;
  find.open = false;
  clearTimeout(find.timer);
  find.timer = 0;
  find.run++;
  clearHits();
  $("findBar").hidden = true;
  showCount();
  const back = find.returnTo;
  find.returnTo = null;
  if (restoreFocus && back && back.isConnected && back !== document.body) back.focus();
  else if (restoreFocus) document.activeElement?.blur();
}

// F3 and Shift+F3: the next or the previous match, the bar opened first.
export function findNext(delta) {
  if (!find.open) openFind();
  else move(delta);
}

function move(delta) {
  if (find.timer !== 0) {
    // Typed text not searched yet: it is searched first, from where the reader is.
    runFind({ reveal: true });
    return;
  }
  if (!find.done) {
    find.moves += delta;
    return;
  }
  const count = find.hits.length;
  if (count === 0) return;
  showCurrent((((find.current + delta) % count) + count) % count, true);
}

// Runs the find for the bar's text, keeping near the current match or,
// without one, starting from the top of the view; `reveal` brings the
// current match into view once known.
function runFind({ reveal }) {
  clearTimeout(find.timer);
  // Whatever of the document is still coming in is needed whole; its news
  // would only ask for the find about to run.
  completePreview();
  clearTimeout(find.timer);
  find.timer = 0;
  const anchor = find.hits[find.current]?.unit;
  clearHits();
  const run = ++find.run;
  find.query = $("findInput").value;
  find.done = false;
  find.moves = 0;
  // The marks are shown once the whole text has been searched: showing
  // them as they are found would have the page paint them over again
  // after every slice, which costs more than the search.
  const paintBox = highlights();
  if (paintBox) find.painted = new Highlight();
  find.units = previewBlockNodes()
    .flat()
    .filter((node) => node.nodeType === Node.ELEMENT_NODE);
  let next = 0;
  const slice = () => {
    if (run !== find.run) return;
    const stop = performance.now() + SLICE;
    while (next < find.units.length && performance.now() < stop) {
      for (const hit of hitsIn(find.units[next++])) find.hits.push(hit);
    }
    if (next < find.units.length) {
      setTimeout(slice, 0);
    } else {
      find.done = true;
      paintBox?.set("find-hit", find.painted);
      const start = anchor?.isConnected ? anchor : unitAtViewTop();
      if (find.hits.length > 0) showCurrent(firstAtOrAfter(start), reveal);
      if (find.moves !== 0) move(find.moves);
    }
    showCount();
  };
  slice();
}

// The hits in one top-level element, marked.
function hitsIn(unit) {
  const hits = [];
  if (find.query === "" || unit.matches(DIAGRAMS)) return hits;
  for (const nodes of textRuns(unit)) {
    const text = nodes.map((node) => node.data).join("");
    const place = placeFinder(nodes);
    for (const [from, to] of findAll(text, find.query, find.matchCase)) {
      hits.push({
        unit,
        pieces: piecesBetween(nodes, place(from, false), place(to, true)),
        marks: [],
        range: null,
      });
    }
  }
  const paintBox = highlights();
  for (const hit of paintBox ? hits : hits.toReversed()) {
    if (paintBox) {
      const [first, last] = [hit.pieces[0], hit.pieces.at(-1)];
      hit.range = new StaticRange({
        startContainer: first.node,
        startOffset: first.from,
        endContainer: last.node,
        endOffset: last.to,
      });
      find.painted.add(hit.range);
    } else {
      // From the last piece back, so the earlier offsets hold.
      hit.marks = hit.pieces.toReversed().map(wrapPiece).reverse();
    }
    hit.pieces = null;
  }
  return hits;
}

// The text nodes of an element, outside diagrams, as runs of consecutive
// nodes of the same paragraph, item, cell or other block of text.
function textRuns(unit) {
  const walker = document.createTreeWalker(unit, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.nodeType === Node.TEXT_NODE
        ? NodeFilter.FILTER_ACCEPT
        : node.matches(DIAGRAMS)
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_SKIP,
  });
  const runs = [];
  let owner = null;
  while (walker.nextNode()) {
    const node = walker.currentNode;
    const within = node.parentElement.closest(RUNS);
    if (within !== owner || runs.length === 0) runs.push([]);
    owner = within;
    runs.at(-1).push(node);
  }
  return runs;
}

// Turns positions in the joined text of `nodes`, given in increasing
// order, into a node and an offset in it: a start position at a node's end
// is the start of the next node; an end position there is that node's end.
function placeFinder(nodes) {
  let k = 0;
  let start = 0;
  return (position, isEnd) => {
    for (;;) {
      const end = start + nodes[k].length;
      const past = isEnd ? position > end : position >= end;
      if (!past || k === nodes.length - 1) return { k, offset: position - start };
      start = end;
      k++;
    }
  };
}

// The stretch of each of `nodes` between two places, as { node, from, to }.
function piecesBetween(nodes, first, last) {
  const pieces = [];
  for (let k = first.k; k <= last.k; k++) {
    const from = k === first.k ? first.offset : 0;
    const to = k === last.k ? last.offset : nodes[k].length;
    if (to > from) pieces.push({ node: nodes[k], from, to });
  }
  return pieces;
}

function wrapPiece({ node, from, to }) {
  if (to < node.length) node.splitText(to);
  const piece = from > 0 ? node.splitText(from) : node;
  const mark = document.createElement("mark");
  mark.className = "find-hit";
  piece.replaceWith(mark);
  mark.append(piece);
  return mark;
}

// Takes every mark out, leaving the text as it was.
function clearHits() {
  unmark(find.hits);
  highlights()?.delete("find-hit");
  highlights()?.delete("find-current");
  find.painted = null;
  find.hits = [];
  find.current = -1;
}

function unmark(hits) {
  const parents = new Set();
  for (const hit of hits) {
    if (hit.range) find.painted?.delete(hit.range);
    for (const mark of hit.marks) {
      if (!mark.parentNode) continue;
      parents.add(mark.parentNode);
      mark.replaceWith(...mark.childNodes);
    }
  }
  for (const parent of parents) parent.normalize();
}

function showCurrent(index, reveal) {
  const before = find.hits[find.current];
  if (before) for (const mark of before.marks) mark.classList.remove("current");
  find.current = index;
  const hit = find.hits[index];
  const paintBox = highlights();
  if (paintBox) {
    const current = new Highlight(hit.range);
    current.priority = 1;
    paintBox.set("find-current", current);
  } else {
    for (const mark of hit.marks) mark.classList.add("current");
  }
  showCount();
  if (reveal) scrollPreviewTo(hit.marks[0] || liveRange(hit.range), true);
}

function liveRange(range) {
  const live = document.createRange();
  live.setStart(range.startContainer, range.startOffset);
  live.setEnd(range.endContainer, range.endOffset);
  return live;
}

function showCount() {
  const count = find.hits.length;
  $("findCount").textContent =
    !find.open || find.query === ""
      ? ""
      : !find.done
        ? "Buscando…"
        : count === 0
          ? "Sin resultados"
          : `${find.current + 1} de ${count}`;
}

// The first of the sorted `items` for which `after` holds, which holds for
// all those after it too; `items.length` for none.
function firstWhere(items, after) {
  let low = 0;
  let high = items.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (after(items[middle])) high = middle;
    else low = middle + 1;
  }
  return low;
}

// The first top-level element whose bottom is below the view's top.
function unitAtViewTop() {
  const top = $("preview").getBoundingClientRect().top;
  return find.units[firstWhere(find.units, (unit) => unit.getBoundingClientRect().bottom > top)] || null;
}

// The first hit in `unit` or after it, going round to the first hit.
function firstAtOrAfter(unit) {
  if (unit === null) return 0;
  const index = firstWhere(
    find.hits,
    (hit) =>
      hit.unit === unit || !!(unit.compareDocumentPosition(hit.unit) & Node.DOCUMENT_POSITION_FOLLOWING),
  );
  return index < find.hits.length ? index : 0;
}

// The preview changed (another document, the disk's text, a mode that
// shows it again): the marks of the old one go, and the find runs again.
export function findFollowsPreview() {
  if (!find.open || $("findInput").value === "") return;
  clearTimeout(find.timer);
  find.timer = setTimeout(() => runFind({ reveal: false }), DELAY);
}

// A code block was coloured: its text sits in new nodes, so its
// top-level element's hits are found again, in their places.
export function findFollowsColouring(code) {
  const hits = find.hits;
  const first = firstWhere(hits, (hit) => {
    const where = code.compareDocumentPosition(hit.unit);
    return !!(where & (Node.DOCUMENT_POSITION_FOLLOWING | Node.DOCUMENT_POSITION_CONTAINS));
  });
  if (first === hits.length || !hits[first].unit.contains(code)) return;
  const unit = hits[first].unit;
  let end = first;
  while (end < hits.length && hits[end].unit === unit) end++;
  unmark(hits.slice(first, end));
  // Its own marks, if any, went with the old nodes: colouring keeps a mark's
  // place but not the element.
  unmark([{ marks: [...unit.querySelectorAll("mark.find-hit")] }]);
  hits.splice(first, end - first, ...hitsIn(unit));
  if (find.current >= first && find.current < end)
    showCurrent(Math.min(find.current, hits.length - 1), false);
}

// Only the reading view has the bar; the editor has a find of its own.
export function findFollowsMode({ mode }) {
  if (mode !== "view") closeFind(false);
}

function onInput() {
  clearTimeout(find.timer);
  find.timer = setTimeout(() => runFind({ reveal: true }), DELAY);
}

function onBarKey(event) {
  if (event.key === "Escape") {
    event.preventDefault();
    closeFind();
  } else if (event.key === "Enter" && event.target === $("findInput")) {
    event.preventDefault();
    move(event.shiftKey ? -1 : 1);
  }
}

function toggleMatchCase() {
  find.matchCase = !find.matchCase;
  $("findCase").setAttribute("aria-pressed", String(find.matchCase));
  runFind({ reveal: true });
}

export function wireFind() {
  $("findInput").addEventListener("input", onInput);
  $("findBar").addEventListener("keydown", onBarKey);
  $("findCase").addEventListener("click", toggleMatchCase);
  $("findPrev").addEventListener("click", () => move(-1));
  $("findNext").addEventListener("click", () => move(1));
  $("findClose").addEventListener("click", () => closeFind());
}
