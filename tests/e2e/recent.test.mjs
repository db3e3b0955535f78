// The recent-files menu: the stored list, the menu and its keys, reopening
// an entry together with its folder, and forgetting entries that are gone.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  answerDialog,
  fileIs,
  recordRequests,
  roundTrip,
  shownDirty,
  shownFile,
  shownRoot,
  statusIs,
  storedSetting,
  until,
  useBrowser,
  watchKeys,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const treeReady = (page) => until(page, () => document.querySelector("#tree li"));
const seed = (entries) => (folder) => ({ recent: JSON.stringify(entries(folder)) });
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el.id || el.querySelector(".name")?.textContent || el.textContent;
  });

async function openFromTree(page, path) {
  await page.click(`#tree li[data-path="${path}"] > div`);
  await fileIs(page, path);
}

async function openMenu(page) {
  await page.click("#btnRecent");
  await until(page, () => !document.querySelector("#recentMenu").hidden);
}

const menuItems = (page) =>
  page
    .locator("#recentMenu .item:not(.clear)")
    .evaluateAll((els) =>
      els.map((el) => [
        el.querySelector(".key").textContent,
        el.querySelector(".name").textContent,
        el.querySelector(".where").textContent,
        el.title,
        el.className,
      ]),
    );

describe("the stored list", () => {
  test("opening files puts them first, without duplicates, ten at most", async () => {
    const old = Array.from({ length: 10 }, (_, i) => ({ root: "/antes", path: `f${i + 1}.md` }));
    await withPage({ settings: seed(() => old) }, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      await openFromTree(page, "notas/ideas.md");
      await openFromTree(page, "README.md");
      const expected = [
        { root: server.folder, path: "README.md" },
        { root: server.folder, path: "notas/ideas.md" },
        ...old.slice(0, 8),
      ];
      await storedSetting(server, "recent", JSON.stringify(expected));
    });
  });

  test("a damaged list counts as empty; the clear command empties the list", async () => {
    await withPage({ settings: { recent: "{roto" } }, {}, async (page, server) => {
      await treeReady(page);
      await openMenu(page);
      assert.equal(await page.locator("#recentMenu").textContent(), "No hay archivos recientes.");
      assert.equal(await focused(page), "btnRecent");
      await page.click("#btnRecent");
      assert.equal(await page.locator("#btnRecent").getAttribute("aria-expanded"), "false");

      await openFromTree(page, "README.md");
      await openMenu(page);
      assert.equal(await page.locator("#btnRecent").getAttribute("aria-expanded"), "true");
      assert.equal(await page.locator("#recentMenu .item").count(), 2);
      await page.click("#recentMenu .clear");
      await statusIs(page, "Lista de recientes vaciada");
      assert.equal(await page.locator("#recentMenu").isHidden(), true);
      assert.equal(await focused(page), "btnRecent");
      await storedSetting(server, "recent", "[]");
      await openMenu(page);
      assert.equal(await page.locator("#recentMenu").textContent(), "No hay archivos recientes.");
    });
  });
});

