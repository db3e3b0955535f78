// The text editor: the one place that knows the editing component. It lays
// out only the lines near the view, so a key costs the same in a document of
// a few lines as in one of several megabytes; the rest of the page goes
// through the small functions here.
import { EditorSelection, EditorState, Compartment } from "@codemirror/state";
import { EditorView, drawSelection, keymap, placeholder } from "@codemirror/view";
import { history, historyKeymap, insertNewline, standardKeymap } from "@codemirror/commands";
import { $ } from "./api.js";
import { find, findKeymap, openFind, openReplace } from "./editorfind.js";
import { codeUnchecked, markup, markupKeymap } from "./markup.js";
import { spanishPhrases } from "./phrases.js";

let view = null;
let changed = () => {};
// Whether there is a document to edit, and whether it may be changed; kept
// apart from the text, as every new text brings a new state.
const access = new Compartment();
let open = false;
let readOnly = false;

function accessExtensions() {
  return [
    EditorView.editable.of(open),
    EditorState.readOnly.of(readOnly || !open),
    open ? [] : placeholder("Selecciona un archivo…"),
  ];
}

// The spelling check, in Spanish, of the text but not of its code; kept
// apart from the text like the access.
const spelling = new Compartment();
let spellCheck = true;

function spellingExtensions() {
  return spellCheck
    ? [EditorView.contentAttributes.of({ spellcheck: "true", lang: "es" }), codeUnchecked]
    : EditorView.contentAttributes.of({ spellcheck: "false" });
}

// The page's palette in both themes, and the type and room of the page's
// text; the comparison view shows text with it too.
const look = EditorView.theme({
  "&": { height: "100%", color: "var(--fg)", backgroundColor: "var(--bg)" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "var(--mono)", fontSize: "13.5px", lineHeight: "1.6" },
  ".cm-content": { padding: "16px 0", caretColor: "var(--fg)" },
  ".cm-line": { padding: "0 20px" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--fg)" },
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
    { backgroundColor: "var(--sel)" },
  ".cm-placeholder": { color: "var(--muted)" },
});

function extensions() {
  return [
    history(),
    keymap.of([
      ...markupKeymap,
      ...findKeymap,
      // Out of a list or a quote, Enter breaks the line and nothing more:
      // the next line starts at its left edge, whatever the indentation above.
      { key: "Enter", run: insertNewline },
      ...standardKeymap,
      ...historyKeymap,
    ]),
    markup(),
    find(),
    // Ctrl+D adds a selection, which the editor draws itself.
    EditorState.allowMultipleSelections.of(true),
    drawSelection(),
    EditorState.phrases.of(spanishPhrases),
    EditorView.lineWrapping,
    EditorState.tabSize.of(4),
    spelling.of(spellingExtensions()),
    look,
    access.of(accessExtensions()),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) changed();
    }),
  ];
}

// Replaces the whole text as an edit of the user's: it can be undone, and
// the page hears of it as of any change.
export function replaceEditorValue(text) {
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    userEvent: "input.replace",
  });
}

// Builds the editor in the page's #editor element; `onChange` hears of
// every change the user makes to the text.
export function createEditor(onChange) {
  changed = onChange;
  view = new EditorView({ state: EditorState.create({ extensions: extensions() }), parent: $("editor") });
}

export function editorValue() {
  return view.state.doc.toString();
}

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

// `text` as the editor holds it.
export function editorForm(text) {
  return crMark ? text.replaceAll("\r", crMark) : text;
}

// A new text is a new document: what was done to the old one cannot be undone.
export function setEditorText(text) {
  crMark = text.includes("\r") && !text.includes(CR_PICTURE) ? CR_PICTURE : "";
  view.setState(EditorState.create({ doc: editorForm(text), extensions: extensions() }));
}

// No document: nothing to edit, and the placeholder shows; a read-only one
// can be read, selected and copied.
export function setEditorAccess(isOpen, isReadOnly) {
  if (isOpen === open && isReadOnly === readOnly) return;
  open = isOpen;
  readOnly = isReadOnly;
  view.dispatch({ effects: access.reconfigure(accessExtensions()) });
}

export function setEditorSpellCheck(on) {
  if (on === spellCheck) return;
  spellCheck = on;
  view.dispatch({ effects: spelling.reconfigure(spellingExtensions()) });
}

// An editor of `text` in `parent` that shows `original` over each change,
// with the buttons `controls(type, action)` makes to accept or reject it:
// its text, and its end. The merge view's module is loaded the first time
// it is needed, not with the page.
export async function createMergeEditor(parent, { original, text, label, controls }) {
  const { unifiedMergeView } = await import("@codemirror/merge");
  const merge = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        history(),
        keymap.of([...standardKeymap, ...historyKeymap]),
        EditorState.phrases.of(spanishPhrases),
        EditorView.lineWrapping,
        EditorView.contentAttributes.of({ spellcheck: "false", "aria-label": label }),
        look,
        unifiedMergeView({ original, mergeControls: controls, gutter: true }),
      ],
    }),
  });
  return { text: () => merge.state.doc.toString(), destroy: () => merge.destroy() };
}

export function focusEditor() {
  view.focus();
}

// Focuses the editor with its find panel open, on the find field or, for
// `replace`, on the replace field.
export function openEditorFind(replace) {
  view.focus();
  (replace ? openReplace : openFind)(view);
}

// The cursor at the end of the first line: where a new document's title
// is typed on.
export function caretAtFirstLineEnd() {
  view.dispatch({ selection: EditorSelection.cursor(view.state.doc.line(1).to) });
}

// Selects from `from` to `to`; `reveal` brings the selection to a third of
// the way down the view.
export function selectRange(from, to, reveal) {
  const length = view.state.doc.length;
  const selection = EditorSelection.single(Math.min(from, length), Math.min(to, length));
  const effects = reveal
    ? EditorView.scrollIntoView(selection.main, { y: "start", yMargin: view.scrollDOM.clientHeight / 3 })
    : [];
  view.dispatch({ selection, effects });
}

// Brings the line holding offset `at` to the top of the view, once the
// editor has measured the lines on the way there.
export function revealAtTop(at) {
  view.dispatch({ effects: EditorView.scrollIntoView(Math.min(at, view.state.doc.length), { y: "start" }) });
}

// Where line `line` (from 1, kept within the text) starts.
function lineStart(line) {
  const doc = view.state.doc;
  return doc.line(Math.max(1, Math.min(line, doc.lines))).from;
}

// Brings line `line` (from 1) to the top of the view.
export function revealLineAtTop(line) {
  revealAtTop(lineStart(line));
}

// The element that scrolls the text.
export function editorScroller() {
  return view.scrollDOM;
}

export function scrollEditorTo(y) {
  view.scrollDOM.scrollTop = y;
}

// Where the document's top lies in the scrolled element's coordinates.
function documentOffset() {
  const scroller = view.scrollDOM;
  return view.documentTop - scroller.getBoundingClientRect().top + scroller.scrollTop;
}

// The top of line `line` (from 1) in the scrolled element's coordinates.
// Lines far from the view have an estimated height until they come near it.
export function lineTop(line) {
  return view.lineBlockAt(lineStart(line)).top + documentOffset();
}

// Replaces the text from `from` to `to` with `insert` as an edit of the
// user's: a step of its own for Ctrl+Z, and the page hears of it as of any
// change.
export function changeEditorText(from, to, insert) {
  view.dispatch({ changes: { from, to, insert }, userEvent: "input" });
}
