// Case and accent folding for the searches, read by Node as the page reads it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { findAll, foldCase } from "../../static/js/folding.js";

test("case folding keeps every position where it was", () => {
  for (const [text, folded] of [
    ["Hola MUNDO", "hola mundo"],
    // "İ" lower-cased whole is two characters; one at a time, one.
    ["İstanbul ÁRBOL", "istanbul árbol"],
    ["😀 Ñ", "😀 ñ"],
  ]) {
    assert.equal(foldCase(text), folded);
    assert.equal(foldCase(text).length, text.length, text);
  }
});

test("the find matches across case, accents and kinds of space, and gives the text's own positions", () => {
  const e = "e\u0301"; // an accent written apart from its letter
  for (const [text, query, matchCase, found] of [
    ["Árbol y arbol y ÁRBOL", "arbol", false, ["Árbol", "arbol", "ÁRBOL"]],
    ["Árbol y arbol", "árbol", false, ["Árbol", "arbol"]],
    ["Árbol y arbol y ÁRBOL", "Arbol", true, ["Árbol"]],
    [`caf${e} y café`, "cafe", false, [`caf${e}`, "café"]],
    ["pingüino, PINGUINO", "Pingüino", false, ["pingüino", "PINGUINO"]],
    ["İzmir", "izmir", false, ["İzmir"]],
    // Positions after a character of two code units stay right.
    ["😀 ñandú", "nandu", false, ["ñandú"]],
    // A soft line break or a tab is a space to the reader.
    ["uno\ndos\ttres", "uno dos tres", false, ["uno\ndos\ttres"]],
    ["uno\u00a0dos", "uno dos", false, ["uno\u00a0dos"]],
    // Never overlapping, the next looked for after the last.
    ["aaaa", "aa", false, ["aa", "aa"]],
    ["nada que ver", "xyz", false, []],
    ["texto", "", false, []],
    ["texto", "\u0301", false, []],
  ]) {
    const hits = findAll(text, query, matchCase).map(([from, to]) => text.slice(from, to));
    assert.deepEqual(hits, found, `${JSON.stringify(query)} in ${JSON.stringify(text)}`);
  }
});
