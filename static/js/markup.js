// Editing that knows Markdown: the source parsed as GitHub writes it and
// coloured with the page's one palette, the code of a fenced block in its
// own language's colours (its grammar loaded the first time a block names
// it); lists and quotes continued by Enter; list items indented by Tab;
// keys that add bold, italics, links and comments; brackets and quotes
// closed as they are typed; and code kept out of the spelling check. The
// parser works near the view and picks up where an edit left it, and code
// is coloured only in the lines on screen, so none of this reads the whole
// document on a key.
import { EditorSelection, Prec, StateEffect } from "@codemirror/state";
import { Decoration, ViewPlugin } from "@codemirror/view";
import { LanguageSupport, forceParsing, syntaxHighlighting, syntaxTree } from "@codemirror/language";
import {
  deleteMarkupBackward,
  insertNewlineContinueMarkupCommand,
  markdownLanguage,
  pasteURLAsLink,
} from "@codemirror/lang-markdown";
import { closeBrackets, closeBracketsKeymap } from "@codemirror/autocomplete";
import {
  copyLineDown,
  copyLineUp,
  deleteLine,
  isolateHistory,
  moveLineDown,
  moveLineUp,
  toggleComment,
} from "@codemirror/commands";
import { selectNextOccurrence } from "@codemirror/search";
import { highlightTree } from "@lezer/highlight";
import { LONGEST_CODE, loadedParser, parserFor } from "./grammars.js";
import { tokenClasses } from "./tokens.js";

// Markdown alone: the package's own way of colouring code nests each
// block's parse in the document's, and walks the document's whole parsed
// tree again after every key to find them, which at megabytes costs more
// than a frame. The code's colours come from codeColours below instead.
const language = new LanguageSupport(markdownLanguage, [pasteURLAsLink]);

// Backticks pair up too; `*` and `_` do not, as they also start list items
// and stand inside names, where a second one would be in the way.
const pairs = markdownLanguage.data.of({ closeBrackets: { brackets: ["(", "[", "{", "'", '"', "`"] } });

// A grammar a block on screen named has been loaded.
const grammarLoaded = StateEffect.define();

// Code text and its language → its tokens ([from, to, classes], from the
// code's start), for the blocks seen last: a key elsewhere finds them here.
const colouredCode = new Map();
const REMEMBERED_BLOCKS = 200;
const tokenMarks = new Map();

function tokensOf(parser, key, text) {
  let tokens = colouredCode.get(key);
  if (tokens) {
    colouredCode.delete(key);
  } else {
    tokens = [];
    highlightTree(parser.parse(text), tokenClasses, (from, to, classes) => tokens.push([from, to, classes]));
    if (colouredCode.size >= REMEMBERED_BLOCKS) colouredCode.delete(colouredCode.keys().next().value);
  }
  colouredCode.set(key, tokens);
  return tokens;
}

function tokenMark(classes) {
  let mark = tokenMarks.get(classes);
  if (!mark) tokenMarks.set(classes, (mark = Decoration.mark({ class: classes })));
  return mark;
}

// The tokens of the fenced blocks on screen that name a language; a
// grammar still loading asks for the colours again once it is there.
function codeInViewColoured(view) {
  const marks = [];
  const { state } = view;
  const tree = syntaxTree(state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter(node) {
        if (node.name !== "FencedCode") return;
        const info = node.node.getChild("CodeInfo");
        const code = node.node.getChild("CodeText");
        if (!info || !code || code.to - code.from > LONGEST_CODE) return false;
        const name = state.sliceDoc(info.from, info.to).trim();
        const parser = loadedParser(name);
        if (parser === undefined) {
          parserFor(name).then(
            () => view.dom.isConnected && view.dispatch({ effects: grammarLoaded.of(name) }),
          );
        } else if (parser !== null) {
          const text = state.sliceDoc(code.from, code.to);
          for (const [start, end, classes] of tokensOf(parser, name + "\n" + text, text)) {
            marks.push(tokenMark(classes).range(code.from + start, code.from + end));
          }
        }
        return false;
      },
    });
  }
  return Decoration.set(marks, true);
}

