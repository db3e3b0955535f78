// The open document: loading, editing, saving and creating it, the view
// modes, and what the header and status bar say about it.
import { $, api, documentApi, latestOf, mutedParagraph, saveSetting, state, status } from "./api.js";
import { ask, askName, askToDo } from "./ask.js";
import { compareTexts } from "./compare.js";
import {
  createEditor,
  editorValue,
  focusEditor,
  replaceEditorValue,
  revealLineAtTop,
  scrollEditorTo,
  setEditorAccess,
  setEditorValue,
} from "./editor.js";
import { addRecent, renameRecent } from "./recent.js";
import { clearPreview, dirOf, previewBlocks, scrollToHeading, showBlocks } from "./preview.js";
import { editorLineAtTop, wireScrollSync } from "./scroll.js";
import { markActive, refreshTree } from "./tree.js";

// The pause in typing after which the preview, the statistics and the exact
// dirty state catch up with the text.
const PAUSE = 200;
let pauseTimer = 0;

// Whether the text differs from the saved one is known without reading the
// text on every key, which costs a copy of the whole document: an edit makes
// the document dirty, and the full comparison, which may find that the user
// typed their way back to the saved text, waits for the pause or for whoever
// must know for sure (saving, leaving, replacing the document).
let dirty = false;
let unsettled = false;
// The open document's file was deleted on disk: until it is saved again,
// the text is unsaved whatever the user typed.
let gone = false;

// The editor turns every lone CR into a line feed, which would make a file
// holding one look edited the moment it opens and would lose the CR on save.
// Such CRs are shown as the control picture ␍ and put back wherever the text
// leaves the editor. A file that already holds ␍ keeps the editor's behaviour,
// so its own ␍ characters are never turned into CRs.
const CR_PICTURE = "\u240D";
let crMark = "";

// The document's text as it stands in the editor, with its lone CRs back in place.
export function editorText() {
  const value = editorValue();
  return crMark ? value.replaceAll(crMark, "\r") : value;
}

function setEditorText(text) {
  crMark = text.includes("\r") && !text.includes(CR_PICTURE) ? CR_PICTURE : "";
  setEditorValue(editorForm(text));
}

// `text` as the editor holds it.
function editorForm(text) {
  return crMark ? text.replaceAll("\r", crMark) : text;
}

export function isDirty() {
  return isEdited() || (state.file !== null && gone);
}

// Whether the user changed the text since it was last read or written.
export function isEdited() {
  if (unsettled) {
    dirty = editorText() !== state.saved;
    unsettled = false;
  }
  return state.file !== null && dirty;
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

// Before the open document is left: true when it may go, its unsaved
// changes saved or given up as the user chose.
export async function confirmDiscard() {
  if (!isDirty()) return true;
  const answer = await ask({
    title: "Cambios sin guardar",
    message:
      "«" +
      state.file.split("/").pop() +
      "» tiene cambios sin guardar. ¿Guardarlos antes de salir del documento?",
    choices: [
      { label: "Guardar", value: "save", primary: true },
      { label: "No guardar", value: "discard" },
      { label: "Cancelar", value: null },
    ],
  });
  if (answer === "save") return save();
  if (answer !== "discard") return false;
  announce("discarded");
  return true;
}

// The document's news for whoever follows it, without this module knowing
// them: "opened", "edited", "saved", "discarded" and "reloaded" (the disk's
// text taken), with its path.
function announce(change, path = state.file) {
  document.dispatchEvent(new CustomEvent("twk-document", { detail: { change, path } }));
}

// Text the user typed earlier, kept apart from the file, in place of the
// editor's: the document is then unsaved. `version` is the file's version
// that text was typed over: when the file changed since, a save asks first
// rather than overwrite a change the user has not seen.
export function takeText(text, version) {
  setEditorText(text);
  state.version = version;
  onEditorInput();
}

// Shows the open document's text, as read from the disk, against `text`,
// typed earlier and kept apart, in the comparison view. The result, when
// applied, becomes the editor's text, unsaved, over the disk's version the
// user has just seen. False when cancelled.
export async function compareWithText(text) {
  const applied = await mergeInEditor("Recuperar los cambios sin guardar: ", editorValue(), editorForm(text));
  if (applied) updateUI();
  return applied;
}

// The comparison of `diskText` and `mineText` (both as the editor holds
// text) for the open document; the result, when applied, replaces the
// editor's text as an edit that can be undone. False when cancelled, or
// when another document was opened meanwhile.
async function mergeInEditor(title, diskText, mineText) {
  const path = state.file;
  const merged = await compareTexts({ title: title + path.split("/").pop(), diskText, mineText });
  if (merged === null || path !== state.file) return false;
  replaceEditorValue(merged);
  return true;
}

export function updateUI() {
  const open = state.file !== null;
  showDocumentState(isDirty());
  $("btnPdf").disabled = !open || state.exporting;
  $("fileName").textContent = open ? state.file : "";
  setEditorAccess(open, state.binary);
  $("encoding").textContent = !open
    ? ""
    : state.binary
      ? "Binario · solo lectura"
      : encodingLabel(state.encoding);
  $("stats").textContent = open ? statistics(editorText()) : "";
}

// The dirty marker, the save button and the title; the app window hears of
// every change of the title, which names the dirty state.
function showDocumentState(isDirtyNow) {
  $("dirty").hidden = !isDirtyNow;
  $("btnSave").disabled = !isDirtyNow;
  let title = isDirtyNow ? "● " : "";
  if (state.file !== null) title += state.file.split("/").pop() + " — ";
  title += "Tarnwick";
  if (title !== document.title) {
    document.title = title;
    if (typeof window.twkState === "function") window.twkState(title, isDirtyNow);
  }
}

// Lines as the text splits at "\n"; words as runs of what \S matches. One
// pass over the text, without building the pieces: this runs on every pause.
function statistics(text) {
  let lines = 1;
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) lines++;
    const space = c <= 32 ? c === 32 || (c >= 9 && c <= 13) : c >= 0xa0 && isWideSpace(c);
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return lines + " líneas · " + words + " palabras";
}

