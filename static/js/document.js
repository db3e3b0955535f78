// The open document: loading, editing, saving and creating it, and the
// view modes. What it holds changes here only; whoever shows or keeps
// something of it (the header, the tree, the recent files, the drafts, the
// disk bar) hears of each change through `onDocument`.
import { $, api, documentApi, latestOf, mutedParagraph, saveSetting, state, status } from "./api.js";
import { ask, askName, askToDo } from "./ask.js";
import { compareTexts } from "./compare.js";
import {
  createEditor,
  editorForm,
  editorText,
  editorValue,
  focusEditor,
  replaceEditorValue,
  revealLineAtTop,
  scrollEditorTo,
  setEditorAccess,
  setEditorText,
} from "./editor.js";
import { lineEndOf } from "./lines.js";
import { dirOf, fileNameOf } from "./paths.js";
import { clearPreview, previewBlocks, scrollToHeading, showBlocks } from "./preview.js";
import { editorLineAtTop, wireScrollSync } from "./scroll.js";
import { channel } from "./signal.js";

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
// The outline reads the preview, which must then follow the text even while
// only the editor shows.
let previewWanted = false;

// The document's news, each with the document's path:
// - "opened", "closed", "renamed" (with `from`), "saved", "reloaded" (the
//   disk's text taken), "discarded" (its edits given up), "merged" (a
//   comparison with the disk applied);
// - "edited" on every change of the text: its listeners must be cheap;
// - "settled" at each pause in typing;
// - "dirty" (with `dirty`) when only the unsaved mark may have changed.
const news = channel();
export const onDocument = news.listen;

function announce(change, extra = {}) {
  news.tell({ change, path: state.file, ...extra });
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

// Before the open document is left: true when it may go, its unsaved
// changes saved or given up as the user chose.
export async function confirmDiscard() {
  if (!isDirty()) return true;
  const answer = await ask({
    title: "Cambios sin guardar",
    message:
      "«" + fileNameOf(state.file) + "» tiene cambios sin guardar. ¿Guardarlos antes de salir del documento?",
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
  if (applied) announce("dirty", { dirty: isDirty() });
  return applied;
}

// The comparison of `diskText` and `mineText` (both as the editor holds
// text) for the open document; the result, when applied, replaces the
// editor's text as an edit that can be undone. False when cancelled, or
// when another document was opened meanwhile.
async function mergeInEditor(title, diskText, mineText) {
  const path = state.file;
  const merged = await compareTexts({ title: title + fileNameOf(path), diskText, mineText });
  if (merged === null || path !== state.file) return false;
  replaceEditorValue(merged);
  return true;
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
  status(state.binary ? "Solo lectura: " + path + " es un archivo binario" : "Abierto: " + path);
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
  gone = false;
  setEditorAccess(true, state.binary);
  showBlocks(blocksOf(reply), state.saved, { fresh });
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

// The open document's file is gone from disk: its text stays, unsaved.
// False when the page knew it already.
export function markGone() {
  const told = !gone;
  gone = true;
  announce("dirty", { dirty: true });
  return told;
}

// The open document's file was renamed on disk to `path`: it is the same
// file, and the next save goes there.
export function renameDocument(path) {
  const from = state.file;
  state.file = path;
  history.replaceState(null, "", "#" + encodeURIComponent(path));
  announce("renamed", { from });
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
  gone = false;
  setEditorAccess(false, false);
  clearPreview(mutedParagraph("Selecciona un archivo .md"));
  // The address must not reopen the document after a reload.
  history.replaceState(null, "", location.pathname + location.search);
  announce("closed");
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
  gone = false;
  announce("merged");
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
    gone = false;
  }
  state.saved = text;
  unsettled = true;
  announce("saved", { path });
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
    if (!(await refreshFolder())) return;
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
    announce("dirty", { dirty: true });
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
  announce("settled");
  renderLive();
}

async function renderLive() {
  if ((state.mode === "edit" && !previewWanted) || state.file === null) return;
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

// Keeps the preview following the text in every mode while `on`; turned
// on, brings it up to the text where editing alone left it behind.
export function keepPreviewCurrent(on) {
  previewWanted = on;
  if (on && state.file !== null && previewBlocks().text !== editorText()) renderLive();
}

// A server that does not cut its rendering into blocks gives one block.
function blocksOf(reply) {
  return reply.blocks || [{ html: reply.html || "", line: 1 }];
}

// Creating a document shows it in the folder: `refreshFolder` reads the
// folder again, false when a newer reading took over.
let refreshFolder;

export function wireDocument(collaborators) {
  ({ refreshFolder } = collaborators);
  for (const button of $("modes").querySelectorAll("button")) {
    button.addEventListener("click", () => setMode(button.dataset.mode));
  }
  $("btnSave").addEventListener("click", () => save());
  $("btnNew").addEventListener("click", newFile);
  createEditor(onEditorInput);
  wireScrollSync();
}
