// The comparison of two texts of one document, the disk's and the user's:
// the user's text with the disk's shown over each change, line by line.
// Each change is kept or replaced by the disk's, and the text may be edited
// as well; the result is the user's to take. Known to nothing of the open
// document, so that anything holding two versions can offer it.
import { element } from "./api.js";
import { buttonRow, dialogFrame, openDialog } from "./ask.js";
import { createMergeEditor } from "./editor.js";

const EXPLANATION =
  "En rojo, el texto del disco; en verde, el tuyo. En cada cambio elige «Tomar el del disco» o " +
  "«Mantener el mío»; lo que no toques queda como el tuyo. También puedes escribir en el texto.";

// The merge view's own buttons answer only a mouse press; these answer a
// click and the keyboard alike, and keep its colours by their names.
function chunkButton(type, action) {
  const button = element("button", "", type === "accept" ? "Mantener el mío" : "Tomar el del disco");
  button.type = "button";
  button.name = type;
  button.addEventListener("click", action);
  return button;
}

// Shows `diskText` against `mineText` under `title`; resolves to the text
// the user applied, or null when they cancelled.
export async function compareTexts({ title, diskText, mineText }) {
  const dialog = dialogFrame(title, EXPLANATION);
  dialog.classList.add("compare");
  const holder = element("div", "compare-text");
  const merge = await createMergeEditor(holder, {
    original: diskText,
    text: mineText,
    label: "Texto resultante",
    controls: chunkButton,
  });
  const { row, buttons } = buttonRow(
    [
      { label: "Aplicar", value: "apply", primary: true },
      { label: "Cancelar", value: null },
    ],
    (value) => dialog.settle(value),
  );
  dialog.append(holder, row);
  const answer = await openDialog(dialog, buttons[1], null);
  const result = answer === "apply" ? merge.text() : null;
  merge.destroy();
  return result;
}
