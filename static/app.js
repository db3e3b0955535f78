"use strict";

// ---------------------------------------------------------------------------
// Core: page state, server calls, settings, interface refresh
// ---------------------------------------------------------------------------

// The page's own elements only: a heading of the document carries an id made
// from its text ("about", "tree", "theme"), and may come first in the page.
const $ = (id) => document.querySelector("#" + id + ":not(.markdown-body *)");

const editor = $("editor");
const preview = $("preview");
const statusBar = $("status");
const statsBar = $("stats");
const aside = document.querySelector("aside");

const state = {
  root: "",
  file: null,
  saved: "",
  mode: "view",
  eol: "\n",
};

// The page's copy of the stored settings; every value is text.
const settings = {};

let exporting = false;
let renderTimer = 0;
let syncingScroll = false;

// A text field turns every lone CR into a line feed, which would make a file
// holding one look edited the moment it opens and would lose the CR on save.
// Such CRs are shown as the control picture ␍ and put back wherever the text
// leaves the editor. A file that already holds ␍ keeps the field's behaviour,
// so its own ␍ characters are never turned into CRs.
const CR_PICTURE = "\u240D";
let crMark = "";

async function api(url, options = {}) {
  const init = { ...options };
  if (init.body !== undefined && typeof init.body !== "string") {
    init.body = JSON.stringify(init.body);
    init.headers = { "Content-Type": "application/json" };
  }
  const res = await fetch(url, init);
  const reply = await res.json().catch(() => ({}));
  if (!res.ok) {
    throw new Error((reply && reply.error) || res.statusText);
  }
  return reply;
}

function status(message) {
  statusBar.textContent = message;
  statusBar.title = message;
}

function saveSetting(key, value) {
  if (settings[key] === value) return;
  settings[key] = value;
  try {
    localStorage.setItem("twk." + key, value);
  } catch (e) {
    // Only the theme pre-load reads this cache; the server copy is what counts.
  }
  api("/api/settings", { method: "POST", body: { [key]: value } }).catch(() => {});
}

// The document's text as it stands in the editor, with its lone CRs back in place.
function editorText() {
  return crMark ? editor.value.replaceAll(crMark, "\r") : editor.value;
}

function setEditorText(text) {
  crMark = text.includes("\r") && !text.includes(CR_PICTURE) ? CR_PICTURE : "";
  editor.value = crMark ? text.replaceAll("\r", crMark) : text;
}

function isDirty() {
  return state.file !== null && editorText() !== state.saved;
}

function confirmDiscard() {
  return !isDirty() || confirm("Hay cambios sin guardar. ¿Descartarlos?");
}

function updateUI() {
  const dirty = isDirty();
  const open = state.file !== null;
  $("dirty").hidden = !dirty;
  $("btnSave").disabled = !dirty;
  $("btnPdf").disabled = !open || exporting;
  $("fileName").textContent = open ? state.file : "";
  editor.disabled = !open;

  let title = dirty ? "● " : "";
  if (open) title += state.file.split("/").pop() + " — ";
  title += "Tarnwick";
  if (title !== document.title) {
    document.title = title;
    if (typeof window.twkState === "function") window.twkState(title, dirty);
  }

  statsBar.textContent = open ? statistics(editorText()) : "";
}

function statistics(text) {
  const lines = text.split("\n").length;
  const words = (text.match(/\S+/g) || []).length;
  return lines + " líneas · " + words + " palabras";
}

function showPanel(name) {
  for (const tab of $("panels").querySelectorAll("button")) {
    tab.classList.toggle("active", tab.dataset.panel === name);
  }
  $("filesPanel").hidden = name !== "files";
  $("searchPanel").hidden = name !== "search";
  if (name === "search") {
    $("searchInput").focus();
    $("searchInput").select();
  }
}