describe("the menu", () => {
  const where62 = "/" + "a".repeat(56) + "/bcde"; // 62 characters
  const where63 = "/" + "a".repeat(57) + "/bcde"; // 63 characters
  const entries = (folder) => [
    { root: folder, path: "notas/ideas.md" },
    { root: "C:\\Users\\ana\\notas", path: "sub/dir/a.md" },
    { root: "/home/ana/", path: "b.md" },
    { root: "C:\\", path: "c.md" },
    { root: "/" + "a".repeat(56), path: "bcde/d.md" },
    { root: "/" + "a".repeat(57) + "/", path: "bcde/e.md" },
    ...Array.from({ length: 4 }, (_, i) => ({ root: "/otra", path: `g${i + 1}.md` })),
  ];

  test("lists number, name, folder and full path, and marks the open document", async () => {
    await withPage(
      { settings: seed(entries) },
      { before: (page) => (page.files = recordRequests(page, "/api/file")) },
      async (page, server) => {
        await treeReady(page);
        // Reopening the first entry keeps the order.
        await openFromTree(page, "notas/ideas.md");
        await openMenu(page);
        assert.deepEqual(await menuItems(page), [
          ["1", "ideas.md", server.file("notas"), server.file("notas/ideas.md"), "item current"],
          ["2", "a.md", "C:\\Users\\ana\\notas\\sub\\dir", "C:\\Users\\ana\\notas\\sub\\dir\\a.md", "item"],
          ["3", "b.md", "/home/ana/", "/home/ana/b.md", "item"],
          ["4", "c.md", "C:\\", "C:\\c.md", "item"],
          ["5", "d.md", where62, where62 + "/d.md", "item"],
          ["6", "e.md", where63.slice(0, 16) + "…" + where63.slice(-45), where63 + "/e.md", "item"],
          ["7", "g1.md", "/otra", "/otra/g1.md", "item"],
          ["8", "g2.md", "/otra", "/otra/g2.md", "item"],
          ["9", "g3.md", "/otra", "/otra/g3.md", "item"],
          ["", "g4.md", "/otra", "/otra/g4.md", "item"],
        ]);
        assert.equal(where62.length, 62);
        assert.equal([...(await menuItems(page))[5][2]].length, 62);
        assert.deepEqual(
          await page
            .locator("#recentMenu > *")
            .evaluateAll((els) =>
              els.slice(-2).map((el) => [el.tagName, el.textContent, el.getAttribute("role")]),
            ),
          [
            ["HR", "", null],
            ["BUTTON", "Limpiar lista", "menuitem"],
          ],
        );
        assert.equal(
          await page
            .locator("#recentMenu .current .name")
            .evaluate((el) => getComputedStyle(el, "::after").content),
          '"  · abierto"',
        );

        // Choosing the open document does nothing.
        await page.click("#recentMenu .current");
        assert.equal(await page.locator("#recentMenu").isHidden(), true);
        await roundTrip(page);
        assert.equal(page.files.length, 1);
      },
    );
  });

  test("keys move, open by number and close", async () => {
    await withPage({ settings: seed(entries) }, {}, async (page) => {
      await treeReady(page);
      await watchKeys(page);
      await openMenu(page);
      assert.equal(await focused(page), "ideas.md");
      const steps = [
        ["ArrowUp", "Limpiar lista"],
        ["ArrowDown", "ideas.md"],
        ["ArrowDown", "a.md"],
        ["End", "Limpiar lista"],
        ["Home", "ideas.md"],
        ["ArrowUp", "Limpiar lista"],
        ["ArrowUp", "g4.md"],
      ];
      for (const [key, expected] of steps) {
        await page.keyboard.press(key);
        assert.equal(await focused(page), expected, key);
      }
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#recentMenu").isHidden(), true);
      assert.equal(await focused(page), "btnRecent");

      // Tab leaves the menu the usual way; a press outside closes it where the focus is.
      await openMenu(page);
      await page.keyboard.press("Tab");
      assert.equal(await page.locator("#recentMenu").isHidden(), true);
      await openMenu(page);
      await page.mouse.click(1100, 700);
      assert.equal(await page.locator("#recentMenu").isHidden(), true);
      assert.deepEqual(await page.evaluate(() => window.keyLog.map((k) => [k.key, k.prevented])), [
        ...steps.map(([key]) => [key, true]),
        ["Escape", true],
        ["Tab", false],
      ]);

      await openMenu(page);
      await page.keyboard.press("1");
      await fileIs(page, "notas/ideas.md");
      assert.equal(await page.locator("#recentMenu").isHidden(), true);
    });
  });
});

describe("reopening an entry", () => {
  test("switches folders, asks before dropping changes, and forgets what is gone", async () => {
    const entries = (folder) => [
      { root: "/no/existe", path: "x/a.md" },
      { root: folder, path: "borrado.md" },
      { root: folder + "/docs", path: "guia.md" },
    ];
    await withPage({ settings: seed(entries) }, {}, async (page, server) => {
      await treeReady(page);
      await openMenu(page);
      // Only three entries carry a number.
      for (const key of ["4", "5", "9", "0"]) await page.keyboard.press(key);
      assert.equal(await page.locator("#recentMenu").isHidden(), false);
      await page.keyboard.press("3");
      await fileIs(page, "guia.md");
      assert.equal(await shownRoot(page), server.file("docs"));

      // Unsaved changes: refusing keeps everything as it was.
      await page.click('#modes [data-mode="split"]');
      await page.keyboard.type("x");
      await openMenu(page);
      let asked = answerDialog(page, null);
      await page.keyboard.press("2");
      assert.equal((await asked).title, "Cambios sin guardar");
      await roundTrip(page);
      assert.deepEqual(
        [await shownRoot(page), await shownFile(page), await shownDirty(page)],
        [server.file("docs"), "guia.md", true],
      );

      // A folder that is gone: the entry goes, the document and its changes stay.
      await openMenu(page);
      asked = answerDialog(page, "No guardar");
      await page.keyboard.press("2");
      await asked;
      await statusIs(page, "La carpeta ya no existe: /no/existe/x — se quitó de recientes");
      assert.deepEqual(
        [await shownRoot(page), await shownFile(page), await shownDirty(page)],
        [server.file("docs"), "guia.md", true],
      );

      // A file that is gone: its folder opens, the entry goes.
      await openMenu(page);
      asked = answerDialog(page, "No guardar");
      await page.keyboard.press("2");
      await asked;
      await statusIs(page, `No se pudo abrir borrado.md: ${server.folder} — se quitó de recientes`);
      assert.deepEqual([await shownRoot(page), await shownFile(page)], [server.folder, null]);
      await storedSetting(server, "recent", JSON.stringify([{ root: server.file("docs"), path: "guia.md" }]));
    });
  });
});
