// Choosing a folder (the page's picker and the app window's dialog), the
// about dialog, and the theme selector with the system's colour scheme.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { describe, test } from "node:test";
import {
  PREVIEW_BLOCKS,
  answerDialog,
  calls,
  fileIs,
  recordRequests,
  roundTrip,
  shownDirty,
  shownFile,
  statusIs,
  storedSetting,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const treeReady = (page) => until(page, () => document.querySelector("#tree li"));
const pickerOpen = (page) => page.evaluate(() => document.querySelector("dialog#picker").open);
const listed = (page) => page.locator("#pkList > *").allTextContents();

// Clicks `selector` and waits until the listing it asks for is shown: every
// listing, good or bad, writes the info line, which is emptied first.
async function browseBy(page, selector) {
  await page.evaluate(() => (document.querySelector("#pkInfo").textContent = ""));
  await page.click(selector);
  await until(page, () => document.querySelector("#pkInfo").textContent !== "");
}

async function makeDirty(page) {
  await page.click('#tree li[data-path="README.md"] > div');
  await fileIs(page, "README.md");
  await page.click('#modes [data-mode="split"]');
  await page.keyboard.type("x");
}

describe("the page's folder picker", () => {
  test("lists the open folder, walks down and up, and opens the folder listed", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await makeDirty(page);
      let asked = answerDialog(page, "Cancelar");
      await page.click("#btnFolder");
      assert.equal((await asked).title, "Cambios sin guardar");
      assert.equal(await pickerOpen(page), false);

      asked = answerDialog(page, "No guardar");
      await browseBy(page, "#btnFolder");
      await asked;
      assert.equal(await pickerOpen(page), true);
      assert.equal(await page.locator("#pkInput").inputValue(), server.folder);
      assert.deepEqual(await listed(page), ["docs", "img", "notas", "vacia"]);
      assert.equal(await page.locator("#pkInfo").textContent(), "1 archivo(s) .md aquí");
      assert.deepEqual(await page.locator("#pkDrives button").allTextContents(), ["/"]);

      await browseBy(page, '#pkList li:text-is("docs")');
      assert.equal(await page.locator("#pkInput").inputValue(), server.file("docs"));
      assert.deepEqual(await listed(page), ["pics", "sub"]);
      assert.equal(await page.locator("#pkInfo").textContent(), "2 archivo(s) .md aquí");
      await browseBy(page, "#pkUp");
      assert.equal(await page.locator("#pkInput").inputValue(), server.folder);

      // Closing changes nothing.
      await page.click("#pkClose");
      assert.equal(await pickerOpen(page), false);
      assert.deepEqual([await shownFile(page), await shownDirty(page)], ["README.md", true]);

      // Opened again, it lists the open folder; a typed path is listed with Enter.
      asked = answerDialog(page, "No guardar");
      await browseBy(page, "#btnFolder");
      await asked;
      assert.equal(await page.locator("#pkInput").inputValue(), server.folder);
      await page.locator("#pkInput").fill(server.file("vacia"));
      await page.locator("#pkInput").press("Enter");
      await until(page, () => document.querySelector("#pkInfo").textContent === "0 archivo(s) .md aquí");
      assert.deepEqual(
        await page.locator("#pkList > p").evaluateAll((els) => els.map((p) => [p.className, p.textContent])),
        [["muted pad", "Sin subcarpetas"]],
      );
      await page.click("#pkOpen");
      await statusIs(page, "Carpeta abierta: " + server.file("vacia"));
      assert.equal(await pickerOpen(page), false);
      assert.equal(await shownFile(page), null);
      assert.equal(await page.locator("#tree").textContent(), "No hay archivos Markdown en esta carpeta.");
    });
  });

  test("a double click goes down one level, even when the listing arrives between its clicks", async () => {
    await withPage(
      {},
      { before: (page) => (page.browseRequests = recordRequests(page, "/api/browse")) },
      async (page, server) => {
        await treeReady(page);
        await browseBy(page, "#btnFolder");
        const box = await page.locator('#pkList li:text-is("docs")').boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.evaluate(() => (document.querySelector("#pkInfo").textContent = ""));
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
        await until(page, () => document.querySelector("#pkInfo").textContent !== "");
        // The second click of the pair now lands on the listing of "docs".
        assert.equal(await page.locator("#pkList li").first().textContent(), "pics");
        await page.mouse.down({ clickCount: 2 });
        await page.mouse.up({ clickCount: 2 });
        await roundTrip(page);
        assert.equal(await page.locator("#pkInput").inputValue(), server.file("docs"));
        assert.deepEqual(await listed(page), ["pics", "sub"]);
        assert.deepEqual(
          page.browseRequests.map((r) => r.url.searchParams.get("path")),
          [server.folder, server.file("docs")],
        );
      },
    );
  });

  test("drives and distributions are places; a failed listing keeps the last one", async () => {
    // Listings as a Windows machine with two drives and one distribution gives them.
    const places = {
      drives: ["C:\\", "D:\\"],
      wsl: [{ name: "Ubuntu", path: "\\\\wsl.localhost\\Ubuntu" }],
      sep: "\\",
    };
    const listings = {
      "": { path: "C:\\Users\\ana", parent: "C:\\Users", dirs: ["notas"], mdCount: 3 },
      "C:\\Users": { path: "C:\\Users", parent: "C:\\", dirs: ["ana"], mdCount: 0 },
      "C:\\": { path: "C:\\", parent: "C:\\", dirs: ["Users"], mdCount: 0 },
      "D:\\": { path: "D:\\", parent: "D:\\", dirs: null, mdCount: 1 },
      "\\\\wsl.localhost\\Ubuntu": {
        path: "\\\\wsl.localhost\\Ubuntu",
        parent: "\\\\wsl.localhost\\Ubuntu",
        dirs: ["home"],
        mdCount: 0,
      },
    };
    await withPage(
      { target: null },
      {
        before: async (page) => {
          page.asked = [];
          await page.route("**/api/browse?*", (route) => {
            const path = new URL(route.request().url()).searchParams.get("path");
            page.asked.push(path);
            const listing = listings[path];
            if (!listing)
              return route.fulfill({
                status: 400,
                contentType: "application/json",
                body: '{"error":"no existe"}',
              });
            return route.fulfill({
              contentType: "application/json",
              body: JSON.stringify({ ...listing, ...places }),
            });
          });
        },
      },
      async (page) => {
        // Without a folder the picker opens by itself, in the home folder.
        await until(page, () => document.querySelector("#pkInput").value === "C:\\Users\\ana");
        assert.equal(await pickerOpen(page), true);
        assert.deepEqual(
          await page
            .locator("#pkDrives button")
            .evaluateAll((els) => els.map((b) => [b.textContent, b.title])),
          [
            ["C:\\", ""],
            ["D:\\", ""],
            ["🐧 Ubuntu", "\\\\wsl.localhost\\Ubuntu"],
          ],
        );
        await browseBy(page, "#pkUp");
        await browseBy(page, "#pkUp");
        await browseBy(page, "#pkUp");
        await browseBy(page, '#pkList li:text-is("Users")');
        await browseBy(page, '#pkDrives button:text-is("🐧 Ubuntu")');
        await browseBy(page, '#pkDrives button:text-is("D:\\\\")');
        assert.deepEqual(await listed(page), ["Sin subcarpetas"]);
        assert.deepEqual(page.asked, [
          "",
          "C:\\Users",
          "C:\\",
          "C:\\",
          "C:\\Users",
          "\\\\wsl.localhost\\Ubuntu",
          "D:\\",
        ]);

        await page.locator("#pkInput").fill("Q:\\nada");
        await browseBy(page, "#pkGo");
        assert.equal(await page.locator("#pkInfo").textContent(), "Error: no existe");
        assert.deepEqual(await listed(page), ["Sin subcarpetas"]);
        await browseBy(page, "#pkUp");
        assert.equal(page.asked.at(-1), "D:\\");

        // This server cannot open a drive letter: the dialog stays with the reason.
        const opened = recordRequests(page, "/api/open");
        await page.click("#pkOpen");
        await until(page, () => document.querySelector("#pkInfo").textContent.startsWith("Error: "));
        assert.deepEqual(
          opened.map((r) => JSON.parse(r.body)),
          [{ path: "D:\\" }],
        );
        assert.equal(await pickerOpen(page), true);
      },
    );
  });
});

