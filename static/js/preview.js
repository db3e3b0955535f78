// The rendered document: its blocks, where its images and links lead, its
// diagrams and its coloured code.
import { $, rawURL, state, status } from "./api.js";
import { changedStretch, splitIntoChunks } from "./blocks.js";
import { colourCode } from "./colouring.js";
import { diagramBlock, drawDiagrams } from "./diagrams.js";
import { decodeURISafe, dirOf, isExternal, isMarkdown, underRoot } from "./paths.js";
import { channel } from "./signal.js";
import { isDark } from "./theme.js";

function preview() {
  return $("preview");
}

// What a link to another document of the folder does: open it, at the
// heading its fragment names.
let openLink;

export function wirePreview({ onOpenLink }) {
  openLink = onOpenLink;
}

// What the preview shows, one record per top-level block of the rendering:
// the block's HTML as the server wrote it, the source line it starts on, and
// how many top-level nodes it became. Nodes are found by position, so a
// diagram drawn in place of its code block leaves the records right.
let shown = [];
// The text the shown blocks were rendered from, and a number that changes
// whenever what the preview shows does, for those who measure it.
let shownText = "";
let version = 0;

// The blocks' nodes sit in chunks, boxes of consecutive blocks in order:
// the box and how many blocks it holds. A long document lays out and paints
// only the chunks near the view (style.css); an engine that looks over every
// such box on every frame looks over a few hundred, not one per block.
let chunks = [];
// Stands between the blocks parsed in one go; the renderer never writes it.
const SEPARATOR = "twk-block";
// Beyond this many blocks the preview lays out only those near the view
// (style.css); below it, laying out all of them costs little, and every
// position in the preview is exact at once.
const LONG = 2000;

// A document shown afresh comes in slices: its first blocks at once, so that
// its top is on screen without waiting for the rest, and the others a slice
// per task, between which the page answers keys and paints. Whoever needs
// the whole preview completes it first.
const FIRST = 200;
const SLICE = 400;
// The blocks still to come, from `from` on, and the task that brings them.
let pending = null;

// What the preview shows so far: while a document comes in, the records of
// its first blocks only.
export function previewBlocks() {
  return { records: shown, text: shownText, version };
}

// The top-level nodes of each shown block, one list per record.
export function previewBlockNodes() {
  return nodesIn(0, chunks.length - 1, shown, 0);
}

// The shown block that holds `node`: its record's index and its top-level
// nodes; null when no block does.
export function previewBlockAt(node) {
  let first = 0;
  for (let c = 0; c < chunks.length; c++) {
    if (chunks[c].box.contains(node)) {
      const lists = nodesIn(c, c, shown, first);
      const k = lists.findIndex((nodes) => nodes.some((n) => n.contains(node)));
      return k < 0 ? null : { index: first + k, nodes: lists[k] };
    }
    first += chunks[c].size;
  }
  return null;
}

// Those who keep something of their own per block hear of every change:
// the old records from `start` to `oldEnd` were replaced by the new ones
// from `start` to `newEnd`, whose top-level nodes are in `nodes`, one list
// per new record.
const changes = channel();
export const onPreviewChange = changes.listen;
const tell = changes.tell;

// Code blocks are coloured as they come near the view, those the preview
// shows anew only: a kept block keeps its colours. Each coloured block is
// told of, as its text now sits in other nodes.
const coloured = channel();
export const onPreviewColoured = coloured.listen;
changes.listen(({ nodes }) => colourCode(nodes.flat(), { near: preview(), onColoured: coloured.tell }));

export function clearPreview(node) {
  stopFilling();
  tell({ start: 0, oldEnd: shown.length, newEnd: 0, nodes: [] });
  shown = [];
  chunks = [];
  shownText = "";
  version++;
  preview().classList.remove("long");
  preview().replaceChildren(node);
}

