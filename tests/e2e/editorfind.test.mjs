// Find and replace in the editor's text: the panel's keys, options, count
// and replacements, and its keys from anywhere in the page while the
// editor shows.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { describe, test } from "node:test";
import {
  editorInput,
  editorSelection,
  editorText,
  fileIs,
  placeCursor,
  setEditorText,
  statusIs,
  until,
  useBrowser,
  watchKeys,
} from "./support/app.mjs";

const { withPage } = useBrowser();

async function openSplit(page, path) {
  await until(page, () => document.querySelector("#tree li"));
  await page.click(`#tree li[data-path="${path}"] > div`);
  await fileIs(page, path);
  await page.click('#modes [data-mode="split"]');
}

const panel = (page) => page.locator("#editor .find");
const control = (page, name) => page.locator(`#editor .find [name=${name}]`);
const focusedName = (page) =>
  page.evaluate(() => document.activeElement.name || document.activeElement.className);

function countIs(page, text) {
  return until(page, (t) => document.querySelector("#editor .find-count")?.textContent === t, text);
}

describe("finding in the editor", () => {
  test("Ctrl+F counts the matches; Enter, Shift+Enter, F3 and Shift+F3 go through them", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page, "notas/ideas.md");
      await setEditorText(page, "un gato, otro gato\nGato y gatos\n");
      await placeCursor(page, 0);
      await page.keyboard.press("Control+f");
      assert.equal(await focusedName(page), "search");
      await page.keyboard.type("gato");
      await countIs(page, "4 coincidencias");
      const steps = [
        ["Enter", "1 de 4", 3],
        ["Enter", "2 de 4", 14],
        ["Shift+Enter", "1 de 4", 3],
        ["F3", "2 de 4", 14],
        ["F3", "3 de 4", 19],
        ["F3", "4 de 4", 26],
        ["F3", "1 de 4", 3],
        ["Shift+F3", "4 de 4", 26],
      ];
      for (const [key, count, from] of steps) {
        await page.keyboard.press(key);
        await countIs(page, count);
        const selection = await editorSelection(page);
        assert.equal(selection.from, from, key);
        assert.equal(selection.text.toLowerCase(), "gato");
      }
      // F3 works from the text too, and the count follows the selection.
      await editorInput(page).focus();
      await page.keyboard.press("F3");
      await countIs(page, "1 de 4");
      await page.keyboard.press("ArrowRight");
      await countIs(page, "4 coincidencias");
      // A new match typed into the text is counted after the pause.
      await page.keyboard.press("Control+End");
      await page.keyboard.type("gato");
      await countIs(page, "5 coincidencias");

      await page.keyboard.press("Control+f");
      assert.equal(await focusedName(page), "search");
      await page.keyboard.press("Escape");
      assert.equal(await panel(page).count(), 0);
      assert.equal((await editorSelection(page)).focused, true);
    });
  });

  test("case, whole word and regular expression narrow the count; a bad expression is named", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page, "notas/ideas.md");
      await setEditorText(page, "gato Gato gatos GATO g4to\n");
      await placeCursor(page, 0);
      await page.keyboard.press("Control+f");
      await page.keyboard.type("gato");
      await countIs(page, "4 coincidencias");
      await control(page, "case").focus();
      await page.keyboard.press("Space");
      await countIs(page, "2 coincidencias");
      await control(page, "word").click();
      await countIs(page, "1 coincidencia");
      await control(page, "case").click();
      await countIs(page, "3 coincidencias");
      await control(page, "word").click();
      await control(page, "re").click();
      await control(page, "search").fill("g.to");
      await countIs(page, "5 coincidencias");
      await control(page, "search").fill("(");
      await countIs(page, "Expresión no válida");
      await control(page, "search").fill("perro");
      await countIs(page, "Sin resultados");
      assert.equal(await control(page, "re").getAttribute("aria-pressed"), "true");
      // Everything the panel says is Spanish.
      assert.deepEqual(
        await panel(page).evaluate((el) =>
          [...el.querySelectorAll("input, button")].map((e) => [e.textContent, e.getAttribute("aria-label")]),
        ),
        [
          ["", "Buscar"],
          ["↑", "Anterior"],
          ["↓", "Siguiente"],
          ["Aa", "Distinguir mayúsculas y minúsculas"],
          ["«ab»", "Palabra completa"],
          [".*", "Expresión regular"],
          ["×", "Cerrar"],
          ["", "Reemplazar"],
          ["Reemplazar", null],
          ["Reemplazar todo", null],
        ],
      );
    });
  });

  test("a count past ten thousand stops there and says so", async () => {
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("muchas.md"), "x\n".repeat(12000));
      await until(page, () => document.querySelector("#tree li"));
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openSplit(page, "muchas.md");
      await placeCursor(page, 0);
      await page.keyboard.press("Control+f");
      await page.keyboard.type("x");
      await countIs(page, "más de 10000");
      await page.keyboard.press("Enter");
      await countIs(page, "1 de más de 10000");
    });
  });
});

