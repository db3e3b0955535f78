// Paths under the folder and the addresses a document writes, read by Node
// as the page reads them.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  decodeURISafe,
  dirOf,
  fileNameOf,
  isExternal,
  isMarkdown,
  normalize,
  underRoot,
} from "../../static/js/paths.js";

test("a path splits into its folder and its name", () => {
  for (const [path, dir, name] of [
    ["a.md", "", "a.md"],
    ["notas/a.md", "notas/", "a.md"],
    ["x/y/z.md", "x/y/", "z.md"],
    ["x/", "x/", ""],
  ]) {
    assert.equal(dirOf(path), dir);
    assert.equal(fileNameOf(path), name);
  }
});

test("an address the document writes becomes a path under the root, never above it", () => {
  for (const [base, written, path] of [
    ["", "img.png", "img.png"],
    ["notas/", "img.png", "notas/img.png"],
    ["notas/", "./img/../img.png", "notas/img.png"],
    ["notas/", "../../../etc/passwd", "etc/passwd"],
    ["notas/", "/raiz.png", "notas/raiz.png"],
    ["a/b/", "../c//d.md", "a/c/d.md"],
    // Escapes decode, except the ones of reserved characters; a stray % stays.
    ["", "caf%C3%A9%20y%20t%C3%A9.md", "café y té.md"],
    ["", "a%2Fb.md", "a%2Fb.md"],
    ["", "100%.md", "100%.md"],
  ]) {
    assert.equal(underRoot(base, written), path, base + written);
  }
  assert.equal(normalize("./a/./b/.."), "a");
  assert.equal(decodeURISafe("%E0%A4%A"), "%E0%A4%A");
});

test("web addresses, other schemes and fragments are not files of the folder", () => {
  for (const [address, external] of [
    ["https://example.org/a.md", true],
    ["//example.org/a.md", true],
    ["mailto:a@b.c", true],
    ["javascript:alert(1)", true],
    ["#encabezado", true],
    ["notas/a.md", false],
    ["../a.md#x", false],
    ["c:notas", true],
  ]) {
    assert.equal(isExternal(address), external, address);
  }
  for (const [path, markdown] of [
    ["a.md", true],
    ["A.MARKDOWN", true],
    ["b.mdown", true],
    ["c.mkd", true],
    ["d.txt", false],
    ["e.md.txt", false],
    ["md", false],
  ]) {
    assert.equal(isMarkdown(path), markdown, path);
  }
});
