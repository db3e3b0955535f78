// Drafts of unsaved edits: the server keeps them as the user types, they
// outlive the program and the browser killed mid-edit, and the page offers
// them back; a save or a discard drops them.
import assert from "node:assert/strict";
import { readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import {
  answerDialog,
  question,
  editorInput,
  editorText,
  fileIs,
  launchKillableBrowser,
  openPage,
  recordRequests,
  shownDirty,
  startServer,
  statusStarts,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

// The drafts folder of the server's home (no XDG_STATE_HOME: the fallback).
function draftsFolder(server) {
  return path.join(server.folder, "..", "home", ".local", "state", "tarnwick", "drafts");
}

// The drafts' texts; a write under way (its temporary file) is not one yet.
async function draftTexts(server) {
  const folder = draftsFolder(server);
  const names = (await readdir(folder).catch(() => [])).filter((name) => name.endsWith(".json"));
  const texts = await Promise.all(
    names.map((name) =>
      readFile(path.join(folder, name), "utf8").then(
        (bytes) => JSON.parse(bytes).text,
        () => null,
      ),
    ),
  );
  return texts.filter((text) => text !== null);
}

// Polls the drafts folder until `check(texts)` holds, for 10 seconds at most.
async function draftsAre(server, check) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const texts = await draftTexts(server);
    if (check(texts)) return texts;
    if (Date.now() > deadline) throw new Error("drafts now: " + JSON.stringify(texts));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function typeAtEnd(page, text) {
  await page.click('#modes [data-mode="edit"]');
  await editorInput(page).press("Control+End");
  await page.keyboard.type(text);
}

const offerShown = (page) => until(page, () => !document.getElementById("draftBar").hidden);

// Every wait inside has a limit of its own; this bounds the whole.
const LIMIT = { timeout: 120000 };

test(
  "killed mid-edit with its browser, the program started again offers the draft back to compare and save",
  LIMIT,
  async () => {
    const server = await startServer({ target: "README.md" });
    let browser = await launchKillableBrowser();
    try {
      let page = await openPage(browser, server);
      const drafts = recordRequests(page, "/api/draft");
      await fileIs(page, "README.md");
      await typeAtEnd(page, "\nescrito antes del fallo");
      const typed = await editorText(page);
      await draftsAre(server, (texts) => texts.length === 1 && texts[0] === typed);
      // Sent at the pause, not at every key.
      assert.ok(drafts.filter((r) => r.method === "PUT").length <= 2, JSON.stringify(drafts));

      await server.kill();
      await browser.kill();
      await server.restart();
      browser = await launchKillableBrowser();
      // Without the address's document: the last one opened comes back by itself.
      page = await openPage(browser, server, { hash: "" });
      await fileIs(page, "README.md");
      await offerShown(page);
      assert.match(await page.textContent("#draftText"), /^Recuperar los cambios sin guardar \(\d\d:\d\d\)$/);
      assert.equal(await shownDirty(page), false);

      // Compared with the file first, the typed line taken.
      await page.click("#draftCompare");
      await until(page, () => document.querySelectorAll("dialog.compare .cm-chunkButtons").length === 1);
      await page
        .locator("dialog.compare .cm-chunkButtons")
        .getByRole("button", { name: "Mantener el mío" })
        .click();
      await page.getByRole("button", { name: "Aplicar", exact: true }).click();
      await until(page, () => document.getElementById("draftBar").hidden);
      assert.equal(await editorText(page), typed);
      assert.equal(await shownDirty(page), true);
      await page.keyboard.press("Control+s");
      await statusStarts(page, "Guardado ");
      assert.equal(await readFile(server.file("README.md"), "utf8"), typed);
      await draftsAre(server, (texts) => texts.length === 0);
      assert.deepEqual(page.errors, []);
    } finally {
      await browser.kill();
      await server.stop();
    }
  },
);

test("Descartar drops the draft and keeps the disk's text; so does discarding the edits", LIMIT, async () => {
  await withPage({ target: "README.md" }, {}, async (page, server) => {
    await fileIs(page, "README.md");
    const disk = await editorText(page);
    await typeAtEnd(page, "\nuno");
    await draftsAre(server, (texts) => texts.length === 1 && texts[0].endsWith("uno"));

    // Opened again in a fresh page: the draft is offered, and dropped.
    const again = await openPage(page.context().browser(), server);
    try {
      await fileIs(again, "README.md");
      await offerShown(again);
      await again.click("#draftDiscard");
      await draftsAre(server, (texts) => texts.length === 0);
      assert.equal(await editorText(again), disk);
      assert.equal(await shownDirty(again), false);
    } finally {
      await again.context().close();
    }

    await typeAtEnd(page, "\ndos");
    await draftsAre(server, (texts) => texts.length === 1 && texts[0].endsWith("dos"));
    const asked = answerDialog(page, "No guardar");
    await page.click('#tree li[data-path="notas/ideas.md"] > div');
    assert.equal((await asked).title, "Cambios sin guardar");
    await fileIs(page, "notas/ideas.md");
    await draftsAre(server, (texts) => texts.length === 0);
  });
});

// The file changed on disk after the draft was kept: taking the draft whole
// asks before its save overwrites that change, and comparing takes the
// disk's change and the draft's together.
test(
  "a draft of a file changed since is compared with it, and never overwrites it unseen",
  LIMIT,
  async () => {
    await withPage({ target: "README.md" }, {}, async (page, server) => {
      await fileIs(page, "README.md");
      const disk = await editorText(page);
      await typeAtEnd(page, "\nmío");
      const typed = await editorText(page);
      await draftsAre(server, (texts) => texts.length === 1 && texts[0] === typed);
      const changed = disk.replace(/^(.*)$/m, "$1 (disco)");
      await writeFile(server.file("README.md"), changed);

      for (const take of ["whole", "compared"]) {
        const again = await openPage(page.context().browser(), server);
        try {
          await fileIs(again, "README.md");
          await offerShown(again);
          assert.match(await again.textContent("#draftText"), /El archivo cambió en disco después\.$/);
          if (take === "whole") {
            await again.click("#draftRecover");
            await again.keyboard.press("Control+s");
            assert.equal((await question(again)).title, "El archivo cambió en disco");
            await answerDialog(again, null);
            assert.equal(await readFile(server.file("README.md"), "utf8"), changed);
            continue;
          }
          await again.click("#draftCompare");
          const chunks = again.locator("dialog.compare .cm-chunkButtons");
          await until(again, () => document.querySelectorAll("dialog.compare .cm-chunkButtons").length === 2);
          await chunks.first().getByRole("button", { name: "Tomar el del disco" }).click();
          await until(again, () => document.querySelectorAll("dialog.compare .cm-chunkButtons").length === 1);
          await again.getByRole("button", { name: "Aplicar", exact: true }).click();
          await until(again, () => document.getElementById("draftBar").hidden);
          assert.equal(await editorText(again), changed + "\nmío");
          await again.keyboard.press("Control+s");
          await statusStarts(again, "Guardado ");
          assert.equal(await readFile(server.file("README.md"), "utf8"), changed + "\nmío");
          await draftsAre(server, (texts) => texts.length === 0);
          assert.deepEqual(again.errors, []);
        } finally {
          await again.context().close();
        }
      }
    });
  },
);