// The white space of \s beyond ASCII.
function isWideSpace(c) {
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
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
  if (!(await confirmDiscard())) return true;
  const agreed = editorText();
  let reply;
  try {
    reply = await latestOf("file", documentURL(path), undefined, documentApi);
  } catch (err) {
    status("Error: " + err.message);
    return false;
  }
  if (!reply || (editorText() !== agreed && !(await confirmDiscard()))) return true;
  // What needs the page laid out (the scroll positions, the address, which
  // keeps them) is done while the old document is still the one laid out: a
  // long new one would be laid out for each of them first.
  scrollEditorTo(0);
  $("preview").scrollTop = 0;
  history.replaceState(null, "", "#" + encodeURIComponent(path));
  showDocument(path, reply);
  markActive();
  status(state.binary ? "Solo lectura: " + path + " es un archivo binario" : "Abierto: " + path);
  addRecent(state.root, path);
  announce("opened");
  scrollToHeading(fragment);
  return true;
}

export function documentURL(path) {
  return "/api/file?path=" + encodeURIComponent(path) + "&blocks=1";
}

// Puts a document as the server gave it into the editor and the preview;
// `fresh` unless it is the open document again.
function showDocument(path, reply, fresh = true) {
  const content = reply.content || "";
  state.file = path;
  state.version = reply.version || "";
  state.encoding = reply.encoding || "utf-8";
  state.binary = reply.binary === true;
  state.eol = lineEndOf(content);
  setEditorText(content.replaceAll("\r\n", "\n"));
  state.saved = editorText();
  dirty = false;
  unsettled = false;
  caughtUpWithDisk();
  showBlocks(blocksOf(reply), state.saved, { fresh });
  updateUI();
}

// Takes the disk's text of the open document in place of the page's, where
// the user was reading it, in the same mode. The pane the user reads keeps
// its place and the other follows it as ever; the editor's new text is laid
// out anew, so its place is kept as a line.
export function reloadDocument(reply) {
  const line = editorLineAtTop();
  const previewTop = $("preview").scrollTop;
  showDocument(state.file, reply, false);
  if (state.mode === "view") $("preview").scrollTop = previewTop;
  else revealLineAtTop(line);
  status("Recargado: el archivo cambió en disco");
  announce("reloaded");
}

// The page's text and the disk's are one again (read, written or closed):
// nothing is gone and there is nothing to offer on the bar.
function caughtUpWithDisk() {
  gone = false;
  $("diskBar").hidden = true;
}

