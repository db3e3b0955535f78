// The outline of the open document: its headings, taken from the preview's
// own blocks as they change, the one in view marked, and a jump to each.
// Only the rows in view exist in the page, so a document of thousands of
// headings costs what the panel shows.
import { $, element, mutedParagraph, state } from "./api.js";
import { editorScroller, focusEditor, revealAtTop, selectRange } from "./editor.js";
import { previewBlocks, scrollPreviewTo } from "./preview.js";
import { drawRowsInView } from "./rows.js";
import { lastAtOrBefore, lineStarts } from "./lines.js";
import { editorLineAtTop } from "./scroll.js";

// The height of every row, as style.css gives it.
const ROW = 24;
// How far below the preview's top padding a heading still counts as
// reached: one brought to the top lands within a fraction of a pixel of it,
// and the first one, at the very top, just below the padding.
const REACHED = 4;

// Per preview block, the headings among its top-level nodes (null for
// none); `headings` lists them all in order, each with its element, level
// and source line. `current` is the heading in view, `cursor` the row the
// keys move, `jumped` the heading last jumped to (-1 for none).
const outline = { perBlock: [], headings: [], current: -1, cursor: -1, jumped: null, list: null, pending: 0 };
// Whether the panel shows; hidden, it keeps its headings but draws nothing.
let shownNow = false;

function box() {
  return $("outline");
}

function shown() {
  return shownNow;
}

// The headings of the blocks the preview replaced are replaced in turn.
export function outlineFollows({ start, oldEnd, nodes }) {
  const found = nodes.map(headingsIn);
  outline.perBlock = outline.perBlock.slice(0, start).concat(found, outline.perBlock.slice(oldEnd));
  collect();
  if (!shown()) return;
  draw();
  followView();
}

function headingsIn(nodes) {
  const found = [];
  for (const node of nodes) {
    if (node.nodeType === Node.ELEMENT_NODE && /^H[1-6]$/.test(node.tagName)) {
      found.push({ el: node, level: Number(node.tagName[1]), first: node === nodes[0], line: 0 });
    }
  }
  return found.length > 0 ? found : null;
}

// Lines move with every edit above them, so they are read from the records
// each time; a heading that does not start its block has no line of its own.
function collect() {
  const { records } = previewBlocks();
  const headings = [];
  outline.perBlock.forEach((found, j) => {
    if (!found) return;
    for (const heading of found) {
      heading.line = heading.first ? records[j].line : 0;
      headings.push(heading);
    }
  });
  const keep = (heading) => (heading ? headings.indexOf(heading) : -1);
  const current = outline.headings[outline.current];
  const cursor = outline.headings[outline.cursor];
  outline.headings = headings;
  outline.current = keep(current);
  outline.cursor = keep(cursor);
  if (outline.jumped && !outline.jumped.isConnected) outline.jumped = null;
}

function headingText(heading) {
  const text = heading.el.textContent.replace(/\s+/g, " ").trim();
  if (text !== "") return text;
  const alt = [...heading.el.querySelectorAll("img[alt]")].map((img) => img.alt).join(" ");
  return alt.trim() || "(sin título)";
}

// Makes the rows in view, in a list as tall as all the rows would be.
function draw() {
  const panel = box();
  if (state.file === null || outline.headings.length === 0) {
    outline.list = null;
    panel.removeAttribute("aria-activedescendant");
    const message = state.file === null ? "Ningún documento abierto." : "Sin encabezados";
    if (panel.textContent !== message) panel.replaceChildren(mutedParagraph(message, "pad"));
    return;
  }
  if (!outline.list) {
    outline.list = element("ul");
    outline.list.setAttribute("role", "none");
    panel.replaceChildren(outline.list);
  }
  const { first, last } = drawRowsInView(outline.list, panel, outline.headings.length, ROW, rowOf);
  if (outline.cursor >= first && outline.cursor < last)
    panel.setAttribute("aria-activedescendant", rowId(outline.cursor));
  else panel.removeAttribute("aria-activedescendant");
}

function rowId(index) {
  return "outline-row-" + index;
}

function rowOf(index) {
  const heading = outline.headings[index];
  const text = headingText(heading);
  const row = element("li", "h" + heading.level, text);
  row.id = rowId(index);
  row.title = text;
  row.dataset.index = String(index);
  row.setAttribute("role", "treeitem");
  row.setAttribute("aria-level", String(heading.level));
  if (index === outline.current) {
    row.classList.add("current");
    row.setAttribute("aria-current", "location");
  }
  if (index === outline.cursor) row.classList.add("cursor");
  row.style.paddingLeft = 8 + 14 * (heading.level - 1) + "px";
  return row;
}

// Scrolls as little as brings the row into view.
function showRow(index) {
  const panel = box();
  const top = index * ROW;
  if (top < panel.scrollTop) panel.scrollTop = top;
  else if (top + ROW > panel.scrollTop + panel.clientHeight) panel.scrollTop = top + ROW - panel.clientHeight;
}

