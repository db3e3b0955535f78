// The open document: loading, editing, saving and creating it, the view
// modes, and what the header and status bar say about it.
import { $, api, latestOf, mutedParagraph, saveSetting, state, status } from "./api.js";
import { addRecent } from "./recent.js";
import { dirOf, scrollToHeading, showHTML } from "./preview.js";
import { markActive, refreshTree } from "./tree.js";

const RENDER_DELAY = 200;
let renderTimer = 0;
let syncingScroll = false;

// A text field turns every lone CR into a line feed, which would make a file
// holding one look edited the moment it opens and would lose the CR on save.
// Such CRs are shown as the control picture ␍ and put back wherever the text
// leaves the editor. A file that already holds ␍ keeps the field's behaviour,
// so its own ␍ characters are never turned into CRs.
const CR_PICTURE = "\u240D";
let crMark = "";

function editor() {
  return $("editor");
}

// The document's text as it stands in the editor, with its lone CRs back in place.
export function editorText() {
  const value = editor().value;
  return crMark ? value.replaceAll(crMark, "\r") : value;
}

function setEditorText(text) {
  crMark = text.includes("\r") && !text.includes(CR_PICTURE) ? CR_PICTURE : "";
  editor().value = crMark ? text.replaceAll("\r", crMark) : text;
}

export function isDirty() {
  return state.file !== null && editorText() !== state.saved;
}

const ENCODING_LABELS = {
  "utf-8": "UTF-8",
  "utf-8-bom": "UTF-8 con BOM",
  "utf-16le": "UTF-16 LE",
  "utf-16be": "UTF-16 BE",
  "windows-1252": "Windows-1252",
};

function encodingLabel(encoding) {
  return ENCODING_LABELS[encoding] || encoding;
}

export function confirmDiscard() {
  return !isDirty() || confirm("Hay cambios sin guardar. ¿Descartarlos?");
}

export function updateUI() {
  const dirty = isDirty();
  const open = state.file !== null;
  $("dirty").hidden = !dirty;
  $("btnSave").disabled = !dirty;
  $("btnPdf").disabled = !open || state.exporting;
  $("fileName").textContent = open ? state.file : "";
  editor().disabled = !open;
  editor().readOnly = state.binary;
  $("encoding").textContent = !open ? "" : state.binary ? "Binario · solo lectura" : encodingLabel(state.encoding);

  let title = dirty ? "● " : "";
  if (open) title += state.file.split("/").pop() + " — ";
  title += "Tarnwick";
  if (title !== document.title) {
    document.title = title;
    if (typeof window.twkState === "function") window.twkState(title, dirty);
  }

  $("stats").textContent = open ? statistics(editorText()) : "";
}

function statistics(text) {
  const lines = text.split("\n").length;
  const words = (text.match(/\S+/g) || []).length;
  return lines + " líneas · " + words + " palabras";
}

// Opens a document of the root, then scrolls to the heading `fragment` names.
// Only the latest of several opens is applied, and text typed while the
// document was on its way is not replaced without asking again. False only
// when the server could not give the document.
export async function openFile(path, fragment = "") {
  if (path === state.file) {
    scrollToHeading(fragment);
    return true;
  }
  if (!confirmDiscard()) return true;
  const agreed = editorText();
  let reply;
  try {
    reply = await latestOf("file", "/api/file?path=" + encodeURIComponent(path));
  } catch (err) {
    status("Error: " + err.message);
    return false;
  }
  if (!reply || (editorText() !== agreed && !confirmDiscard())) return true;
  const content = reply.content || "";
  state.file = path;
  state.encoding = reply.encoding || "utf-8";
  state.binary = reply.binary === true;
  state.eol = lineEndOf(content);
  setEditorText(content.replaceAll("\r\n", "\n"));
  state.saved = editorText();
  showHTML(reply.html || "");
  editor().scrollTop = 0;
  $("preview").scrollTop = 0;
  markActive();
  updateUI();
  status(state.binary ? "Solo lectura: " + path + " es un archivo binario" : "Abierto: " + path);
  history.replaceState(null, "", "#" + encodeURIComponent(path));
  addRecent(state.root, path);
  scrollToHeading(fragment);
  return true;
}

