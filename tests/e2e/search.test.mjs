// The search panel: delayed and superseded searches, the result list, marks
// with and without case, and opening a hit in each mode.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { describe, test } from "node:test";
import {
  answerDialog,
  editorSelection,
  editorText,
  fileIs,
  pickFolder,
  recordRequests,
  roundTrip,
  setEditorText,
  shownFile,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const fixture = { fixture: "search" };
const treeReady = (page) => until(page, () => document.querySelector("#tree li"));
const info = (page) => page.locator("#searchInfo").textContent();
const infoIs = (page, text) =>
  until(page, (t) => document.querySelector("#searchInfo").textContent === t, text);

async function searchFor(page, query) {
  await page.click('#panels [data-panel="search"]');
  await page.locator("#searchInput").fill(query);
  await page.locator("#searchInput").press("Enter");
  await until(page, () => !["", "Buscando…"].includes(document.querySelector("#searchInfo").textContent));
}

// Each result row as its line number and its text with the marks in brackets.
const rows = (page) =>
  page.locator("#results .res-line").evaluateAll((els) =>
    els.map((row) => {
      const text = [...row.querySelector(".tx").childNodes]
        .map((n) => (n.nodeName === "MARK" ? "[" + n.textContent + "]" : n.textContent))
        .join("");
      return [row.querySelector(".ln").textContent, text];
    }),
  );

const heads = (page) =>
  page
    .locator("#results .res-name")
    .evaluateAll((els) =>
      els.map((h) => [
        h.firstChild.textContent,
        h.querySelector(".res-dir").textContent,
        h.querySelector(".res-count").textContent,
        h.title,
      ]),
    );

describe("running a search", () => {
  test("typing waits 300 ms after the last key, then searches once", async () => {
    const before = async (page) => {
      await page.clock.install();
      page.searches = recordRequests(page, "/api/search");
    };
    await withPage(fixture, { before }, async (page) => {
      await treeReady(page);
      await page.clock.pauseAt(Date.now() + 60000);
      await page.click('#panels [data-panel="search"]');
      await page.locator("#searchInput").pressSequentially("gato");
      await page.clock.runFor(299);
      assert.equal(page.searches.length, 0);
      assert.equal(await info(page), "");
      await page.clock.runFor(1);
      await infoIs(page, "3 coincidencia(s) en 2 archivo(s)");
      assert.equal(page.searches.length, 1);
    });
  });

  test("a newer search aborts the running one; only its results are shown", async () => {
    await withPage(fixture, {}, async (page) => {
      await treeReady(page);
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route("**/api/search?*", async (route) => {
        if (new URL(route.request().url()).searchParams.get("q") === "gato") await held;
        await route.continue().catch(() => {});
      });
      await page.click('#panels [data-panel="search"]');
      await page.locator("#searchInput").fill("gato");
      await page.locator("#searchInput").press("Enter");
      await infoIs(page, "Buscando…");
      const failed = page.waitForEvent("requestfailed");
      await page.locator("#searchInput").fill("perro");
      await page.locator("#searchInput").press("Enter");
      assert.equal(new URL((await failed).url()).search, "?q=gato&case=0");
      await infoIs(page, "2 coincidencia(s) en 2 archivo(s)");
      release();
      // Let the held reply reach the page, were it still waiting for one.
      await roundTrip(page);
      assert.deepEqual(await rows(page), [
        ["4", "Un [perro] y un gato."],
        ["3", "El [perro] ladra a los gatos."],
      ]);
      assert.equal(await info(page), "2 coincidencia(s) en 2 archivo(s)");
    });
  });

  test("without a folder nothing is sent", async () => {
    await withPage(
      { ...fixture, target: null },
      {
        before: (page) => (page.searches = recordRequests(page, "/api/search")),
      },
      async (page) => {
        await until(page, () => document.querySelector("#picker").open);
        await page.locator("#pkClose").click();
        await page.click('#panels [data-panel="search"]');
        await page.locator("#searchInput").fill("gato");
        await page.locator("#searchInput").press("Enter");
        assert.equal(await info(page), "Abre una carpeta para buscar.");
        assert.deepEqual(page.searches, []);
      },
    );
  });

  test("the case toggle searches again at once; blank queries and Escape clear the list", async () => {
    await withPage(fixture, {}, async (page) => {
      await treeReady(page);
      await searchFor(page, "GATO");
      assert.equal(await info(page), "3 coincidencia(s) en 2 archivo(s)");
      assert.deepEqual(await rows(page), [
        ["3", "El [gato] negro duerme. Otro [GATO] maúlla."],
        ["4", "Un perro y un [gato]."],
        ["3", "El perro ladra a los [gato]s."],
      ]);
      assert.deepEqual(await heads(page), [
        ["📄 gatos.md", "", "2", "gatos.md (clic: mostrar u ocultar)"],
        ["📄 perros.md", "notas", "1", "notas/perros.md (clic: mostrar u ocultar)"],
      ]);
      assert.equal(await page.locator("#results .res-line").first().getAttribute("title"), "gatos.md:3");

      await page.click("#searchCase");
      assert.equal(await page.locator("#searchCase").getAttribute("aria-pressed"), "true");
      await infoIs(page, "1 coincidencia(s) en 1 archivo(s)");
      assert.deepEqual(await rows(page), [["3", "El gato negro duerme. Otro [GATO] maúlla."]]);
      await page.click("#searchCase");
      assert.equal(await page.locator("#searchCase").getAttribute("aria-pressed"), "false");
      await infoIs(page, "3 coincidencia(s) en 2 archivo(s)");

      // Surrounding spaces are part of the query.
      await searchFor(page, " gato");
      assert.deepEqual(await rows(page), [
        ["3", "El[ gato] negro duerme. Otro[ GATO] maúlla."],
        ["4", "Un perro y un[ gato]."],
        ["3", "El perro ladra a los[ gato]s."],
      ]);

      await page.locator("#searchInput").fill("   ");
      await page.locator("#searchInput").press("Enter");
      assert.equal(await info(page), "");
      assert.equal(await page.locator("#results").innerHTML(), "");

      await searchFor(page, "perro");
      await page.locator("#searchInput").press("Escape");
      assert.equal(await page.locator("#searchInput").inputValue(), "");
      assert.equal(await info(page), "");
      assert.equal(await page.locator("#results .res-file").count(), 0);
    });
  });

  test("a refresh searches again; opening a folder with an empty field clears the list", async () => {
    await withPage(fixture, {}, async (page, server) => {
      await treeReady(page);
      await searchFor(page, "perro");
      await writeFile(server.file("nuevo.md"), "Otro perro.\n");
      await page.keyboard.press("F5");
      await infoIs(page, "3 coincidencia(s) en 3 archivo(s)");
      assert.deepEqual(
        (await heads(page)).map((h) => h[0]),
        ["📄 gatos.md", "📄 perros.md", "📄 nuevo.md"],
      );

      await pickFolder(page, server.file("notas"));
      await infoIs(page, "1 coincidencia(s) en 1 archivo(s)");
      await page.locator("#searchInput").fill("");
      await pickFolder(page, server.folder);
      await infoIs(page, "");
      assert.equal(await page.locator("#results .res-file").count(), 0);
    });
  });
});

describe("the result list", () => {
  // Stands in for the server with one fixed reply.
  async function fakeSearch(page, status, body) {
    await page.route("**/api/search?*", (route) =>
      route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) }),
    );
  }

  test("a cut list says so; folder parts and collapsing follow the paths", async () => {
    await withPage(fixture, {}, async (page) => {
      await treeReady(page);
      await fakeSearch(page, 200, {
        results: [
          {
            path: "a/b/uno.md",
            matches: [
              { line: 7, text: "  x uno  " },
              { line: 9, text: "İİ x" },
            ],
          },
          { path: "/raro.md", matches: [{ line: 1, text: "x" }] },
          { path: "dos.md", matches: [] },
        ],
        total: 1000,
        truncated: true,
      });
      await searchFor(page, "x");
      assert.equal(await info(page), "1000 coincidencia(s) en 3 archivo(s) · se muestran las primeras");
      assert.deepEqual(
        (await heads(page)).map((h) => h.slice(0, 3)),
        [
          ["📄 uno.md", "a/b", "2"],
          ["📄 raro.md", "", "1"],
          ["📄 dos.md", "", "0"],
        ],
      );
      // "İ" lower-cases to two characters; the mark still lands on the "x".
      assert.deepEqual((await rows(page)).slice(0, 2), [
        ["7", "[x] uno"],
        ["9", "İİ [x]"],
      ]);
      await page.locator(".res-name").first().click();
      assert.equal(await page.locator(".res-file").first().getAttribute("class"), "res-file closed");
      assert.equal(await page.locator(".res-line").first().isHidden(), true);
      await page.locator(".res-name").first().click();
      assert.equal(await page.locator(".res-line").first().isVisible(), true);
    });
  });

  test("no hits, and failures that keep the list", async () => {
    await withPage(fixture, {}, async (page) => {
      await treeReady(page);
      await fakeSearch(page, 200, { results: null, total: 0, truncated: false });
      await searchFor(page, "nada");
      assert.equal(await info(page), "Sin resultados.");
      await page.unroute("**/api/search?*");
      await searchFor(page, "perro");
      await fakeSearch(page, 500, { error: "no se pudo leer la carpeta" });
      await searchFor(page, "gato");
      assert.equal(await info(page), "Error: no se pudo leer la carpeta");
      assert.equal(await page.locator(".res-line").count(), 2);
    });
  });
});

