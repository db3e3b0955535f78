// Find and replace in the editor's text: a panel of our own over the text,
// on the editing component's search, with the count of matches ("3 de 17")
// the component's own panel lacks. The count reads the whole text, so it
// waits for a pause after the last change and runs in slices of a few
// milliseconds, stopping at COUNT_CAP matches: a key typed in the text or
// in the field never waits for it, whatever the document's size.
import { EditorView, runScopeHandlers } from "@codemirror/view";
import {
  SearchQuery,
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  openSearchPanel,
  replaceAll,
  replaceNext,
  search,
  setSearchQuery,
} from "@codemirror/search";
import { element } from "./api.js";

const COUNT_PAUSE = 50;
const COUNT_SLICE = 8;
const COUNT_CAP = 10000;

// The component finds plain text a character at a time, which over
// megabytes takes half a second; the same text as an escaped regular
// expression goes through the browser's own search, twenty times faster.
// Counting and replacing every match use that. (Without "Aa", the two may
// disagree only on the few letters whose lower case is another length.)
function quickQuery(query) {
  if (query.regexp || !query.valid) return query;
  return new SearchQuery({
    search: unquote(query, query.search).replace(/[.*+?^${}()|[\]\\]/g, "\\$&"),
    caseSensitive: query.caseSensitive,
    wholeWord: query.wholeWord,
    regexp: true,
  });
}

// What the component reads in a query's text: "\n", "\r", "\t" and "\\"
// stand for the characters, unless the query is literal.
function unquote(query, text) {
  if (query.literal) return text;
  const characters = { n: "\n", r: "\r", t: "\t", "\\": "\\" };
  return text.replace(/\\([nrt\\])/g, (_, ch) => characters[ch]);
}

// Replaces every match in one change, as the component does, but finds
// plain text the quick way.
function replaceEvery(view) {
  const query = getSearchQuery(view.state);
  if (query.regexp) return replaceAll(view);
  if (view.state.readOnly || !query.valid) return false;
  const insert = unquote(query, query.replace);
  const changes = [];
  for (const cursor = quickQuery(query).getCursor(view.state); !cursor.next().done;) {
    changes.push({ from: cursor.value.from, to: cursor.value.to, insert });
  }
  if (!changes.length) return false;
  view.dispatch({
    changes,
    effects: EditorView.announce.of(view.state.phrase("replaced $ matches", changes.length) + "."),
    userEvent: "input.replace.all",
  });
  return true;
}

// The open panel of each editor.
const panels = new WeakMap();

function button(text, name, action) {
  const el = element("button", "", text);
  el.type = "button";
  el.name = name;
  el.addEventListener("click", action);
  return el;
}

// A button that shows a sign, named by `label` for the eye and the ear.
function signButton(sign, label, name, action) {
  const el = button(sign, name, action);
  el.title = label;
  el.setAttribute("aria-label", label);
  return el;
}

function field(label, name) {
  const el = element("input");
  el.name = name;
  el.placeholder = label;
  el.setAttribute("aria-label", label);
  el.spellcheck = false;
  return el;
}

// An option of the search, pressed or not, as the folder search's "Aa".
function option(sign, label, name, action) {
  const el = signButton(sign, label, name, () => {
    el.setAttribute("aria-pressed", String(!isOn(el)));
    action();
  });
  el.setAttribute("aria-pressed", "false");
  return el;
}

function isOn(option) {
  return option.getAttribute("aria-pressed") === "true";
}

class FindPanel {
  constructor(view) {
    this.view = view;
    this.top = true;
    this.query = getSearchQuery(view.state);
    this.matches = null;
    this.timer = 0;
    this.run = 0;
    const phrase = (text) => view.state.phrase(text);
    const commit = () => this.commit();
    this.searchField = field(phrase("Find"), "search");
    this.searchField.setAttribute("main-field", "true");
    this.replaceField = field(phrase("Replace"), "replace");
    this.caseOption = option("Aa", phrase("match case"), "case", commit);
    this.wordOption = option("«ab»", phrase("by word"), "word", commit);
    this.regexpOption = option(".*", phrase("regexp"), "re", commit);
    this.count = element("span", "find-count");
    this.count.setAttribute("aria-live", "polite");
    const findRow = element("div", "find-row");
    findRow.append(
      this.searchField,
      this.count,
      signButton("↑", phrase("previous"), "prev", () => findPrevious(view)),
      signButton("↓", phrase("next"), "next", () => findNext(view)),
      this.caseOption,
      this.wordOption,
      this.regexpOption,
      signButton("×", phrase("close"), "close", () => closeSearchPanel(view)),
    );
    this.dom = element("div", "find");
    this.dom.append(findRow);
    if (!view.state.readOnly) {
      const replaceRow = element("div", "find-row");
      replaceRow.append(
        this.replaceField,
        button(phrase("replace"), "replaceOne", () => replaceNext(view)),
        button(phrase("replace all"), "replaceAll", () => replaceEvery(view)),
      );
      this.dom.append(replaceRow);
    }
    for (const input of [this.searchField, this.replaceField]) input.addEventListener("input", commit);
    this.dom.addEventListener("keydown", (event) => this.keydown(event));
    this.showQuery(this.query);
    panels.set(view, this);
  }

  mount() {
    this.searchField.select();
    this.countLater();
  }

  destroy() {
    this.stopCounting();
    panels.delete(this.view);
  }

  commit() {
    const query = new SearchQuery({
      search: this.searchField.value,
      replace: this.replaceField.value,
      caseSensitive: isOn(this.caseOption),
      wholeWord: isOn(this.wordOption),
      regexp: isOn(this.regexpOption),
    });
    if (query.eq(this.query)) return;
    this.query = query;
    this.view.dispatch({ effects: setSearchQuery.of(query) });
  }

