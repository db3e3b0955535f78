// Ctrl+F in the reading view: the find bar over the preview, its count, its
// moves with real keys, its marks (the engine's highlights, or mark elements
// where it has none) and how it follows the preview.
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { fileIs, until, useBrowser } from "./support/app.mjs";

const { withPage } = useBrowser();

const fixture = { fixture: "code" };
const opening = (file) => ({ hash: "#" + encodeURIComponent(file) });
// Without the engine's highlights the find marks with elements.
const withoutHighlights = (options) => ({
  ...options,
  before: (page) => page.addInitScript(() => delete window.Highlight),
});

// What the find shows: its count, every marked text in order, the current
// one, whether the bar shows, and where the focus is.
function findState(page) {
  return page.evaluate(() => {
    const text = (range) => {
      const live = document.createRange();
      live.setStart(range.startContainer, range.startOffset);
      live.setEnd(range.endContainer, range.endOffset);
      return live.toString();
    };
    const marked = (name, selector) =>
      window.Highlight
        ? [...(CSS.highlights.get(name) || [])].map(text)
        : [...document.querySelectorAll(selector)].map((mark) => mark.textContent);
    return {
      count: document.getElementById("findCount").textContent,
      marked: marked("find-hit", "#preview mark.find-hit").join("|"),
      current: marked("find-current", "#preview mark.find-hit.current").join(""),
      shown: !document.getElementById("findBar").hidden,
      focus: document.activeElement.id,
    };
  });
}

const countIs = (page, count) =>
  until(page, (c) => document.getElementById("findCount").textContent === c, count);

async function press(page, key, count) {
  await page.keyboard.press(key);
  await countIs(page, count);
}

// Whether the current match is within the preview's visible part.
function currentInView(page) {
  return page.evaluate(() => {
    const current = window.Highlight
      ? [...CSS.highlights.get("find-current")][0]
      : document.querySelector("#preview mark.find-hit.current");
    let rect;
    if (current instanceof Element) rect = current.getBoundingClientRect();
    else {
      const live = document.createRange();
      live.setStart(current.startContainer, current.startOffset);
      live.setEnd(current.endContainer, current.endOffset);
      rect = live.getBoundingClientRect();
    }
    const view = document.getElementById("preview").getBoundingClientRect();
    return rect.height > 0 && rect.top >= view.top && rect.bottom <= view.bottom;
  });
}

// "arbol" in buscar.md: case and accents aside, across the bold letters,
// in code; never in the diagram.
const ALL = "Árbol|árbol|ARBOL|arbol|ár|bol|arbol|árbol";
const ALL_HIGHLIGHTED = "Árbol|árbol|ARBOL|arbol|árbol|arbol|árbol";

