// Where the task boxes of a rendered block stand in the document's text.
// Imports nothing, so Node's test runner reads it as the page does.

// A list item the renderer makes a task: its marker ("-", "+", "*", "1."
// or "1)") first on the line after indentation alone, one to four spaces
// or a tab, then "[ ]", "[x]" or "[X]" and a space or a tab. With a quote's
// ">" or another marker before it on the line, the renderer makes none.
const TASK = /^[ \t]*(?:[-+*]|\d{1,9}[.)])(?: {1,4}| {0,3}\t)\[([ xX])\](?=[ \t])/;
// A fence of code, also inside quotes and list items: its run of backticks
// or tildes, and what follows it on the line.
const FENCE = /^(?:[ \t>]|(?:[-+*]|\d{1,9}[.)])(?=[ \t]))*(`{3,}|~{3,})(.*)$/;

// The task markers of lines `first` to `last` (from 1, counted as the
// renderer counts them: LF, CR LF and a lone CR each end one) of `text`,
// leaving out fenced code: for each, the offset of the character between
// its brackets, and whether it is ticked.
export function taskMarks(text, first, last) {
  const marks = [];
  const ends = /\r\n?|\n/g;
  let fence = null;
  let start = 0;
  for (let line = 1; line <= last; line++) {
    const found = ends.exec(text);
    const end = found ? found.index : text.length;
    if (line >= first) {
      const content = text.slice(start, end);
      const fenced = FENCE.exec(content);
      if (fence !== null) {
        if (fenced && closes(fence, fenced)) fence = null;
      } else if (fenced && !(fenced[1][0] === "`" && fenced[2].includes("`"))) {
        fence = fenced[1];
      } else {
        const task = TASK.exec(content);
        if (task) marks.push({ at: start + task[0].length - 2, checked: task[1] !== " " });
      }
    }
    if (!found) break;
    start = ends.lastIndex;
  }
  return marks;
}

// A fence closes with a run of its own character at least as long, and
// nothing after it but spaces.
function closes(fence, fenced) {
  const [, run, rest] = fenced;
  return run[0] === fence[0] && run.length >= fence.length && rest.trim() === "";
}
