// Lines and words of a document's text, counted as the renderer counts them.
// Imports nothing, so Node's test runner reads it as the page does.

// CR LF when such pairs outnumber bare line feeds, else LF.
export function lineEndOf(text) {
  const pairs = text.split("\r\n").length - 1;
  const feeds = text.split("\n").length - 1;
  return pairs > feeds - pairs ? "\r\n" : "\n";
}

// Lines as the text splits at "\n"; words as runs of what \S matches. One
// pass over the text, without building the pieces: this runs on every pause.
export function statistics(text) {
  let lines = 1;
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) lines++;
    const space = c <= 32 ? c === 32 || (c >= 9 && c <= 13) : c >= 0xa0 && isWideSpace(c);
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return lines + " líneas · " + words + " palabras";
}

// The white space of \s beyond ASCII.
function isWideSpace(c) {
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

// Where each line starts, counting line ends as the renderer does: LF, CR LF
// and a lone CR.
export function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10)) starts.push(i + 1);
  }
  return starts;
}

// The editor's line (from 1) of each line of the text, as the renderer counts
// them: it ends lines at LF, CR LF and a lone CR, and the editor shows a lone
// CR as ␍, on the same line.
export function editorLineNumbers(text) {
  const numbers = [1];
  let feeds = 1;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) numbers.push(++feeds);
    else if (c === 13 && text.charCodeAt(i + 1) !== 10) numbers.push(feeds);
  }
  return numbers;
}

// The last index below `count` for which `holds` is true, when it holds for
// a first run of them; -1 for none.
export function lastAtOrBefore(count, holds) {
  let low = 0;
  let high = count - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (holds(mid)) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}