describe("find in the preview", () => {
  for (const [engine, options, marked] of [
    ["highlights", opening("buscar.md"), ALL_HIGHLIGHTED],
    ["mark elements", withoutHighlights(opening("buscar.md")), ALL],
  ]) {
    test(`Ctrl+F counts, moves round with Enter and F3, and Escape clears (${engine})`, async () => {
      await withPage(fixture, options, async (page) => {
        await fileIs(page, "buscar.md");
        await until(page, () => document.querySelector("#preview pre > code .tok-keyword"));
        await until(page, () => document.querySelector("#preview .mermaid svg"));
        const before = await page.evaluate(() => document.getElementById("preview").innerHTML);
        await page.focus("#theme");

        await page.keyboard.press("Control+f");
        await page.keyboard.type("arbol");
        await countIs(page, "1 de 7");
        assert.deepEqual(await findState(page), {
          count: "1 de 7",
          marked,
          current: "Árbol",
          shown: true,
          focus: "findInput",
        });
        await press(page, "Enter", "2 de 7");
        await press(page, "Shift+Enter", "1 de 7");
        await press(page, "Shift+Enter", "7 de 7");
        assert.equal((await findState(page)).current, "árbol");
        await press(page, "Enter", "1 de 7");
        await press(page, "F3", "2 de 7");
        await press(page, "F3", "3 de 7");
        assert.equal((await findState(page)).current, "ARBOL");
        await press(page, "Shift+F3", "2 de 7");
        await page.click("#findNext");
        await countIs(page, "3 de 7");
        await page.click("#findPrev");
        await countIs(page, "2 de 7");

        // Letter case counts once asked; accents never do.
        await page.click("#findCase");
        await countIs(page, "1 de 5");
        assert.equal((await findState(page)).current, "árbol");
        await page.click("#findCase");
        await countIs(page, "2 de 7");

        await page.locator("#findInput").fill("zzz");
        await countIs(page, "Sin resultados");
        await page.locator("#findInput").fill("ÁRBOL DE");
        await countIs(page, "1 de 1");

        await page.keyboard.press("Escape");
        assert.deepEqual(await findState(page), {
          count: "",
          marked: "",
          current: "",
          shown: false,
          focus: "theme",
        });
        // The preview's nodes are as they were.
        assert.equal(await page.evaluate(() => document.getElementById("preview").innerHTML), before);

        // The folder's search keeps its keys; F3 opens the bar again with its text.
        await page.keyboard.press("Control+Shift+f");
        await until(page, () => document.activeElement.id === "searchInput");
        assert.equal((await findState(page)).shown, false);
        await page.keyboard.press("F3");
        await countIs(page, "1 de 1");
      });
    });

    test(`a match in code found before the code is coloured is marked there after (${engine})`, async () => {
      await withPage(fixture, { ...options, hash: opening("lejos.md").hash }, async (page) => {
        await fileIs(page, "lejos.md");
        await until(page, () => document.querySelector("#preview pre > code .tok-keyword"));
        await page.keyboard.press("Control+f");
        await page.keyboard.type("LEJOS");
        await countIs(page, "1 de 2");
        await press(page, "Enter", "2 de 2");
        await until(page, () =>
          [...document.querySelectorAll("#preview pre > code")].at(-1).querySelector(".tok-keyword"),
        );
        await until(page, () => {
          const code = [...document.querySelectorAll("#preview pre > code")].at(-1);
          if (!window.Highlight) return code.querySelector("mark.find-hit.current")?.textContent === "lejos";
          const [range] = CSS.highlights.get("find-current");
          return code.contains(range.startContainer) && range.startContainer.isConnected;
        });
        assert.equal((await findState(page)).marked, "Lejos|lejos");
        assert.ok(await currentInView(page));
      });
    });
  }

  test("the find runs again when the disk changes the document, and closes when editing", async () => {
    await withPage(fixture, opening("buscar.md"), async (page, server) => {
      await fileIs(page, "buscar.md");
      await page.keyboard.press("Control+f");
      await page.keyboard.type("arbol");
      await countIs(page, "1 de 7");
      await press(page, "Enter", "2 de 7");

      await writeFile(server.file("buscar.md"), "# Otro árbol\n\nUn arbol y otro ÁRBOL.\n");
      await countIs(page, "1 de 3");
      assert.equal((await findState(page)).marked, "árbol|arbol|ÁRBOL");
      assert.ok(
        await page.evaluate(() =>
          [...CSS.highlights.get("find-hit")].every((r) => r.startContainer.isConnected),
        ),
      );

      await page.click('#modes [data-mode="split"]');
      const closed = await findState(page);
      assert.deepEqual([closed.shown, closed.marked, closed.current], [false, "", ""]);
      // In the editor Ctrl+F is not the preview's.
      await page.keyboard.press("Control+f");
      assert.equal((await findState(page)).shown, false);
    });
  });

  test("a long document is searched whole, and the last match is brought into view", async () => {
    const folder = await mkdtemp(path.join(tmpdir(), "tarnwick-find-"));
    try {
      const paragraphs = [];
      for (let i = 0; i < 3000; i++)
        paragraphs.push(i % 100 === 99 ? `Párrafo ${i} con la aguja.` : `Párrafo ${i}.`);
      await writeFile(path.join(folder, "largo.md"), paragraphs.join("\n\n") + "\n");
      await withPage({ fixture: folder }, opening("largo.md"), async (page) => {
        await fileIs(page, "largo.md");
        await page.keyboard.press("Control+f");
        await page.keyboard.type("AGUJA");
        await countIs(page, "1 de 30");
        await press(page, "Shift+Enter", "30 de 30");
        await until(page, () => document.getElementById("preview").scrollTop > 0);
        await page.waitForFunction(() => new Promise((resolve) => setTimeout(() => resolve(true), 600)));
        assert.ok(await currentInView(page));
        assert.equal((await findState(page)).current, "aguja");
      });
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
});
