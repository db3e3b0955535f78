// What the header, the status bar and the window's title say about the open
// document: its name, the unsaved mark, its encoding and its statistics. It
// follows the document's news and changes nothing of it.
import { $, state } from "./api.js";
import { isDirty } from "./document.js";
import { editorText } from "./editor.js";
import { statistics } from "./lines.js";
import { fileNameOf } from "./paths.js";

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

// An edit says nothing here: the pause after it does, so that a key never
// costs a reading of the whole text. A change of the unsaved mark alone
// comes with it.
export function headerFollows({ change, dirty }) {
  if (change === "edited") return;
  if (change === "dirty") showDirtyState(dirty);
  else showHeader();
}

export function showHeader() {
  const open = state.file !== null;
  showDirtyState(isDirty());
  $("fileName").textContent = open ? state.file : "";
  $("encoding").textContent = !open
    ? ""
    : state.binary
      ? "Binario · solo lectura"
      : encodingLabel(state.encoding);
  $("stats").textContent = open ? statistics(editorText()) : "";
}

// The dirty marker, the save button and the title; the app window hears of
// every change of the title, which names the dirty state.
function showDirtyState(dirty) {
  $("dirty").hidden = !dirty;
  $("btnSave").disabled = !dirty;
  let title = dirty ? "● " : "";
  if (state.file !== null) title += fileNameOf(state.file) + " — ";
  title += "Tarnwick";
  if (title !== document.title) {
    document.title = title;
    if (typeof window.twkState === "function") window.twkState(title, dirty);
  }
}
