// The open document: opening, editing, reloading and closing it, whether it
// is unsaved, the view modes and the live preview. What it holds changes
// here only (saving.js writes it to disk through markSaved); whoever shows
// or keeps something of it (the header, the tree, the recent files, the
// drafts, the disk bar) hears of each change through `onDocument`.
import { $, documentApi, latestOf, mutedParagraph, saveSetting, state, status } from "./api.js";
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
import { fileNameOf } from "./paths.js";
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

// The view mode, told with each change of it (`mode`).
const modes = channel();
export const onMode = modes.listen;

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
  if (!(await leaveDocument())) return true;
  const agreed = editorText();
  let reply;
  try {
    reply = await latestOf("file", documentURL(path), undefined, documentApi);
  } catch (err) {
    status("Error: " + err.message);
    return false;
  }
  if (!reply || (editorText() !== agreed && !(await leaveDocument()))) return true;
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

// The open document's text is on disk as `text`, or the text of `path`
// that the user left while it was being written; `reply` is the server's,
// with the encoding written.
export function markSaved(path, text, reply) {
  if (path === state.file) {
    state.version = reply.version;
    state.encoding = reply.encoding;
    gone = false;
  }
  state.saved = text;
  unsettled = true;
  announce("saved", { path });
}

// The user gave up the open document's unsaved edits.
export function giveUpEdits() {
  announce("discarded");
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
  modes.tell({ mode });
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

// Leaving the open document, which may ask to save it first.
let leaveDocument;

export function wireDocument(collaborators) {
  ({ leaveDocument } = collaborators);
  for (const button of $("modes").querySelectorAll("button")) {
    button.addEventListener("click", () => setMode(button.dataset.mode));
  }
  createEditor(onEditorInput);
  wireScrollSync();
}
