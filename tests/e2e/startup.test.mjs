// Start-up sequence, settings and the shared core of the page.
import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import {
  calls,
  editorEditable,
  openPage,
  recordRequests,
  roundTrip,
  startServer,
  statusIs,
  statusStarts,
  storedSetting,
  until,
  useBrowser,
} from "./support/app.mjs";

const session = useBrowser();
const { withPage } = session;

const text = (page, id) => page.locator("#" + id).textContent();

describe("getting in", () => {
  // Browser mode hands the default browser a file, never the address with
  // the secret: the file sends it on, and the page opens holding the secret and
  // the document the command line named.
  test("the start file brings the browser in with the named document", async () => {
    const bin = await mkdtemp(path.join(tmpdir(), "tarnwick-opener-"));
    const noted = path.join(bin, "opened");
    await writeFile(
      path.join(bin, "xdg-open"),
      `#!/bin/sh\nprintf '%s' "$1" > ${noted}.tmp && mv ${noted}.tmp ${noted}\n`,
    );
    await chmod(path.join(bin, "xdg-open"), 0o755);
    const server = await startServer({
      target: "docs/guia.md",
      openBrowser: true,
      env: { PATH: `${bin}:${process.env.PATH}` },
    });
    let context;
    try {
      let file = "";
      while (!file)
        file = await readFile(noted, "utf8").catch(() => new Promise((r) => setTimeout(() => r(""), 25)));
      assert.equal((await stat(file)).mode & 0o777, 0o600);
      context = await session.browser.newContext();
      const page = await context.newPage();
      await page.goto("file://" + file);
      await page.waitForURL(server.origin + "/#guia.md");
      await statusIs(page, "Abierto: guia.md");
      await until(page, () => document.querySelector("#tree li"));
      await assert.rejects(stat(file), { code: "ENOENT" });
    } finally {
      await context?.close();
      await server.stop();
      await rm(bin, { recursive: true, force: true });
    }
  });
});

describe("start-up", () => {
  test("a Markdown file on the command line opens with its folder as the root", async () => {
    await withPage({ target: "docs/guia.md" }, { bindings: true }, async (page, server) => {
      await statusIs(page, "Abierto: guia.md");
      assert.equal(await page.title(), "guia.md — Tarnwick");
      assert.equal(await text(page, "fileName"), "guia.md");
      assert.equal(await text(page, "rootPath"), server.file("docs"));
      assert.equal(await page.locator("#rootPath").getAttribute("title"), server.file("docs"));
      assert.match(await text(page, "stats"), /^\d+ líneas · \d+ palabras$/);
      assert.equal(await editorEditable(page), true);
      assert.deepEqual(await calls(page, "twkState"), [["guia.md — Tarnwick", false]]);
      await storedSetting(server, "root", server.file("docs"));
    });
  });

  test("a root without a document: plain title, no statistics, editor off, view mode stored", async () => {
    await withPage({}, { bindings: true }, async (page, server) => {
      await until(page, () => document.querySelector("#tree li"));
      assert.equal(await page.title(), "Tarnwick");
      assert.equal(await text(page, "stats"), "");
      assert.equal(await editorEditable(page), false);
      assert.equal(await page.locator("#btnNew").isDisabled(), false);
      assert.equal(await page.locator("#btnRefresh").isDisabled(), false);
      assert.equal(await page.locator("#btnSave").isDisabled(), true);
      assert.equal(await page.locator("#btnPdf").isDisabled(), true);
      assert.equal(await text(page, "preview"), "Selecciona un archivo .md");
      assert.deepEqual(await calls(page, "twkState"), []);
      await until(page, () => localStorage.getItem("twk.mode") === "view");
      await storedSetting(server, "mode", "view");
      await storedSetting(server, "root", server.folder);
    });
  });

  test("the server's root wins over the stored one and replaces it", async () => {
    await withPage({ settings: { root: "/otra/carpeta" } }, {}, async (page, server) => {
      await until(page, (root) => document.getElementById("rootPath").title === root, server.folder);
      assert.equal(await text(page, "rootPath"), server.folder);
      await storedSetting(server, "root", server.folder);
    });
  });

  test("without a server root the stored root opens, then the fragment's document", async () => {
    const settings = (folder) => ({ root: folder });
    await withPage({ target: null, settings }, { hash: "#docs%2Fguia.md" }, async (page, server) => {
      await statusIs(page, "Abierto: docs/guia.md");
      assert.equal(await text(page, "rootPath"), server.folder);
      assert.equal(await page.evaluate(() => location.hash), "#docs%2Fguia.md");
    });
  });

  for (const [name, settings] of [
    ["nothing stored", undefined],
    ["a stored root that no longer opens", { root: "/no/existe/ya" }],
  ]) {
    test(`no root (${name}): the fragment is ignored and the page waits for a folder`, async () => {
      await withPage(
        { target: null, settings },
        {
          hash: "#README.md",
          before: (page) => {
            page.fileRequests = recordRequests(page, "/api/file");
          },
        },
        async (page) => {
          await until(page, () => localStorage.getItem("twk.mode") === "view");
          await roundTrip(page);
          assert.equal(await text(page, "rootPath"), "Sin carpeta");
          assert.equal(await text(page, "tree"), "Abre una carpeta para empezar.");
          assert.equal(await text(page, "status"), "");
          assert.equal(await page.locator("#btnNew").isDisabled(), true);
          assert.equal(await page.locator("#btnRefresh").isDisabled(), true);
          assert.deepEqual(page.fileRequests, []);
        },
      );
    });
  }

  test("a tree that cannot be read is one status line", async () => {
    const server = await startServer();
    try {
      await rm(server.folder, { recursive: true });
      const page = await openPage(session.browser, server);
      await statusStarts(page, "Error: ");
      assert.equal(await text(page, "rootPath"), "Sin carpeta");
      await page.context().close();
    } finally {
      await server.stop();
    }
  });

  const widths = [
    ["", 260],
    ["0", 260],
    ["abc", 260],
    ["300", 300],
    ["100", 160],
    ["5000", 840],
  ];
  for (const [stored, expected] of widths) {
    test(`stored side-panel width "${stored}" gives ${expected} px`, async () => {
      await withPage({ settings: { asideWidth: stored } }, {}, async (page) => {
        await until(page, () => document.querySelector("#tree li"));
        const width = await page.locator("aside").evaluate((el) => el.getBoundingClientRect().width);
        assert.equal(width, expected);
      });
    });
  }

  test("stored mode and theme are applied; the cached theme paints first", async () => {
    await withPage(
      { settings: { mode: "split", theme: "light" } },
      {
        colorScheme: "dark",
        bindings: true,
        before: (page) =>
          page.addInitScript(() => {
            localStorage.setItem("twk.theme", "dark");
            document.addEventListener("DOMContentLoaded", () => {
              window.themeAtLoad = document.documentElement.getAttribute("data-theme");
            });
          }),
      },
      async (page) => {
        await until(page, () => document.documentElement.getAttribute("data-theme") === "light");
        assert.equal(await page.evaluate(() => window.themeAtLoad), "dark");
        assert.equal(await page.locator("#theme").inputValue(), "light");
        assert.equal(await page.locator("#work").getAttribute("class"), "mode-split");
        assert.equal(await page.locator('#modes [data-mode="split"]').getAttribute("class"), "active");
        assert.equal(await page.evaluate(() => localStorage.getItem("twk.theme")), "dark");
        assert.deepEqual(await calls(page, "twkDark"), [[false]]);
      },
    );
  });
});

