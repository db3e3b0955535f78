// The outline panel: what it lists, following edits and the open document,
// jumping to a heading in each mode, its keys, and the heading in view.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, test } from "node:test";
import {
  PREVIEW_BLOCKS,
  answerDialog,
  editorInput,
  editorSelection,
  editorText,
  fileIs,
  inEditor,
  pickFolder,
  placeCursor,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const fixture = { fixture: "outline" };
const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/outline");

const DOCUMENT_ROWS = [
  [1, "Guía de Tarnwick"],
  [2, "Instalación"],
  [3, "Requisitos en Linux"],
  [4, "Paquetes"],
  [5, "Opcionales"],
  [6, "Notas finales"],
  [1, "Capítulo dos"],
  [2, "Apéndice"],
];

// The line (from 1) of `file` of the fixture that holds `text` in full.
async function lineOf(file, text) {
  const lines = (await readFile(path.join(fixtures, file), "utf8")).split("\n");
  const index = lines.indexOf(text);
  assert.notEqual(index, -1, text);
  return index + 1;
}

async function openDocument(page, file) {
  await fileIs(page, file);
  await until(page, () => document.querySelector("#preview h1, #preview p"));
}

const showOutline = (page) => page.click('#panels [data-panel="outline"]');
const setMode = (page, mode) => page.click(`#modes [data-mode="${mode}"]`);

// Each row as its level and text; the message in its place when there are none.
const rows = (page) =>
  page
    .locator("#outline li")
    .evaluateAll((els) => els.map((li) => [Number(li.getAttribute("aria-level")), li.textContent]));
const message = (page) => page.evaluate(() => document.querySelector("#outline > p")?.textContent ?? null);
const rowsAre = (page, expected) =>
  until(
    page,
    (want) =>
      JSON.stringify([...document.querySelectorAll("#outline li")].map((li) => li.textContent)) ===
      JSON.stringify(want),
    expected,
  );
const currentIs = (page, text) =>
  until(page, (t) => document.querySelector("#outline li.current")?.textContent === t, text);
const rowOf = (page, text) => page.locator("#outline li", { hasText: new RegExp("^" + text + "$") });

// The text from the editor's cursor to the end of its line.
const editorLine = (page) =>
  inEditor(page, (view) => {
    const { from } = view.state.selection.main;
    return view.state.sliceDoc(from, view.state.doc.lineAt(from).to);
  });

// How far below the preview's top a heading of the preview lies.
const headingOffset = (page, text) =>
  page.evaluate(
    ([t, blocks]) => {
      const heading = [...document.querySelectorAll(blocks)].find(
        (h) => /^H[1-3]$/.test(h.tagName) && h.textContent === t,
      );
      return (
        heading.getBoundingClientRect().top - document.getElementById("preview").getBoundingClientRect().top
      );
    },
    [text, PREVIEW_BLOCKS],
  );

// The editor scroll position that has line `line` (from 1) at its top
// edge, and the height of a line: the fixtures' lines are short enough
// never to wrap, so the editor knows where each is before it draws it.
const editorTopFor = (page, line) =>
  inEditor(
    page,
    (view, l) => {
      const scroller = view.scrollDOM;
      const offset = view.documentTop - scroller.getBoundingClientRect().top + scroller.scrollTop;
      return {
        top: view.lineBlockAt(view.state.doc.line(l).from).top + offset,
        height: view.defaultLineHeight,
      };
    },
    line,
  );

describe("what the outline lists", () => {
  const cases = [
    {
      name: "every heading level, as the preview shows it",
      hash: "#documento.md",
      rows: DOCUMENT_ROWS,
      message: null,
    },
    { name: "a document without headings", hash: "#sin.md", rows: [], message: "Sin encabezados" },
    { name: "no document", hash: "", rows: [], message: "Ningún documento abierto." },
  ];
  for (const c of cases) {
    test(c.name + ", taken from the page without asking the server", async () => {
      await withPage(fixture, { hash: c.hash }, async (page) => {
        if (c.hash) await openDocument(page, c.hash.slice(1));
        else await until(page, () => document.querySelector("#tree li"));
        // The event stream may still be connecting: it asks nothing of the outline.
        const asked = [];
        page.on("request", (req) => new URL(req.url()).pathname !== "/api/events" && asked.push(req.url()));
        await showOutline(page);
        assert.equal(await page.locator("#outlinePanel").isVisible(), true);
        assert.equal(await page.locator("#filesPanel").isVisible(), false);
        assert.deepEqual(await rows(page), c.rows);
        assert.equal(await message(page), c.message);
        assert.deepEqual(asked, []);
      });
    });
  }

  test("rows are indented by level", async () => {
    await withPage(fixture, { hash: "#documento.md" }, async (page) => {
      await openDocument(page, "documento.md");
      await showOutline(page);
      const indents = await page
        .locator("#outline li")
        .evaluateAll((els) =>
          els
            .slice(0, 6)
            .map((li) => li.getBoundingClientRect().left + parseFloat(getComputedStyle(li).paddingLeft)),
        );
      for (let i = 1; i < indents.length; i++)
        assert.ok(indents[i] > indents[i - 1], `level ${i + 1} is indented further`);
    });
  });
});

describe("following the document", () => {
  test("an edit updates the list and the lines it jumps to; closing the document empties it", async () => {
    await withPage(fixture, { hash: "#documento.md" }, async (page, server) => {
      await openDocument(page, "documento.md");
      await setMode(page, "split");
      await showOutline(page);
      // A heading added near the top moves every line below it.
      await placeCursor(page, (await editorText(page)).indexOf("## Instalación"));
      await page.keyboard.insertText("## Nueva sección\n\nTexto.\n\n");
      await rowsAre(page, ["Guía de Tarnwick", "Nueva sección", ...DOCUMENT_ROWS.slice(1).map((r) => r[1])]);
      await rowOf(page, "Apéndice").click();
      assert.equal(await editorLine(page), "Apéndice");

      // A heading taken out, and another changed in level, while only the editor shows.
      await setMode(page, "edit");
      const paquetes = (await editorText(page)).indexOf("#### Paquetes");
      await placeCursor(page, paquetes, paquetes + "#### Paquetes\n".length);
      await page.keyboard.press("Delete");
      const notas = (await editorText(page)).indexOf("###### Notas");
      await placeCursor(page, notas, notas + 4);
      await page.keyboard.insertText("##");
      await rowsAre(page, [
        "Guía de Tarnwick",
        "Nueva sección",
        "Instalación",
        "Requisitos en Linux",
        "Opcionales",
        "Notas finales",
        "Capítulo dos",
        "Apéndice",
      ]);
      assert.equal(await rowOf(page, "Notas finales").getAttribute("aria-level"), "4");

      const asked = answerDialog(page, "No guardar");
      await pickFolder(page, server.folder);
      assert.equal((await asked).title, "Cambios sin guardar");
      await until(
        page,
        () => document.querySelector("#outline > p")?.textContent === "Ningún documento abierto.",
      );
      assert.deepEqual(await rows(page), []);
    });
  });
});

describe("jumping to a heading", () => {
  // Where the editor's cursor and scroll end up: the preview's heading at its
  // top wherever it shows, the editor on the heading's line wherever it shows.
  const modes = [
    { mode: "view", preview: true, editor: false },
    { mode: "split", preview: true, editor: true },
    { mode: "edit", preview: false, editor: true },
  ];
  for (const m of modes) {
    test(`a click in ${m.mode} mode`, async () => {
      await withPage(fixture, { hash: "#largo.md" }, async (page) => {
        await openDocument(page, "largo.md");
        await setMode(page, m.mode);
        await showOutline(page);
        const caret = (await editorSelection(page)).from;
        await rowOf(page, "Sección 20").click();
        await currentIs(page, "Sección 20");
        if (m.preview) {
          await until(
            page,
            (blocks) => {
              const h = [...document.querySelectorAll(blocks)].find(
                (e) => e.tagName === "H2" && e.textContent === "Sección 20",
              );
              return (
                Math.abs(
                  h.getBoundingClientRect().top -
                    document.getElementById("preview").getBoundingClientRect().top,
                ) < 1
              );
            },
            PREVIEW_BLOCKS,
          );
        }
        const line = await lineOf("largo.md", "## Sección 20");
        if (m.editor) {
          assert.equal(await editorLine(page), "## Sección 20");
          assert.equal(await page.evaluate(() => document.activeElement.closest("#editor") !== null), true);
          // Within half a line: the line at the top is the heading's.
          const at = await editorTopFor(page, line);
          await until(
            page,
            (t) => Math.abs(document.querySelector("#editor .cm-scroller").scrollTop - t.top) < t.height / 2,
            at,
          );
        } else {
          assert.equal((await editorSelection(page)).from, caret);
        }
      });
    });
  }

  test("without the blocks' lines, the heading's line is found by its text", async () => {
    const before = (page) =>
      page.route("**/api/file?*", async (route) => {
        const reply = await route.fetch();
        const body = await reply.json();
        body.html = body.blocks.map((b) => b.html).join("");
        delete body.blocks;
        await route.fulfill({ response: reply, json: body });
      });
    await withPage(fixture, { hash: "#documento.md", before }, async (page) => {
      await openDocument(page, "documento.md");
      await setMode(page, "split");
      await showOutline(page);
      for (const [text, line] of [
        ["Requisitos en Linux", "### Requisitos en `Linux`"],
        ["Apéndice", "Apéndice"],
        ["Notas finales", "###### Notas [finales](#guía-de-tarnwick)"],
      ]) {
        await rowOf(page, text).click();
        assert.equal(await editorLine(page), line);
      }
    });
  });
});

describe("keys", () => {
  for (const mod of ["Control", "Meta"]) {
    test(`${mod}+Shift+H opens the outline; the arrows move through it and Enter jumps`, async () => {
      await withPage(fixture, { hash: "#documento.md" }, async (page) => {
        await openDocument(page, "documento.md");
        await setMode(page, "split");
        await editorInput(page).focus();
        await page.keyboard.press(`${mod}+Shift+H`);
        await until(page, () => document.activeElement.id === "outline");
        assert.equal(await page.locator('#panels [data-panel="outline"]').getAttribute("class"), "active");
        const cursor = () =>
          page.evaluate(() => {
            const list = document.getElementById("outline");
            const row = list.querySelector("li.cursor");
            return row && row.id === list.getAttribute("aria-activedescendant") ? row.textContent : null;
          });
        const steps = [
          ["ArrowDown", "Instalación"],
          ["ArrowDown", "Requisitos en Linux"],
          ["ArrowUp", "Instalación"],
          ["End", "Apéndice"],
          ["ArrowDown", "Apéndice"],
          ["Home", "Guía de Tarnwick"],
          ["ArrowUp", "Guía de Tarnwick"],
          ["PageDown", "Apéndice"],
          ["ArrowUp", "Capítulo dos"],
        ];
        for (const [key, row] of steps) {
          await page.keyboard.press(key);
          assert.equal(await cursor(), row, key);
        }
        await page.keyboard.press("Enter");
        assert.equal(await editorLine(page), "Capítulo dos");
        await currentIs(page, "Capítulo dos");
      });
    });
  }
});

describe("the heading in view", () => {
  test("follows the preview's scroll, and the list keeps it in sight", async () => {
    await withPage(fixture, { hash: "#largo.md" }, async (page) => {
      await openDocument(page, "largo.md");
      await showOutline(page);
      await currentIs(page, "Manual largo");
      const scrollBy = (dy) => page.evaluate((d) => (document.getElementById("preview").scrollTop += d), dy);
      await scrollBy((await headingOffset(page, "Sección 30")) + 30);
      await currentIs(page, "Sección 30");
      const row = await page.evaluate(() => {
        const r = document.querySelector("#outline li.current").getBoundingClientRect();
        const box = document.getElementById("outline").getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
      });
      assert.ok(row, "the current row is in sight");
      await scrollBy((await headingOffset(page, "Sección 30")) - 60);
      await currentIs(page, "Sección 29");

      // The last headings cannot reach the top: the one jumped to stays marked.
      await page.evaluate(() => {
        const list = document.getElementById("outline");
        list.scrollTop = list.scrollHeight;
      });
      for (const last of ["Sección 40", "Detalle 40"]) {
        await rowOf(page, last).click();
        await until(page, () => {
          const p = document.getElementById("preview");
          return p.scrollTop + p.clientHeight >= p.scrollHeight - 1;
        });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await currentIs(page, last);
      }
    });
  });

  test("in the editor alone, follows the editor's top line", async () => {
    await withPage(fixture, { hash: "#largo.md" }, async (page) => {
      await openDocument(page, "largo.md");
      await setMode(page, "edit");
      await showOutline(page);
      const line = await lineOf("largo.md", "## Sección 12");
      const scrollTo = async (l) => {
        const at = await editorTopFor(page, l);
        await inEditor(page, (view, t) => (view.scrollDOM.scrollTop = t), at.top);
      };
      await scrollTo(line + 3);
      await currentIs(page, "Sección 12");
      await scrollTo(line - 1);
      await currentIs(page, "Sección 11");
    });
  });
});
