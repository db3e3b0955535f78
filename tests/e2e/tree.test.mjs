// The file tree panel and the side-panel splitter.
import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import { describe, test } from "node:test";
import {
  answerDialog,
  fileIs,
  pickFolder,
  shownFile,
  statusIs,
  statusStarts,
  storedSetting,
  until,
  useBrowser,
  watchKeys,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const treeReady = (page) => until(page, () => document.querySelector("#tree li"));

// What the tree shows, in document order: folders end in a slash, collapsed
// ones start with a minus; items hidden by the filter or inside a collapsed
// folder are left out.
function visibleItems(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#tree li")]
      .filter((li) => !li.closest("[hidden]") && !li.parentElement.closest("li.closed"))
      .map((li) => {
        if (li.classList.contains("file")) return li.dataset.path;
        return (li.classList.contains("closed") ? "-" : "") + li.dataset.path + "/";
      }),
  );
}

const label = (page, path) => page.locator(`#tree li[data-path="${path}"] > div`);

// The notes fixture with every folder expanded.
const everything = [
  "docs/",
  "docs/sub/",
  "docs/sub/hondo.md",
  "docs/guia.md",
  "docs/Otro.MD",
  "notas/",
  "notas/ideas.md",
  "README.md",
];

describe("tree", () => {
  test("lists the server's tree as nested lists, folders first, with names and path tooltips", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      assert.deepEqual(await visibleItems(page), everything);
      assert.equal(await label(page, "docs/sub").textContent(), "sub");
      assert.equal(await label(page, "docs/sub/hondo.md").getAttribute("title"), "docs/sub/hondo.md");
      // Each level is indented by 14 px more than the one above it.
      const left = (path) => label(page, path).evaluate((el) => el.getBoundingClientRect().left);
      assert.deepEqual(
        [
          (await left("docs/sub")) - (await left("docs")),
          (await left("docs/sub/hondo.md")) - (await left("docs")),
        ],
        [14, 28],
      );
    });
  });

  test("a root without Markdown files says so", async () => {
    await withPage({ target: "vacia" }, {}, async (page) => {
      await until(page, () => document.getElementById("rootPath").title !== "");
      assert.equal(await page.locator("#tree").textContent(), "No hay archivos Markdown en esta carpeta.");
      assert.equal(await page.locator("#tree p").getAttribute("class"), "muted pad");
    });
  });

  test("folders toggle on click; expand and collapse all reach filtered items too", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await label(page, "docs").click();
      assert.deepEqual(await visibleItems(page), ["-docs/", "notas/", "notas/ideas.md", "README.md"]);
      assert.equal(await label(page, "docs/guia.md").isVisible(), false);
      await label(page, "docs").click();
      assert.equal(await label(page, "docs/guia.md").isVisible(), true);

      await page.fill("#filter", "ideas");
      await page.click("#btnCollapse");
      assert.equal(await page.locator("#tree li.dir:not(.closed)").count(), 0);
      await page.fill("#filter", "");
      assert.deepEqual(await visibleItems(page), ["-docs/", "-notas/", "README.md"]);
      await page.fill("#filter", "ideas");
      await page.click("#btnExpand");
      assert.equal(await page.locator("#tree li.dir.closed").count(), 0);
      await page.fill("#filter", "");
      assert.deepEqual(await visibleItems(page), everything);
    });
  });

  test("clicking a file opens it and marks it; opening elsewhere reveals it", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await label(page, "README.md").click();
      await fileIs(page, "README.md");
      assert.equal(await page.locator("#tree li.active").getAttribute("data-path"), "README.md");
      await page.click("#btnCollapse");
      await page.click("#preview >> text=Demasiado arriba");
      await fileIs(page, "docs/sub/hondo.md");
      assert.deepEqual(
        await page.evaluate(() =>
          [...document.querySelectorAll("#tree li.active")].map((li) => li.dataset.path),
        ),
        ["docs/sub/hondo.md"],
      );
      assert.equal(await label(page, "docs/sub/hondo.md").isVisible(), true);
      assert.equal(
        await label(page, "notas").evaluate((el) => el.parentElement.classList.contains("closed")),
        true,
      );
    });
  });

  const filters = [
    ["GUIA", ["docs/", "docs/guia.md"]],
    ["  docs/sub ", ["docs/", "docs/sub/", "docs/sub/hondo.md"]],
    ["notas", ["notas/", "notas/ideas.md"]],
    ["o.m", ["docs/", "docs/sub/", "docs/sub/hondo.md", "docs/Otro.MD"]],
    ["nada", []],
  ];
  test("the filter matches paths without regard to case and spaces", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      for (const [query, expected] of filters) {
        await page.click("#btnCollapse");
        await page.fill("#filter", query);
        assert.deepEqual(await visibleItems(page), expected, `filter ${JSON.stringify(query)}`);
      }
      await page.fill("#filter", "   ");
      assert.deepEqual(await visibleItems(page), ["-docs/", "-notas/", "README.md"]);
      await page.click("#btnExpand");
      assert.deepEqual(await visibleItems(page), everything);
      // Clearing shows everything but leaves the folders the filter opened.
      await page.click("#btnCollapse");
      await page.fill("#filter", "hondo");
      await page.fill("#filter", "");
      assert.deepEqual(await visibleItems(page), [
        "docs/",
        "docs/sub/",
        "docs/sub/hondo.md",
        "docs/guia.md",
        "docs/Otro.MD",
        "-notas/",
        "README.md",
      ]);
    });
  });

  test("a refresh keeps collapsed folders, expands new ones, filters again and keeps the document", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await label(page, "notas/ideas.md").click();
      await fileIs(page, "notas/ideas.md");
      await label(page, "docs/sub").click();
      await mkdir(server.file("nuevos"));
      await writeFile(server.file("nuevos/idea nueva.md"), "# Nueva\n");
      await rm(server.file("notas"), { recursive: true });
      await writeFile(server.file("notas.md"), "# Notas\n");
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      assert.deepEqual(await visibleItems(page), [
        "docs/",
        "-docs/sub/",
        "docs/guia.md",
        "docs/Otro.MD",
        "nuevos/",
        "nuevos/idea nueva.md",
        "notas.md",
        "README.md",
      ]);
      assert.equal(await shownFile(page), "notas/ideas.md");

      // F5 from inside the editor refreshes the tree, not the page.
      await page.fill("#filter", "IDEA");
      await writeFile(server.file("docs/idea vieja.md"), "# Vieja\n");
      await page.evaluate(() => {
        window.notReloaded = true;
      });
      await page.focus("#editor .cm-content");
      await watchKeys(page);
      await page.keyboard.press("F5");
      await until(page, () => document.querySelector('#tree li[data-path="docs/idea vieja.md"]'));
      await statusIs(page, "Archivos actualizados");
      assert.deepEqual(await visibleItems(page), [
        "docs/",
        "docs/idea vieja.md",
        "nuevos/",
        "nuevos/idea nueva.md",
      ]);
      assert.equal(await page.evaluate(() => window.notReloaded), true);
      assert.deepEqual(await page.evaluate(() => window.keyLog), [{ key: "F5", prevented: true }]);
    });
  });

  test("the filter stays applied to the tree of a folder just opened and after a new file", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await page.fill("#filter", "guia");
      await pickFolder(page, server.file("docs"));
      assert.deepEqual(await visibleItems(page), ["guia.md"]);
      const asked = answerDialog(page, "Crear", "sub/otra");
      await page.click("#btnNew");
      await asked;
      await fileIs(page, "sub/otra.md");
      assert.deepEqual(await visibleItems(page), ["guia.md"]);
      assert.equal(await page.locator("#filter").inputValue(), "guia");
    });
  });

  test("a folder of thousands of files makes only the rows in view, and scrolling, the filter and links reach any", async () => {
    await withPage({}, {}, async (page, server) => {
      for (let f = 0; f < 30; f++) {
        const folder = `lote-${String(f).padStart(2, "0")}`;
        await mkdir(server.file(folder));
        await Promise.all(
          Array.from({ length: 100 }, (_, n) => writeFile(server.file(`${folder}/n-${n}.md`), "# N\n")),
        );
      }
      await writeFile(server.file("ir.md"), "[lejos](lote-27/n-99.md)\n");
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      assert.ok((await page.locator("#tree li").count()) < 100);
      const inView = (path) =>
        label(page, path).evaluate((el) => {
          const row = el.getBoundingClientRect();
          const box = document.getElementById("tree").getBoundingClientRect();
          return row.top >= box.top && row.bottom <= box.bottom;
        });

      // The rows in view are made as the tree scrolls, which a busy
      // machine may take a few frames over.
      await page.locator("#tree").evaluate((el) => (el.scrollTop = el.scrollHeight));
      await until(page, () => {
        const row = document.querySelector('#tree li[data-path="README.md"] > div')?.getBoundingClientRect();
        const box = document.getElementById("tree").getBoundingClientRect();
        return row && row.top >= box.top && row.bottom <= box.bottom;
      });

      await page.fill("#filter", "lote-17/n-42.");
      assert.deepEqual(await visibleItems(page), ["lote-17/", "lote-17/n-42.md"]);
      await page.fill("#filter", "");

      await page.locator("#tree").evaluate((el) => (el.scrollTop = el.scrollHeight));
      await label(page, "ir.md").click();
      await fileIs(page, "ir.md");
      await page.locator("#preview a").click();
      await fileIs(page, "lote-27/n-99.md");
      assert.equal(await inView("lote-27/n-99.md"), true);
      assert.equal(await page.locator("#tree li.active").getAttribute("data-path"), "lote-27/n-99.md");
    });
  });

  test("a failed refresh reports and leaves the tree", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await rm(server.folder, { recursive: true });
      await page.click("#btnRefresh");
      await statusStarts(page, "Error: ");
      assert.equal(await label(page, "README.md").count(), 1);
    });
  });
});

