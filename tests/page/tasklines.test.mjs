// Where the task boxes of a block stand in the text, read by Node as the page reads it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { taskMarks } from "../../static/js/tasklines.js";

// The marks as the lines they stand on, each with its mark's character:
// easier to read than offsets, and wrong whenever an offset is.
function marked(text, first, last) {
  return taskMarks(text, first, last).map(({ at, checked }) => {
    assert.equal(text[at] !== " ", checked, "ticked as its character says");
    const lineStart = Math.max(text.lastIndexOf("\n", at), text.lastIndexOf("\r", at)) + 1;
    return text.slice(lineStart, at) + "‸" + text.slice(at, at + 2);
  });
}

test("task markers are found where the renderer makes task boxes, and nowhere else", () => {
  const cases = [
    ["- [ ] a\n* [x] b\n+ [X] c", ["- [‸ ]", "* [‸x]", "+ [‸X]"]],
    ["1. [ ] a\n10) [x] b\n1234567890. [ ] too long", ["1. [‸ ]", "10) [‸x]"]],
    // Nested, indented with spaces or a tab; one to four spaces or a tab after the marker.
    ["- a\n    - [ ] b\n\t- [x] c\n-  [ ] d\n-\t[ ] e", ["    - [‸ ]", "\t- [‸x]", "-  [‸ ]", "-\t[‸ ]"]],
    // No space after the brackets, five spaces (code), another marker or a
    // quote before it on the line: no box.
    ["- [ ]\n- [x]b\n-     [ ] code\n- - [ ] inner\n> - [ ] quoted\n- a\n  > - [ ] quoted in item", []],
    // A task-like line in fenced code is code, in an item or a quote too,
    // whichever fence it is; a fence closes only with its own kind.
    [
      "- [ ] a\n  ```\n  - [x] code\n  ```\n- [ ] b\n~~~~\n- [ ] code\n```\n~~~\n- [x] code\n~~~~\n- [x] c",
      ["- [‸ ]", "- [‸ ]", "- [‸x]"],
    ],
    ["> ```\n> - [ ] code\n> ```\n- [ ] a", ["- [‸ ]"]],
    // Backticks in what follows a run of them make no fence.
    ["```a`b\n- [ ] a", ["- [‸ ]"]],
  ];
  for (const [text, marks] of cases) {
    assert.deepEqual(marked(text, 1, Infinity), marks, JSON.stringify(text));
  }
});

test("only the lines asked for are read, counted at LF, CR LF and a lone CR", () => {
  for (const eol of ["\n", "\r\n", "\r"]) {
    const text = ["# T", "- [ ] one", "", "- [x] two", "  - [ ] three", "", "- [ ] four"].join(eol);
    assert.deepEqual(marked(text, 4, 5), ["- [‸x]", "  - [‸ ]"], JSON.stringify(eol));
    assert.deepEqual(marked(text, 7, Infinity), ["- [‸ ]"], JSON.stringify(eol));
    assert.deepEqual(marked(text, 8, Infinity), [], JSON.stringify(eol));
  }
});