// Every caller has already agreed to lose unsaved changes.
export function closeDocument() {
  state.file = null;
  state.saved = "";
  state.encoding = "utf-8";
  state.binary = false;
  setEditorText("");
  $("preview").replaceChildren(mutedParagraph("Selecciona un archivo .md"));
  // The tree was drawn while the old document was still open, and the address
  // must not reopen it after a reload.
  markActive();
  history.replaceState(null, "", location.pathname + location.search);
}

// CR LF when such pairs outnumber bare line feeds, else LF.
function lineEndOf(text) {
  const pairs = text.split("\r\n").length - 1;
  const feeds = text.split("\n").length - 1;
  return pairs > feeds - pairs ? "\r\n" : "\n";
}

// Saves in the file's own encoding, and gives the server's reply. A
// character that encoding cannot hold leaves the choice to the user: the
// whole document in UTF-8, or no save.
async function writeText(content) {
  const path = state.file;
  const post = (encoding) => api("/api/file", { method: "POST", body: { path, content, encoding } });
  try {
    return await post(state.encoding);
  } catch (err) {
    const message = err.message.charAt(0).toUpperCase() + err.message.slice(1);
    if (err.status !== 422 || !confirm(message + ".\n\n¿Guardar el documento en UTF-8, que admite cualquier carácter?")) {
      throw err;
    }
    const reply = await post("utf-8");
    if (path === state.file) state.encoding = "utf-8";
    return reply;
  }
}

export async function save() {
  if (!isDirty()) return;
  const text = editorText();
  let reply;
  try {
    reply = await writeText(text.replaceAll("\n", state.eol));
  } catch (err) {
    status("Error al guardar: " + err.message);
    return;
  }
  state.saved = text;
  updateUI();
  // A lone surrogate, which no file can hold, reached the disk as U+FFFD.
  if (reply.replaced) status("el texto tenía un carácter no válido; se guardó como \uFFFD");
  else status("Guardado " + new Date().toLocaleTimeString());
}

async function newFile() {
  const folder = state.file && state.file.includes("/") ? dirOf(state.file) : "";
  const name = prompt("Nombre del nuevo archivo (relativo a la carpeta):", folder + "nuevo.md");
  if (!name) return;
  try {
    const reply = await api("/api/file", { method: "PUT", body: { path: name } });
    if (!(await refreshTree())) return;
    await openFile(reply.path);
    setMode("split");
  } catch (err) {
    status("Error: " + err.message);
  }
}

export function setMode(mode) {
  const wasEdit = state.mode === "edit";
  state.mode = mode;
  $("work").className = "mode-" + mode;
  for (const button of $("modes").querySelectorAll("button")) {
    button.classList.toggle("active", button.dataset.mode === mode);
  }
  // The preview was hidden while editing; let it catch up.
  if (wasEdit && mode !== "edit") onEditorInput();
  if (mode !== "view") editor().focus();
  saveSetting("mode", mode);
}

function onEditorInput() {
  updateUI();
  clearTimeout(renderTimer);
  renderTimer = setTimeout(renderLive, RENDER_DELAY);
}

async function renderLive() {
  if (state.mode === "edit" || state.file === null) return;
  const file = state.file;
  try {
    const reply = await latestOf("render", "/api/render", { method: "POST", body: { content: editorText() } });
    // Another document may have opened while the rendering was on its way.
    if (reply && file === state.file) showHTML(reply.html || "");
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

export function wireDocument() {
  for (const button of $("modes").querySelectorAll("button")) {
    button.addEventListener("click", () => setMode(button.dataset.mode));
  }
  $("btnSave").addEventListener("click", save);
  $("btnNew").addEventListener("click", newFile);
  const text = editor();
  const preview = $("preview");
  text.addEventListener("input", onEditorInput);
  text.addEventListener("keydown", onEditorKey);
  text.addEventListener("scroll", () => syncScroll(text, preview));
  preview.addEventListener("scroll", () => syncScroll(preview, text));
}
