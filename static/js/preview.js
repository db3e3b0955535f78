// The rendered document: its blocks, where its images and links lead, and
// its diagrams.
import { $, state, status } from "./api.js";
import { diagramBlock, drawDiagrams } from "./diagrams.js";
import { openFile } from "./document.js";
import { isDark } from "./theme.js";

function preview() {
  return $("preview");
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

// Those who keep something of their own per block hear of every change:
// the old records from `start` to `oldEnd` were replaced by the new ones
// from `start` to `newEnd`, whose top-level nodes are in `nodes`, one list
// per new record.
const watchers = [];

export function onPreviewChange(watcher) {
  watchers.push(watcher);
}

function tell(change) {
  for (const watcher of watchers) watcher(change);
}

export function clearPreview(node) {
  stopFilling();
  tell({ start: 0, oldEnd: shown.length, newEnd: 0, nodes: [] });
  shown = [];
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
  const box = preview();
  const old = shown;
  let start = 0;
  while (start < old.length && start < blocks.length && old[start].html === blocks[start].html) start++;
  let oldEnd = old.length;
  let newEnd = blocks.length;
  while (oldEnd > start && newEnd > start && old[oldEnd - 1].html === blocks[newEnd - 1].html) {
    oldEnd--;
    newEnd--;
  }
  const kept = unchangedBetween(old, start, oldEnd, blocks, start, newEnd);

  let node = box.childNodes[nodesBefore(old, start)] || null;
  const oldNodes = new Map();
  for (let i = start; i < oldEnd; i++) {
    const nodes = [];
    for (let k = 0; k < old[i].count; k++, node = node.nextSibling) nodes.push(node);
    oldNodes.set(i, nodes);
  }
  const keptOld = new Set(kept.values());
  for (const [i, nodes] of oldNodes) if (!keptOld.has(i)) for (const n of nodes) n.remove();

  const made = [];
  for (let j = start; j < newEnd; j++) if (!kept.has(j)) made.push(j);
  const parsed = parseBlocks(made.map((j) => blocks[j].html));
  const madeNodes = new Map(parsed.groups.map((nodes, k) => [made[k], nodes]));
  // From the end backwards, each run of new blocks goes in front of what
  // follows it, in one insertion.
  let before = node;
  for (let j = newEnd - 1; j >= start; ) {
    if (kept.has(j)) {
      before = oldNodes.get(kept.get(j))[0] || before;
      j--;
      continue;
    }
    let from = j;
    while (from > start && !kept.has(from - 1)) from--;
    let run = parsed.content;
    if (j - from + 1 < made.length) {
      run = document.createDocumentFragment();
      for (let r = from; r <= j; r++) for (const n of madeNodes.get(r)) run.appendChild(n);
    }
    const first = run.firstChild;
    box.insertBefore(run, before);
    if (first) before = first;
    j = from - 1;
  }

  shown = blocks.map((b, j) => {
    let count;
    if (j < start) count = old[j].count;
    else if (j >= newEnd) count = old[j - newEnd + oldEnd].count;
    else count = kept.has(j) ? old[kept.get(j)].count : madeNodes.get(j).length;
    return { html: b.html, line: b.line, count };
  });
  shownText = text;
  version++;
  box.classList.toggle("long", blocks.length > LONG);
  const nodes = [];
  for (let j = start; j < newEnd; j++) nodes.push(kept.has(j) ? oldNodes.get(kept.get(j)) : madeNodes.get(j));
  tell({ start, oldEnd, newEnd, nodes });
  drawPreviewDiagrams();
}

function showAfresh(blocks, text) {
  stopFilling();
  const dropped = shown.length;
  shown = [];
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

// Adds blocks after those shown; the first `replaced` records told of
// before were dropped in their favour.
function appendBlocks(blocks, replaced = 0) {
  const start = shown.length;
  const parsed = parseBlocks(blocks.map((b) => b.html));
  if (parsed.content) preview().appendChild(parsed.content);
  blocks.forEach((b, k) => shown.push({ html: b.html, line: b.line, count: parsed.groups[k].length }));
  tell({ start, oldEnd: start + replaced, newEnd: shown.length, nodes: parsed.groups });
}

function nodesBefore(records, end) {
  let count = 0;
  for (let i = 0; i < end; i++) count += records[i].count;
  return count;
}

// Pairs the changed stretch's old and new blocks of equal HTML, in order, so
// that an unchanged block between changed ones (a diagram between two edited
// paragraphs, say) is kept: new index to old index.
function unchangedBetween(old, from, oldEnd, blocks, newFrom, newEnd) {
  // Each HTML's old places in order, and how many of them are used up.
  const byHtml = new Map();
  for (let i = from; i < oldEnd; i++) {
    const places = byHtml.get(old[i].html);
    if (places) places.at.push(i);
    else byHtml.set(old[i].html, { at: [i], next: 0 });
  }
  const kept = new Map();
  let last = from - 1;
  for (let j = newFrom; j < newEnd; j++) {
    const places = byHtml.get(blocks[j].html);
    if (!places) continue;
    while (places.next < places.at.length && places.at[places.next] <= last) places.next++;
    if (places.next === places.at.length) continue;
    last = places.at[places.next++];
    kept.set(j, last);
  }
  return kept;
}

// Parses the blocks in one go, outside the page (so no image loads before
// its source is set): the nodes of them all, and each block's own.
function parseBlocks(htmls) {
  if (htmls.length === 0) return { content: null, groups: [] };
  const template = document.createElement("template");
  template.innerHTML = htmls.join("<!--" + SEPARATOR + "-->");
  const content = template.content;
  wireContent(content);
  const groups = [[]];
  for (let n = content.firstChild; n; ) {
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

function wireContent(root) {
  const base = state.file === null ? "" : dirOf(state.file);
  for (const img of root.querySelectorAll("img[src]")) {
    const src = img.getAttribute("src");
    if (!isExternal(src)) img.setAttribute("src", rawURL(underRoot(base, src)));
  }
  for (const link of root.querySelectorAll("a[href]")) wireLink(link, base);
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

// A path the open document writes (decoded as a whole URI, so escaped
// reserved characters stay escaped), as a path under the root.
function underRoot(base, written) {
  return normalize(base + decodeURISafe(written));
}

function rawURL(path) {
  return "/raw/" + path.split("/").map(encodeURIComponent).join("/");
}

// A web link opens apart from the page. One without a scheme ("//host/…") is
// a web link too: followed in place it would replace the whole page, in the
// app window with a site that is not ours. A link within the document
// scrolls the preview and leaves the address alone, which names the open
// document; an empty one (the renderer empties unsafe ones) does nothing. A
// link to a Markdown document opens it here; one to any other file of the
// folder opens that file, served like the document's images, apart too: its
// own address would lead nowhere.
function wireLink(link, base) {
  const href = link.getAttribute("href");
  if (/^(https?:|\/\/)/i.test(href)) return openApart(link);
  if (href === "" || href.startsWith("#")) return onClick(link, () => scrollToHeading(href.slice(1)));
  if (isExternal(href)) return;
  const [path, fragment = ""] = href.split("#");
  if (!/\.(md|markdown|mdown|mkd)$/i.test(path)) {
    const rest = href.slice(path.length);
    const file = underRoot(base, path);
    link.setAttribute("href", rawURL(file) + rest);
    return openFileApart(link, file);
  }
  onClick(link, () => openFile(underRoot(base, path), fragment));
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
    box.querySelector("#" + CSS.escape(fragment)) || box.querySelector("#" + CSS.escape(decodeURISafe(fragment)));
  if (target) scrollPreviewTo(target);
}

// Brings `el` to the preview's top, or with `centre` to its middle. In a
// long document, blocks far from the view are laid out only once they come
// near it, which can move `el` again, a frame or two after it seemed in
// place: the next frames put it back until it has stayed for a few.
export function scrollPreviewTo(el, centre = false) {
  const box = preview();
  let frames = 30;
  let still = 0;
  const place = () => {
    if (!el.isConnected) return;
    const at = el.getBoundingClientRect();
    const view = box.getBoundingClientRect();
    const top = view.top + box.clientTop;
    const offset = centre ? at.top + at.height / 2 - (top + box.clientHeight / 2) : at.top - top;
    if (Math.abs(offset) < 0.5) still++;
    else {
      still = 0;
      box.scrollTop += offset;
    }
    if (still < 3 && --frames > 0) requestAnimationFrame(place);
  };
  place();
}

// A stray "%" that is not an escape would make decoding throw; such a value
// is used as written.
function decodeURISafe(text) {
  try {
    return decodeURI(text);
  } catch (e) {
    return text;
  }
}

export function dirOf(p) {
  return p.slice(0, p.lastIndexOf("/") + 1);
}

function normalize(p) {
  const kept = [];
  for (const segment of p.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") kept.pop();
    else kept.push(segment);
  }
  return kept.join("/");
}

function isExternal(u) {
  return /^([a-z]+:|\/\/|#)/i.test(u);
}