// Shows a rendering of `text` given as its top-level blocks. Only blocks
// whose HTML changed are made again, so the images, links and drawn diagrams
// of the others stay as they are. `fresh` makes them all again, as another
// document's relative images and links lead elsewhere.
export function showBlocks(blocks, text, { fresh = false } = {}) {
  if (fresh || (shown.length === 0 && pending === null)) {
    showAfresh(blocks, text);
    return;
  }
  completePreview();
  const old = shown;
  const { start, oldEnd, newEnd, kept } = changedStretch(old, blocks);
  const made = [];
  for (let j = start; j < newEnd; j++) if (!kept.has(j)) made.push(j);
  const parsed = parseBlocks(made.map((j) => blocks[j].html));
  const madeNodes = new Map(parsed.groups.map((nodes, k) => [made[k], nodes]));

  // The chunks that hold the changed blocks are filled again, with the
  // blocks they held before and after the change as they are; with the
  // chunk before or after too where a changed block is at their border.
  let { index: c0, first } = chunkOf(start);
  if (start === first && c0 > 0) first -= chunks[--c0].size;
  const last = oldEnd > start ? chunkOf(oldEnd - 1) : { index: c0, first };
  let c1 = last.index;
  if (oldEnd === last.first + chunks[c1].size && c1 < chunks.length - 1) c1++;
  const oldLists = nodesIn(c0, c1, old, first);
  const newLists = [];
  const end = first + oldLists.length - oldEnd + newEnd;
  for (let j = first; j < end; j++) {
    if (j < start) newLists.push(oldLists[j - first]);
    else if (j < newEnd) newLists.push(kept.has(j) ? oldLists[kept.get(j) - first] : madeNodes.get(j));
    else newLists.push(oldLists[j - newEnd + oldEnd - first]);
  }
  fillChunks(c0, c1, newLists);

  shown = blocks.map((b, j) => {
    let count;
    if (j < first) count = old[j].count;
    else if (j >= end) count = old[j - newEnd + oldEnd].count;
    else count = newLists[j - first].length;
    return { html: b.html, line: b.line, count };
  });
  shownText = text;
  version++;
  preview().classList.toggle("long", blocks.length > LONG);
  tell({ start, oldEnd, newEnd, nodes: newLists.slice(start - first, newEnd - first) });
  drawPreviewDiagrams();
}

function showAfresh(blocks, text) {
  stopFilling();
  const dropped = shown.length;
  shown = [];
  chunks = [];
  shownText = text;
  const box = preview();
  box.replaceChildren();
  box.classList.toggle("long", blocks.length > LONG);
  appendBlocks(blocks.slice(0, FIRST), dropped);
  if (blocks.length > FIRST) pending = { blocks, from: FIRST, task: setTimeout(fillSlice, 0) };
  version++;
  drawPreviewDiagrams();
}

function fillSlice() {
  const { blocks, from } = pending;
  appendBlocks(blocks.slice(from, from + SLICE));
  version++;
  if (from + SLICE < blocks.length) {
    pending = { blocks, from: from + SLICE, task: setTimeout(fillSlice, 0) };
  } else {
    pending = null;
    drawPreviewDiagrams();
  }
}

// Brings in at once whatever of the document is still to come.
export function completePreview() {
  if (pending === null) return;
  const { blocks, from } = pending;
  stopFilling();
  appendBlocks(blocks.slice(from));
  version++;
  drawPreviewDiagrams();
}

function stopFilling() {
  if (pending !== null) clearTimeout(pending.task);
  pending = null;
}

// Adds blocks after those shown, the last chunk filled up first; the first
// `replaced` records told of before were dropped in their favour.
function appendBlocks(blocks, replaced = 0) {
  const start = shown.length;
  const parsed = parseBlocks(blocks.map((b) => b.html));
  const last = chunks.length - 1;
  const lists = last < 0 ? [] : nodesIn(last, last, shown, start - chunks[last].size);
  fillChunks(Math.max(last, 0), last, lists.concat(parsed.groups));
  blocks.forEach((b, k) => shown.push({ html: b.html, line: b.line, count: parsed.groups[k].length }));
  tell({ start, oldEnd: start + replaced, newEnd: shown.length, nodes: parsed.groups });
}

