// Saving while the disk is slow, the page's own questions answered from the
// keyboard, and the comparison of the disk's text with the user's.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { describe, test } from "node:test";
import {
  answerDialog,
  editorInput,
  editorSelection,
  editorText,
  fileIs,
  placeCursor,
  question,
  shownDirty,
  startServer,
  statusIs,
  statusStarts,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();
const LIMIT = { timeout: 60000 };

// Every fsync of the program takes 0.6 s more: a save stays in flight long
// enough for the user to ask for more.
const slowDisk = {
  target: "README.md",
  wrap: ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:delay_exit=600000"],
};

// Counts the page's questions as they open, and records the answers to its
// saves.
function watchSaves(page) {
  page.saves = [];
  page.on("response", (res) => {
    if (new URL(res.url()).pathname === "/api/file" && res.request().method() === "POST")
      page.saves.push(res.status());
  });
  return page.addInitScript(() => {
    window.questions = 0;
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes) if (node.matches?.("dialog.ask")) window.questions++;
    }).observe(document, { childList: true, subtree: true });
  });
}

const focusedText = (page) => page.evaluate(() => document.activeElement.textContent);

describe("saves in order", () => {
  test(
    "quick presses of Ctrl+S while the disk is slow leave the last text on disk and ask nothing",
    LIMIT,
    async () => {
      await withPage(slowDisk, { before: watchSaves }, async (page, server) => {
        await fileIs(page, "README.md");
        await page.click('#modes [data-mode="edit"]');
        await editorInput(page).press("Control+End");
        for (const word of ["uno", " dos", " tres"]) {
          await page.keyboard.type(word);
          await page.keyboard.press("Control+s");
        }
        await page.keyboard.press("Control+s");
        await until(page, () => document.getElementById("dirty").hidden);
        await statusStarts(page, "Guardado ");
        assert.match(await readFile(server.file("README.md"), "utf8"), /uno dos tres$/);
        assert.equal(await readFile(server.file("README.md"), "utf8"), await editorText(page));
        // The first save, and one for everything asked meanwhile.
        assert.deepEqual(page.saves, [200, 200]);
        assert.equal(await page.evaluate(() => window.questions), 0);
      });
    },
  );

  test(
    "the server takes saves in a row, each over the version the last one gave, while the disk is slow",
    LIMIT,
    async () => {
      const server = await startServer(slowDisk);
      try {
        const read = await server.fetch("/api/file?path=README.md");
        let version = read.headers.get("etag");
        for (const content of ["# uno\n", "# dos\n"]) {
          const res = await server.fetch("/api/file", {
            method: "POST",
            headers: { "If-Match": version, "Content-Type": "application/json" },
            body: JSON.stringify({ path: "README.md", content, encoding: "utf-8" }),
          });
          assert.equal(res.status, 200);
          assert.notEqual(res.headers.get("etag"), version);
          version = res.headers.get("etag");
          assert.equal(await readFile(server.file("README.md"), "utf8"), content);
        }
      } finally {
        await server.stop();
      }
    },
  );
});

describe("the page's questions", () => {
  test(
    "answer from the keyboard: the safest answer first, Tab goes round, Escape cancels, the focus comes back",
    LIMIT,
    async () => {
      await withPage({ target: "README.md" }, {}, async (page, server) => {
        await fileIs(page, "README.md");
        await page.click('#modes [data-mode="edit"]');
        await editorInput(page).press("Control+End");
        await page.keyboard.type("\nmás");
        await page.keyboard.press("Control+o");
        assert.equal((await question(page)).title, "Cambios sin guardar");
        assert.equal(await focusedText(page), "Cancelar");
        await page.keyboard.press("Tab");
        assert.equal(await focusedText(page), "Guardar");
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Shift+Tab");
        assert.equal(await focusedText(page), "No guardar");
        await page.keyboard.press("Escape");
        await until(page, () => !document.querySelector("dialog.ask"));
        assert.equal((await editorSelection(page)).focused, true);
        assert.equal(await page.evaluate(() => document.getElementById("picker").open), false);
        assert.equal(await shownDirty(page), true);

        // Enter takes the focused answer: "Guardar" writes the text, then the folder picker opens.
        await page.keyboard.press("Control+o");
        await question(page);
        await page.keyboard.press("Tab");
        await page.keyboard.press("Enter");
        await until(page, () => document.getElementById("picker").open);
        assert.match(await readFile(server.file("README.md"), "utf8"), /\nmás$/);
        assert.equal(await shownDirty(page), false);
      });
    },
  );

  test("a name is asked in the page, checked, and given with Enter", LIMIT, async () => {
    await withPage({}, {}, async (page, server) => {
      await until(page, () => !document.getElementById("btnNew").disabled);
      await page.click("#btnNew");
      assert.deepEqual(await question(page), { title: "Nuevo archivo", message: "", value: "nuevo.md" });
      // The name without its extension is selected, ready to be typed over.
      assert.deepEqual(
        await page.evaluate(() => [
          document.activeElement.selectionStart,
          document.activeElement.selectionEnd,
        ]),
        [0, 5],
      );
      await page.keyboard.press("Tab");
      assert.equal(await focusedText(page), "Crear");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.tagName), "INPUT");
      await page.keyboard.press("Control+a");
      await page.keyboard.press("Delete");
      await page.keyboard.press("Enter");
      await until(
        page,
        () =>
          document.querySelector("dialog.ask .ask-problem")?.textContent ===
          "Escribe un nombre para el archivo.",
      );
      await page.keyboard.type("plan");
      await page.keyboard.press("Enter");
      await fileIs(page, "plan.md");
      assert.equal(await readFile(server.file("plan.md"), "utf8"), "# plan\n");
    });
  });
});