describe("opening a hit", () => {
  // How far the mark's centre lies from the preview's centre, in pixels.
  const offCentre = (page) =>
    page.evaluate(() => {
      const mark = document
        .getElementById("preview")
        .querySelector("mark.hit.current")
        .getBoundingClientRect();
      const box = document.getElementById("preview").getBoundingClientRect();
      return Math.abs(
        mark.top +
          mark.height / 2 -
          (box.top +
            document.getElementById("preview").clientTop +
            document.getElementById("preview").clientHeight / 2),
      );
    });
  const selection = async (page) => {
    const { text, focused } = await editorSelection(page);
    return [text, focused];
  };

  for (const mode of ["view", "split", "edit"]) {
    test(`in ${mode} mode`, async () => {
      await withPage(fixture, {}, async (page) => {
        await treeReady(page);
        await page.click(`#modes [data-mode="${mode}"]`);
        await searchFor(page, "aguja");
        // Line 80 holds "aguja" only in a link target, which the preview does not show.
        assert.deepEqual(
          (await rows(page)).map((r) => r[0]),
          ["40", "80", "120"],
        );
        await page.locator(".res-line", { hasText: "dos" }).click();
        await fileIs(page, "largo.md");
        await until(page, () => document.querySelector(".res-line.active"));
        assert.equal(await page.locator(".res-line.active .ln").textContent(), "120");

        const marks = await page
          .locator("#preview mark.hit")
          .evaluateAll((els) => els.map((m) => [m.textContent, m.className]));
        if (mode === "edit") {
          assert.deepEqual(marks, []);
        } else {
          assert.deepEqual(marks, [
            ["aguja", "hit"],
            ["AGUJA", "hit current"],
          ]);
          assert.ok((await offCentre(page)) < 2);
        }
        if (mode === "view") {
          assert.deepEqual(await selection(page), ["", false]);
        } else {
          assert.deepEqual(await selection(page), ["AGUJA", true]);
        }
        if (mode === "edit") {
          // The match's line stands a third of the way down the editor, give
          // or take the room above the text within the line.
          const [lineTop, third, leading] = await page.evaluate(() => {
            const scroller = document.querySelector("#editor .cm-scroller");
            const line = [...scroller.querySelectorAll(".cm-line")].find((l) =>
              l.textContent.includes("AGUJA"),
            );
            const { top, height } = line.getBoundingClientRect();
            return [top - scroller.getBoundingClientRect().top, scroller.clientHeight / 3, height / 4];
          });
          assert.ok(Math.abs(lineTop - third) <= leading, `${lineTop} vs ${third}`);
        }
      });
    });
  }

  test("diagrams, which are never marked, are not counted before a hit either", async () => {
    await withPage(fixture, {}, async (page, server) => {
      const doc =
        "# Con diagrama\n\n```mermaid\ngraph TD\n  A[ancla] --> B[otro]\n```\n\n" +
        "Primera ancla aquí.\n\nSegunda ancla allí.\n\nTercera ancla.\n";
      await writeFile(server.file("diagrama.md"), doc);
      await treeReady(page);
      await searchFor(page, "ancla");
      assert.deepEqual(
        (await rows(page)).map((r) => r[0]),
        ["5", "8", "10", "12"],
      );
      const current = () =>
        page
          .locator("#preview mark.current")
          .evaluateAll((els) => els.map((m) => m.parentElement.textContent));

      await page.locator(".res-line", { hasText: "Segunda" }).click();
      await fileIs(page, "diagrama.md");
      assert.deepEqual(await current(), ["Segunda ancla allí."]);
      await until(page, () => document.querySelector("#preview .mermaid svg"));
      await page.locator(".res-line", { hasText: "Primera" }).click();
      await until(page, () => document.querySelector("#preview mark.current"));
      assert.deepEqual(await current(), ["Primera ancla aquí."]);
      await page.locator(".res-line", { hasText: "A[ancla]" }).click();
      await until(page, () => !document.querySelector("#preview mark.current"));
      assert.equal(await page.locator("#preview .mermaid mark").count(), 0);
    });
  });

  test("a hit in the open file does not load it again and follows edited lines", async () => {
    await withPage(
      fixture,
      { before: (page) => (page.files = recordRequests(page, "/api/file")) },
      async (page) => {
        await treeReady(page);
        await page.click('#modes [data-mode="split"]');
        await searchFor(page, "aguja");
        await page.locator(".res-line", { hasText: "dos" }).click();
        await until(page, () => document.getSelection().toString() === "AGUJA");
        await page.locator(".res-line", { hasText: "uno" }).click();
        await until(
          page,
          () => document.getElementById("preview").querySelector("mark.current")?.textContent === "aguja",
        );
        assert.deepEqual(await page.locator(".res-line.active .ln").allTextContents(), ["40"]);
        assert.equal(page.files.length, 1);
        assert.ok((await offCentre(page)) < 2);

        // Line 40 no longer holds the query: the selection starts at the line.
        const lines = (await editorText(page)).split("\n");
        lines[39] = "Cambiada.";
        await setEditorText(page, lines.join("\n"));
        await page.locator("#searchInput").focus();
        await page.locator(".res-line", { hasText: "uno" }).click();
        await until(page, () => document.activeElement.closest("#editor"));
        const { from, to } = await editorSelection(page);
        const lineStart = lines.slice(0, 39).join("\n").length + 1;
        assert.deepEqual([from, to], [lineStart, lineStart + 5]);
        assert.equal(page.files.length, 1);
      },
    );
  });

  test("a file the user keeps open with unsaved changes is not left", async () => {
    await withPage(fixture, {}, async (page) => {
      await treeReady(page);
      await page.click('#tree li[data-path="gatos.md"] > div');
      await fileIs(page, "gatos.md");
      await page.click('#modes [data-mode="split"]');
      await page.keyboard.type("x");
      await searchFor(page, "aguja");
      const asked = answerDialog(page, "Cancelar");
      await page.locator(".res-line", { hasText: "dos" }).click();
      await asked;
      await roundTrip(page);
      assert.equal(await shownFile(page), "gatos.md");
      assert.equal(await page.locator("#preview mark").count(), 0);
    });
  });
});