describe("replacing in the editor", () => {
  test("Ctrl+H opens on the replace field; Enter replaces one match, Reemplazar todo the rest", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page, "notas/ideas.md");
      await setEditorText(page, "uno dos uno tres uno\n");
      await placeCursor(page, 0);
      await page.keyboard.press("Control+h");
      assert.equal(await focusedName(page), "replace");
      await control(page, "search").fill("uno");
      await control(page, "replace").fill("1");
      await control(page, "replace").press("Enter");
      await control(page, "replace").press("Enter");
      assert.equal(await editorText(page), "1 dos uno tres uno\n");
      await countIs(page, "1 de 2");
      await panel(page).getByRole("button", { name: "Reemplazar todo" }).click();
      assert.equal(await editorText(page), "1 dos 1 tres 1\n");
      await countIs(page, "Sin resultados");
      await editorInput(page).focus();
      await page.keyboard.press("Control+z");
      assert.equal(await editorText(page), "1 dos uno tres uno\n");
      // Ctrl+F from the replace field goes back to the find field.
      await control(page, "replace").focus();
      await page.keyboard.press("Control+f");
      assert.equal(await focusedName(page), "search");
    });
  });

  test("a read-only document is searched but offers no replacing", async () => {
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("binario.md"), Buffer.from("texto\0binario texto\n"));
      await until(page, () => document.querySelector("#tree li"));
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openSplit(page, "binario.md");
      await editorInput(page).focus();
      await page.keyboard.press("Control+h");
      assert.equal(await focusedName(page), "search");
      assert.equal(await control(page, "replace").count(), 0);
      await page.keyboard.type("texto");
      await countIs(page, "2 coincidencias");
    });
  });
});

describe("find keys from anywhere in the page", () => {
  test("with the editor shown, Ctrl+F and Ctrl+H reach its panel; Ctrl+Shift+F stays the folder's search", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page, "notas/ideas.md");
      await watchKeys(page);
      await page.locator("#filter").focus();
      await page.keyboard.press("Control+f");
      assert.equal(await focusedName(page), "search");
      await page.keyboard.press("Escape");
      await page.click('#modes [data-mode="edit"]');
      await page.locator("#filter").focus();
      await page.keyboard.press("Control+h");
      assert.equal(await focusedName(page), "replace");
      // From the editor itself, the folder's search.
      await editorInput(page).focus();
      await page.keyboard.press("Control+Shift+F");
      assert.equal(await page.locator("#searchPanel").isVisible(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "searchInput");
      assert.deepEqual(
        await page.evaluate(() =>
          window.keyLog.filter((k) => !["Control", "Shift", "Escape"].includes(k.key)),
        ),
        [
          { key: "f", prevented: true },
          { key: "h", prevented: true },
          { key: "F", prevented: true },
        ],
      );
    });
  });
});
