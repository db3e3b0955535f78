// The page follows changes other programs make on disk: the tree, the open
// document (clean, edited, deleted, renamed), several tabs sharing one
// stream, and a stream that drops and comes back.
import assert from "node:assert/strict";
import { mkdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import { test } from "node:test";
import {
  answerDialog,
  editorInput,
  editorText,
  fileIs,
  openPage,
  recordRequests,
  saveAnswering,
  roundTrip,
  shownDirty,
  startServer,
  statusIs,
  statusStarts,
  storedSetting,
  until,
  useBrowser,
} from "./support/app.mjs";

const session = useBrowser();
const { withPage } = session;
const opened = { target: "README.md" };

const lines = (count, word) =>
  Array.from({ length: count }, (_, i) => `${word} ${i + 1}\n\nTexto del párrafo ${i + 1}.\n`).join("\n");

function rowShown(page, path, shown = true) {
  return until(page, ([p, s]) => !!document.querySelector(`#tree li[data-path="${p}"]`) === s, [path, shown]);
}

function treeRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#tree li")].map(
      (li) => (li.classList.contains("closed") ? "-" : "") + li.dataset.path,
    ),
  );
}

// Where both panes stand, once neither has moved for three frames: the
// scroll sync moves one pane a frame or more after the other.
function scrolls(page) {
  return page.evaluate(async () => {
    const read = () => ({
      editor: document.querySelector("#editor .cm-scroller").scrollTop,
      preview: document.getElementById("preview").scrollTop,
    });
    let last = read();
    for (let still = 0; still < 3;) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = read();
      still = now.editor === last.editor && now.preview === last.preview ? still + 1 : 0;
      last = now;
    }
    return last;
  });
}

async function typeAtEnd(page, text) {
  await editorInput(page).press("Control+End");
  await page.keyboard.type(text);
}

// Waits until `holds()`, asked here rather than in the page, is true.
async function reached(holds) {
  for (const deadline = Date.now() + 10000; !holds();) {
    if (Date.now() > deadline) throw new Error("not reached: " + holds);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Writes a file the way many editors save: whole, under a temporary name, then
// moved over the old one, so no reader ever sees it half written.
async function replaceFile(path, text) {
  await writeFile(path + ".tmp", text);
  await rename(path + ".tmp", path);
}

// Opens the same folder again, as another tab could: every stream ends and
// the watching starts over.
async function reopenFolder(server) {
  const reopened = await server.fetch("/api/open", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path: server.folder }),
  });
  assert.equal(reopened.status, 200);
}

const barShown = (page) => page.evaluate(() => !document.getElementById("diskBar").hidden);

test("a clean document reloads in place, keeping the scroll and the mode; our own save is not taken for a change", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    await page.click('#modes [data-mode="split"]');
    await replaceFile(server.file("README.md"), lines(120, "# Uno"));
    await statusIs(page, "Recargado: el archivo cambió en disco");
    assert.equal(await editorText(page), lines(120, "# Uno"));

    await page.evaluate(() => {
      document.querySelector("#editor .cm-scroller").scrollTop = 1500;
      document.getElementById("status").textContent = "";
    });
    await until(page, () => document.getElementById("preview").scrollTop > 1000);
    const before = await scrolls(page);
    await replaceFile(server.file("README.md"), lines(120, "# Dos"));
    await statusIs(page, "Recargado: el archivo cambió en disco");
    assert.equal(await editorText(page), lines(120, "# Dos"));
    await until(page, () => document.querySelector("#preview h1").textContent === "Dos 1");
    const after = await scrolls(page);
    assert.ok(Math.abs(after.editor - before.editor) < 40, `editor ${before.editor} → ${after.editor}`);
    assert.ok(Math.abs(after.preview - before.preview) < 200, `preview ${before.preview} → ${after.preview}`);
    assert.equal(await page.getAttribute("#work", "class"), "mode-split");
    assert.equal(await shownDirty(page), false);

    await page.click('#modes [data-mode="view"]');
    await page.evaluate(() => {
      document.getElementById("preview").scrollTop = 3000;
      document.getElementById("status").textContent = "";
    });
    const reading = (await scrolls(page)).preview;
    await replaceFile(server.file("README.md"), lines(120, "# Tres"));
    await statusIs(page, "Recargado: el archivo cambió en disco");
    await until(page, () => document.querySelector("#preview h1").textContent === "Tres 1");
    assert.equal((await scrolls(page)).preview, reading);
    assert.equal(await page.getAttribute("#work", "class"), "mode-view");
    await page.click('#modes [data-mode="split"]');

    await typeAtEnd(page, "\nmío");
    await page.keyboard.press("Control+s");
    await statusStarts(page, "Guardado ");
    // Events come in order: once a later change has shown, an echo of the
    // save would have come before it.
    await writeFile(server.file("marca.md"), "# Marca\n");
    await rowShown(page, "marca.md");
    await roundTrip(page);
    await statusStarts(page, "Guardado ");
    assert.match(await editorText(page), /\nmío$/);
  });
});

