// Drafts: while the open document has unsaved edits, the server keeps its
// text apart from the file, so that a crash of the page, the browser or the
// program loses no word. On opening a document whose draft is newer than
// its file, the bar over the text offers the draft back.
import { $, api, state, status } from "./api.js";
import { compareWithText, isEdited, openFile, takeText } from "./document.js";
import { editorText } from "./editor.js";
import { getRecent } from "./recent.js";

// A draft goes once typing pauses this long, and while it goes on, no later
// than this after the first edit it holds; never more often than every GAP.
// Each is a write of the whole text, which a large document makes costly.
const PAUSE = 1000;
const LONGEST = 5000;
const GAP = 2000;

let timer = 0;
let pendingSince = 0;
let lastSent = 0;
let putWaiting = false;
// The path whose draft the server may hold from this page: its save or
// discard drops it.
let drafted = null;
let lastFailure = "";
// The draft the bar offers, for the document it belongs to.
let offered = null;

// The server hears one request of this module at a time, in the order they
// were made: a removal never overtakes the put it must undo.
let chain = Promise.resolve();
function inTurn(task) {
  chain = chain.then(task).catch(() => {});
  return chain;
}

function draftURL(path) {
  return "/api/draft?path=" + encodeURIComponent(path);
}

function onEdited() {
  const now = Date.now();
  if (!pendingSince) pendingSince = now;
  const due = Math.max(Math.min(now + PAUSE, pendingSince + LONGEST), lastSent + GAP);
  clearTimeout(timer);
  timer = setTimeout(sendDraft, due - now);
}

// The text is read when its turn comes, so a put that waited sends the latest.
function sendDraft() {
  timer = 0;
  if (putWaiting) return;
  putWaiting = true;
  inTurn(async () => {
    putWaiting = false;
    pendingSince = 0;
    const path = state.file;
    // While the bar offers the draft, it is the user's to take or drop.
    if (path === null || state.binary || offered?.path === path) return;
    // Typed back to the saved text: nothing is unsaved any more.
    if (!isEdited()) return drafted === path ? removeDraft(path) : undefined;
    lastSent = Date.now();
    drafted = path;
    try {
      await api("/api/draft", {
        method: "PUT",
        body: { path, content: editorText(), version: state.version },
      });
      lastFailure = "";
    } catch (err) {
      // Said once, not at every pause.
      if (err.message !== lastFailure) status("No se guardó el borrador: " + err.message);
      lastFailure = err.message;
    }
  });
}

async function removeDraft(path) {
  if (drafted === path) drafted = null;
  try {
    await api(draftURL(path), { method: "DELETE" });
  } catch (err) {
    status("No se borró el borrador: " + err.message);
  }
}

// The text saved or discarded: its draft goes, behind any put still on its
// way. The server drops it on a save by itself; a put that was under way
// meanwhile would bring it back.
function dropDraft(path) {
  clearTimeout(timer);
  timer = 0;
  pendingSince = 0;
  hideOffer();
  if (drafted === path) inTurn(() => removeDraft(path));
}

async function offerDraft(path) {
  hideOffer();
  let draft;
  try {
    draft = await api(draftURL(path));
  } catch (err) {
    if (err.status !== 404) status("No se pudo leer el borrador: " + err.message);
    return;
  }
  if (!draft.newer || path !== state.file) return;
  offered = { path, text: draft.content, version: draft.version };
  const time = new Date(draft.time).toLocaleTimeString("es-ES", { hour: "2-digit", minute: "2-digit" });
  let text = "Recuperar los cambios sin guardar (" + time + ")";
  if (draft.changed) text += ". El archivo cambió en disco después.";
  $("draftText").textContent = text;
  $("draftBar").hidden = false;
  $("draftRecover").focus();
}

function hideOffer() {
  offered = null;
  $("draftBar").hidden = true;
}

function recover() {
  if (!offered || offered.path !== state.file) return hideOffer();
  const { path, text, version } = offered;
  hideOffer();
  drafted = path;
  takeText(text, version);
  status("Recuperados los cambios sin guardar: " + path);
}

// The draft against the file as it is now, change by change; the bar stays
// until the user applies a result.
async function compareOffer() {
  if (!offered || offered.path !== state.file) return hideOffer();
  const { path, text } = offered;
  if (!(await compareWithText(text)) || offered?.path !== path) return;
  hideOffer();
  drafted = path;
  onEdited();
  status("Recuperados los cambios sin guardar que elegiste: " + path);
}

function discardOffer() {
  if (!offered) return;
  const { path } = offered;
  hideOffer();
  drafted = path;
  dropDraft(path);
  // What was typed while the bar waited is a draft of its own.
  if (isEdited()) onEdited();
  status("Descartados los cambios sin guardar: " + path);
}

const FOLLOWED = {
  opened: ({ path }) => offerDraft(path),
  edited: onEdited,
  saved: ({ path }) => dropDraft(path),
  discarded: ({ path }) => dropDraft(path),
  // The disk's text replaced the page's edits, if it had any; an offer still
  // waiting for an answer stays.
  reloaded: ({ path }) => drafted === path && inTurn(() => removeDraft(path)),
};

export function draftsFollow(news) {
  FOLLOWED[news.change]?.(news);
}

export function wireDrafts() {
  $("draftRecover").addEventListener("click", recover);
  $("draftCompare").addEventListener("click", compareOffer);
  $("draftDiscard").addEventListener("click", discardOffer);
}

// The user closes without saving: the open document's draft goes with the
// edits they gave up. Settles once the server has dropped it.
export function giveUpDraft() {
  if (state.file !== null) dropDraft(state.file);
  return chain;
}

// Started without a document, after a crash as often as not: the last one
// opened in this folder comes back when it has unsaved edits to offer.
export async function openLastDraft() {
  const last = getRecent().find((entry) => entry.root === state.root);
  if (!last || state.file !== null) return;
  try {
    if ((await api(draftURL(last.path))).newer && state.file === null) await openFile(last.path);
  } catch (err) {
    // No draft, or none that can be read: the page starts as it would.
  }
}