  showQuery(query) {
    this.query = query;
    this.searchField.value = query.search;
    this.replaceField.value = query.replace;
    this.caseOption.setAttribute("aria-pressed", String(query.caseSensitive));
    this.wordOption.setAttribute("aria-pressed", String(query.wholeWord));
    this.regexpOption.setAttribute("aria-pressed", String(query.regexp));
  }

  // Enter finds the next match and Shift+Enter the previous one; in the
  // replace field, Enter replaces. The editor's keys for the panel (F3,
  // Escape, Ctrl+F, Ctrl+H) come first.
  keydown(event) {
    if (runScopeHandlers(this.view, event, "search-panel")) {
      event.preventDefault();
    } else if (event.key === "Enter" && event.target === this.searchField) {
      event.preventDefault();
      (event.shiftKey ? findPrevious : findNext)(this.view);
    } else if (event.key === "Enter" && event.target === this.replaceField) {
      event.preventDefault();
      replaceNext(this.view);
    }
  }

  update(update) {
    let queryChanged = false;
    for (const tr of update.transactions) {
      for (const effect of tr.effects) {
        if (!effect.is(setSearchQuery)) continue;
        queryChanged = true;
        if (!effect.value.eq(this.query)) this.showQuery(effect.value);
      }
    }
    if (queryChanged || update.docChanged) this.countLater();
    else if (update.selectionSet) this.showCount();
  }

  focusReplace() {
    this.replaceField.focus();
    this.replaceField.select();
  }

  // The matches found stand for an older text or query: the count shown
  // stays until the new one is known.
  countLater() {
    this.stopCounting();
    this.matches = null;
    this.timer = setTimeout(() => this.countMatches(), COUNT_PAUSE);
  }

  stopCounting() {
    clearTimeout(this.timer);
    this.run++;
  }

  countMatches() {
    const state = this.view.state;
    const query = getSearchQuery(state);
    if (!query.search || !query.valid) {
      this.count.textContent = query.search ? state.phrase("Invalid expression") : "";
      return;
    }
    const cursor = quickQuery(query).getCursor(state);
    const found = [];
    const run = this.run;
    const slice = () => {
      if (run !== this.run) return;
      const end = performance.now() + COUNT_SLICE;
      for (let n = 1; ; n++) {
        if (n % 64 === 0 && performance.now() > end) {
          this.timer = setTimeout(slice);
          return;
        }
        if (found.length === 2 * COUNT_CAP) break;
        const next = cursor.next();
        if (next.done) break;
        found.push(next.value.from, next.value.to);
      }
      this.matches = { found, capped: found.length === 2 * COUNT_CAP && !cursor.next().done };
      this.showCount();
    };
    slice();
  }

  // "3 de 17" while a match is selected, else how many there are.
  showCount() {
    if (!this.matches) return;
    const { found, capped } = this.matches;
    const state = this.view.state;
    const total = found.length / 2;
    const at = matchAt(found, state.selection.main);
    let text;
    if (!total) text = state.phrase("No matches");
    else if (at >= 0) text = state.phrase(capped ? "$1 of more than $2" : "$1 of $2", at + 1, total);
    else if (capped) text = state.phrase("more than $", total);
    else text = total === 1 ? state.phrase("1 match") : state.phrase("$ matches", total);
    this.count.textContent = text;
  }
}

// The index of the match `range` covers exactly in `found` (pairs of
// ends, in order), or -1.
function matchAt(found, range) {
  let low = 0;
  let high = found.length / 2 - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const from = found[2 * middle];
    if (from < range.from) low = middle + 1;
    else if (from > range.from) high = middle - 1;
    else return found[2 * middle + 1] === range.to ? middle : -1;
  }
  return -1;
}

// Opens the panel, or brings the focus back to its find field.
export const openFind = openSearchPanel;

// Opens the panel with the focus on its replace field; a read-only text
// has none, and gets the find field.
export function openReplace(view) {
  openSearchPanel(view);
  if (!view.state.readOnly) panels.get(view)?.focusReplace();
  return true;
}

export const findKeymap = [
  { key: "Mod-f", run: openFind, scope: "editor search-panel", preventDefault: true },
  { key: "Mod-h", run: openReplace, scope: "editor search-panel", preventDefault: true },
  { key: "F3", run: findNext, shift: findPrevious, scope: "editor search-panel", preventDefault: true },
  { key: "Escape", run: closeSearchPanel, scope: "editor search-panel" },
];

// The panel's room and colours, and the matches in the text, in the
// page's palette in both themes.
const findLook = EditorView.theme({
  ".cm-panels": { backgroundColor: "var(--bg2)", color: "var(--fg)", fontFamily: "var(--sans)" },
  ".cm-panels.cm-panels-top": { borderBottom: "1px solid var(--border)" },
  ".find": { display: "flex", flexDirection: "column", gap: "6px", padding: "6px 10px", fontSize: "13px" },
  ".find-row": { display: "flex", flexWrap: "wrap", alignItems: "center", gap: "4px" },
  ".find input": { flex: "1 1 6em", minWidth: "6em", padding: "2px 6px" },
  ".find button": { padding: "2px 8px", minWidth: "2.2em" },
  ".find-count": { minWidth: "5.5em", padding: "0 4px", color: "var(--muted)", whiteSpace: "nowrap" },
  ".cm-searchMatch": { backgroundColor: "var(--hit)" },
  ".cm-searchMatch-selected, .cm-searchMatch-selected *": { backgroundColor: "var(--hit-cur)" },
});

export function find() {
  return [search({ createPanel: (view) => new FindPanel(view) }), findLook];
}