const BASE = "# Lista\n\nuno\ndos\ntres\ncuatro\ncinco\nseis\nsiete\n";

// Opens README.md holding BASE, and changes "tres" in the editor.
async function editBase(page, server) {
  await fileIs(page, "README.md");
  await writeFile(server.file("README.md"), BASE);
  await statusIs(page, "Recargado: el archivo cambió en disco");
  await page.click('#modes [data-mode="edit"]');
  await placeCursor(page, BASE.indexOf("tres") + "tres".length);
  await page.keyboard.type(" mío");
}

describe("comparing with the disk", () => {
  test(
    "the bar's Comparar takes one change of the disk's, leaves another, and the save writes the result",
    LIMIT,
    async () => {
      await withPage({ target: "README.md" }, {}, async (page, server) => {
        await editBase(page, server);
        await writeFile(
          server.file("README.md"),
          BASE.replace("uno", "UNO disco").replace("siete", "SIETE disco"),
        );
        await until(page, () => !document.getElementById("diskBar").hidden);

        // Cancelled, nothing changes.
        await page.click("#diskCompare");
        await page.locator("dialog.compare .cm-chunkButtons").first().waitFor();
        await page.keyboard.press("Escape");
        await until(page, () => !document.querySelector("dialog.compare"));
        assert.equal(await editorText(page), BASE.replace("tres", "tres mío"));
        assert.equal(await page.locator("#diskBar").isVisible(), true);

        await page.click("#diskCompare");
        const chunks = page.locator("dialog.compare .cm-chunkButtons");
        await until(page, () => document.querySelectorAll("dialog.compare .cm-chunkButtons").length === 3);
        await chunks.first().getByRole("button", { name: "Tomar el del disco" }).click();
        await until(page, () => document.querySelectorAll("dialog.compare .cm-chunkButtons").length === 2);
        await chunks.last().getByRole("button", { name: "Mantener el mío" }).click();
        await until(page, () => document.querySelectorAll("dialog.compare .cm-chunkButtons").length === 1);
        await page.getByRole("button", { name: "Aplicar", exact: true }).click();

        const merged = BASE.replace("uno", "UNO disco").replace("tres", "tres mío");
        await until(page, () => !document.querySelector("dialog.compare"));
        assert.equal(await editorText(page), merged);
        assert.equal(await shownDirty(page), true);
        assert.equal(await page.locator("#diskBar").isVisible(), false);
        await page.keyboard.press("Control+s");
        await statusStarts(page, "Guardado ");
        assert.equal(await readFile(server.file("README.md"), "utf8"), merged);
      });
    },
  );

  test("a save over a changed file offers the same comparison", LIMIT, async () => {
    await withPage({ target: "README.md" }, {}, async (page, server) => {
      await editBase(page, server);
      await writeFile(server.file("README.md"), BASE.replace("uno", "UNO disco"));
      await until(page, () => !document.getElementById("diskBar").hidden);
      await page.click("#diskKeep");
      await page.keyboard.press("Control+s");
      await answerDialog(page, "Comparar");
      await page
        .locator("dialog.compare .cm-chunkButtons")
        .first()
        .getByRole("button", { name: "Tomar el del disco" })
        .click();
      await page.getByRole("button", { name: "Aplicar", exact: true }).click();
      const merged = BASE.replace("uno", "UNO disco").replace("tres", "tres mío");
      await statusStarts(page, "Texto combinado");
      assert.equal(await editorText(page), merged);
      // The next save writes over the version compared, without asking again.
      await page.keyboard.press("Control+s");
      await statusStarts(page, "Guardado ");
      assert.equal(await readFile(server.file("README.md"), "utf8"), merged);
    });
  });
});
