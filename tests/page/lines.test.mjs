// The page's line and word counting, read by Node as the page reads it.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  editorLineNumbers,
  lastAtOrBefore,
  lineEndOf,
  lineStarts,
  statistics,
} from "../../static/js/lines.js";

test("a file's line end is the one most of its lines use", () => {
  for (const [text, end] of [
    ["", "\n"],
    ["a\nb\n", "\n"],
    ["a\r\nb\r\n", "\r\n"],
    ["a\r\nb\nc\r\n", "\r\n"],
    ["a\r\nb\nc\n", "\n"],
    // A tie keeps LF, and lone CRs are no line end of their own.
    ["a\r\nb\n", "\n"],
    ["a\rb\rc\r\n", "\r\n"],
  ]) {
    assert.equal(lineEndOf(text), end, JSON.stringify(text));
  }
});

test("statistics count lines at LF and words as runs of non-space, Unicode spaces included", () => {
  for (const [text, shown] of [
    ["", "1 líneas · 0 palabras"],
    ["hola", "1 líneas · 1 palabras"],
    ["una  dos\ttres\n", "2 líneas · 3 palabras"],
    ["a\r\nb", "2 líneas · 2 palabras"],
    ["uno\u00a0dos\u2003tres\u3000cuatro\ufeffcinco", "1 líneas · 5 palabras"],
    // Non-breaking, em and ideographic spaces split words; a zero-width joiner does not.
    ["ni\u200dño", "1 líneas · 1 palabras"],
    ["añadió café ☕ 😀", "1 líneas · 4 palabras"],
  ]) {
    assert.equal(statistics(text), shown, JSON.stringify(text));
  }
});

test("line starts and the editor's line of each source line agree on LF, CR LF and lone CR", () => {
  const text = "a\nb\r\nc\rd";
  assert.deepEqual(lineStarts(text), [0, 2, 5, 7]);
  // The editor shows the lone CR as a character on line 3, so source lines 3 and 4 share it.
  assert.deepEqual(editorLineNumbers(text), [1, 2, 3, 3]);
  assert.deepEqual(lineStarts(""), [0]);
  assert.deepEqual(editorLineNumbers("\r"), [1, 1]);
});

test("the last index that holds is found for every length and edge", () => {
  for (let count = 0; count < 9; count++) {
    for (let cut = 0; cut <= count; cut++) {
      assert.equal(
        lastAtOrBefore(count, (i) => i < cut),
        cut - 1,
        `${cut} of ${count}`,
      );
    }
  }
});
