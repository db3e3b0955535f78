// Text seen the way a search sees it: letter case set aside and, for the
// find in the preview, accents and the kind of space too. Imports nothing,
// so Node's test runner reads it as the page does.

// Lower-cases one code point at a time, so that every position in the
// folded text is the same position in the original: lower-casing "İ" as a
// whole text gives two characters and would shift every mark after it.
export function foldCase(text) {
  const folded = text.toLowerCase();
  if (folded.length === text.length) return folded;
  let out = "";
  for (const ch of text) out += String.fromCodePoint(ch.toLowerCase().codePointAt(0));
  return out;
}

// Printable ASCII and the spaces the renderer writes between words: text
// made of these alone folds without a map, as most code does.
const PLAIN = /^[\t\n\r\x20-\x7e]*$/;
const SPACES = /[\t\n\r]/g;
const NOT_PLAIN = /[^\t\n\r\x20-\x7e]/gu;
const SPACE = /^\s$/u;
const MARKS = /\p{M}/gu;
// Each character met outside PLAIN and what it folds to, for either case rule.
const folds = [new Map(), new Map()];

function foldChar(ch, matchCase) {
  const known = folds[+matchCase];
  let folded = known.get(ch);
  if (folded === undefined) {
    if (SPACE.test(ch)) folded = " ";
    else folded = (matchCase ? ch : ch.toLowerCase()).normalize("NFD").replace(MARKS, "");
    known.set(ch, folded);
  }
  return folded;
}

// Text of plain characters folded: every space a plain one, and in lower
// case unless `matchCase`.
function foldPlain(text, matchCase) {
  const spaced = text.replace(SPACES, " ");
  return matchCase ? spaced : spaced.toLowerCase();
}

// `text` as the find compares it: without accents, every space a plain
// space and, unless `matchCase`, in lower case. Folding may drop or add
// characters, so with `from` and `to` folded position k stands for the
// text's characters from `from[k]` up to `to[k]`; without them, for the
// text's character k. An accent written apart from its letter (e + U+0301)
// belongs to that letter.
export function foldForFind(text, matchCase) {
  if (PLAIN.test(text)) return { text: foldPlain(text, matchCase), from: null, to: null };
  // Most text folds a character to one of the same length ("á" to "a"):
  // then positions stay put, and no map is needed.
  let samePlaces = true;
  const folded = text.replace(NOT_PLAIN, (ch) => {
    const to = foldChar(ch, matchCase);
    if (to.length !== ch.length) samePlaces = false;
    return to;
  });
  if (samePlaces) return { text: foldPlain(folded, matchCase), from: null, to: null };
  let out = "";
  const from = [];
  const to = [];
  for (let i = 0; i < text.length;) {
    const ch = String.fromCodePoint(text.codePointAt(i));
    const end = i + ch.length;
    const folded = foldChar(ch, matchCase);
    if (folded === "" && to.length > 0) to[to.length - 1] = end;
    for (let k = 0; k < folded.length; k++) {
      from.push(i);
      to.push(end);
    }
    out += folded;
    i = end;
  }
  return { text: out, from, to };
}

// Where `query` occurs in `text`, both folded alike: [start, end) pairs of
// positions in `text`, in order and never overlapping.
export function findAll(text, query, matchCase) {
  const q = foldForFind(query, matchCase).text;
  if (q === "") return [];
  const hay = foldForFind(text, matchCase);
  const found = [];
  for (let at = hay.text.indexOf(q); at !== -1; at = hay.text.indexOf(q, at + q.length)) {
    found.push(hay.from ? [hay.from[at], hay.to[at + q.length - 1]] : [at, at + q.length]);
  }
  return found;
}
