"use strict";

// ---------------------------------------------------------------------------
// Core: page state, server calls, settings, interface refresh
// ---------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

// Taken while the preview is still empty: a heading of a document can carry
// the same id as an element that follows it in the page ("status").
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
  const p = document.createElement("p");
  p.className = extraClass ? "muted " + extraClass : "muted";
  p.textContent = text;
  return p;
}

// ---------------------------------------------------------------------------
// Theme
// ---------------------------------------------------------------------------

function applyTheme(theme) {
  if (theme !== "light" && theme !== "dark") theme = "system";
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  $("theme").value = theme;
  if (typeof window.twkDark === "function") {
    const systemDark = matchMedia("(prefers-color-scheme: dark)").matches;
    window.twkDark(theme === "dark" || (theme === "system" && systemDark));
  }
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
    if (!isExternal(src)) img.setAttribute("src", rawURL(normalize(base + decodeURISafe(src))));
  }
  for (const link of preview.querySelectorAll("a[href]")) wireLink(link, base);
}

function rawURL(path) {
  return "/raw/" + path.split("/").map(encodeURIComponent).join("/");
}

function wireLink(link, base) {
  const href = link.getAttribute("href");
  if (/^https?:/i.test(href)) {
    link.target = "_blank";
    link.rel = "noopener";
    link.addEventListener("click", (event) => {
      if (typeof window.twkOpenExternal !== "function") return;
      event.preventDefault();
      window.twkOpenExternal(link.href);
    });
    return;
  }
  if (isExternal(href)) return;
  const [path, fragment = ""] = href.split("#");
  if (!/\.(md|markdown|mdown|mkd)$/i.test(path)) return;
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    await openFile(normalize(base + decodeURISafe(path)));
    if (fragment) scrollToHeading(fragment);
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