describe("the app window's folder dialog", () => {
  test("starts in the open folder; cancelling keeps the changes; failures reach the status", async () => {
    const installPicker = (page) =>
      page.addInitScript(() => {
        window.picks = [];
        window.twkPickFolder = (start) => {
          window.picks.push(start);
          return window.nextPick();
        };
      });
    await withPage({}, { before: installPicker }, async (page, server) => {
      await treeReady(page);
      await makeDirty(page);

      await page.evaluate(() => (window.nextPick = () => Promise.resolve("")));
      let asked = answerDialog(page, "No guardar");
      await page.keyboard.press("Control+o");
      await asked;
      await until(page, () => window.picks.length === 1);
      assert.deepEqual(
        [
          await shownFile(page),
          await shownDirty(page),
          await page.evaluate(() => document.querySelector("#picker").open),
        ],
        ["README.md", true, false],
      );

      await page.evaluate(() => (window.nextPick = () => Promise.reject("IFileDialog.Show: 0x80004005")));
      asked = answerDialog(page, "No guardar");
      await page.click("#btnFolder");
      await asked;
      await statusIs(page, "Error: IFileDialog.Show: 0x80004005");
      assert.equal(await shownDirty(page), true);

      await page.evaluate((folder) => (window.nextPick = () => Promise.resolve(folder)), server.file("docs"));
      asked = answerDialog(page, "No guardar");
      await page.click("#btnFolder");
      await asked;
      await statusIs(page, "Carpeta abierta: " + server.file("docs"));
      assert.equal(await shownFile(page), null);
      assert.deepEqual(await page.evaluate(() => window.picks), [
        server.folder,
        server.folder,
        server.folder,
      ]);
    });
  });
});