describe("splitter", () => {
  const width = (page) => page.locator("aside").evaluate((el) => el.getBoundingClientRect().width);

  test("arrow keys step by 20 px and store every step; a double click resets", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await page.focus("#splitter");
      await page.keyboard.press("ArrowRight");
      assert.equal(await width(page), 280);
      await storedSetting(server, "asideWidth", "280");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await width(page), 240);
      await storedSetting(server, "asideWidth", "240");
      await page.dblclick("#splitter");
      assert.equal(await width(page), 260);
      assert.equal(await page.locator("aside").getAttribute("style"), "");
      await storedSetting(server, "asideWidth", "");
    });
  });

  test("a drag resizes within the limits and stores the width once", async () => {
    await withPage(
      {},
      {
        before: (page) => {
          page.posts = [];
          page.on("request", (r) => {
            if (r.url().endsWith("/api/settings") && r.method() === "POST")
              page.posts.push(JSON.parse(r.postData()));
          });
        },
      },
      async (page, server) => {
        await treeReady(page);
        const box = await page.locator("#splitter").boundingBox();
        const x = box.x + box.width / 2;
        const y = box.y + 200;
        await page.mouse.move(x, y);
        await page.mouse.down();
        assert.equal(await page.evaluate(() => document.body.classList.contains("resizing")), true);
        assert.equal(await page.locator("#splitter").getAttribute("class"), "drag");
        await page.mouse.move(x + 100, y, { steps: 5 });
        assert.equal(await width(page), 360);
        await page.mouse.move(5, y, { steps: 5 });
        assert.equal(await width(page), 160);
        await page.mouse.move(1190, y, { steps: 5 });
        assert.equal(await width(page), 840);
        await page.mouse.up();
        assert.equal(await page.evaluate(() => document.body.classList.contains("resizing")), false);
        await storedSetting(server, "asideWidth", "840");
        assert.deepEqual(
          page.posts.filter((b) => "asideWidth" in b),
          [{ asideWidth: "840" }],
        );
        await page.mouse.move(600, y);
        assert.equal(await width(page), 840);
      },
    );
  });

  test("narrow windows start at 180 px and never go below 160 px", async () => {
    await withPage({}, { viewport: { width: 600, height: 600 } }, async (page) => {
      await treeReady(page);
      assert.equal(await width(page), 180);
      await page.setViewportSize({ width: 200, height: 600 });
      assert.equal(await width(page), 160);
      await page.focus("#splitter");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await width(page), 160);
    });
  });
});
