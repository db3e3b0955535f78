// Replies that arrive out of order: only the reply to the latest request of
// each kind is applied, and nothing the user typed is lost on the way.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  answerDialog,
  editorInput,
  editorText,
  fileIs,
  pickFolder,
  roundTrip,
  shownDirty,
  shownFile,
  shownRoot,
  storedSetting,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const treeReady = (page) => until(page, () => document.querySelector("#tree li"));

// Lets the server answer the next request to `pattern` at once but keeps its
// reply from the page until `release()`, which resolves once the page has it.
async function holdNextReply(page, pattern) {
  let open;
  const released = new Promise((resolve) => (open = resolve));
  let answered;
  const arrived = new Promise((resolve) => (answered = resolve));
  let delivered;
  const fulfilled = new Promise((resolve) => (delivered = resolve));
  await page.route(
    pattern,
    async (route) => {
      const response = await route.fetch();
      answered();
      await released;
      await route.fulfill({ response });
      delivered();
    },
    { times: 1 },
  );
  return {
    arrived,
    release() {
      open();
      return fulfilled;
    },
  };
}

test("a refresh answered after another folder opened does not bring the old folder back", async () => {
  await withPage({}, {}, async (page, server) => {
    await treeReady(page);
    const refresh = await holdNextReply(page, "**/api/tree");
    await page.keyboard.press("F5");
    await refresh.arrived;
    await pickFolder(page, server.file("docs"));
    await storedSetting(server, "root", server.file("docs"));
    await refresh.release();
    await roundTrip(page);
    assert.equal(await shownRoot(page), server.file("docs"));
    assert.equal(await page.locator('#tree li[data-path="guia.md"]').count(), 1);
    assert.equal((await server.readSettings()).root, server.file("docs"));
  });
});

test("of two documents opened one after the other, the second stays, whichever answers last", async () => {
  await withPage({}, {}, async (page) => {
    await treeReady(page);
    const first = await holdNextReply(page, "**/api/file?path=README.md&blocks=1");
    await page.click('#tree li[data-path="README.md"] > div');
    await first.arrived;
    await page.click('#tree li[data-path="notas/ideas.md"] > div');
    await fileIs(page, "notas/ideas.md");
    await first.release();
    await roundTrip(page);
    assert.equal(await shownFile(page), "notas/ideas.md");
    assert.equal(await editorText(page), "# Ideas\n\nUna idea.\n");
    assert.equal(await page.locator("#tree li.active").getAttribute("data-path"), "notas/ideas.md");
  });
});

test("text typed while another document loads is not replaced without asking", async () => {
  await withPage({}, {}, async (page) => {
    await treeReady(page);
    await page.click('#tree li[data-path="notas/ideas.md"] > div');
    await fileIs(page, "notas/ideas.md");
    await page.click('#modes [data-mode="split"]');
    const next = await holdNextReply(page, "**/api/file?path=README.md&blocks=1");
    await page.click('#tree li[data-path="README.md"] > div');
    await next.arrived;
    await editorInput(page).press("Control+End");
    await page.keyboard.type("Escrito mientras tanto.");
    const asked = answerDialog(page, "Cancelar").then((question) => question.title);
    const replaced = until(page, () => document.getElementById("fileName").textContent === "README.md");
    await next.release();
    const outcome = await Promise.race([asked, replaced.then(() => "reemplazado sin preguntar")]);
    assert.equal(outcome, "Cambios sin guardar");
    await roundTrip(page);
    assert.deepEqual([await shownFile(page), await shownDirty(page)], ["notas/ideas.md", true]);
    assert.equal(await editorText(page), "# Ideas\n\nUna idea.\nEscrito mientras tanto.");
  });
});

test("an older live preview answered last does not replace a newer one", async () => {
  await withPage({}, {}, async (page) => {
    await treeReady(page);
    await page.click('#tree li[data-path="notas/ideas.md"] > div');
    await fileIs(page, "notas/ideas.md");
    await page.click('#modes [data-mode="split"]');
    const older = await holdNextReply(page, "**/api/render");
    await editorInput(page).press("Control+End");
    await page.keyboard.type("Primero");
    await older.arrived;
    await page.keyboard.type(" y después");
    await until(page, () => document.getElementById("preview").textContent.includes("Primero y después"));
    await older.release();
    await roundTrip(page);
    assert.match(await page.locator("#preview").textContent(), /Primero y después/);
  });
});
