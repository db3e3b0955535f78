// Task boxes in the preview. Ticking one ticks its task in the text, as an
// edit of the user's that Ctrl+Z undoes; in view mode, a document with no
// other unsaved edits is saved at once. A box whose line in the text cannot
// be told for sure changes nothing.
import { $, state, status } from "./api.js";
import { isDirty } from "./document.js";
import { changeEditorText, editorText } from "./editor.js";
import { completePreview, previewBlockAt, previewBlocks } from "./preview.js";
import { taskMarks } from "./tasklines.js";

// The boxes the renderer writes for task items: first in their item, or in
// its first paragraph when the list is loose.
const BOX =
  'li > input[type="checkbox"]:first-child, li > p:first-child > input[type="checkbox"]:first-child';

// Saving the open document, as Ctrl+S does.
let save;

// The save a tick in view mode started, while it runs: a tick meanwhile
// finds the document unsaved by that tick alone, and is saved after it.
let tickSave = null;

// The box that had the focus when it was ticked: the preview makes its
// block anew to show the change, and the focus goes on to the new box.
let refocus = null;

export function wireTasks(collaborators) {
  ({ save } = collaborators);
  $("preview").addEventListener("click", onClick);
}

// The renderer's boxes come disabled, as the print page shows them; in the
// preview they can be ticked, with the mouse or with Space once Tab has
// reached them. A footnote's are left alone: the footnotes are one block,
// gathered from anywhere in the text. A read-only document's stay disabled.
export function tasksFollow({ start, newEnd, nodes }) {
  for (const list of nodes) for (const box of boxesIn(list)) box.disabled = state.binary;
  if (refocus === null || refocus.file !== state.file) return;
  if (refocus.index < start || refocus.index >= newEnd) return;
  const box = boxesIn(nodes[refocus.index - start])[refocus.n];
  if (box && document.activeElement === document.body) box.focus({ preventScroll: true });
  refocus = null;
}

function boxesIn(nodes) {
  const boxes = [];
  for (const node of nodes) {
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    for (const box of node.querySelectorAll(BOX)) if (!box.closest(".footnotes")) boxes.push(box);
  }
  return boxes;
}

// A click, or Space on a box that has the focus: the box has already
// changed, and keeps its change only when the text did too.
function onClick(event) {
  const box = event.target;
  if (!(box instanceof HTMLInputElement) || !box.matches(BOX) || box.closest(".footnotes")) return;
  if (!tick(box)) event.preventDefault();
}

function tick(box) {
  if (state.file === null || state.binary) return false;
  completePreview();
  const block = previewBlockAt(box);
  if (block === null) return false;
  // The boxes' lines are those of the text the preview shows: typed over
  // since, they may be others. (One comparison of the text, per tick.)
  const { records, text } = previewBlocks();
  if (text !== editorText()) {
    status("La vista previa aún no muestra el último texto: vuelve a marcar la tarea en un momento.");
    return false;
  }
  // The block's lines run to the next block's first; only the footnotes,
  // written last, start before the block they follow.
  const first = records[block.index].line;
  const next = records[block.index + 1];
  const marks = taskMarks(text, first, next && next.line > first ? next.line - 1 : Infinity);
  const boxes = boxesIn(block.nodes);
  const n = boxes.indexOf(box);
  const mark = marks[n];
  // The same number of boxes and marks, and the mark as the box was: else
  // the box could be another line's, and the text is left alone.
  if (marks.length !== boxes.length || !mark || mark.checked === box.checked) {
    status("No se pudo saber qué línea del texto es esta tarea: márcala en el editor.");
    return false;
  }
  const saveNow = state.mode === "view" && (tickSave !== null || !isDirty());
  changeEditorText(mark.at, mark.at + 1, mark.checked ? " " : "x");
  if (document.activeElement === box) refocus = { file: state.file, index: block.index, n };
  if (saveNow) saveTicked();
  return true;
}

function saveTicked() {
  const run = save();
  tickSave = run;
  run.finally(() => {
    if (tickSave === run) tickSave = null;
  });
}