test("an edited document gets the bar: keeping mine leads to the stale-save question, reloading asks first", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    await page.click('#modes [data-mode="edit"]');
    await typeAtEnd(page, "\nde la página");
    const mine = await editorText(page);
    await writeFile(server.file("README.md"), "# De otro programa\n");
    await until(page, () => !document.getElementById("diskBar").hidden);
    assert.equal(await page.textContent("#diskBar > span"), "El archivo cambió en disco.");
    assert.equal(await editorText(page), mine);

    await page.click("#diskKeep");
    assert.equal(await barShown(page), false);
    assert.equal(await editorText(page), mine);
    const asked = await saveAnswering(page, "Cancelar");
    assert.deepEqual(asked, ["El archivo cambió en disco"]);
    await statusIs(page, "Sin guardar: el archivo cambió en disco");
    assert.equal(await readFile(server.file("README.md"), "utf8"), "# De otro programa\n");

    await writeFile(server.file("README.md"), "# Otra vez\n");
    await until(page, () => !document.getElementById("diskBar").hidden);
    const refused = answerDialog(page, null);
    await page.click("#diskReload");
    assert.equal((await refused).message, "Se perderán tus cambios sin guardar.");
    assert.equal(await editorText(page), mine);
    const agreed = answerDialog(page, "Recargar");
    await page.click("#diskReload");
    await agreed;
    await statusIs(page, "Recargado: el archivo cambió en disco");
    assert.equal(await editorText(page), "# Otra vez\n");
    assert.equal(await shownDirty(page), false);
    assert.equal(await barShown(page), false);
    assert.equal(await page.getAttribute("#work", "class"), "mode-edit");
  });
});

test("a document deleted on disk stays as unsaved text, and saving creates it again", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    const text = await editorText(page);
    await rm(server.file("README.md"));
    await statusIs(page, "El archivo se eliminó en disco; guardar lo vuelve a crear.");
    assert.equal(await shownDirty(page), true);
    assert.equal(await editorText(page), text);
    await page.waitForFunction(() => document.title.startsWith("● "));

    const asked = answerDialog(page, "Crear de nuevo");
    await page.keyboard.press("Control+s");
    assert.equal((await asked).title, "El archivo ya no está");
    await statusStarts(page, "Guardado ");
    assert.equal(await readFile(server.file("README.md"), "utf8"), text);
    assert.equal(await shownDirty(page), false);
  });
});

test("a document renamed on disk follows its file, and saves go there", async () => {
  await withPage({}, { hash: "#" + encodeURIComponent("docs/guia.md") }, async (page, server) => {
    await fileIs(page, "docs/guia.md");
    await rename(server.file("docs"), server.file("papeles"));
    await fileIs(page, "papeles/guia.md");
    await until(page, () => document.querySelector("#tree li.active")?.dataset.path === "papeles/guia.md");
    assert.equal(await shownDirty(page), false);
    assert.equal(decodeURIComponent(new URL(page.url()).hash.slice(1)), "papeles/guia.md");
    await storedSetting(server, "recent", JSON.stringify([{ root: server.folder, path: "papeles/guia.md" }]));

    await page.click('#modes [data-mode="edit"]');
    await typeAtEnd(page, "\nfin");
    await page.keyboard.press("Control+s");
    await statusStarts(page, "Guardado ");
    assert.match(await readFile(server.file("papeles/guia.md"), "utf8"), /\nfin$/);
  });
});

test("the tree follows creations, deletions and renames, keeping folded folders, the filter and the active file", async () => {
  await withPage(opened, {}, async (page, server) => {
    await fileIs(page, "README.md");
    await rowShown(page, "docs/sub");
    await page.click('#tree li[data-path="docs/sub"] > div');

    await writeFile(server.file("docs/nuevo.md"), "# Nuevo\n");
    await rowShown(page, "docs/nuevo.md");
    await rm(server.file("notas/ideas.md"));
    await rowShown(page, "notas", false);
    await rename(server.file("docs/guia.md"), server.file("docs/guía2.md"));
    await rowShown(page, "docs/guía2.md");
    await mkdir(server.file("nueva/honda"), { recursive: true });
    await writeFile(server.file("nueva/honda/x.md"), "x");
    await rowShown(page, "nueva/honda/x.md");
    assert.deepEqual(await treeRows(page), [
      "docs",
      "-docs/sub",
      "docs/guía2.md",
      "docs/nuevo.md",
      "docs/Otro.MD",
      "nueva",
      "nueva/honda",
      "nueva/honda/x.md",
      "README.md",
    ]);
    assert.equal(await page.getAttribute("#tree li.active", "data-path"), "README.md");
    assert.equal(await page.textContent("#status"), "Abierto: README.md");

    await page.fill("#filter", "nuevo");
    await writeFile(server.file("nada.md"), "z");
    await writeFile(server.file("docs/otro-nuevo.md"), "y");
    await rowShown(page, "docs/otro-nuevo.md");
    assert.deepEqual(await treeRows(page), ["docs", "docs/nuevo.md", "docs/otro-nuevo.md"]);
    assert.equal(await page.inputValue("#filter"), "nuevo");
  });
});

