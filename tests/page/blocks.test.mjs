// What changed between two renderings, and where a long preview is cut into
// chunks, read by Node as the page reads it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { CHUNK, changedStretch, splitIntoChunks } from "../../static/js/blocks.js";

const blocks = (htmls) =>
  htmls
    .split(" ")
    .filter(Boolean)
    .map((html) => ({ html }));

// The stretch as [start, oldEnd, newEnd] and the kept pairs as [new, old].
function stretch(old, now) {
  const { start, oldEnd, newEnd, kept } = changedStretch(blocks(old), blocks(now));
  return [[start, oldEnd, newEnd], [...kept]];
}

test("only the blocks between the unchanged head and tail are in the stretch", () => {
  for (const [old, now, expected] of [
    ["a b c", "a b c", [[3, 3, 3], []]],
    ["a b c", "a X c", [[1, 2, 2], []]],
    ["a b c", "a b c d", [[3, 3, 4], []]],
    ["a b c", "b c", [[0, 1, 0], []]],
    ["", "a b", [[0, 0, 2], []]],
    ["a b", "", [[0, 2, 0], []]],
    // Repeated blocks: the head takes what it can, the tail the rest.
    ["a a a", "a a", [[2, 3, 2], []]],
  ]) {
    assert.deepEqual(stretch(old, now), expected, `${old} → ${now}`);
  }
});

test("an unchanged block between changed ones is kept, paired in order", () => {
  // A diagram D between two edited paragraphs stays the node it was.
  assert.deepEqual(stretch("a p D q z", "a P D Q z"), [[1, 4, 4], [[2, 2]]]);
  // Two equal blocks pair with the old ones in order, never crossing.
  assert.deepEqual(stretch("a x D y D z", "a D X D Y z"), [
    [1, 5, 5],
    [
      [1, 2],
      [3, 4],
    ],
  ]);
  // A block moved above another is kept once: pairs never cross.
  assert.deepEqual(stretch("a B C z", "a C B z"), [[1, 3, 3], [[1, 2]]]);
});

const element = (tagName) => ({ nodeType: 1, tagName });
const text = { nodeType: 3 };

test("chunks end only where the spacing between blocks does not change", () => {
  const paragraphs = (n) => Array.from({ length: n }, () => [element("P"), text]);
  // Short runs stay in one chunk.
  assert.deepEqual(
    splitIntoChunks(paragraphs(CHUNK)).map((g) => g.length),
    [CHUNK],
  );
  // Between paragraphs a chunk ends as soon as it is full.
  assert.deepEqual(
    splitIntoChunks(paragraphs(2 * CHUNK + 1)).map((g) => g.length),
    [CHUNK, CHUNK, 1],
  );
  // After a block whose margins may be larger (a div), no break until a
  // heading or text follows text; failing that, at four times the size.
  const divs = Array.from({ length: 5 * CHUNK }, () => [element("DIV")]);
  assert.deepEqual(
    splitIntoChunks(divs).map((g) => g.length),
    [4 * CHUNK, CHUNK],
  );
  // A heading may not end a chunk before a paragraph; text before a heading may.
  const mixed = [...paragraphs(CHUNK - 1), [element("H2")], [element("P")], [element("H3")]];
  assert.deepEqual(
    splitIntoChunks(mixed).map((g) => g.length),
    [CHUNK + 1, 1],
  );
});