// The chunk that holds record `index` (the last one for an index past the
// end), and the index of its first record.
function chunkOf(index) {
  let first = 0;
  for (let c = 0; c < chunks.length; c++) {
    if (index < first + chunks[c].size || c === chunks.length - 1) return { index: c, first };
    first += chunks[c].size;
  }
  return { index: 0, first: 0 };
}

// The nodes of the records held by chunks `c0` to `c1`, the first of them
// `records[first]`: one list per record.
function nodesIn(c0, c1, records, first) {
  const lists = [];
  let r = first;
  for (let c = c0; c <= c1; c++) {
    let node = chunks[c].box.firstChild;
    for (let k = 0; k < chunks[c].size; k++, r++) {
      const nodes = [];
      for (let n = 0; n < records[r].count; n++, node = node.nextSibling) nodes.push(node);
      lists.push(nodes);
    }
  }
  return lists;
}

// Puts the blocks whose nodes are in `lists` in place of chunks `c0` to
// `c1` (none when `c1` < `c0`), in chunks of their own. Those boxes are used
// again in order, as a box shown before remembers its height, and a box whose
// nodes stay the same is not touched.
function fillChunks(c0, c1, lists) {
  const boxes = chunks.slice(c0, c1 + 1).map((chunk) => chunk.box);
  const after = chunks[c1 + 1]?.box || null;
  const made = splitIntoChunks(lists).map((group, k) => {
    const box = boxes[k] || document.createElement("div");
    if (k >= boxes.length) {
      box.className = "chunk";
      preview().insertBefore(box, after);
    }
    const nodes = group.flat();
    if (!holdsExactly(box, nodes)) {
      const content = document.createDocumentFragment();
      for (const node of nodes) content.appendChild(node);
      box.replaceChildren(content);
    }
    box.style.setProperty("--blocks", group.length);
    return { box, size: group.length };
  });
  for (const box of boxes.slice(made.length)) box.remove();
  chunks.splice(c0, boxes.length, ...made);
}

function holdsExactly(box, nodes) {
  if (box.childNodes.length !== nodes.length) return false;
  return nodes.every((node, k) => box.childNodes[k] === node);
}

// Parses the blocks in one go, outside the page (so no image loads before
// its source is set): the nodes of them all, and each block's own.
function parseBlocks(htmls) {
  if (htmls.length === 0) return { content: null, groups: [] };
  const template = document.createElement("template");
  template.innerHTML = htmls.join("<!--" + SEPARATOR + "-->");
  const content = template.content;
  rewriteAddresses(content);
  const groups = [[]];
  for (let n = content.firstChild; n;) {
    const next = n.nextSibling;
    if (n.nodeType === Node.COMMENT_NODE && n.data === SEPARATOR) {
      n.remove();
      groups.push([]);
    } else {
      groups[groups.length - 1].push(n);
    }
    n = next;
  }
  return { content, groups };
}

// Images and links of the folder lead to its raw files, and links act as
// the page's own (see followLink).
function rewriteAddresses(root) {
  const base = state.file === null ? "" : dirOf(state.file);
  for (const img of root.querySelectorAll("img[src]")) {
    const src = img.getAttribute("src");
    if (!isExternal(src)) img.setAttribute("src", rawURL(underRoot(base, src)));
  }
  for (const link of root.querySelectorAll("a[href]")) followLink(link, base);
}

function drawPreviewDiagrams() {
  const themeNow = () => (isDark() ? "dark" : "default");
  drawDiagrams(preview(), { themeNow, showErrors: true })
    .catch((err) => status(err.message))
    .finally(() => version++);
}