describe("core", () => {
  test("server errors carry the reply's message, or the status text without one", async () => {
    await withPage({}, {}, async (page) => {
      await until(page, () => document.querySelector("#tree li"));
      const messages = await page.evaluate(async () => {
        const { api } = await import("/js/api.js");
        const fail = (url, options) =>
          api(url, options).then(
            () => "no error",
            (e) => e.message,
          );
        return [
          await fail("/api/file?path=" + encodeURIComponent("../fuera.md")),
          await fail("/api/file", { method: "DELETE" }),
        ];
      });
      assert.deepEqual(messages, ["ruta fuera de la carpeta abierta", "Method Not Allowed"]);
    });
  });

  test("a setting is written once per change, to the server and to local storage", async () => {
    await withPage(
      {},
      {
        before: (page) => {
          page.settingsPosts = recordRequests(page, "/api/settings");
        },
      },
      async (page, server) => {
        await until(page, () => document.querySelector("#tree li"));
        await page.click('#modes [data-mode="edit"]');
        await page.click('#modes [data-mode="edit"]');
        await until(page, () => localStorage.getItem("twk.mode") === "edit");
        await page.click('#modes [data-mode="view"]');
        await until(page, () => localStorage.getItem("twk.mode") === "view");
        const modePosts = page.settingsPosts
          .filter((r) => r.method === "POST")
          .map((r) => JSON.parse(r.body))
          .filter((b) => "mode" in b);
        assert.deepEqual(modePosts, [{ mode: "view" }, { mode: "edit" }, { mode: "view" }]);
        await storedSetting(server, "mode", "view");
      },
    );
  });

  test("the side panel switch shows one panel and focuses the search field", async () => {
    await withPage({}, {}, async (page) => {
      await until(page, () => document.querySelector("#tree li"));
      await page.locator("#searchInput").evaluate((el) => (el.value = "abc"));
      await page.click('#panels [data-panel="search"]');
      assert.equal(await page.locator("#filesPanel").isHidden(), true);
      assert.equal(await page.locator("#searchPanel").isVisible(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "searchInput");
      assert.deepEqual(
        await page.locator("#searchInput").evaluate((el) => [el.selectionStart, el.selectionEnd]),
        [0, 3],
      );
      assert.equal(await page.locator('#panels [data-panel="search"]').getAttribute("class"), "active");
      await page.click('#panels [data-panel="files"]');
      assert.equal(await page.locator("#searchPanel").isHidden(), true);
      assert.equal(await page.locator('#panels [data-panel="search"]').getAttribute("class"), "");
    });
  });
});