// The heading in view: in the preview, the last one that has reached its
// top; in the editor alone, the last one at or above the block at its top.
// At the preview's end, where the last headings can never reach the top,
// the one jumped to stays marked while it is in sight.
function headingInView() {
  const { headings } = outline;
  if (state.mode === "edit") {
    const line = editorLineAtTop();
    return lastAtOrBefore(headings.length, (i) => headings[i].line !== 0 && headings[i].line <= line);
  }
  const preview = $("preview");
  const view = preview.getBoundingClientRect();
  const top = view.top + preview.clientTop + parseFloat(getComputedStyle(preview).paddingTop) + REACHED;
  const reached = lastAtOrBefore(headings.length, (i) => headings[i].el.getBoundingClientRect().top <= top);
  const atEnd = preview.scrollTop + preview.clientHeight >= preview.scrollHeight - 1;
  if (atEnd && outline.jumped) {
    const jumped = headings.findIndex((h) => h.el === outline.jumped);
    if (jumped > reached && outline.jumped.getBoundingClientRect().top < view.bottom) return jumped;
  }
  return reached;
}

// Once a frame at most, however many scroll events come.
function followView() {
  if (outline.pending || !shown()) return;
  outline.pending = requestAnimationFrame(() => {
    outline.pending = 0;
    if (!shown() || state.file === null) return;
    const current = headingInView();
    if (current === outline.current) return;
    outline.current = current;
    if (current >= 0) showRow(current);
    draw();
  });
}

// Brings the heading to the preview's top and, where the editor shows, puts
// its cursor on the heading's line. In split mode the editor then follows
// the preview to the heading, as the two panes are kept together; moved
// here too, it could take the lead and pull the preview back where the
// editor cannot scroll as far.
function jump(index) {
  const heading = outline.headings[index];
  if (!heading) return;
  outline.current = index;
  outline.cursor = index;
  outline.jumped = heading.el;
  showRow(index);
  draw();
  if (state.mode !== "view") placeCursor(heading);
  if (state.mode !== "edit") scrollPreviewTo(heading.el);
}

// The cursor goes on the line without scrolling the editor: in split mode the
// preview leads and the editor follows it; alone, the editor is brought there.
function placeCursor(heading) {
  const { text } = previewBlocks();
  const line = heading.line || searchLine(heading, text);
  if (!line) return;
  const at = lineStarts(text)[line - 1] ?? 0;
  selectRange(at, at, false);
  focusEditor();
  if (state.mode === "edit") revealAtTop(at);
}

// For a heading without a line of its own: the first heading line of its
// level, after the previous heading's line, that reads as its text does
// once the emphasis, code and link marks are taken out.
function searchLine(heading, text) {
  const index = outline.headings.indexOf(heading);
  const after = outline.headings.slice(0, index).reduce((line, h) => h.line || line, 0);
  const wanted = plain(headingText(heading));
  const lines = text.split(/\r\n|\r|\n/);
  for (let i = after; i < lines.length; i++) {
    const atx = /^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/.exec(lines[i]);
    if (atx && atx[1].length === heading.level && plain(atx[2]) === wanted) return i + 1;
    const underline = heading.level === 1 ? /^ {0,3}=+[ \t]*$/ : /^ {0,3}-+[ \t]*$/;
    if (
      heading.level <= 2 &&
      i + 1 < lines.length &&
      underline.test(lines[i + 1]) &&
      plain(lines[i]) === wanted
    ) {
      return i + 1;
    }
  }
  return 0;
}

function plain(text) {
  return text
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[*_`~]/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

function onKey(event) {
  const count = outline.headings.length;
  if (count === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
  const page = Math.max(1, Math.floor(box().clientHeight / ROW) - 1);
  const from = outline.cursor >= 0 ? outline.cursor : Math.max(outline.current, 0);
  const moves = {
    ArrowDown: from + 1,
    ArrowUp: from - 1,
    PageDown: from + page,
    PageUp: from - page,
    Home: 0,
    End: count - 1,
  };
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    jump(from);
    return;
  }
  if (!(event.key in moves)) return;
  event.preventDefault();
  outline.cursor = Math.max(0, Math.min(count - 1, moves[event.key]));
  showRow(outline.cursor);
  draw();
}

function onClick(event) {
  const row = event.target.closest("li[data-index]");
  if (row) jump(Number(row.dataset.index));
}

// The cursor starts on the heading in view when the list takes the focus.
function onFocus() {
  if (outline.cursor >= 0 || outline.headings.length === 0) return;
  outline.cursor = Math.max(outline.current, 0);
  showRow(outline.cursor);
  draw();
}

// Shows or hides the panel. Shown, it is drawn as the document stands; the
// headings come from the preview, which whoever shows the panel keeps
// current even while only the editor shows.
export function setOutlineShown(on) {
  shownNow = on;
  if (!on) return;
  outline.current = -1;
  draw();
  followView();
}

export function focusOutline() {
  box().focus();
}

export function wireOutline() {
  const panel = box();
  panel.addEventListener("click", onClick);
  panel.addEventListener("keydown", onKey);
  panel.addEventListener("focus", onFocus);
  panel.addEventListener("scroll", () => outline.list && draw());
  new ResizeObserver(() => outline.list && draw()).observe(panel);
  $("preview").addEventListener("scroll", () => state.mode !== "edit" && followView());
  editorScroller().addEventListener("scroll", () => state.mode === "edit" && followView());
  // Another mode puts another pane in charge of the heading in view.
  new MutationObserver(followView).observe($("work"), { attributes: true, attributeFilter: ["class"] });
}