describe("the about dialog", () => {
  test("asks the version once per page life, failure included", async () => {
    await withPage(
      {},
      { before: (page) => (page.infos = recordRequests(page, "/api/info")) },
      async (page, server) => {
        const { version } = await (await server.fetch("/api/info")).json();
        await treeReady(page);
        const aboutOpen = () => page.evaluate(() => document.querySelector("#about").open);
        const versionIs = (text) =>
          until(page, (t) => document.querySelector("#aboutVersion").textContent === t, text);

        await page.route("**/api/info", (route) => route.abort());
        await page.keyboard.press("F1");
        await versionIs("desconocida");
        await page.keyboard.press("F1");
        await page.keyboard.press("Escape");
        assert.equal(await aboutOpen(), false);
        await page.click("#btnAbout");
        assert.equal(await page.locator("#aboutVersion").textContent(), "desconocida");
        assert.equal(page.infos.length, 1);

        await page.unroute("**/api/info");
        await page.reload();
        await treeReady(page);
        await page.click("#btnAbout");
        await versionIs(version);
        assert.equal(
          await page
            .locator("#about")
            .textContent()
            .then((t) => t.replace(/\s+/g, " ").trim()),
          `✕ Tarnwick Versión ${version} Visor y editor de archivos Markdown para Windows © 2026 Brenholt Aceptar`,
        );
        // Each way of closing; a press inside the dialog's own margin keeps it open.
        const box = await page.locator("#about").boundingBox();
        await page.mouse.click(box.x + 5, box.y + box.height / 2);
        assert.equal(await aboutOpen(), true);
        for (const close of ["#aboutOk", "#aboutClose", "backdrop"]) {
          if (!(await aboutOpen())) await page.click("#btnAbout");
          if (close === "backdrop") await page.mouse.click(10, 10);
          else await page.click(close);
          assert.equal(await aboutOpen(), false, close);
        }
        assert.equal(page.infos.length, 2);
      },
    );
  });
});

describe("headings named like the page's own parts", () => {
  test("leave the dialogs, the results and the theme selector working", async () => {
    await withPage({}, {}, async (page, server) => {
      await writeFile(
        server.file("choque.md"),
        "# About\n\n## Picker\n\n## Results\n\n## Theme\n\n## Work\n",
      );
      await treeReady(page);
      await page.keyboard.press("F5");
      await statusIs(page, "Archivos actualizados");
      await page.click('#tree li[data-path="choque.md"] > div');
      await fileIs(page, "choque.md");
      await page.click('#modes [data-mode="split"]');
      assert.equal(await page.locator("main > #work").getAttribute("class"), "mode-split");

      await page.keyboard.press("F1");
      await until(page, () => document.querySelector("dialog#about").open);
      await page.keyboard.press("Escape");
      await browseBy(page, "#btnFolder");
      assert.equal(await pickerOpen(page), true);
      await page.click("#pkClose");

      await page.click('#panels [data-panel="search"]');
      await page.locator("#searchInput").fill("results");
      await page.locator("#searchInput").press("Enter");
      await until(page, () => document.querySelector("#searchPanel .res-line"));
      await page.selectOption("select#theme", "dark");
      assert.equal(await page.getAttribute("html", "data-theme"), "dark");
      assert.deepEqual(await page.locator(PREVIEW_BLOCKS).evaluateAll((els) => els.map((h) => h.id)), [
        "about",
        "picker",
        "results",
        "theme",
        "work",
      ]);
    });
  });
});

describe("theme", () => {
  const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const LIGHT = "rgb(255, 255, 255)";
  const DARK = "rgb(13, 17, 23)";

  test("the selector stores and applies the choice; the system scheme is followed live", async () => {
    await withPage({}, { bindings: true }, async (page, server) => {
      const darkCalls = (n) =>
        until(page, (count) => window.twkCalls.filter((c) => c[0] === "twkDark").length === count, n);
      await treeReady(page);
      assert.deepEqual(await calls(page, "twkDark"), [[false]]);

      await page.selectOption("#theme", "dark");
      await storedSetting(server, "theme", "dark");
      assert.equal(await page.evaluate(() => localStorage.getItem("twk.theme")), "dark");
      assert.equal(await page.getAttribute("html", "data-theme"), "dark");
      assert.equal(await background(page), DARK);

      await page.selectOption("#theme", "system");
      assert.equal(await page.getAttribute("html", "data-theme"), null);
      assert.equal(await background(page), LIGHT);
      await page.emulateMedia({ colorScheme: "dark" });
      await darkCalls(4);
      assert.equal(await background(page), DARK);

      // Each change of the system is awaited: two quick ones could cancel out.
      await page.selectOption("#theme", "light");
      await page.emulateMedia({ colorScheme: "light" });
      await darkCalls(6);
      await page.emulateMedia({ colorScheme: "dark" });
      await darkCalls(7);
      assert.equal(await background(page), LIGHT);
      assert.equal(await page.locator("#theme").inputValue(), "light");
      assert.deepEqual(await calls(page, "twkDark"), [
        [false],
        [true],
        [false],
        [true],
        [false],
        [false],
        [false],
      ]);
      await storedSetting(server, "theme", "light");
    });
  });
});