// The open document's file is gone from disk: its text stays, unsaved.
// False when the page knew it already.
export function markGone() {
  const news = !gone;
  gone = true;
  updateUI();
  return news;
}

// The open document's file was renamed on disk to `path`: it is the same
// file, and the next save goes there.
export function renameDocument(path) {
  renameRecent(state.root, state.file, path);
  state.file = path;
  history.replaceState(null, "", "#" + encodeURIComponent(path));
  updateUI();
}

// Every caller has already agreed to lose unsaved changes.
export function closeDocument() {
  state.file = null;
  state.version = "";
  state.saved = "";
  state.encoding = "utf-8";
  state.binary = false;
  setEditorText("");
  dirty = false;
  unsettled = false;
  caughtUpWithDisk();
  clearPreview(mutedParagraph("Selecciona un archivo .md"));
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

// Saves in the file's own encoding through `write(encoding)`, and gives the
// server's reply. A character that encoding cannot hold leaves the choice to
// the user: the whole document in UTF-8, or no save.
async function writeText(path, write) {
  try {
    return await write(state.encoding);
  } catch (err) {
    if (err.status !== 422) throw err;
    const inUtf8 = await askToDo({
      title: "Carácter que la codificación no admite",
      message:
        err.message.charAt(0).toUpperCase() +
        err.message.slice(1) +
        ". ¿Guardar el documento en UTF-8, que admite cualquier carácter?",
      action: "Guardar en UTF-8",
    });
    if (!inUtf8) throw err;
    const reply = await write("utf-8");
    if (path === state.file) state.encoding = "utf-8";
    return reply;
  }
}

// A save replaces only the version of the file the page last read or wrote.
// When the file changed or went away on disk since, the user decides: their
// text over the disk's, the two compared, the disk's text in place of
// theirs, or neither for now. The server's reply of the save made,
// { reloaded: true } when the disk's text was taken, null when nothing was
// written (the comparison's result, if applied, waits in the editor).
async function saveOver(path, content) {
  const post = (version) => (encoding) =>
    documentApi("/api/file", {
      method: "POST",
      body: { path, content, encoding },
      headers: version ? { "If-Match": version } : {},
    });
  try {
    return await writeText(path, post(state.version));
  } catch (err) {
    if (err.status !== 412) throw err;
  }
  let disk = null;
  try {
    disk = await documentApi(documentURL(path));
  } catch (err) {
    if (err.status !== 404) throw err;
  }
  if (!disk) {
    if (path === state.file) gone = true;
    const create = await askToDo({
      title: "El archivo ya no está",
      message: "«" + path + "» se borró del disco desde que se abrió. ¿Crearlo de nuevo con tu texto?",
      action: "Crear de nuevo",
    });
    if (!create) {
      status("Sin guardar: el archivo se borró del disco");
      return null;
    }
    // PUT creates only where nothing is: a file that came back meanwhile is not overwritten unseen.
    return writeText(path, (encoding) =>
      documentApi("/api/file", { method: "PUT", body: { path, content, encoding } }),
    );
  }
  const answer = await ask({
    title: "El archivo cambió en disco",
    message:
      "«" +
      path +
      "» cambió en disco desde que se abrió. Sobrescribirlo pierde los cambios hechos fuera de " +
      "Tarnwick; recargarlo pierde los tuyos; compararlos te deja elegir cambio a cambio.",
    choices: [
      { label: "Sobrescribir", value: "overwrite" },
      { label: "Comparar", value: "compare", primary: true },
      { label: "Recargar", value: "reload" },
      { label: "Cancelar", value: null },
    ],
  });
  // Over the version just seen: a further change meanwhile asks again.
  if (answer === "overwrite") return saveOverVersion(path, content, disk.version, post);
  if (answer === "compare" && path === state.file) {
    if (!(await compareWithDisk(disk))) status("Sin guardar: el archivo cambió en disco");
    return null;
  }
  if (answer === "reload" && path === state.file) {
    reloadDocument(disk);
    return { reloaded: true };
  }
  status("Sin guardar: el archivo cambió en disco");
  return null;
}

// Shows the disk's text `disk` (as the server gave it) against the open
// document's in the comparison view. The result, when applied, becomes the
// editor's text, still unsaved, over the disk's version, so that the next
// save replaces that version without asking. False when cancelled.
export async function compareWithDisk(disk) {
  const diskText = editorForm((disk.content || "").replaceAll("\r\n", "\n"));
  if (!(await mergeInEditor("Comparar con el disco: ", diskText, editorValue()))) return false;
  state.version = disk.version;
  caughtUpWithDisk();
  updateUI();
  status("Texto combinado con el del disco; guardar lo escribe.");
  return true;
}

async function saveOverVersion(path, content, version, post) {
  try {
    return await writeText(path, post(version));
  } catch (err) {
    if (err.status !== 412) throw err;
    return saveOver(path, content);
  }
}

// The save under way and the one asked for meanwhile, if any. One document
// never has two saves in flight: the second would carry the version the
// first is replacing, and the server would take it for another program's
// change. Every save asked for while one runs waits for it and then sends
// the text of that moment over the version it gave, so any number of
// presses of Ctrl+S writes the last text once or twice and asks nothing.
let saving = null;
let nextSave = null;

// Saves the open document. True once its text is on disk (or there was
// nothing to save, or the user took the disk's text instead), false when
// the save failed or the user stopped it: the app window's close waits on it.
export function save() {
  if (nextSave) return nextSave;
  if (!saving) return startSave();
  nextSave = saving.then(() => {
    nextSave = null;
    return startSave();
  });
  return nextSave;
}

function startSave() {
  saving = writeDocument().finally(() => (saving = null));
  return saving;
}

async function writeDocument() {
  if (!isDirty()) return true;
  const path = state.file;
  const text = editorText();
  let reply;
  try {
    reply = await saveOver(path, text.replaceAll("\n", state.eol));
  } catch (err) {
    status("Error al guardar: " + err.message);
    return false;
  }
  // Nothing saved, or the disk's text taken: the status bar says which.
  if (!reply || reply.reloaded) return reply !== null;
  if (path === state.file) {
    state.version = reply.version;
    caughtUpWithDisk();
  }
  state.saved = text;
  unsettled = true;
  updateUI();
  announce("saved", path);
  // A lone surrogate, which no file can hold, reached the disk as U+FFFD.
  if (reply.replaced) status("el texto tenía un carácter no válido; se guardó como \uFFFD");
  else status("Guardado " + new Date().toLocaleTimeString());
  return true;
}

async function newFile() {
  const folder = state.file && state.file.includes("/") ? dirOf(state.file) : "";
  const name = await askName({
    title: "Nuevo archivo",
    label: "Nombre, relativo a la carpeta abierta:",
    value: folder + "nuevo.md",
    action: "Crear",
    validate: (typed) => (typed ? "" : "Escribe un nombre para el archivo."),
  });
  if (name === null) return;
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
  if (wasEdit && mode !== "edit") waitForPause();
  if (mode !== "view") focusEditor();
  saveSetting("mode", mode);
}

// Kept to what every key can afford at any document size: nothing here
// reads the text.
function onEditorInput() {
  if (state.file !== null && !dirty) {
    dirty = true;
    showDocumentState(true);
  }
  unsettled = true;
  waitForPause();
  announce("edited");
}

function waitForPause() {
  clearTimeout(pauseTimer);
  pauseTimer = setTimeout(onPause, PAUSE);
}

function onPause() {
  updateUI();
  renderLive();
}

async function renderLive() {
  if ((state.mode === "edit" && !state.outlineShown) || state.file === null) return;
  const file = state.file;
  const text = editorText();
  try {
    const reply = await latestOf("render", "/api/render", {
      method: "POST",
      body: { content: text, blocks: true },
    });
    // Another document may have opened while the rendering was on its way.
    if (reply && file === state.file) showBlocks(blocksOf(reply), text);
  } catch (err) {
    status("Error de render: " + err.message);
  }
}

// Brings the preview up to the text where editing alone left it behind.
export function catchUpPreview() {
  if (state.file !== null && previewBlocks().text !== editorText()) renderLive();
}

// A server that does not cut its rendering into blocks gives one block.
function blocksOf(reply) {
  return reply.blocks || [{ html: reply.html || "", line: 1 }];
}

export function wireDocument() {
  for (const button of $("modes").querySelectorAll("button")) {
    button.addEventListener("click", () => setMode(button.dataset.mode));
  }
  $("btnSave").addEventListener("click", () => save());
  $("btnNew").addEventListener("click", newFile);
  createEditor(onEditorInput);
  wireScrollSync();
}