// Draws the diagrams again in the colours of the theme now in effect.
export function redrawDiagrams() {
  const drawn = preview().querySelectorAll(".mermaid");
  if (drawn.length === 0) return;
  for (const box of drawn) box.replaceWith(diagramBlock(box.dataset.src));
  drawPreviewDiagrams();
}

// A web link opens apart from the page. One without a scheme ("//host/…") is
// a web link too: followed in place it would replace the whole page, in the
// app window with a site that is not ours. A link within the document
// scrolls the preview and leaves the address alone, which names the open
// document; an empty one (the renderer empties unsafe ones) does nothing. A
// link to a Markdown document opens it here; one to any other file of the
// folder opens that file, served like the document's images, apart too: its
// own address would lead nowhere.
function followLink(link, base) {
  const href = link.getAttribute("href");
  if (/^(https?:|\/\/)/i.test(href)) return openApart(link);
  if (href === "" || href.startsWith("#")) return onClick(link, () => scrollToHeading(href.slice(1)));
  if (isExternal(href)) return;
  const [path, fragment = ""] = href.split("#");
  if (!isMarkdown(path)) {
    const rest = href.slice(path.length);
    const file = underRoot(base, path);
    link.setAttribute("href", rawURL(file, rest));
    return openFileApart(link, file);
  }
  onClick(link, () => openLink(underRoot(base, path), fragment));
}

function onClick(link, action) {
  link.addEventListener("click", (event) => {
    event.preventDefault();
    action();
  });
}

// In a new browser window; from the app window, in the default browser.
function openApart(link) {
  link.target = "_blank";
  link.rel = "noopener";
  link.addEventListener("click", (event) => {
    if (typeof window.twkOpenExternal !== "function") return;
    event.preventDefault();
    window.twkOpenExternal(link.href);
  });
}

// In a new browser window; from the app window, with the system's program
// for the file: a browser opened apart could not come in to read it.
function openFileApart(link, file) {
  link.target = "_blank";
  link.rel = "noopener";
  link.addEventListener("click", (event) => {
    if (typeof window.twkOpenFile !== "function") return;
    event.preventDefault();
    window.twkOpenFile(file).catch((err) => status("No se pudo abrir " + file + ": " + err));
  });
}

// Targets are looked up inside the document only: a heading named like one
// of the page's own regions ("Editor", "Status") must not find that region.
// A fragment may be written escaped ("#caf%C3%A9") or as the id is.
export function scrollToHeading(fragment) {
  if (fragment === "") return;
  completePreview();
  const box = preview();
  const target =
    box.querySelector("#" + CSS.escape(fragment)) ||
    box.querySelector("#" + CSS.escape(decodeURISafe(fragment)));
  if (target) scrollPreviewTo(target);
}

// Brings `el`, an element or a range of text, to the preview's top, or with
// `centre` to its middle. In a long document, blocks far from the view are
// laid out only once they come near it, which can move `el` again, a frame
// or two after it seemed in place: the next frames put it back until it has
// stayed for a few, or until the preview cannot scroll further that way. A
// newer call takes over from an older one, which would pull the other way.
// A range whose text went meanwhile (its code block was coloured) has
// collapsed to a point with no place, and stays where it was put.
let placing = 0;
export function scrollPreviewTo(el, centre = false) {
  const box = preview();
  const turn = ++placing;
  let frames = 30;
  let still = 0;
  const place = () => {
    if (turn !== placing || (el instanceof Range ? el.collapsed : !el.isConnected)) return;
    const at = el.getBoundingClientRect();
    const view = box.getBoundingClientRect();
    const top = view.top + box.clientTop;
    const offset = centre ? at.top + at.height / 2 - (top + box.clientHeight / 2) : at.top - top;
    const before = box.scrollTop;
    if (Math.abs(offset) >= 0.5) box.scrollTop += offset;
    if (box.scrollTop === before) still++;
    else still = 0;
    if (still < 3 && --frames > 0) requestAnimationFrame(place);
  };
  place();
}
