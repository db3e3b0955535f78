// Searching the whole folder: the query, the result list, and showing a
// result in the document with its occurrences marked.
import { $, api, element, state } from "./api.js";
import { editorValue, focusEditor, selectRange } from "./editor.js";
import { foldCase } from "./folding.js";
import { completePreview, scrollPreviewTo } from "./preview.js";

const SEARCH_DELAY = 300;

// q is the query of the results on display, so marks always match the list
// the user sees even while a newer search is on its way.
const search = { q: "", matchCase: false, ctrl: null, timer: 0 };
// Opens a document, as the page's own command does.
let openFile;

function searchQuery() {
  return $("searchInput").value;
}

function norm(text) {
  return search.matchCase ? text : foldCase(text);
}

async function runSearch() {
  clearTimeout(search.timer);
  const q = searchQuery();
  if (search.ctrl) search.ctrl.abort();
  search.ctrl = null;
  if (q.trim() === "") {
    search.q = "";
    clearSearchResults();
    return;
  }
  if (!state.root) {
    clearSearchResults("Abre una carpeta para buscar.");
    return;
  }
  const ctrl = new AbortController();
  search.ctrl = ctrl;
  $("searchInfo").textContent = "Buscando…";
  const url = "/api/search?q=" + encodeURIComponent(q) + "&case=" + (search.matchCase ? "1" : "0");
  try {
    const reply = await api(url, { signal: ctrl.signal });
    if (ctrl.signal.aborted) return;
    search.q = q;
    renderResults(reply);
  } catch (err) {
    if (!ctrl.signal.aborted) $("searchInfo").textContent = "Error: " + err.message;
  }
}

// Searches the folder again, as it is now, for the query in the field.
export function refreshSearch() {
  if (searchQuery().trim() !== "") runSearch();
  else clearSearchResults();
}

function onSearchInput() {
  clearTimeout(search.timer);
  search.timer = setTimeout(runSearch, SEARCH_DELAY);
}

function onSearchKey(event) {
  if (event.key === "Enter") {
    event.preventDefault();
    runSearch();
  } else if (event.key === "Escape") {
    // The field's own Escape would clear it too, and start the delay again.
    event.preventDefault();
    $("searchInput").value = "";
    runSearch();
  }
}

function toggleMatchCase() {
  search.matchCase = !search.matchCase;
  $("searchCase").setAttribute("aria-pressed", String(search.matchCase));
  runSearch();
}

function clearSearchResults(message = "") {
  $("results").replaceChildren();
  $("searchInfo").textContent = message;
}

function renderResults(reply) {
  const files = reply.results || [];
  let info = "Sin resultados.";
  if (files.length > 0) {
    info = reply.total + " coincidencia(s) en " + files.length + " archivo(s)";
    if (reply.truncated) info += " · se muestran las primeras";
  }
  $("searchInfo").textContent = info;
  $("results").replaceChildren(...files.map(resultBlock));
}

function resultBlock(file) {
  const matches = file.matches || [];
  const slash = file.path.lastIndexOf("/");
  const block = element("div", "res-file");
  const head = element("div", "res-name", "📄 " + file.path.slice(slash + 1));
  head.title = file.path + " (clic: mostrar u ocultar)";
  head.append(
    element("span", "res-dir muted", slash > 0 ? file.path.slice(0, slash) : ""),
    element("span", "res-count", String(matches.length)),
  );
  head.addEventListener("click", () => block.classList.toggle("closed"));
  block.append(head);
  for (const match of matches) block.append(resultRow(file.path, match));
  return block;
}

function resultRow(path, match) {
  const row = element("div", "res-line");
  row.title = path + ":" + match.line;
  const text = element("span", "tx");
  appendHighlighted(text, match.text.trim(), search.q);
  row.append(element("span", "ln", String(match.line)), text);
  row.addEventListener("click", () => {
    for (const other of $("results").querySelectorAll(".res-line.active")) other.classList.remove("active");
    row.classList.add("active");
    openMatch(path, match.line);
  });
  return row;
}

// Occurrences never overlap: the next one is looked for after the end of the last.
function occurrences(text, query) {
  const found = [];
  if (query === "") return found;
  const folded = norm(text);
  const q = norm(query);
  for (let at = folded.indexOf(q); at !== -1; at = folded.indexOf(q, at + q.length)) found.push(at);
  return found;
}

