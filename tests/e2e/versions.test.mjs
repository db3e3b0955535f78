// A save never overwrites unseen what another program wrote: a save over a
// file changed or deleted on disk since it was opened asks first, and each
// answer does what it says.
import assert from "node:assert/strict";
import { readFile, rm, writeFile } from "node:fs/promises";
import { test } from "node:test";
import {
  editorInput,
  editorText,
  fileIs,
  recordRequests,
  saveAnswering,
  shownDirty,
  statusIs,
  statusStarts,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();
const opened = { target: "README.md" };

async function typeAtEnd(page, text) {
  await page.click('#modes [data-mode="edit"]');
  await editorInput(page).press("Control+End");
  await page.keyboard.type(text);
}

test("saves in a row need no question: each save's version is the next one's condition", async () => {
  await withPage(
    opened,
    { before: (page) => (page.saves = recordRequests(page, "/api/file")) },
    async (page, server) => {
      await fileIs(page, "README.md");
      for (const line of ["\nuno", "\ndos"]) {
        await typeAtEnd(page, line);
        assert.equal(await shownDirty(page), true);
        await page.keyboard.press("Control+s");
        await until(page, () => document.getElementById("dirty").hidden);
      }
      await statusStarts(page, "Guardado ");
      assert.match(await readFile(server.file("README.md"), "utf8"), /\nuno\ndos$/);
      assert.equal(page.saves.filter((r) => r.method === "POST").length, 2);
    },
  );
});

test("a stale save asks: overwrite puts the page's text on disk", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    await typeAtEnd(page, "\nde la página");
    await writeFile(server.file("README.md"), "# De otro programa\n");
    const asked = await saveAnswering(page, "Sobrescribir");
    assert.deepEqual(asked, ["El archivo cambió en disco"]);
    await statusStarts(page, "Guardado ");
    assert.equal(await readFile(server.file("README.md"), "utf8"), await editorText(page));
    assert.equal(await shownDirty(page), false);
  });
});

test("a stale save asks: reload takes the disk's text and drops the edits; declining both keeps them", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    await typeAtEnd(page, "\nde la página");
    await writeFile(server.file("README.md"), "# De otro programa\n");
    const edited = await editorText(page);

    const declined = await saveAnswering(page, null);
    assert.deepEqual(declined, ["El archivo cambió en disco"]);
    await statusIs(page, "Sin guardar: el archivo cambió en disco");
    assert.equal(await readFile(server.file("README.md"), "utf8"), "# De otro programa\n");
    assert.equal(await editorText(page), edited);
    assert.equal(await shownDirty(page), true);

    await saveAnswering(page, "Recargar");
    await statusIs(page, "Recargado: el archivo cambió en disco");
    assert.equal(await editorText(page), "# De otro programa\n");
    assert.equal(await shownDirty(page), false);
    assert.equal(await readFile(server.file("README.md"), "utf8"), "# De otro programa\n");

    // The reloaded version is the one the next save replaces, without asking.
    await typeAtEnd(page, "más");
    await page.keyboard.press("Control+s");
    await statusStarts(page, "Guardado ");
    assert.equal(await readFile(server.file("README.md"), "utf8"), "# De otro programa\nmás");
  });
});

test("a save over a file deleted since offers to create it again", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    await typeAtEnd(page, "\nde la página");
    await rm(server.file("README.md"));

    const declined = await saveAnswering(page, "Cancelar");
    assert.deepEqual(declined, ["El archivo ya no está"]);
    await statusIs(page, "Sin guardar: el archivo se borró del disco");
    await assert.rejects(readFile(server.file("README.md")));

    await saveAnswering(page, "Crear de nuevo");
    await statusStarts(page, "Guardado ");
    assert.equal(await readFile(server.file("README.md"), "utf8"), await editorText(page));
    assert.equal(await shownDirty(page), false);
  });
});