function mutedParagraph(text, extraClass) {
  return element("p", extraClass ? "muted " + extraClass : "muted", text);
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// ---------------------------------------------------------------------------
// Theme
// ---------------------------------------------------------------------------

const darkScheme = matchMedia("(prefers-color-scheme: dark)");

function applyTheme(theme) {
  if (theme !== "light" && theme !== "dark") theme = "system";
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  $("theme").value = theme;
  if (typeof window.twkDark === "function") window.twkDark(isDark());
  rerenderMermaid();
}

function isDark() {
  const theme = document.documentElement.getAttribute("data-theme");
  return theme === "dark" || (theme !== "light" && darkScheme.matches);
}

function onThemeChange() {
  saveSetting("theme", $("theme").value);
  applyTheme($("theme").value);
}

// ---------------------------------------------------------------------------
// File tree and workspace
// ---------------------------------------------------------------------------

function renderTree(tree) {
  const box = $("tree");
  box.replaceChildren();
  if (!tree || !tree.children || tree.children.length === 0) {
    box.append(mutedParagraph("No hay archivos Markdown en esta carpeta.", "pad"));
    return;
  }
  box.append(treeList(tree.children));
  markActive();
}

function treeList(nodes) {
  const list = document.createElement("ul");
  for (const node of nodes) {
    const item = document.createElement("li");
    item.className = node.dir ? "dir" : "file";
    item.dataset.path = node.path;
    const label = document.createElement("div");
    label.textContent = node.name;
    label.title = node.path;
    item.append(label);
    if (node.dir) item.append(treeList(node.children || []));
    list.append(item);
  }
  return list;
}

function onTreeClick(event) {
  const label = event.target.closest("#tree li > div");
  if (!label) return;
  const item = label.parentElement;
  if (item.classList.contains("dir")) item.classList.toggle("closed");
  else openFile(item.dataset.path);
}

function markActive() {
  let active = null;
  for (const item of $("tree").querySelectorAll("li.file")) {
    const isOpen = item.dataset.path === state.file;
    item.classList.toggle("active", isOpen);
    if (isOpen) active = item;
  }
  if (!active) return;
  for (let dir = active.parentElement.closest("li.dir"); dir; dir = dir.parentElement.closest("li.dir")) {
    dir.classList.remove("closed");
  }
  active.firstElementChild.scrollIntoView({ block: "nearest" });
}

function setAllDirs(closed) {
  for (const item of $("tree").querySelectorAll("li.dir")) item.classList.toggle("closed", closed);
}

function applyFilter() {
  const query = $("filter").value.trim().toLowerCase();
  const top = $("tree").querySelector(":scope > ul");
  if (!top) return;
  for (const item of top.children) filterItem(item, query);
}

// Shows or hides one item and everything below it; a folder stays visible
// while any of its children does.
function filterItem(item, query) {
  let visible;
  if (item.classList.contains("file")) {
    visible = query === "" || item.dataset.path.toLowerCase().includes(query);
  } else {
    visible = false;
    for (const child of item.lastElementChild.children) {
      if (filterItem(child, query)) visible = true;
    }
    if (query !== "" && visible) item.classList.remove("closed");
  }
  item.hidden = !visible;
  return visible;
}

function setRoot(reply) {
  state.root = reply.root || "";
  $("rootPath").textContent = state.root || "Sin carpeta";
  $("rootPath").title = state.root;
  $("btnNew").disabled = !state.root;
  $("btnRefresh").disabled = !state.root;
  renderTree(reply.tree);
  if (state.root) saveSetting("root", state.root);
}

async function openFolder(path) {
  const reply = await api("/api/open", { method: "POST", body: { path } });
  setRoot(reply);
  closeDocument();
  updateUI();
  status("Carpeta abierta: " + state.root);
  if (searchQuery().trim() !== "") runSearch();
  else clearSearchResults();
}

// Every caller has already agreed to lose unsaved changes.
function closeDocument() {
  state.file = null;
  state.saved = "";
  setEditorText("");
  preview.replaceChildren(mutedParagraph("Selecciona un archivo .md"));
  // The tree was drawn while the old document was still open, and the address
  // must not reopen it after a reload.
  markActive();
  history.replaceState(null, "", location.pathname + location.search);
}

async function refreshTree() {
  setRoot(await api("/api/tree"));
}

async function reloadFiles() {
  if (!state.root) return;
  const collapsed = new Set();
  for (const item of $("tree").querySelectorAll("li.dir.closed")) collapsed.add(item.dataset.path);
  try {
    await refreshTree();
  } catch (err) {
    status("Error: " + err.message);
    return;
  }
  for (const item of $("tree").querySelectorAll("li.dir")) {
    item.classList.toggle("closed", collapsed.has(item.dataset.path));
  }
  if ($("filter").value.trim() !== "") applyFilter();
  if (searchQuery().trim() !== "") runSearch();
  status("Archivos actualizados");
}

// ---------------------------------------------------------------------------
// Side-panel width
// ---------------------------------------------------------------------------

const SPLITTER_STEP = 20;

function setAsideWidth(px) {
  const width = Math.max(160, Math.min(px, window.innerWidth * 0.7));
  aside.style.width = Math.round(width) + "px";
}

function saveAsideWidth() {
  saveSetting("asideWidth", String(Math.round(aside.getBoundingClientRect().width)));
}

function onSplitterDown(event) {
  const splitter = event.currentTarget;
  event.preventDefault();
  splitter.setPointerCapture(event.pointerId);
  splitter.classList.add("drag");
  document.body.classList.add("resizing");
  const startX = event.clientX;
  const startWidth = aside.getBoundingClientRect().width;

  const move = (e) => setAsideWidth(startWidth + e.clientX - startX);
  const release = () => {
    splitter.removeEventListener("pointermove", move);
    splitter.removeEventListener("pointerup", release);
    splitter.removeEventListener("pointercancel", release);
    splitter.classList.remove("drag");
    document.body.classList.remove("resizing");
    saveAsideWidth();
  };
  splitter.addEventListener("pointermove", move);
  splitter.addEventListener("pointerup", release);
  splitter.addEventListener("pointercancel", release);
}

function onSplitterKey(event) {
  let step;
  if (event.key === "ArrowLeft") step = -SPLITTER_STEP;
  else if (event.key === "ArrowRight") step = SPLITTER_STEP;
  else return;
  event.preventDefault();
  setAsideWidth(aside.getBoundingClientRect().width + step);
  saveAsideWidth();
}

function resetAsideWidth() {
  aside.style.width = "";
  saveSetting("asideWidth", "");
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------

async function openFile(path) {
  if (path === state.file) return;
  if (!confirmDiscard()) return;
  let reply;
  try {
    reply = await api("/api/file?path=" + encodeURIComponent(path));
  } catch (err) {
    status("Error: " + err.message);
    return;
  }
  const content = reply.content || "";
  state.file = path;
  state.eol = lineEndOf(content);
  setEditorText(content.replaceAll("\r\n", "\n"));
  state.saved = editorText();
  showHTML(reply.html || "");
  editor.scrollTop = 0;
  preview.scrollTop = 0;
  markActive();
  updateUI();
  status("Abierto: " + path);
  history.replaceState(null, "", "#" + encodeURIComponent(path));
  addRecent(state.root, path);
}

// CR LF when such pairs outnumber bare line feeds, else LF.
function lineEndOf(text) {
  const pairs = text.split("\r\n").length - 1;
  const feeds = text.split("\n").length - 1;
  return pairs > feeds - pairs ? "\r\n" : "\n";
}

async function save() {
  if (!isDirty()) return;
  const text = editorText();
  try {
    await api("/api/file", {
      method: "POST",
      body: { path: state.file, content: text.replaceAll("\n", state.eol) },
    });
  } catch (err) {
    status("Error al guardar: " + err.message);
    return;
  }
  state.saved = text;
  updateUI();
  status("Guardado " + new Date().toLocaleTimeString());
}

async function newFile() {
  const folder = state.file && state.file.includes("/") ? dirOf(state.file) : "";
  const name = prompt("Nombre del nuevo archivo (relativo a la carpeta):", folder + "nuevo.md");
  if (!name) return;
  try {
    const reply = await api("/api/file", { method: "PUT", body: { path: name } });
    await refreshTree();
    await openFile(reply.path);
    setMode("split");
  } catch (err) {
    status("Error: " + err.message);
  }
}

function setMode(mode) {
  const wasEdit = state.mode === "edit";
  state.mode = mode;
  $("work").className = "mode-" + mode;
  for (const button of $("modes").querySelectorAll("button")) {
    button.classList.toggle("active", button.dataset.mode === mode);
  }
  // The preview was hidden while editing; let it catch up.
  if (wasEdit && mode !== "edit") onEditorInput();
  if (mode !== "view") editor.focus();
  saveSetting("mode", mode);
}

function onEditorInput() {
  updateUI();
  clearTimeout(renderTimer);
  renderTimer = setTimeout(renderLive, 200);
}

async function renderLive() {
  if (state.mode === "edit" || state.file === null) return;
  const file = state.file;
  try {
    const reply = await api("/api/render", { method: "POST", body: { content: editorText() } });
    // Another document may have opened while the rendering was on its way.
    if (file === state.file) showHTML(reply.html || "");
  } catch (err) {
    status("Error de render: " + err.message);
  }
}

function onEditorKey(event) {
  if (event.key !== "Tab" || event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  // Inserting through the editing command keeps the change on the undo stack
  // and fires the input event like typing does.
  document.execCommand("insertText", false, "    ");
}

// Keeps the other pane at the same relative position; the mark stops the
// scroll this causes over there from driving this pane back.
function syncScroll(source, target) {
  if (state.mode !== "split" || syncingScroll) return;
  syncingScroll = true;
  const range = source.scrollHeight - source.clientHeight;
  target.scrollTop = range > 0 ? (source.scrollTop / range) * (target.scrollHeight - target.clientHeight) : 0;
  requestAnimationFrame(() => {
    syncingScroll = false;
  });
}

// ---------------------------------------------------------------------------
// Preview content
// ---------------------------------------------------------------------------

function showHTML(html) {
  preview.innerHTML = html;
  const base = state.file === null ? "" : dirOf(state.file);
  for (const img of preview.querySelectorAll("img[src]")) {
    const src = img.getAttribute("src");
    if (!isExternal(src)) img.setAttribute("src", rawURL(underRoot(base, src)));
  }
  for (const link of preview.querySelectorAll("a[href]")) wireLink(link, base);
  renderMermaid();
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
// app window with a site that is not ours. A link to a Markdown document
// opens it here; one to any other file of the folder opens that file, served
// like the document's images, apart too: its own address would lead nowhere.
function wireLink(link, base) {
  const href = link.getAttribute("href");
  if (/^(https?:|\/\/)/i.test(href)) return openApart(link);
  if (isExternal(href)) return;
  const [path, fragment = ""] = href.split("#");
  if (path === "") return;
  if (!/\.(md|markdown|mdown|mkd)$/i.test(path)) {
    const rest = href.slice(path.length);
    link.setAttribute("href", rawURL(underRoot(base, path)) + rest);
    return openApart(link);
  }
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    await openFile(underRoot(base, path));
    if (fragment) scrollToHeading(fragment);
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

// Headings are looked up inside the document only: a heading named like one
// of the page's own regions ("Editor", "Status") must not find that region.
function scrollToHeading(id) {
  const target = preview.querySelector("#" + CSS.escape(id));
  if (target) target.scrollIntoView({ block: "start" });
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

function dirOf(p) {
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

// ---------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------

const SEARCH_DELAY = 300;

// q is the query of the results on display, so marks always match the list
// the user sees even while a newer search is on its way.
const search = { q: "", matchCase: false, ctrl: null, timer: 0 };

function searchQuery() {
  return $("searchInput").value;
}

// Folds one character at a time so that every position in the folded text is
// the same position in the original: lower-casing "İ" as a whole text gives
// two characters and would shift every mark after it.
function norm(text) {
  if (search.matchCase) return text;
  const folded = text.toLowerCase();
  if (folded.length === text.length) return folded;
  let out = "";
  for (const ch of text) out += String.fromCodePoint(ch.toLowerCase().codePointAt(0));
  return out;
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
    const res = await fetch(url, { signal: ctrl.signal });
    const reply = await res.json();
    if (!res.ok) throw new Error(reply.error || res.statusText);
    if (ctrl.signal.aborted) return;
    search.q = q;
    renderResults(reply);
  } catch (err) {
    if (!ctrl.signal.aborted) $("searchInfo").textContent = "Error: " + err.message;
  }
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

function countIn(text, query) {
  return occurrences(text, query).length;
}

function appendHighlighted(el, text, query) {
  let from = 0;
  for (const at of occurrences(text, query)) {
    el.append(text.slice(from, at), element("mark", "", text.slice(at, at + query.length)));
    from = at + query.length;
  }
  el.append(text.slice(from));
}

// Text inside a drawn diagram is left alone: a mark inside SVG text would
// hide the label, and inside its style sheet it would break the drawing.
function markInPreview(query) {
  for (const mark of preview.querySelectorAll("mark.hit")) mark.replaceWith(...mark.childNodes);
  preview.normalize();
  const q = norm(query);
  const marks = [];
  if (q === "") return marks;
  const walker = document.createTreeWalker(preview, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) {
    if (!walker.currentNode.parentElement.closest("svg")) nodes.push(walker.currentNode);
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

async function openMatch(path, line) {
  await openFile(path);
  if (state.file !== path) return;
  const q = search.q;
  const lines = editor.value.split("\n");
  const preceding = lines.slice(0, line - 1);
  const target = lines[line - 1];
  const column = target === undefined ? 0 : Math.max(0, norm(target).indexOf(norm(q)));
  const start = preceding.reduce((sum, l) => sum + l.length + 1, column);

  if (state.mode !== "edit") {
    const marks = markInPreview(q);
    const index = preceding.reduce((sum, l) => sum + countIn(l, q), 0);
    const current = marks[Math.min(index, marks.length - 1)];
    if (current) {
      current.classList.add("current");
      centreInPreview(current);
    }
  }
  if (state.mode !== "view") {
    editor.focus({ preventScroll: true });
    editor.setSelectionRange(start, start + q.length);
    if (state.mode === "edit") {
      const lineHeight = parseFloat(getComputedStyle(editor).lineHeight) || 20;
      editor.scrollTop = Math.max(0, (line - 1) * lineHeight - editor.clientHeight / 3);
    }
  }
}

function centreInPreview(el) {
  const box = el.getBoundingClientRect();
  const view = preview.getBoundingClientRect();
  preview.scrollTop += box.top + box.height / 2 - (view.top + preview.clientTop + preview.clientHeight / 2);
}

// ---------------------------------------------------------------------------
// Recent files
// ---------------------------------------------------------------------------

const MAX_RECENT = 10;
const RECENT_WHERE_LIMIT = 62;
const recentMenu = $("recentMenu");

// Read anew at every use: another window of the page may have changed it.
// A damaged list, or an entry that is not a root and a path, counts as absent.
function getRecent() {
  let list;
  try {
    list = JSON.parse(settings.recent || "[]");
  } catch (e) {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((e) => e && typeof e.root === "string" && typeof e.path === "string");
}

function setRecent(list) {
  const kept = list.slice(0, MAX_RECENT).map((e) => ({ root: e.root, path: e.path }));
  saveSetting("recent", JSON.stringify(kept));
}

function sameRecent(a, b) {
  return a.root === b.root && a.path === b.path;
}

function addRecent(root, path) {
  if (!root || !path) return;
  const entry = { root, path };
  setRecent([entry, ...getRecent().filter((e) => !sameRecent(e, entry))]);
}

function forgetRecent(entry, reason) {
  setRecent(getRecent().filter((e) => !sameRecent(e, entry)));
  status(reason + ": " + recentWhere(entry) + " — se quitó de recientes");
}

// The folder of the entry's file, written the way its root is written.
function recentWhere(entry) {
  const sep = entry.root.includes("\\") ? "\\" : "/";
  const slash = entry.path.lastIndexOf("/");
  if (slash === -1) return entry.root;
  const folder = entry.path.slice(0, slash).replaceAll("/", sep);
  return entry.root.replace(/[\\/]$/, "") + sep + folder;
}

// Keeps the drive and the last folders, the parts that tell entries apart.
function shortPath(text) {
  const chars = Array.from(text);
  if (chars.length <= RECENT_WHERE_LIMIT) return text;
  const tail = RECENT_WHERE_LIMIT - 17;
  return chars.slice(0, 16).join("") + "…" + chars.slice(-tail).join("");
}

function fileNameOf(path) {
  return path.slice(path.lastIndexOf("/") + 1);
}

function renderRecentMenu() {
  const list = getRecent();
  if (list.length === 0) {
    recentMenu.replaceChildren(mutedParagraph("No hay archivos recientes.", "empty"));
    return;
  }
  const clear = menuItem("item clear", "Limpiar lista");
  clear.addEventListener("click", clearRecent);
  recentMenu.replaceChildren(...list.map(recentItem), document.createElement("hr"), clear);
}

function menuItem(className, text) {
  const item = element("button", className, text);
  item.setAttribute("role", "menuitem");
  return item;
}

function recentItem(entry, index) {
  const isOpen = entry.root === state.root && entry.path === state.file;
  const item = menuItem(isOpen ? "item current" : "item");
  const name = fileNameOf(entry.path);
  const where = recentWhere(entry);
  const sep = where.includes("\\") ? "\\" : "/";
  // A drive or file-system root already ends with its separator.
  item.title = where.endsWith(sep) ? where + name : where + sep + name;
  item.append(
    element("span", "key", index < 9 ? String(index + 1) : ""),
    element("span", "name", name),
    element("span", "where", shortPath(where)),
  );
  item.addEventListener("click", () => {
    closeRecentMenu(false);
    openRecent(entry);
  });
  return item;
}

function clearRecent() {
  setRecent([]);
  closeRecentMenu(true);
  status("Lista de recientes vaciada");
}

function openRecentMenu() {
  renderRecentMenu();
  recentMenu.hidden = false;
  $("btnRecent").setAttribute("aria-expanded", "true");
  const first = recentMenu.querySelector(".item");
  if (first) first.focus();
}

function closeRecentMenu(focusButton) {
  if (recentMenu.hidden) return;
  recentMenu.hidden = true;
  $("btnRecent").setAttribute("aria-expanded", "false");
  if (focusButton) $("btnRecent").focus();
}

function toggleRecentMenu() {
  if (recentMenu.hidden) openRecentMenu();
  else closeRecentMenu(false);
}

function onRecentKey(event) {
  const items = [...recentMenu.querySelectorAll(".item")];
  const at = items.indexOf(document.activeElement);
  let target = null;
  if (event.key === "Tab") {
    closeRecentMenu(false);
    return;
  } else if (event.key === "Escape") {
    closeRecentMenu(true);
  } else if (event.key === "ArrowDown") {
    target = items[(at + 1) % items.length];
  } else if (event.key === "ArrowUp") {
    target = items[at <= 0 ? items.length - 1 : at - 1];
  } else if (event.key === "Home") {
    target = items[0];
  } else if (event.key === "End") {
    target = items[items.length - 1];
  } else if (/^[1-9]$/.test(event.key)) {
    const numbered = items.filter((item) => !item.classList.contains("clear"));
    const chosen = numbered[Number(event.key) - 1];
    if (chosen) chosen.click();
  } else {
    return;
  }
  event.preventDefault();
  if (target) target.focus();
}

function onPointerDownAnywhere(event) {
  if (!event.target.closest(".menu-wrap")) closeRecentMenu(false);
}

// Unsaved changes are confirmed before another folder opens; when that
// folder is gone the document stays open with its changes still marked, so
// they cannot be lost by closing the window afterwards.
async function openRecent(entry) {
  if (entry.root === state.root && entry.path === state.file) return;
  if (entry.root !== state.root) {
    if (!confirmDiscard()) return;
    try {
      await openFolder(entry.root);
    } catch (err) {
      forgetRecent(entry, "La carpeta ya no existe");
      return;
    }
  }
  await openFile(entry.path);
  if (state.file !== entry.path && !isDirty()) {
    forgetRecent(entry, "No se pudo abrir " + fileNameOf(entry.path));
  }
}

// ---------------------------------------------------------------------------
// Folder picker and about dialog
// ---------------------------------------------------------------------------

// The folder last listed with success, and the target of "⬆".
let pkPath = "";
let pkParent = "";
let versionLoad = null;

// Opening a folder closes the document without asking, so the caller asks
// first; the changes stay marked until the new folder has really opened.
async function openPicker() {
  const picker = $("picker");
  if (picker.open) return;
  if (!confirmDiscard()) return;
  if (typeof window.twkPickFolder === "function") {
    try {
      const chosen = await window.twkPickFolder(state.root);
      if (chosen) await openFolder(chosen);
    } catch (err) {
      status("Error: " + (err && err.message ? err.message : err));
    }
    return;
  }
  browse(state.root);
  picker.showModal();
}

async function browse(path) {
  let reply;
  try {
    reply = await api("/api/browse?path=" + encodeURIComponent(path || ""));
  } catch (err) {
    $("pkInfo").textContent = "Error: " + err.message;
    return;
  }
  pkPath = reply.path;
  pkParent = reply.parent;
  $("pkInput").value = reply.path;
  $("pkInfo").textContent = reply.mdCount + " archivo(s) .md aquí";

  const dirs = reply.dirs || [];
  const base = reply.path.endsWith(reply.sep) ? reply.path : reply.path + reply.sep;
  const items = dirs.map((name) => {
    const item = element("li", "", name);
    item.addEventListener("click", () => browse(base + name));
    return item;
  });
  $("pkList").replaceChildren(...(items.length ? items : [mutedParagraph("Sin subcarpetas", "pad")]));

  const places = (reply.drives || []).map((drive) => placeButton(drive, drive));
  for (const distro of reply.wsl || []) {
    const button = placeButton("🐧 " + distro.name, distro.path);
    button.title = distro.path;
    places.push(button);
  }
  $("pkDrives").replaceChildren(...places);
}

function placeButton(label, path) {
  const button = element("button", "", label);
  button.addEventListener("click", () => browse(path));
  return button;
}

function onPickerInputKey(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  browse($("pkInput").value);
}

async function openListed() {
  try {
    await openFolder(pkPath);
  } catch (err) {
    $("pkInfo").textContent = "Error: " + err.message;
    return;
  }
  $("picker").close();
}

function openAbout() {
  const about = $("about");
  if (about.open) return;
  about.showModal();
  // Asked once per page life, also when it fails.
  if (!versionLoad) {
    versionLoad = api("/api/info").then(
      (reply) => reply.version || "desconocida",
      () => "desconocida",
    );
    versionLoad.then((version) => ($("aboutVersion").textContent = version));
  }
}

// The dialog's own padding belongs to it: only a press outside its box is
// on the backdrop.
function onAboutClick(event) {
  const about = $("about");
  if (event.target !== about) return;
  const box = about.getBoundingClientRect();
  const inside =
    event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
  if (!inside) about.close();
}

// ---------------------------------------------------------------------------
// Diagrams
// ---------------------------------------------------------------------------

const MERMAID_CACHE_LIMIT = 100;

let mermaidLoad = null;
let mermaidTheme = "";
let mermaidSeq = 0;
const mermaidCache = new Map();
// The library keeps one global configuration, so drawings are made one call
// after the other: a theme change in the middle of a call must not colour a
// drawing that is then cached under the other theme.
let mermaidQueue = Promise.resolve();

function loadMermaid() {
  if (!mermaidLoad) {
    mermaidLoad = new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "mermaid.min.js";
      script.onload = () => resolve(window.mermaid);
      script.onerror = () => {
        script.remove();
        mermaidLoad = null;
        reject(new Error("no se pudo cargar Mermaid"));
      };
      document.head.append(script);
    });
  }
  return mermaidLoad;
}

function renderMermaid() {
  const blocks = [...preview.querySelectorAll("pre > code.language-mermaid")];
  if (blocks.length === 0) return mermaidQueue;
  mermaidQueue = mermaidQueue.then(() => drawDiagrams(blocks));
  return mermaidQueue;
}

async function drawDiagrams(blocks) {
  let mermaid;
  try {
    mermaid = await loadMermaid();
  } catch (err) {
    status(err.message);
    return;
  }
  for (const code of blocks) {
    const pre = code.parentElement;
    // A newer preview update has replaced it meanwhile.
    if (!preview.contains(pre)) continue;
    const box = await drawDiagram(mermaid, code.textContent);
    if (preview.contains(pre)) pre.replaceWith(box);
  }
}

async function drawDiagram(mermaid, source) {
  const theme = isDark() ? "dark" : "default";
  if (theme !== mermaidTheme) {
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict", theme });
    mermaidTheme = theme;
  }
  const box = element("div", "mermaid");
  box.dataset.src = source;
  const key = theme + "\n" + source;
  try {
    let svg = mermaidCache.get(key);
    if (svg === undefined) {
      // A syntax error is raised here, before the library leaves anything half drawn in the page.
      await mermaid.parse(source);
      svg = (await mermaid.render("mmd" + ++mermaidSeq, source)).svg;
      if (mermaidCache.size > MERMAID_CACHE_LIMIT) mermaidCache.clear();
      mermaidCache.set(key, svg);
    }
    box.innerHTML = svg;
  } catch (err) {
    const message = err && err.message ? err.message : String(err);
    const copy = element("pre");
    copy.append(element("code", "language-mermaid", source));
    box.classList.add("mermaid-error");
    box.append(element("div", "mermaid-msg", "Error en el diagrama: " + message.split("\n")[0]), copy);
  }
  return box;
}

function rerenderMermaid() {
  const drawn = preview.querySelectorAll(".mermaid");
  if (drawn.length === 0) return;
  for (const box of drawn) {
    const pre = element("pre");
    pre.append(element("code", "language-mermaid", box.dataset.src));
    box.replaceWith(pre);
  }
  renderMermaid();
}

// ---------------------------------------------------------------------------
// PDF export
// ---------------------------------------------------------------------------

async function exportPdf() {
  if (state.file === null || exporting) return;
  exporting = true;
  $("btnPdf").disabled = true;
  status("Generando PDF…");
  const request = { path: state.file, content: editorText(), overwrite: false, open: true };
  try {
    let reply;
    try {
      reply = await api("/api/pdf", { method: "POST", body: request });
    } catch (err) {
      if (!err.message.includes("ya existe") || !confirm(err.message + ". ¿Reemplazarlo?")) throw err;
      reply = await api("/api/pdf", { method: "POST", body: { ...request, overwrite: true } });
    }
    status("PDF guardado: " + reply.pdf);
  } catch (err) {
    status("Error al exportar PDF: " + err.message);
  } finally {
    exporting = false;
    updateUI();
  }
}

// ---------------------------------------------------------------------------
// Keyboard, leave guard, wiring and start-up
// ---------------------------------------------------------------------------

// The folder and about commands belong to their header buttons; their keys
// go through the buttons.
function onKey(event) {
  const mod = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  if (mod && key === "s") {
    event.preventDefault();
    save();
  }
  if (mod && key === "e") {
    event.preventDefault();
    setMode(state.mode === "view" ? "split" : "view");
  }
  if (mod && key === "o") {
    event.preventDefault();
    $("btnFolder").click();
  }
  if (mod && key === "p") {
    event.preventDefault();
    exportPdf();
  }
  if (mod && event.shiftKey && key === "f") {
    event.preventDefault();
    showPanel("search");
  }
  if (event.key === "F1") {
    event.preventDefault();
    $("btnAbout").click();
  }
  if (event.key === "F5") {
    event.preventDefault();
    reloadFiles();
  }
}

function onBeforeUnload(event) {
  if (!isDirty()) return;
  event.preventDefault();
  event.returnValue = "";
}

function wire() {
  document.addEventListener("keydown", onKey);
  window.addEventListener("beforeunload", onBeforeUnload);

  for (const button of $("modes").querySelectorAll("button")) {
    button.addEventListener("click", () => setMode(button.dataset.mode));
  }
  for (const tab of $("panels").querySelectorAll("button")) {
    tab.addEventListener("click", () => showPanel(tab.dataset.panel));
  }
  $("btnSave").addEventListener("click", save);
  $("btnPdf").addEventListener("click", exportPdf);
  $("btnNew").addEventListener("click", newFile);
  $("btnRefresh").addEventListener("click", reloadFiles);
  $("btnExpand").addEventListener("click", () => setAllDirs(false));
  $("btnCollapse").addEventListener("click", () => setAllDirs(true));
  $("filter").addEventListener("input", applyFilter);
  $("tree").addEventListener("click", onTreeClick);

  const splitter = $("splitter");
  splitter.addEventListener("pointerdown", onSplitterDown);
  splitter.addEventListener("keydown", onSplitterKey);
  splitter.addEventListener("dblclick", resetAsideWidth);

  $("searchInput").addEventListener("input", onSearchInput);
  $("searchInput").addEventListener("keydown", onSearchKey);
  $("searchCase").addEventListener("click", toggleMatchCase);

  $("btnRecent").addEventListener("click", toggleRecentMenu);
  recentMenu.addEventListener("keydown", onRecentKey);
  document.addEventListener("pointerdown", onPointerDownAnywhere);

  $("btnFolder").addEventListener("click", openPicker);
  $("pkClose").addEventListener("click", () => $("picker").close());
  $("pkUp").addEventListener("click", () => browse(pkParent));
  $("pkGo").addEventListener("click", () => browse($("pkInput").value));
  $("pkInput").addEventListener("keydown", onPickerInputKey);
  $("pkOpen").addEventListener("click", openListed);

  $("btnAbout").addEventListener("click", openAbout);
  $("aboutClose").addEventListener("click", () => $("about").close());
  $("aboutOk").addEventListener("click", () => $("about").close());
  $("about").addEventListener("click", onAboutClick);

  $("theme").addEventListener("change", onThemeChange);
  darkScheme.addEventListener("change", () => applyTheme(settings.theme));

  editor.addEventListener("input", onEditorInput);
  editor.addEventListener("keydown", onEditorKey);
  editor.addEventListener("scroll", () => syncScroll(editor, preview));
  preview.addEventListener("scroll", () => syncScroll(preview, editor));
}

async function start() {
  try {
    Object.assign(settings, await api("/api/settings"));
  } catch (e) {
    // Without stored settings the page starts with its defaults.
  }
  applyTheme(settings.theme);
  const width = Number(settings.asideWidth);
  if (width) setAsideWidth(width);
  setMode(["view", "split", "edit"].includes(settings.mode) ? settings.mode : "view");
  updateUI();

  // Read before a folder opens, as opening one clears the address's document.
  const wanted = location.hash.slice(1);
  try {
    const reply = await api("/api/tree");
    if (reply.root) {
      setRoot(reply);
    } else if (settings.root) {
      await openFolder(settings.root).catch(() => {});
    }
    if (wanted && state.root) await openFile(decodeURIComponent(wanted));
    if (!state.root) $("btnFolder").click();
  } catch (err) {
    status("Error: " + err.message);
  }
}

wire();
start();
