// The page's start, and the one place that knows every part: it wires
// them together, hands each the commands of others it needs, and subscribes
// each to the news it follows. Commands go down (a click in the tree opens
// a document); news comes back up (the document tells who follows it that
// it opened). Also here: the keys that work anywhere, the guard on leaving
// with unsaved changes (with the save the window asks for when it closes),
// and what opens first.
import { $, loadSettings, settings, showRefusal, state, status } from "./api.js";
import { wireDialogs } from "./dialogs.js";
import {
  closeDocument,
  isDirty,
  keepPreviewCurrent,
  onDocument,
  onMode,
  openFile,
  setMode,
  wireDocument,
} from "./document.js";
import { draftsFollow, giveUpDraft, openLastDraft, wireDrafts } from "./drafts.js";
import {
  findFollowsColouring,
  findFollowsMode,
  findFollowsPreview,
  findNext,
  openFind,
  wireFind,
} from "./find.js";
import { focusEditor, openEditorFind } from "./editor.js";
import { diskBarFollows, handleDiskEvents, wireFollow } from "./follow.js";
import { headerFollows, showHeader } from "./header.js";
import { focusOutline, outlineFollows, setOutlineShown, wireOutline } from "./outline.js";
import { exportPdf, pdfFollows, wirePdf } from "./pdf.js";
import { onPreviewChange, onPreviewColoured, redrawDiagrams, wirePreview } from "./preview.js";
import { recentFollows, wireRecent } from "./recent.js";
import { confirmDiscard, save, wireSaving } from "./saving.js";
import { refreshSearch, wireSearch } from "./search.js";
import { wireSpelling } from "./spelling.js";
import { setAsideWidth, wireSplitter } from "./splitter.js";
import { tasksFollow, wireTasks } from "./tasks.js";
import { applyTheme, onThemeChange, wireTheme } from "./theme.js";
import { onFolder, openFolder, refreshTree, reloadFiles, treeFollows, wireTree } from "./tree.js";

function showPanel(name) {
  for (const tab of $("panels").querySelectorAll("button")) {
    tab.classList.toggle("active", tab.dataset.panel === name);
  }
  $("filesPanel").hidden = name !== "files";
  $("searchPanel").hidden = name !== "search";
  $("outlinePanel").hidden = name !== "outline";
  // The outline's headings come from the preview.
  keepPreviewCurrent(name === "outline");
  setOutlineShown(name === "outline");
  if (name === "outline") focusOutline();
  if (name === "search") {
    $("searchInput").focus();
    $("searchInput").select();
  }
}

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
  // The editor has a find of its own.
  if (mod && !event.shiftKey && key === "f" && state.mode === "view") {
    event.preventDefault();
    openFind();
  }
  if (event.key === "F3" && state.mode === "view") {
    event.preventDefault();
    findNext(event.shiftKey ? -1 : 1);
  }
  if (mod && event.shiftKey && key === "h") {
    event.preventDefault();
    showPanel("outline");
  }
  // Find and replace in the text while the editor shows; the editor
  // answers these itself when it has the focus, and a dialog over it keeps
  // them.
  const inDialog = event.target instanceof Element && event.target.closest("dialog");
  if (mod && !event.shiftKey && (key === "f" || key === "h") && state.mode !== "view" && !inDialog) {
    if (!event.defaultPrevented) openEditorFind(key === "h");
    event.preventDefault();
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

// A document chosen in the tree while the editor shows is there to be
// edited: the keys go to the editor.
async function openToEdit(path) {
  const opened = await openFile(path);
  if (opened && state.file === path && state.mode !== "view") focusEditor();
  return opened;
}

// The window asks this when it closes with unsaved changes and the user
// chose to save them: the save Ctrl+S makes, and whether nothing is left
// unsaved afterwards. A save that fails or is turned down has said why in
// the page already, and the window stays.
async function saveBeforeClose() {
  await save();
  return !isDirty();
}

// The window closes without saving: the draft of the edits the user gave up
// goes first.
async function discardBeforeClose() {
  await giveUpDraft();
  return true;
}

function onBeforeUnload(event) {
  if (!isDirty()) return;
  event.preventDefault();
  event.returnValue = "";
}

// Another folder closes the open document (whoever opens one has asked
// first), and the search results follow the folder.
function onFolderNews({ change }) {
  if (change === "opened") closeDocument();
  refreshSearch();
}

// Who follows whom. The document's news reaches the header, the tree's
// highlight, the recent files, the drafts, the PDF button and the disk bar;
// the folder's reaches the document and the search; the theme's, the
// preview's diagrams; the preview's, the outline, the task boxes and the
// find, which also follows the mode and the colouring of code.
function subscribe() {
  const documentFollowers = [
    headerFollows,
    treeFollows,
    recentFollows,
    draftsFollow,
    pdfFollows,
    diskBarFollows,
  ];
  for (const follower of documentFollowers) onDocument(follower);
  onFolder(onFolderNews);
  onThemeChange(redrawDiagrams);
  onPreviewChange(outlineFollows);
  onPreviewChange(tasksFollow);
  onPreviewChange(findFollowsPreview);
  onPreviewColoured(findFollowsColouring);
  onMode(findFollowsMode);
}

function wire() {
  document.addEventListener("keydown", onKey);
  window.addEventListener("beforeunload", onBeforeUnload);
  window.twkSaveBeforeClose = saveBeforeClose;
  window.twkDiscardBeforeClose = discardBeforeClose;
  for (const tab of $("panels").querySelectorAll("button")) {
    tab.addEventListener("click", () => showPanel(tab.dataset.panel));
  }
  subscribe();
  wireTheme();
  wirePreview({ onOpenLink: openFile });
  wireTree({ openFile: openToEdit });
  wireSplitter();
  wireDocument({ leaveDocument: confirmDiscard });
  wireSaving({ refreshFolder: refreshTree });
  wireSearch({ openFile });
  wireOutline();
  wireRecent({ leaveDocument: confirmDiscard, openFolder, openFile });
  wireDialogs({ leaveDocument: confirmDiscard, openFolder });
  wirePdf();
  wireFollow();
  wireDrafts();
  wireTasks({ save });
  wireFind();
  wireSpelling();
}

async function start() {
  if (!(await loadSettings())) return showRefusal();
  wire();
  applyTheme(settings.theme);
  const width = Number(settings.asideWidth);
  if (width) setAsideWidth(width);
  setMode(["view", "split", "edit"].includes(settings.mode) ? settings.mode : "view");
  showHeader();

  // Read before a folder opens, as opening one clears the address's document.
  const wanted = location.hash.slice(1);
  try {
    const shown = await refreshTree();
    if (shown && !state.root && settings.root) await openFolder(settings.root).catch(() => {});
    if (wanted && state.root) await openFile(decodeURIComponent(wanted));
    await openLastDraft();
    if (!state.root) $("btnFolder").click();
  } catch (err) {
    status("Error: " + err.message);
  }
  handleDiskEvents();
}

start();