const codeColours = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.decorations = codeInViewColoured(view);
    }
    update(update) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        syntaxTree(update.startState) !== syntaxTree(update.state) ||
        update.transactions.some((tr) => tr.effects.some((effect) => effect.is(grammarLoaded)))
      ) {
        this.decorations = codeInViewColoured(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

export function markup() {
  // The code's tokens are drawn inside the block's own look, which the
  // highlighter gives at a high precedence.
  return [language, pairs, syntaxHighlighting(tokenClasses), Prec.highest(codeColours), closeBrackets()];
}

// Enter on an empty item ends its list, also after the list's first item.
const continueMarkup = insertNewlineContinueMarkupCommand({ nonTightLists: false });

// Keys that read the parsed text at the cursor. The parser keeps up with
// typing a moment at a time, and a busy page (or a jump far into a long
// document) can leave it short of the cursor: it is brought there first,
// for a tenth of a second at most, rather than the key doing what it would
// do in plain text.
function parsedToCursor(command) {
  return (view) => {
    forceParsing(view, Math.max(...view.state.selection.ranges.map((range) => range.to)), 100);
    return command(view);
  };
}

// Tab where there is no list item: four spaces, as the page always did,
// rather than leaving the editor.
function insertSpaces(view) {
  if (view.state.readOnly) return false;
  view.dispatch(view.state.replaceSelection("    "), { userEvent: "input.type", scrollIntoView: true });
  return true;
}

// Shift+Tab there: up to four spaces before each cursor go.
function removeSpaces(view) {
  const { state } = view;
  if (state.readOnly) return false;
  const changes = [];
  for (const range of state.selection.ranges) {
    const line = state.doc.lineAt(range.from);
    const before = line.text.slice(Math.max(0, range.from - line.from - 4), range.from - line.from);
    const spaces = before.length - before.trimEnd().length;
    if (spaces) changes.push({ from: range.from - spaces, to: range.from });
  }
  if (changes.length) view.dispatch({ changes, userEvent: "delete.dedent", scrollIntoView: true });
  return true;
}

// What stands before a line's own text inside quotes: "> ", "> > ".
function quotePrefix(text) {
  return /^(?:[ \t]*>[ \t]?)*/.exec(text)[0].length;
}

// The list item that starts on `line`, or null.
function itemOn(tree, line) {
  const start = line.from + /^[\s>]*/.exec(line.text)[0].length;
  if (start === line.to) return null;
  for (let node = tree.resolveInner(start, 1); node; node = node.parent) {
    if (node.name === "ListItem") return node.from === start ? node : null;
  }
  return null;
}

// The list items whose first line a selection touches, leaving out those
// inside another of them, which move with it.
function selectedItems(state) {
  const tree = syntaxTree(state);
  const items = [];
  for (const range of state.selection.ranges) {
    for (let line = state.doc.lineAt(range.from); ; line = state.doc.line(line.number + 1)) {
      const item = itemOn(tree, line);
      const last = items.at(-1);
      if (item && !(last && last.from <= item.from && item.to <= last.to)) items.push(item);
      if (line.to >= range.to || line.number === state.doc.lines) break;
    }
  }
  return items;
}

// Where an item's text starts, counted from its marker: "- " and "- [ ] "
// give 2, "1. " gives 3.
function markerWidth(state, item) {
  const text = state.sliceDoc(item.from, Math.min(item.to, item.from + 16));
  const found = /^(?:[-+*]|\d{1,9}[.)])(?: {1,4}|$)/.exec(text);
  return found ? Math.max(found[0].length, 2) : 2;
}

function column(state, pos) {
  return pos - state.doc.lineAt(pos).from;
}

// Tab nests an item under the one before it, lining its marker up with
// that item's text; the first item of a list moves by its own marker's width.
function indentWidth(state, item) {
  const previous = item.prevSibling;
  if (previous && previous.name === "ListItem") {
    const width = column(state, previous.from) + markerWidth(state, previous) - column(state, item.from);
    if (width > 0) return width;
  }
  return markerWidth(state, item);
}

// Shift+Tab lines a nested item up with its parent item; a list that is
// not nested moves left by up to four spaces.
function outdentWidth(state, item) {
  const parent = item.parent?.parent;
  if (parent && parent.name === "ListItem") return column(state, item.from) - column(state, parent.from);
  return 4;
}

// Applies `change(line, at)` to every line of each selected item, `at`
// being where the line's text starts inside its quotes; false when no
// selected line starts an item.
function shiftItems(view, width, change) {
  const { state } = view;
  if (state.readOnly) return false;
  const items = selectedItems(state);
  if (!items.length) return false;
  const changes = [];
  for (const item of items) {
    const by = width(state, item);
    const end = state.doc.lineAt(item.to).number;
    for (let number = state.doc.lineAt(item.from).number; number <= end; number++) {
      const line = state.doc.line(number);
      if (!line.text.trim()) continue;
      const found = change(line, line.from + quotePrefix(line.text), by);
      if (found) changes.push(found);
    }
  }
  if (changes.length) view.dispatch({ changes, userEvent: "input.indent", scrollIntoView: true });
  return true;
}

function indentItems(view) {
  return shiftItems(view, indentWidth, (line, at, by) => ({ from: at, insert: " ".repeat(by) }));
}

function outdentItems(view) {
  return shiftItems(view, outdentWidth, (line, at, by) => {
    const spaces = /^ */.exec(line.text.slice(at - line.from))[0].length;
    return spaces ? { from: at, to: at + Math.min(spaces, by) } : null;
  });
}

// A key's edit is a step of its own in the history, never joined to the
// typing around it.
const formatting = {
  userEvent: "input.format",
  scrollIntoView: true,
  annotations: isolateHistory.of("full"),
};

// How many `*` stand next to `pos`, going back (-1) or on (1), up to three.
function starsAt(state, pos, direction) {
  const text = direction < 0 ? state.sliceDoc(Math.max(0, pos - 3), pos) : state.sliceDoc(pos, pos + 3);
  const stars = direction < 0 ? /\**$/.exec(text)[0] : /^\**/.exec(text)[0];
  return stars.length;
}

// Whether a run of `stars` on each side makes the mark of `size` stars:
// bold is two (three with italics), italics one or three.
function marks(stars, size) {
  return size === 2 ? stars >= 2 : stars === 1 || stars === 3;
}

// The selection, or the word at the cursor, gains the mark of `size`
// stars, or loses it when it has it (around it or just inside it). With
// neither, the two marks go in with the cursor between them.
function toggleStars(size) {
  const mark = "*".repeat(size);
  return (view) => {
    const { state } = view;
    if (state.readOnly) return false;
    const edit = state.changeByRange((range) => {
      const word = range.empty ? state.wordAt(range.from) : null;
      const { from, to } = word || range;
      // The marks stand around the text.
      if (marks(Math.min(starsAt(state, from, -1), starsAt(state, to, 1)), size)) {
        return {
          changes: [
            { from: from - size, to: from },
            { from: to, to: to + size },
          ],
          range: EditorSelection.range(range.anchor - size, range.head - size),
        };
      }
      // The text selected holds them.
      const inside = Math.min(starsAt(state, from, 1), starsAt(state, to, -1));
      if (!range.empty && to - from >= 2 * size + 1 && marks(inside, size)) {
        return {
          changes: [
            { from, to: from + size },
            { from: to - size, to },
          ],
          range: EditorSelection.range(from, to - 2 * size),
        };
      }
      return {
        changes: [
          { from, insert: mark },
          { from: to, insert: mark },
        ],
        range: EditorSelection.range(range.anchor + size, range.head + size),
      };
    });
    view.dispatch(state.update(edit, formatting));
    return true;
  };
}

// The selection, or the word at the cursor, becomes a link's text, with
// the address's placeholder selected to be typed over; with neither, the
// cursor waits for the text between the brackets.
function insertLink(view) {
  const { state } = view;
  if (state.readOnly) return false;
  const edit = state.changeByRange((range) => {
    const { from, to } = (range.empty && state.wordAt(range.from)) || range;
    const text = state.sliceDoc(from, to);
    const address = from + text.length + 3;
    return {
      changes: { from, to, insert: `[${text}](url)` },
      range: text ? EditorSelection.range(address, address + 3) : EditorSelection.cursor(from + 1),
    };
  });
  view.dispatch(state.update(edit, formatting));
  return true;
}

// Ahead of the editor's ordinary keys; each edit is undone in one step.
export const markupKeymap = [
  { key: "Enter", run: parsedToCursor(continueMarkup) },
  { key: "Backspace", run: parsedToCursor(deleteMarkupBackward) },
  { key: "Tab", run: parsedToCursor(indentItems), shift: parsedToCursor(outdentItems) },
  { key: "Tab", run: insertSpaces, shift: removeSpaces },
  { key: "Mod-b", run: toggleStars(2), preventDefault: true },
  { key: "Mod-i", run: toggleStars(1), preventDefault: true },
  { key: "Mod-k", run: insertLink, preventDefault: true },
  { key: "Shift-Mod-k", run: deleteLine, preventDefault: true },
  { key: "Mod-/", run: toggleComment, preventDefault: true },
  { key: "Alt-ArrowUp", run: moveLineUp },
  { key: "Alt-ArrowDown", run: moveLineDown },
  { key: "Shift-Alt-ArrowUp", run: copyLineUp },
  { key: "Shift-Alt-ArrowDown", run: copyLineDown },
  { key: "Mod-d", run: selectNextOccurrence, preventDefault: true },
  ...closeBracketsKeymap,
];

const uncheckedText = Decoration.mark({ attributes: { spellcheck: "false" } });
const uncheckedLine = Decoration.line({ attributes: { spellcheck: "false" } });

// Code, in blocks and inline, in the lines on screen.
function codeInView(view) {
  const found = [];
  const tree = syntaxTree(view.state);
  let lastLine = -1;
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter(node) {
        if (node.name === "InlineCode") {
          found.push(uncheckedText.range(node.from, node.to));
        } else if (node.name === "FencedCode" || node.name === "CodeBlock") {
          const end = Math.min(to, node.to);
          for (let pos = Math.max(from, node.from); pos <= end;) {
            const line = view.state.doc.lineAt(pos);
            if (line.from > lastLine) found.push(uncheckedLine.range(line.from));
            lastLine = line.from;
            pos = line.to + 1;
          }
          return false;
        }
      },
    });
  }
  return Decoration.set(found, true);
}

// The spelling check passes over code: it is not prose, in any language.
export const codeUnchecked = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.decorations = codeInView(view);
    }
    update(update) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        syntaxTree(update.startState) !== syntaxTree(update.state)
      ) {
        this.decorations = codeInView(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
