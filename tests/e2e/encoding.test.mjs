// Documents that are not plain UTF-8: the status bar names how the file
// holds its text, a save keeps it that way, a character the code page cannot
// hold is offered UTF-8, and a binary file is only shown.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { test } from "node:test";
import {
  answerDialog,
  editorInput,
  editorText,
  fileIs,
  recordRequests,
  roundTrip,
  shownDirty,
  statusIs,
  statusStarts,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const latin1 = (text) => Buffer.from(text, "latin1");
const shownEncoding = (page) => page.locator("footer > #encoding").textContent();

// Lists the files written since the page started, as a user would, and waits
// for the tree to show them.
async function refreshTree(page) {
  await until(page, () => document.querySelector("#tree li"));
  await page.click("#btnRefresh");
  await statusIs(page, "Archivos actualizados");
}

async function openFromTree(page, path) {
  await page.click(`#tree li[data-path="${path}"] > div`);
  await fileIs(page, path);
}

async function typeAtEnd(page, text) {
  await page.click('#modes [data-mode="edit"]');
  await editorInput(page).press("Control+End");
  await page.keyboard.type(text);
}

test("the status bar names each file's encoding; a save keeps it, and a binary file is only shown", async () => {
  await withPage(
    {},
    { before: (page) => (page.fileRequests = recordRequests(page, "/api/file")) },
    async (page, server) => {
      const text = "# Canción\n";
      const files = [
        ["utf8.md", Buffer.from(text), "UTF-8"],
        ["bom.md", Buffer.from("\uFEFF" + text), "UTF-8 con BOM"],
        ["le.md", Buffer.from("\uFEFF" + text, "utf16le"), "UTF-16 LE"],
        ["be.md", Buffer.from("\uFEFF" + text, "utf16le").swap16(), "UTF-16 BE"],
        ["ansi.md", latin1(text), "Windows-1252"],
      ];
      for (const [name, bytes] of files) await writeFile(server.file(name), bytes);
      await writeFile(server.file("datos.md"), Buffer.from([0x50, 0x4b, 3, 4, 0, 0, 0x41]));
      await refreshTree(page);
      for (const [name, , label] of files) {
        await openFromTree(page, name);
        assert.equal(await editorText(page), text, name);
        assert.equal(await shownEncoding(page), label, name);
      }

      await typeAtEnd(page, "Año");
      await page.keyboard.press("Control+s");
      await statusStarts(page, "Guardado ");
      assert.deepEqual(await readFile(server.file("ansi.md")), latin1(text + "Año"));
      assert.equal(await shownEncoding(page), "Windows-1252");

      await openFromTree(page, "datos.md");
      assert.equal(
        await page.locator("#status").textContent(),
        "Solo lectura: datos.md es un archivo binario",
      );
      assert.equal(await shownEncoding(page), "Binario · solo lectura");
      await typeAtEnd(page, "x");
      await page.keyboard.press("Control+s");
      await roundTrip(page);
      assert.equal(await editorText(page), "PK\u0003\u0004\u0000\u0000A");
      assert.equal(await shownDirty(page), false);
      assert.equal(await page.locator("#btnSave").isDisabled(), true);
      assert.equal(page.fileRequests.filter((r) => r.method === "POST").length, 1);
    },
  );
});

test("a character Windows-1252 cannot hold is offered UTF-8; refused, the document waits unsaved", async () => {
  await withPage({}, {}, async (page, server) => {
    await writeFile(server.file("ansi.md"), latin1("# Canción\n"));
    await refreshTree(page);
    await openFromTree(page, "ansi.md");
    await typeAtEnd(page, "✓");

    const declined = answerDialog(page, "Cancelar");
    await page.keyboard.press("Control+s");
    await statusStarts(page, 'Error al guardar: el carácter "✓"');
    assert.equal(
      (await declined).message,
      'El carácter "✓" (U+2713) de la línea 2 no se puede guardar en Windows-1252. ' +
        "¿Guardar el documento en UTF-8, que admite cualquier carácter?",
    );
    assert.equal(await shownDirty(page), true);
    assert.deepEqual(await readFile(server.file("ansi.md")), latin1("# Canción\n"));

    const accepted = answerDialog(page, "Guardar en UTF-8");
    await page.keyboard.press("Control+s");
    await statusStarts(page, "Guardado ");
    await accepted;
    assert.equal(await readFile(server.file("ansi.md"), "utf8"), "# Canción\n✓");
    assert.equal(await shownEncoding(page), "UTF-8");
    assert.equal(await shownDirty(page), false);
  });
});
