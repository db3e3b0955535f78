// The page's own questions, in place of the browser's confirm, prompt and
// alert, which look like no part of the page, block its scripts and cannot
// offer more than two answers: a modal dialog with a title and named
// answers. The focus starts on the safest answer (or in the name to type),
// Enter takes the focused answer, Escape cancels, Tab stays inside, and the
// focus goes back where it was once the question is gone.
import { element } from "./api.js";

let asked = 0;

// Shows `dialog` modally, with `first` focused; `dialog.settle(value)`
// closes it and resolves the promise `openDialog` gives with that value.
// However else it closes (Escape, which the browser may also close it on
// without asking), the value is `cancelled`.
export function openDialog(dialog, first, cancelled) {
  const before = document.activeElement;
  let answer = cancelled;
  return new Promise((resolve) => {
    dialog.settle = (value) => {
      answer = value;
      dialog.close();
    };
    dialog.addEventListener("close", () => {
      dialog.remove();
      if (before instanceof HTMLElement && before.isConnected) before.focus();
      resolve(answer);
    });
    dialog.addEventListener("keydown", keepTabInside);
    document.body.append(dialog);
    dialog.showModal();
    first.focus();
  });
}

// Tab and Shift+Tab go round the dialog's own controls, never out to the
// browser's.
function keepTabInside(event) {
  if (event.key !== "Tab") return;
  const all = event.currentTarget.querySelectorAll("button, input, [contenteditable=true]");
  const controls = [...all].filter((control) => !control.disabled);
  const at = controls.indexOf(document.activeElement);
  const next = (at + (event.shiftKey ? controls.length - 1 : 1)) % controls.length;
  event.preventDefault();
  controls[next].focus();
}

// The dialog's frame: a title and the text below it, named for assistive
// technology.
export function dialogFrame(title, message) {
  const id = "ask" + ++asked;
  const dialog = element("dialog", "ask");
  dialog.setAttribute("aria-labelledby", id + "Title");
  const heading = element("h2", "", title);
  heading.id = id + "Title";
  dialog.append(heading);
  if (message) {
    const text = element("p", "ask-message", message);
    text.id = id + "Text";
    dialog.setAttribute("aria-describedby", text.id);
    dialog.append(text);
  }
  return dialog;
}

// The answers' buttons, in a row; a press gives `settle` the answer's value.
export function buttonRow(choices, settle) {
  const row = element("div", "ask-buttons");
  const buttons = choices.map(({ label, value, primary }) => {
    const button = element("button", primary ? "primary" : "", label);
    button.type = "button";
    button.addEventListener("click", () => settle(value));
    return button;
  });
  row.append(...buttons);
  return { row, buttons };
}

// Asks `message` under `title`, answered with one of `choices` ({ label,
// value, primary }, in the order shown); resolves to the chosen value, or
// to `cancel` on Escape. The answer whose value is `cancel` has the focus.
export function ask({ title, message, choices, cancel = null }) {
  const dialog = dialogFrame(title, message);
  const { row, buttons } = buttonRow(choices, (value) => dialog.settle(value));
  dialog.append(row);
  const safest =
    buttons[choices.findIndex((choice) => choice.value === cancel)] || buttons[buttons.length - 1];
  return openDialog(dialog, safest, cancel);
}

// Asks whether to do `action` (the answer's label), or to cancel.
export function askToDo({ title, message, action }) {
  return ask({
    title,
    message,
    choices: [
      { label: action, value: true, primary: true },
      { label: "Cancelar", value: false },
    ],
    cancel: false,
  });
}

// Asks for a name under `title`, starting from `value`; `validate(name)`
// gives what is wrong with it ("" when nothing), shown under the field
// while the dialog stays. Resolves to the name, or null when cancelled.
export function askName({ title, label, value = "", action, validate = () => "" }) {
  const dialog = dialogFrame(title, "");
  const field = element("label", "ask-field", label);
  const input = element("input");
  input.type = "text";
  input.spellcheck = false;
  input.value = value;
  field.append(input);
  const problem = element("p", "ask-problem");
  problem.setAttribute("role", "alert");
  problem.hidden = true;
  const submit = () => {
    const name = input.value.trim();
    const wrong = validate(name);
    problem.textContent = wrong;
    problem.hidden = !wrong;
    if (wrong) input.focus();
    else dialog.settle(name);
  };
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    submit();
  });
  const { row } = buttonRow(
    [
      { label: action, value: "submit", primary: true },
      { label: "Cancelar", value: null },
    ],
    (chosen) => (chosen === "submit" ? submit() : dialog.settle(null)),
  );
  dialog.append(field, problem, row);
  const shown = openDialog(dialog, input, null);
  // The name is selected without its extension, which is seldom what changes.
  const dot = value.lastIndexOf(".");
  input.setSelectionRange(value.lastIndexOf("/") + 1, dot > value.lastIndexOf("/") ? dot : value.length);
  return shown;
}