test("three tabs share one stream: all follow a change, stay usable, and one takes over when the leader closes", async () => {
  const server = await startServer(opened);
  const streams = [];
  const countStreams = (page) =>
    page.context().on("request", (req) => {
      if (new URL(req.url()).pathname === "/api/events") streams.push(req);
    });
  const first = await openPage(session.browser, server, { before: countStreams });
  try {
    const context = first.context();
    const tabs = [first];
    for (let i = 0; i < 2; i++) {
      const tab = await context.newPage();
      tab.errors = [];
      tab.on("pageerror", (err) => tab.errors.push(err));
      await tab.goto(server.origin + "/#README.md");
      tabs.push(tab);
    }
    for (const tab of tabs) await fileIs(tab, "README.md");

    await writeFile(server.file("compartido.md"), "# Compartido\n");
    for (const tab of tabs) await rowShown(tab, "compartido.md");
    assert.equal(streams.length, 1, "one stream for the three tabs");

    // Each tab can still read and save while the stream is held.
    for (const [i, tab] of tabs.entries()) {
      await tab.click('#tree li[data-path="notas/ideas.md"] > div');
      await fileIs(tab, "notas/ideas.md");
      await tab.click('#modes [data-mode="edit"]');
      await typeAtEnd(tab, `\npestaña ${i}`);
      await tab.keyboard.press("Control+s");
      await statusStarts(tab, "Guardado ");
    }
    assert.match(await readFile(server.file("notas/ideas.md"), "utf8"), /\npestaña 2$/);

    const leader = tabs.find((tab) => streams[0].frame().page() === tab);
    await leader.close();
    const rest = tabs.filter((tab) => tab !== leader);
    await writeFile(server.file("después.md"), "# Después\n");
    for (const tab of rest) await rowShown(tab, "después.md");
    assert.equal(streams.length, 2);
    for (const tab of rest) assert.deepEqual(tab.errors, []);
  } finally {
    await first.context().close();
    await server.stop();
  }
});

test("after the stream drops the tree is read again once, and a change missed meanwhile still reloads the document", async () => {
  await withPage(
    opened,
    { before: (page) => (page.trees = recordRequests(page, "/api/tree")) },
    async (page, server) => {
      await fileIs(page, "README.md");
      await writeFile(server.file("antes.md"), "a");
      await rowShown(page, "antes.md");
      const read = page.trees.length;

      // Opening the same folder again ends every stream, and the watching
      // starts over: a change right after it reaches no stream, as the page
      // waits a moment before it reconnects.
      await reopenFolder(server);
      await replaceFile(server.file("README.md"), "# Cambiado sin conexión\n");

      await statusIs(page, "Recargado: el archivo cambió en disco");
      assert.equal(await editorText(page), "# Cambiado sin conexión\n");
      await reached(() => page.trees.length > read);
      await roundTrip(page);
      assert.equal(page.trees.length, read + 1, "one reading of the tree after reconnecting");
      // A change of a document's text alone leaves the tree as it is.
      await writeFile(server.file("notas/ideas.md"), "# Ideas nuevas\n");
      await writeFile(server.file("marca.md"), "m");
      await rowShown(page, "marca.md");
      await roundTrip(page);
      assert.equal(page.trees.length, read + 2);
    },
  );
});

test("how the folder is watched shows in the status bar, and again after the stream comes back", async () => {
  await withPage(
    { ...opened, env: { TARNWICK_WATCH: "poll" } },
    { before: (page) => (page.trees = recordRequests(page, "/api/tree")) },
    async (page, server) => {
      const notice = "Los cambios en disco se buscan cada pocos segundos (TARNWICK_WATCH=poll).";
      const shown = () =>
        until(
          page,
          (t) => {
            const el = document.querySelector("footer > #watchNotice");
            return !el.hidden && el.textContent === t;
          },
          notice,
        );
      await fileIs(page, "README.md");
      await shown();
      const read = page.trees.length;
      await reopenFolder(server);
      await reached(() => page.trees.length > read);
      await shown();
    },
  );
});
