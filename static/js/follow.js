// What the page does when files change on disk: the tree follows, and the
// open document is reloaded, offered on the bar over it, or kept as unsaved
// text when its file went away.
import { $, documentApi, latestOf, state, status } from "./api.js";
import { askToDo } from "./ask.js";
import {
  compareWithDisk,
  documentURL,
  isDirty,
  isEdited,
  markGone,
  reloadDocument,
  renameDocument,
} from "./document.js";
import { followDisk } from "./events.js";
import { followTree } from "./tree.js";

// Text changed in place leaves the tree as it was.
function onTree(changes) {
  if (state.file !== null) {
    for (const change of changes) if (change.kind === "renamed") followRename(change);
  }
  if (changes.some((change) => change.kind !== "changed")) followTree();
}

function followRename({ from, path }) {
  const file = state.file;
  if (file !== from && !file.startsWith(from + "/")) return;
  renameDocument(path + file.slice(from.length));
  status("Renombrado en disco: " + file + " → " + state.file);
}

function onFile({ path, version, deleted }) {
  if (path !== state.file) return;
  if (deleted) documentGone();
  else if (version !== state.version) diskChanged();
}

function documentGone() {
  $("diskBar").hidden = true;
  if (markGone()) status("El archivo se eliminó en disco; guardar lo vuelve a crear.");
}

// The open document's file as it is on disk now; null when another document
// opened meanwhile or the file could not be read (the status bar says why).
async function readDisk() {
  const path = state.file;
  try {
    const disk = await latestOf("disk", documentURL(path), undefined, documentApi);
    return disk && path === state.file ? disk : null;
  } catch (err) {
    if (err.status === 404 && path === state.file) documentGone();
    else status("Error: " + err.message);
    return null;
  }
}

// The disk may hold other text than the page's: taken at once where the
// user changed nothing, else the user chooses on the bar. A save or reload
// that came back meanwhile makes the reading stale.
async function diskChanged() {
  const held = state.version;
  const disk = await readDisk();
  if (!disk || state.version !== held || disk.version === state.version) return;
  if (isEdited()) $("diskBar").hidden = false;
  else reloadDocument(disk);
}

async function takeDisk() {
  if (isDirty()) {
    const agreed = await askToDo({
      title: "Recargar el texto del disco",
      message: "Se perderán tus cambios sin guardar.",
      action: "Recargar",
    });
    if (!agreed) return;
  }
  const disk = await readDisk();
  if (disk) reloadDocument(disk);
}

// The bar's text goes away only once the comparison's result is applied.
async function compareDisk() {
  const disk = await readDisk();
  if (disk) await compareWithDisk(disk);
}

// The version the page holds stays the old one, so the next save asks
// before it replaces the disk's text.
function keepMine() {
  $("diskBar").hidden = true;
  status("Se mantiene tu texto; guardar preguntará antes de sobrescribir el del disco.");
}

function onNotice({ message }) {
  const notice = $("watchNotice");
  notice.textContent = message;
  notice.title = message;
  notice.hidden = false;
}

// Events may have been missed: the tree is read again, and the open
// document looked at, unless another tab opened another folder meanwhile.
// A new stream starts with the notice that still holds, if any.
async function onResync() {
  $("watchNotice").hidden = true;
  const root = state.root;
  await followTree();
  if (state.root === root && state.file !== null) await diskChanged();
}

// Events that came before the page first showed the folder, in order; null
// once they are taken as they come.
let held = [];

function handle(kind, data) {
  if (held) held.push([kind, data]);
  else HANDLERS[kind](data);
}

const HANDLERS = { tree: onTree, file: onFile, notice: onNotice, resync: onResync };

// The bar offers the disk's text until the page and the disk agree again.
export function diskBarFollows({ change, path }) {
  const agreed = ["opened", "closed", "reloaded", "merged"].includes(change);
  if (agreed || (change === "saved" && path === state.file)) $("diskBar").hidden = true;
}

// The stream is followed from the page's start, so that nothing that happens
// while the folder is first read goes unseen; its events wait for
// `handleDiskEvents`.
export function wireFollow() {
  $("diskReload").addEventListener("click", takeDisk);
  $("diskKeep").addEventListener("click", keepMine);
  $("diskCompare").addEventListener("click", compareDisk);
  const handlers = {};
  for (const kind of Object.keys(HANDLERS)) handlers[kind] = (data) => handle(kind, data);
  followDisk(handlers);
}

// The page shows the folder and the document it started with: the events
// held so far are handled, and from now on each as it comes.
export function handleDiskEvents() {
  const waiting = held;
  held = null;
  for (const [kind, data] of waiting) HANDLERS[kind](data);
}