function appendHighlighted(el, text, query) {
  let from = 0;
  for (const at of occurrences(text, query)) {
    el.append(text.slice(from, at), element("mark", "", text.slice(at, at + query.length)));
    from = at + query.length;
  }
  el.append(text.slice(from));
}

const DIAGRAMS = ".mermaid, pre > code.language-mermaid";

// Diagrams are left alone: a mark inside SVG text would hide the label, and
// inside its style sheet it would break the drawing. Their source is
// skipped too while it waits to be drawn or shows an error, so that the
// marks are the same whatever state a diagram is in.
function markInPreview(query) {
  completePreview();
  const preview = $("preview");
  for (const mark of preview.querySelectorAll("mark.hit")) mark.replaceWith(...mark.childNodes);
  preview.normalize();
  const q = norm(query);
  const marks = [];
  if (q === "") return marks;
  const walker = document.createTreeWalker(preview, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) {
    if (!walker.currentNode.parentElement.closest(DIAGRAMS)) nodes.push(walker.currentNode);
  }
  for (let node of nodes) {
    for (let at = norm(node.data).indexOf(q); at !== -1; at = norm(node.data).indexOf(q)) {
      const hit = node.splitText(at);
      node = hit.splitText(q.length);
      const mark = element("mark", "hit");
      hit.replaceWith(mark);
      mark.append(hit);
      marks.push(mark);
    }
  }
  return marks;
}

// The line ranges (from 0, fences included) of the document's diagrams. Every
// fenced block is followed, so that a fence written inside another block's
// text is not taken for a diagram.
function diagramLines(lines) {
  const blocks = [];
  let open = null;
  lines.forEach((text, i) => {
    if (open) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(text);
      if (close && close[1][0] === open.fence[0] && close[1].length >= open.fence.length) {
        blocks.push({ from: open.from, to: i, diagram: open.diagram });
        open = null;
      }
      return;
    }
    const start = /^ {0,3}(`{3,}|~{3,})\s*(\S*)/.exec(text);
    if (start) open = { fence: start[1], from: i, diagram: start[2].toLowerCase() === "mermaid" };
  });
  if (open) blocks.push({ from: open.from, to: lines.length - 1, diagram: open.diagram });
  return blocks.filter((b) => b.diagram);
}

// Marks the query in the preview and brings the occurrence on the line
// (from 1) into view: the marks before it are counted in the text before
// that line, leaving out diagrams as the marks do. A line inside a diagram
// brings that diagram into view.
function showInPreview(lines, line, q) {
  const marks = markInPreview(q);
  const diagrams = diagramLines(lines);
  const inside = diagrams.findIndex((d) => d.from <= line - 1 && line - 1 <= d.to);
  if (inside !== -1) {
    const drawn = $("preview").querySelectorAll(DIAGRAMS)[inside];
    if (drawn) scrollPreviewTo(drawn, true);
    return;
  }
  let index = 0;
  for (let i = 0; i < line - 1; i++) {
    if (!diagrams.some((d) => d.from <= i && i <= d.to)) index += occurrences(lines[i], q).length;
  }
  const current = marks[Math.min(index, marks.length - 1)];
  if (current) {
    current.classList.add("current");
    scrollPreviewTo(current, true);
  }
}

async function openMatch(path, line) {
  await openFile(path);
  if (state.file !== path) return;
  const q = search.q;
  const lines = editorValue().split("\n");
  const preceding = lines.slice(0, line - 1);
  const target = lines[line - 1];
  const column = target === undefined ? 0 : Math.max(0, norm(target).indexOf(norm(q)));
  const start = preceding.reduce((sum, l) => sum + l.length + 1, column);

  if (state.mode !== "edit") showInPreview(lines, line, q);
  if (state.mode !== "view") {
    focusEditor();
    // In split mode the preview brings the match into view, and the editor follows it.
    selectRange(start, start + q.length, state.mode === "edit");
  }
}

export function wireSearch(collaborators) {
  ({ openFile } = collaborators);
  $("searchInput").addEventListener("input", onSearchInput);
  $("searchInput").addEventListener("keydown", onSearchKey);
  $("searchCase").addEventListener("click", toggleMatchCase);
}
