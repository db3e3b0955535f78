// Documents: opening, links and images in the preview, saving with the
// file's own line ends, new files, modes, live preview, shortcuts, PDF.
import assert from "node:assert/strict";
import { readFile, rm, writeFile } from "node:fs/promises";
import { describe, test } from "node:test";
import {
  PREVIEW_BLOCKS,
  answerDialog,
  calls,
  editorInput,
  editorSelection,
  editorText,
  fileIs,
  inEditor,
  placeCursor,
  recordRequests,
  roundTrip,
  setEditorText,
  shownDirty,
  shownFile,
  statusIs,
  statusStarts,
  storedSetting,
  until,
  useBrowser,
  watchKeys,
  withoutKey,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const treeReady = (page) => until(page, () => document.querySelector("#tree li"));

async function openFromTree(page, path) {
  await page.click(`#tree li[data-path="${path}"] > div`);
  await fileIs(page, path);
}

// Clicks a preview link and reports whether the page kept the browser from
// following it; the click is stopped afterwards either way.
async function clickLink(page, name) {
  await page.evaluate(() => {
    document.addEventListener(
      "click",
      (e) => {
        window.linkPrevented = e.defaultPrevented;
        e.preventDefault();
      },
      { once: true },
    );
  });
  await page.locator("#preview a", { hasText: name }).click();
  return page.evaluate(() => window.linkPrevented);
}

describe("opening documents", () => {
  test("a file from the tree fills editor and preview and names itself in the address", async () => {
    await withPage(
      {},
      { before: (page) => (page.fileRequests = recordRequests(page, "/api/file")) },
      async (page) => {
        await treeReady(page);
        const entries = await page.evaluate(() => history.length);
        await openFromTree(page, "docs/sub/hondo.md");
        assert.equal(await editorText(page), "# Hondo\n\nMuy adentro. Volver a la [guía](../guia.md).\n");
        assert.equal(await page.locator("#preview h1").textContent(), "Hondo");
        assert.equal(await page.evaluate(() => location.hash), "#docs%2Fsub%2Fhondo.md");
        assert.equal(await page.evaluate(() => history.length), entries);
        assert.equal(await page.locator("#status").textContent(), "Abierto: docs/sub/hondo.md");
        assert.equal(await page.locator("#status").getAttribute("title"), "Abierto: docs/sub/hondo.md");
        assert.equal(await page.locator("#stats").textContent(), "4 líneas · 8 palabras");
        // The open document is not loaded again.
        await page.click('#tree li[data-path="docs/sub/hondo.md"] > div');
        assert.deepEqual(
          page.fileRequests.map((r) => r.url.search),
          ["?path=docs%2Fsub%2Fhondo.md&blocks=1"],
        );
      },
    );
  });

  test("a file that cannot be read leaves the open document alone", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      // The file goes between the click and its reading: gone any sooner,
      // its row would leave the tree before the click.
      await page.route(/\/api\/file\?path=notas%2Fideas\.md/, async (route) => {
        await rm(server.file("notas/ideas.md"));
        await route.continue();
      });
      await page.click('#tree li[data-path="notas/ideas.md"] > div');
      await statusStarts(page, "Error: ");
      assert.equal(await shownFile(page), "README.md");
      assert.equal(await page.locator("#preview h1").textContent(), "Inicio");
    });
  });

  test("unsaved changes are saved, given up or kept before another document replaces them", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      await page.click('#modes [data-mode="split"]');
      await editorInput(page).press("End");
      await page.keyboard.type("!");
      await page.click('#tree li[data-path="notas/ideas.md"] > div');
      assert.deepEqual(await answerDialog(page, "Cancelar"), {
        title: "Cambios sin guardar",
        message: "«README.md» tiene cambios sin guardar. ¿Guardarlos antes de salir del documento?",
        value: "",
      });
      assert.equal(await shownFile(page), "README.md");
      assert.equal(await shownDirty(page), true);
      const before = await readFile(server.file("README.md"), "utf8");
      await page.click('#tree li[data-path="notas/ideas.md"] > div');
      await answerDialog(page, "No guardar");
      await fileIs(page, "notas/ideas.md");
      assert.equal(await shownDirty(page), false);
      assert.equal(await readFile(server.file("README.md"), "utf8"), before);
      // "Guardar" writes the text, then leaves.
      await editorInput(page).press("End");
      await page.keyboard.type("?");
      await page.click('#tree li[data-path="README.md"] > div');
      await answerDialog(page, "Guardar");
      await fileIs(page, "README.md");
      assert.match(await readFile(server.file("notas/ideas.md"), "utf8"), /\?/);
      assert.equal(await shownDirty(page), false);
    });
  });
});

describe("preview links and images", () => {
  test("Markdown links open inside the page; ones with a fragment scroll to the heading", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      assert.equal(await clickLink(page, "La guía, segunda parte"), true);
      await fileIs(page, "docs/guia.md");
      await until(
        page,
        () =>
          Math.abs(
            document.getElementById("segunda-parte").getBoundingClientRect().top -
              document.getElementById("preview").getBoundingClientRect().top,
          ) < 2,
      );

      // A link to the open document scrolls without loading it again.
      const requests = recordRequests(page, "/api/file");
      await page.evaluate(() => (document.getElementById("preview").scrollTop = 0));
      assert.equal(await clickLink(page, "final"), true);
      await until(
        page,
        () =>
          Math.abs(
            document.getElementById("final").getBoundingClientRect().top -
              document.getElementById("preview").getBoundingClientRect().top,
          ) < 2,
      );
      assert.deepEqual(requests, []);

      assert.equal(await clickLink(page, "inicio"), true);
      await fileIs(page, "README.md");
      assert.equal(await clickLink(page, "Otro en mayúsculas"), true);
      await fileIs(page, "docs/Otro.MD");
    });
  });

  test("a link climbing above the root stops at the root", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      assert.equal(await clickLink(page, "Demasiado arriba"), true);
      await fileIs(page, "docs/sub/hondo.md");
    });
  });

  test("web links and links to other files open apart; other schemes are left to the browser", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      const attrs = (name) =>
        page
          .locator("#preview a", { hasText: name })
          .evaluate((a) => [a.getAttribute("href"), a.target, a.rel])
          .then(([href, ...rest]) => [withoutKey(href), ...rest]);
      assert.deepEqual(await attrs("El manual"), ["/raw/docs/manual.pdf", "_blank", "noopener"]);
      assert.deepEqual(await attrs("Sitio web"), ["https://example.com/pagina", "_blank", "noopener"]);
      assert.deepEqual(await attrs("Espejo"), ["//example.com/espejo", "_blank", "noopener"]);
      assert.deepEqual(await attrs("Correo"), ["mailto:ana@example.com", "", ""]);
      assert.equal(await clickLink(page, "Correo"), false);
      // The file the link names is there to open.
      const manual = await page
        .locator("#preview a", { hasText: "El manual" })
        .evaluate((a) => fetch(a.href).then((r) => r.status));
      assert.equal(manual, 200);
    });
  });

  // A browser opened apart would not be let in: files of the folder go to
  // the system's program for them, named by their path in the folder.
  test("in the app window web links go to the default browser, other files to their program", async () => {
    await withPage({}, { bindings: true }, async (page) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      assert.equal(await clickLink(page, "Sitio web"), true);
      assert.equal(await clickLink(page, "Espejo"), true);
      assert.equal(await clickLink(page, "El manual"), true);
      const here = new URL(page.url());
      assert.deepEqual(await calls(page, "twkOpenExternal"), [
        ["https://example.com/pagina"],
        [here.protocol + "//example.com/espejo"],
      ]);
      assert.deepEqual(await calls(page, "twkOpenFile"), [["docs/manual.pdf"]]);
      assert.equal(await clickLink(page, "Correo"), false);

      // A file the program will not open says why.
      await page.evaluate(
        () => (window.twkOpenFile = () => Promise.reject("no existe el archivo docs/manual.pdf")),
      );
      await clickLink(page, "El manual");
      await statusIs(page, "No se pudo abrir docs/manual.pdf: no existe el archivo docs/manual.pdf");
    });
  });

  test("images load through the raw route, relative to the document and never above the root", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "README.md");
      const images = () =>
        page.evaluate(() =>
          Promise.all(
            [...document.querySelector("#preview").querySelectorAll("img")].map(async (img) => {
              await img.decode().catch(() => {});
              return [img.getAttribute("src").replace(/[?&]key=[^&#]*/, ""), img.naturalWidth];
            }),
          ),
        );
      assert.deepEqual(await images(), [["/raw/img/logo.png", 40]]);
      await openFromTree(page, "docs/guia.md");
      assert.deepEqual(await images(), [
        ["/raw/docs/pics/a%20b.png", 30],
        ["/raw/img/logo.png", 40],
      ]);
    });
  });

  test("headings named like the page's own regions stay document headings", async () => {
    await withPage({}, {}, async (page, server) => {
      const filler = Array.from({ length: 80 }, (_, i) => `Línea ${i}.\n`).join("\n");
      const doc = `# Status\n\n[al editor](choque.md#editor)\n\n![rota](100%FF.png)\n\n${filler}\n## Editor\n\n${filler}`;
      await writeFile(server.file("choque.md"), doc);
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "choque.md");
      await statusIs(page, "Abierto: choque.md");
      assert.equal(await page.locator("#preview h1").textContent(), "Status");
      // A stray escape in an image source is kept as written, and the links are still wired.
      assert.equal(withoutKey(await page.locator("#preview img").getAttribute("src")), "/raw/100%25FF.png");
      assert.equal(await clickLink(page, "al editor"), true);
      await until(
        page,
        () =>
          Math.abs(
            document.getElementById("preview").querySelector("h2").getBoundingClientRect().top -
              document.getElementById("preview").getBoundingClientRect().top,
          ) < 2,
      );
      assert.equal(await page.locator("#preview h2").isVisible(), true);
    });
  });

  test("links within the document scroll the preview only; empty links do nothing", async () => {
    await withPage({}, {}, async (page, server) => {
      const filler = Array.from({ length: 80 }, (_, i) => `Línea ${i}.\n`).join("\n");
      const doc = `# Índice\n\n[Ir al editor](#editor), una nota[^1], [vacío]() y [guion](javascript:alert(1)).\n\n${filler}\n## Editor\n\n${filler}\n[^1]: La nota.\n`;
      await writeFile(server.file("indice.md"), doc);
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "indice.md");
      await page.evaluate(() => (window.notReloaded = true));
      const before = await page.evaluate(() => [location.hash, history.length]);
      const inView = (selector) =>
        until(
          page,
          (s) => {
            const box = document.getElementById("preview").getBoundingClientRect();
            const item = document.getElementById("preview").querySelector(s).getBoundingClientRect();
            return item.top >= box.top - 1 && item.bottom <= box.bottom + 1;
          },
          selector,
        );
      const unmoved = async () => {
        assert.deepEqual(await page.evaluate(() => [location.hash, history.length]), before);
        assert.equal(
          await page.evaluate(() => [window.notReloaded, document.scrollingElement.scrollTop]).then(String),
          "true,0",
        );
        assert.equal(await shownFile(page), "indice.md");
      };

      await page.locator("#preview a", { hasText: "Ir al editor" }).click();
      await unmoved();
      await until(
        page,
        () =>
          Math.abs(
            document.querySelector("#preview h2").getBoundingClientRect().top -
              document.getElementById("preview").getBoundingClientRect().top,
          ) < 2,
      );
      await page.click("#preview a.footnote-ref");
      await inView('li[id="fn:1"]');
      await page.click("#preview a.footnote-backref");
      await inView('sup[id="fnref:1"]');
      await unmoved();
      for (const name of ["vacío", "guion"]) {
        await page.locator("#preview a", { hasText: name }).click();
        await roundTrip(page);
        await unmoved();
      }
    });
  });

  test("image sources resolve against the document's folder and never climb above the root", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "docs/sub/hondo.md");
      await page.click('#modes [data-mode="split"]');
      const sources = {
        "/a/./b//c.png": "/raw/docs/sub/a/b/c.png",
        "../../x.png": "/raw/x.png",
        "../../../../x.png": "/raw/x.png",
        "a/../../b/../c.png": "/raw/docs/c.png",
        "./b:c.png": "/raw/docs/sub/b%3Ac.png",
        "1a:b.png": "/raw/docs/sub/1a%3Ab.png",
        "http://x/y.png": "http://x/y.png",
        "//host/x.png": "//host/x.png",
        "MailTo:a": "MailTo:a",
      };
      await setEditorText(
        page,
        Object.keys(sources)
          .map((src) => `![](${src})`)
          .join("\n\n"),
      );
      await until(
        page,
        (n) => document.querySelectorAll("#preview img").length === n,
        Object.keys(sources).length,
      );
      const shown = await page
        .locator("#preview img")
        .evaluateAll((imgs) => imgs.map((img) => img.getAttribute("src")));
      assert.deepEqual(shown.map(withoutKey), Object.values(sources));
    });
  });
});

describe("saving", () => {
  // content on disk → what the editor shows → what is saved after typing "x" at the end
  const lineEnds = [
    ["CR LF pairs", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\nx"],
    ["mostly bare LF", "a\r\nb\nc\n", "a\nb\nc\n", "a\nb\nc\nx"],
    ["a tie", "a\r\nb\n", "a\nb\n", "a\nb\nx"],
    ["no line end", "a", "a", "ax"],
    ["a lone CR", "a\rb\r\nc\r\n", "a\u240Db\nc\n", "a\rb\r\nc\r\nx"],
  ];
  for (const [name, disk, shown, saved] of lineEnds) {
    test(`a file with ${name} opens clean and keeps its line ends`, async () => {
      await withPage({}, {}, async (page, server) => {
        await writeFile(server.file("fin.md"), disk);
        await treeReady(page);
        await page.click("#btnRefresh");
        await statusIs(page, "Archivos actualizados");
        await openFromTree(page, "fin.md");
        assert.equal(await editorText(page), shown);
        assert.equal(await shownDirty(page), false);
        await page.click('#modes [data-mode="edit"]');
        await editorInput(page).press("Control+End");
        await page.keyboard.type("x");
        await page.keyboard.press("Control+s");
        await statusStarts(page, "Guardado ");
        assert.match(await page.locator("#status").textContent(), /^Guardado \d{1,2}:\d{2}:\d{2}/);
        assert.equal(await readFile(server.file("fin.md"), "latin1"), saved);
        assert.equal(await shownDirty(page), false);
      });
    });
  }

  test("text typed while a save runs keeps the document dirty", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="edit"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("uno");
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route("**/api/file", async (route) => {
        if (route.request().method() === "POST") await held;
        await route.continue();
      });
      await page.keyboard.press("Control+s");
      await page.keyboard.type(" dos");
      release();
      await statusStarts(page, "Guardado ");
      assert.equal(await readFile(server.file("notas/ideas.md"), "utf8"), "# Ideas\n\nUna idea.\nuno");
      assert.equal(await shownDirty(page), true);
      assert.equal(await page.title(), "● ideas.md — Tarnwick");
      assert.equal(await page.locator("#btnSave").isEnabled(), true);
    });
  });

  test("a character no file can hold is saved as U+FFFD, and the page says so", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="edit"]');
      // A lone surrogate, as a bad paste leaves one.
      await setEditorText(page, "roto: " + String.fromCharCode(0xd800) + ".");
      await page.keyboard.press("Control+s");
      await statusIs(page, "el texto tenía un carácter no válido; se guardó como \uFFFD");
      assert.equal(await readFile(server.file("notas/ideas.md"), "utf8"), "roto: \uFFFD.");
      assert.equal(await shownDirty(page), false);
    });
  });

  test("a failed save reports and stays dirty; a clean document is not saved", async () => {
    await withPage(
      {},
      { before: (page) => (page.fileRequests = recordRequests(page, "/api/file")) },
      async (page, server) => {
        await treeReady(page);
        await openFromTree(page, "notas/ideas.md");
        await page.keyboard.press("Control+s");
        await page.click('#modes [data-mode="edit"]');
        await page.keyboard.type("más");
        // The file goes, and a file takes its folder's place: creating the
        // document again, as the page offers, cannot succeed.
        await rm(server.file("notas"), { recursive: true });
        await writeFile(server.file("notas"), "");
        await page.click("#btnSave");
        assert.match((await answerDialog(page, "Crear de nuevo")).message, /se borró del disco/);
        await statusStarts(page, "Error al guardar: ");
        assert.equal(await shownDirty(page), true);
        assert.deepEqual(
          page.fileRequests.map((r) => r.method),
          ["GET", "POST", "GET", "PUT"],
        );
      },
    );
  });
});

describe("new files", () => {
  test("the proposal follows the open document's folder", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await page.click("#btnNew");
      assert.deepEqual(await answerDialog(page, "Cancelar"), {
        title: "Nuevo archivo",
        message: "",
        value: "nuevo.md",
      });
      await openFromTree(page, "README.md");
      await page.click("#btnNew");
      assert.equal((await answerDialog(page, null)).value, "nuevo.md");
      await openFromTree(page, "docs/sub/hondo.md");
      await page.click("#btnNew");
      assert.equal((await answerDialog(page, "Cancelar")).value, "docs/sub/nuevo.md");
      assert.equal(await shownFile(page), "docs/sub/hondo.md");
    });
  });

  test("a new file is created, listed, opened and shown split, the cursor after its title", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "docs/guia.md");
      await page.click("#btnNew");
      await answerDialog(page, "Crear", "docs/borradores/plan");
      await fileIs(page, "docs/borradores/plan.md");
      assert.equal(await readFile(server.file("docs/borradores/plan.md"), "utf8"), "# plan\n");
      assert.equal(await editorText(page), "# plan\n");
      assert.equal(await page.locator("#work").getAttribute("class"), "mode-split");
      assert.equal(
        await page.locator("#tree li.active").getAttribute("data-path"),
        "docs/borradores/plan.md",
      );
      // The title is there to be typed on.
      assert.deepEqual(await editorSelection(page), { from: 6, to: 6, text: "", focused: true });
    });
  });

  test("an existing name is refused with the server's message", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await page.click("#btnNew");
      await answerDialog(page, "Crear", "README.md");
      await statusIs(page, "Error: el archivo ya existe");
      assert.equal(await shownFile(page), null);
    });
  });
});

describe("modes and live preview", () => {
  test("modes switch the work area, are stored, and edit mode renders nothing", async () => {
    await withPage(
      {},
      {
        before: async (page) => {
          // Time stands still unless the test moves it.
          await page.clock.install({ time: 0 });
          await page.clock.pauseAt(1000);
          page.renders = recordRequests(page, "/api/render");
        },
      },
      async (page, server) => {
        await treeReady(page);
        await openFromTree(page, "notas/ideas.md");
        await page.click('#modes [data-mode="edit"]');
        assert.equal(await page.locator("#work").getAttribute("class"), "mode-edit");
        assert.equal(await page.locator("#preview").isVisible(), false);
        assert.equal((await editorSelection(page)).focused, true);
        await editorInput(page).press("Control+End");
        await page.keyboard.type("Otra idea.");
        await page.clock.runFor(1000);
        assert.deepEqual(page.renders, []);

        await page.click('#modes [data-mode="view"]');
        assert.equal(await page.locator("#editor").isVisible(), false);
        await page.clock.runFor(199);
        assert.deepEqual(page.renders, []);
        await page.clock.runFor(1);
        await until(page, () => document.getElementById("preview").textContent.includes("Otra idea."));
        assert.equal(page.renders.length, 1);
        assert.deepEqual(JSON.parse(page.renders[0].body), {
          content: "# Ideas\n\nUna idea.\nOtra idea.",
          blocks: true,
        });

        // In split mode only the last input of a burst is rendered.
        await page.click('#modes [data-mode="split"]');
        await page.keyboard.type(" Y más");
        await page.clock.runFor(1000);
        await until(page, () => document.getElementById("preview").textContent.includes("Y más"));
        assert.equal(page.renders.length, 2);
        assert.equal(await page.locator('#modes [data-mode="split"]').getAttribute("class"), "active");
        assert.equal(await page.locator('#modes [data-mode="view"]').getAttribute("class"), "");
        await storedSetting(server, "mode", "split");
      },
    );
  });

  test("outside lists Tab inserts four spaces and Shift+Tab takes them away, as ordinary edits", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="split"]');
      await placeCursor(page, 2, 7);
      await page.keyboard.press("Tab");
      assert.equal(await editorText(page), "#     \n\nUna idea.\n");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await editorText(page), "# \n\nUna idea.\n");
      assert.equal((await editorSelection(page)).focused, true);
      assert.equal(await page.title(), "● ideas.md — Tarnwick");
      await page.keyboard.press("Control+z");
      await page.keyboard.press("Control+z");
      assert.equal(await editorText(page), "# Ideas\n\nUna idea.\n");
    });
  });

  // Blank lines take room in the editor only, a table and headings more in
  // the preview, and a line long enough to wrap several times in the editor:
  // a proportional rule would put other blocks side by side.
  const uneven = [
    "# Arriba",
    "",
    "Una línea larga. ".repeat(80),
    ...Array(30).fill(""),
    "## Tabla",
    "",
    "| a | b |",
    "|---|---|",
    ...Array.from({ length: 20 }, (_, i) => `| ${i} | fila |`),
    "",
    "## Destino",
    "",
    "Texto del destino.",
    "",
    ...Array.from({ length: 60 }, (_, i) => `Párrafo ${i}.\n`),
  ].join("\n");
  const lineOf = (heading) => uneven.split("\n").indexOf(heading) + 1;

  test("in split mode the panes scroll together block by block, both ways", async () => {
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("desigual.md"), uneven);
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "desigual.md");
      await page.click('#modes [data-mode="split"]');
      // The editor's top line is the heading's: the preview shows the heading at its top.
      await scrollTogether(
        page,
        "editor",
        await editorLineTop(page, lineOf("## Destino")),
        ["heading", "destino"],
        0,
      );
      await scrollTogether(
        page,
        "editor",
        await editorLineTop(page, lineOf("## Tabla")),
        ["heading", "tabla"],
        0,
      );
      // The preview shows a heading at its top: the editor's top line is the heading's.
      for (const [heading, id] of [
        ["## Destino", "destino"],
        ["## Tabla", "tabla"],
        ["# Arriba", "arriba"],
      ]) {
        const top = await page.evaluate((i) => {
          const preview = document.getElementById("preview");
          return (
            document.getElementById(i).getBoundingClientRect().top -
            preview.getBoundingClientRect().top +
            preview.scrollTop
          );
        }, id);
        await scrollTogether(
          page,
          "preview",
          Math.round(top),
          ["editor"],
          await editorLineTop(page, lineOf(heading)),
        );
      }
    });
  });

  test("in a document too long to lay out whole, far blocks line up too", async () => {
    const long = Array.from(
      { length: 2500 },
      (_, i) => (i % 100 ? "" : `## Parte ${i / 100}\n\n`) + `Párrafo ${i}.\n`,
    ).join("\n");
    const lines = long.split("\n");
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("largo.md"), long);
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "largo.md");
      await page.click('#modes [data-mode="split"]');
      assert.equal(await page.locator("#preview").getAttribute("class"), "markdown-body long");
      await scrollTogether(
        page,
        "editor",
        await editorLineTop(page, lines.indexOf("## Parte 20") + 1),
        ["heading", "parte-20"],
        0,
      );
      // The preview brought to a heading far above: the editor follows to its
      // line, which stands at the editor's top edge once the editor has
      // measured the lines it shows.
      await until(page, () => {
        const preview = document.getElementById("preview");
        const off =
          document.getElementById("parte-3").getBoundingClientRect().top -
          preview.getBoundingClientRect().top;
        if (Math.abs(off) >= 1) preview.scrollTop += off;
        const scroller = document.querySelector("#editor .cm-scroller");
        const line = [...document.querySelectorAll("#editor .cm-line")].find(
          (l) => l.textContent === "## Parte 3",
        );
        return (
          Math.abs(off) < 1 &&
          line !== undefined &&
          Math.abs(line.getBoundingClientRect().top - scroller.getBoundingClientRect().top) < 1.5
        );
      });
    });
  });
});

// Where line `line` (from 1) of the editor's text starts, in the scrolled
// element's coordinates, measured on the line's own element once the line
// is brought into view (only lines near the view are laid out) and stays put
// for a few frames.
function editorLineTop(page, line) {
  return inEditor(
    page,
    async (view, n) => {
      const pos = view.state.doc.line(n).from;
      view.dispatch({ effects: view.constructor.scrollIntoView(pos, { y: "start" }) });
      const scroller = view.scrollDOM;
      let last = null;
      let still = 0;
      for (let frames = 0; frames < 200; frames++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        // A line's start may be given as a place between the lines' elements.
        const { node, offset } = view.domAtPos(pos);
        const at = node.nodeType === Node.ELEMENT_NODE ? (node.childNodes[offset] ?? node) : node.parentNode;
        const element =
          at.nodeType === Node.ELEMENT_NODE ? at.closest(".cm-line") : at.parentNode.closest(".cm-line");
        const top =
          element &&
          element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
        still = top !== null && top === last ? still + 1 : 0;
        if (still === 5) return top;
        last = top;
      }
      throw new Error(`line ${n} never settled in the editor`);
    },
    line,
  );
}

// Scrolls `source` to `position` and waits until the other pane gives
// `expected`, within a pixel and a half: for ["editor"] its scroll position,
// for ["heading", id] how far below the preview's top that heading stands.
// A scroll that lands in the same frame as the other pane's echo is ignored
// by design, so the source is nudged by a pixel and back until both agree.
function scrollTogether(page, source, position, measure, expected) {
  return until(
    page,
    ([s, p, [kind, id], e]) => {
      const editor = document.querySelector("#editor .cm-scroller");
      const src = s === "editor" ? editor : document.getElementById(s);
      const preview = document.getElementById("preview");
      const now =
        kind === "editor"
          ? editor.scrollTop
          : document.getElementById(id).getBoundingClientRect().top - preview.getBoundingClientRect().top;
      if (Math.abs(src.scrollTop - p) < 1 && Math.abs(now - e) < 1.5) return true;
      src.scrollTop = Math.abs(src.scrollTop - p) < 1 ? p + 1 : p;
      return false;
    },
    [source, position, measure, expected],
  );
}

describe("editing", () => {
  test("typing is undone and redone; the document is clean again once back at the saved text", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="edit"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("Otra idea.");
      await until(page, () => !document.getElementById("dirty").hidden);
      await page.keyboard.press("Control+z");
      assert.equal(await editorText(page), "# Ideas\n\nUna idea.\n");
      await until(page, () => document.getElementById("dirty").hidden);
      await page.keyboard.press("Control+y");
      assert.equal(await editorText(page), "# Ideas\n\nUna idea.\nOtra idea.");
      await page.keyboard.press("Control+z");
      await page.keyboard.press("Control+Shift+z");
      assert.equal(await editorText(page), "# Ideas\n\nUna idea.\nOtra idea.");
      await until(page, () => !document.getElementById("dirty").hidden);
    });
  });

  test("another document starts a history of its own: undo does not bring back the old text", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="split"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("Escrito.");
      await page.keyboard.press("Control+s");
      await statusStarts(page, "Guardado ");
      await openFromTree(page, "docs/guia.md");
      const opened = await editorText(page);
      await editorInput(page).press("Control+z");
      await editorInput(page).press("Control+z");
      assert.equal(await editorText(page), opened);
      assert.equal(await shownDirty(page), false);
    });
  });

  test("a 2 MB document opens, and a key typed lands where the cursor is", async () => {
    const paragraph =
      "Una línea de texto corriente, con **énfasis** y un [enlace](otro.md).\n".repeat(10) + "\n";
    const big = "# Grande\n\n" + paragraph.repeat(Math.ceil((2 << 20) / paragraph.length));
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("grande.md"), big);
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "grande.md");
      await page.click('#modes [data-mode="split"]');
      assert.equal((await editorText(page)).length, big.length);
      const middle = big.indexOf("\n", big.length >> 1) + 1;
      await placeCursor(page, middle);
      await page.keyboard.type("¡");
      assert.equal(await editorText(page), big.slice(0, middle) + "¡" + big.slice(middle));
      // Only the lines near the view are laid out.
      assert.ok((await page.locator("#editor .cm-line").count()) < 500);
      await editorInput(page).press("Control+End");
      await page.keyboard.type("Fin.");
      assert.ok((await editorText(page)).endsWith("\n\nFin."));
      await until(
        page,
        (blocks) => [...document.querySelectorAll(blocks)].at(-1).textContent === "Fin.",
        PREVIEW_BLOCKS,
      );
    });
  });
});

describe("live preview block by block", () => {
  // The preview's top-level elements, each with a mark that survives only
  // as long as the element itself does.
  const children = (page) =>
    page.evaluate(
      (blocks) =>
        [...document.querySelectorAll(blocks)].map((el) => {
          el.seen = el.seen || (window.seen = (window.seen || 0) + 1);
          return [el.tagName, el.seen];
        }),
      PREVIEW_BLOCKS,
    );

  test("only the blocks that changed are made again; images and links of the others stay", async () => {
    await withPage(
      {},
      { before: (page) => (page.raw = recordRequests(page, "/raw/img/logo.png")) },
      async (page) => {
        await treeReady(page);
        await openFromTree(page, "README.md");
        await page.click('#modes [data-mode="split"]');
        await until(page, () => document.querySelector("#preview img").complete);
        const [h1, p, list, image] = await children(page);
        assert.deepEqual([h1[0], p[0], list[0], image[0]], ["H1", "P", "UL", "P"]);

        // One paragraph edited.
        await placeCursor(page, 33);
        await page.keyboard.type(" Hola");
        await until(page, () => document.getElementById("preview").textContent.includes("notas. Hola"));
        let now = await children(page);
        assert.deepEqual([now[0], now[2], now[3]], [h1, list, image]);
        assert.notDeepEqual(now[1], p);

        // A block inserted in the middle moves the ones after it without making them again.
        await page.keyboard.type("\n\nNuevo párrafo.");
        await until(page, () => document.getElementById("preview").textContent.includes("Nuevo párrafo."));
        const inserted = await children(page);
        assert.deepEqual(
          [inserted.length, inserted[0], inserted[1], inserted[3], inserted[4]],
          [5, h1, now[1], list, image],
        );

        // Two blocks changed at once, with an unchanged one between them.
        const text = await editorText(page);
        await setEditorText(
          page,
          text.replace("# Inicio", "# Comienzo").replace("![Logo]", "Fin.\n\n![Logo]"),
        );
        await until(page, () => document.getElementById("preview").textContent.includes("Comienzo"));
        now = await children(page);
        assert.deepEqual(
          now.map((c) => c[0]),
          ["H1", "P", "P", "UL", "P", "P"],
        );
        assert.deepEqual([now[1], now[2], now[3], now[5]], [inserted[1], inserted[2], list, image]);
        assert.notDeepEqual(now[0], h1);

        // The kept links still open inside the page; the kept image was fetched once.
        assert.equal(page.raw.length, 1);
        assert.equal(
          withoutKey(await page.evaluate(() => document.querySelector("#preview img").getAttribute("src"))),
          "/raw/img/logo.png",
        );
        const asked = answerDialog(page, "No guardar");
        assert.equal(await clickLink(page, "Otro en mayúsculas"), true);
        await asked;
        await fileIs(page, "docs/Otro.MD");
      },
    );
  });
});

describe("long documents", () => {
  // Blocks of every kind whose margins differ, in an order that puts each
  // kind after each other: a paragraph after a heading, a list after code…
  const MIXED = [
    "# Título {n}",
    "Tras el título {n}.",
    "## Apartado {n}",
    "- suelta {n}\n\n- con párrafos {n}",
    "```\ncódigo {n}\n```",
    "| a | b |\n|--|--|\n| {n} | tabla |",
    "> cita {n}\n>\n> en dos párrafos",
    "---",
    "### Menor {n}",
    "1. uno {n}\n2. dos",
    "Párrafo {n}.",
    "##### Pequeño {n}",
    "Otro párrafo {n}.",
  ];
  const mixed = (from, to) =>
    Array.from({ length: to - from }, (_, i) =>
      MIXED[(from + i) % MIXED.length].replaceAll("{n}", from + i),
    ).join("\n\n") + "\n";
  // How far each top-level block of the preview stands below the one before
  // it, for the first `count` blocks, each measured once in view.
  const gaps = (page, count) =>
    page.evaluate(
      async ([blocks, count]) => {
        const preview = document.getElementById("preview");
        const all = [...document.querySelectorAll(blocks)].slice(0, count);
        const out = [];
        for (let i = 1; i < all.length; i++) {
          preview.scrollTop += all[i].getBoundingClientRect().top - preview.getBoundingClientRect().top - 100;
          for (let f = 0; f < 3; f++) await new Promise((resolve) => requestAnimationFrame(resolve));
          out.push(
            Math.round(all[i].getBoundingClientRect().top - all[i - 1].getBoundingClientRect().bottom),
          );
        }
        return out;
      },
      [PREVIEW_BLOCKS, count],
    );

  test("the blocks of a document too long to lay out whole stand as far apart as in a short one", async () => {
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("corto.md"), mixed(0, 260));
      await writeFile(server.file("largo.md"), mixed(0, 2600));
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "corto.md");
      assert.equal(await page.locator("#preview").getAttribute("class"), "markdown-body");
      const short = await gaps(page, 260);
      await openFromTree(page, "largo.md");
      await until(page, (blocks) => document.querySelectorAll(blocks).length === 2600, PREVIEW_BLOCKS);
      assert.equal(await page.locator("#preview").getAttribute("class"), "markdown-body long");
      assert.deepEqual(await gaps(page, 260), short);

      // The first block of one chunk and the last of another edited into
      // blocks that may neither begin nor end one, in both documents.
      const [first, last] = await page.evaluate((blocks) => {
        const all = [...document.querySelectorAll(blocks)];
        const at = (selector) => all.indexOf(document.querySelector(selector));
        return [
          at("#preview > .chunk:nth-child(2) > :first-child"),
          at("#preview > .chunk:nth-child(3) > :last-child"),
        ];
      }, PREVIEW_BLOCKS);
      const edit = (text) => {
        const block = (n) => "\n\n" + MIXED[n % MIXED.length].replaceAll("{n}", n) + "\n\n";
        return text
          .replace(block(first), "\n\n| x |\n|--|\n| tabla nueva |\n\n")
          .replace(block(last), "\n\n# Título nuevo\n\n");
      };
      await setEditorText(page, edit(mixed(0, 2600)));
      await until(page, () => document.getElementById("preview").textContent.includes("Título nuevo"));
      const long = await gaps(page, 260);
      await page.keyboard.press("Control+s");
      await statusStarts(page, "Guardado ");
      await writeFile(server.file("corto.md"), edit(mixed(0, 260)));
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "corto.md");
      assert.ok(
        await page.evaluate(() => document.getElementById("preview").textContent.includes("Título nuevo")),
      );
      assert.deepEqual(long, await gaps(page, 260));
    });
  });

  test("edits anywhere in a long document leave its preview as a fresh one, with the untouched blocks kept", async () => {
    const paragraphs = (from, to, word = "Párrafo") =>
      Array.from(
        { length: to - from },
        (_, i) => ((from + i) % 7 === 0 ? `## Parte ${from + i}\n\n` : "") + `${word} ${from + i}.`,
      ).join("\n\n");
    // Each edit gives the whole new text; together they change blocks at the
    // start and end of the text, in one place, across many, and in numbers.
    const edits = [
      ["one paragraph", (t) => t.replace("Párrafo 130.", "Párrafo ciento treinta.")],
      ["the first block", (t) => t.replace("## Parte 0", "Ya no es un título")],
      ["a heading into a paragraph", (t) => t.replace("## Parte 49", "Parte 49 sin título")],
      [
        "a stretch over many blocks taken out",
        (t) => t.slice(0, t.indexOf("Párrafo 60.")) + t.slice(t.indexOf("Párrafo 260.")),
      ],
      ["many blocks put in", (t) => t.replace("Párrafo 300.", paragraphs(1000, 1400, "Nuevo"))],
      [
        "a block split in two and the last one changed",
        (t) =>
          t.replace("Párrafo 400.", "Párrafo 400.\n\nPárrafo 400 bis.").replace("Párrafo 699.", "Final."),
      ],
      ["all but the first block taken out", (t) => t.slice(0, t.indexOf("\n\n"))],
      ["the text back", () => paragraphs(0, 700)],
    ];
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("largo.md"), paragraphs(0, 700));
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "largo.md");
      await page.click('#modes [data-mode="split"]');
      // Each block's text, and a mark that survives only as long as its element does.
      const blocks = () =>
        page.evaluate(
          (selector) =>
            [...document.querySelectorAll(selector)].map((el) => {
              el.seen = el.seen || (window.seen = (window.seen || 0) + 1);
              return [el.textContent, el.seen];
            }),
          PREVIEW_BLOCKS,
        );
      let text = await editorText(page);
      await until(page, (selector) => document.querySelectorAll(selector).length === 800, PREVIEW_BLOCKS);
      for (const [what, edit] of edits) {
        const before = await blocks();
        text = edit(text);
        await setEditorText(page, text);
        const fresh = text.split("\n\n").map((b) => b.replace(/^## /, ""));
        await until(
          page,
          ([selector, expected]) =>
            [...document.querySelectorAll(selector)].map((el) => el.textContent).join("\n") === expected,
          [PREVIEW_BLOCKS, fresh.join("\n")],
        );
        const after = await blocks();
        let same = 0;
        while (same < Math.min(before.length, after.length) - 1 && before[same][0] === after[same][0]) same++;
        let sameEnd = 0;
        while (
          sameEnd < Math.min(before.length, after.length) - same &&
          before.at(-1 - sameEnd)[0] === after.at(-1 - sameEnd)[0]
        )
          sameEnd++;
        assert.deepEqual(after.slice(0, same), before.slice(0, same), what);
        assert.deepEqual(after.slice(after.length - sameEnd), before.slice(before.length - sameEnd), what);
      }
    });
  });

  // Far more blocks than the preview shows at once when a document opens.
  const long =
    Array.from(
      { length: 3000 },
      (_, i) => (i % 100 ? "" : `## Parte ${i / 100}\n\n`) + `Párrafo ${i}.\n`,
    ).join("\n") + "\nUn ornitorrinco al final.\n";

  test("the preview comes whole; a link to a far heading and a search of the last line reach them at once", async () => {
    await withPage({}, {}, async (page, server) => {
      await writeFile(server.file("largo.md"), long);
      await writeFile(server.file("indice.md"), "# Índice\n\n[Lejos](largo.md#parte-28)\n");
      await treeReady(page);
      await page.click("#btnRefresh");
      await statusIs(page, "Archivos actualizados");
      await openFromTree(page, "indice.md");
      await page.locator("#preview a", { hasText: "Lejos" }).click();
      await fileIs(page, "largo.md");
      await until(page, () => {
        const at = document.getElementById("parte-28")?.getBoundingClientRect().top;
        return (
          at !== undefined &&
          Math.abs(at - document.getElementById("preview").getBoundingClientRect().top) < 1
        );
      });
      await until(page, (blocks) => document.querySelectorAll(blocks).length === 3031, PREVIEW_BLOCKS);
      const texts = await page.evaluate(
        (blocks) => [...document.querySelectorAll(blocks)].map((el) => el.textContent),
        PREVIEW_BLOCKS,
      );
      assert.deepEqual(
        [texts[0], texts[1], texts[3029], texts[3030]],
        ["Parte 0", "Párrafo 0.", "Párrafo 2999.", "Un ornitorrinco al final."],
      );

      // Opened from a search, the match far down is marked and brought into view.
      await openFromTree(page, "indice.md");
      await page.click('#panels [data-panel="search"]');
      await page.locator("#searchInput").fill("ornitorrinco");
      await page.locator("#searchInput").press("Enter");
      await page.locator("#results .res-line").first().click();
      await fileIs(page, "largo.md");
      await until(page, () => {
        const mark = document.querySelector("#preview mark.current");
        const box = document.getElementById("preview").getBoundingClientRect();
        const at = mark?.getBoundingClientRect();
        return at !== undefined && at.top >= box.top && at.bottom <= box.bottom;
      });
    });
  });
});

describe("shortcuts and title", () => {
  test("Ctrl+S and Ctrl+Shift+S save, Ctrl+E toggles, Ctrl+Shift+F searches; Ctrl+F finds in the reading view", async () => {
    await withPage({}, {}, async (page, server) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await watchKeys(page);
      await page.keyboard.press("Control+e");
      assert.equal(await page.locator("#work").getAttribute("class"), "mode-split");
      await editorInput(page).press("Control+End");
      await page.keyboard.type("A");
      await page.keyboard.press("Control+Shift+S");
      await statusStarts(page, "Guardado ");
      assert.equal(await readFile(server.file("notas/ideas.md"), "utf8"), "# Ideas\n\nUna idea.\nA");
      await page.keyboard.press("Control+e");
      assert.equal(await page.locator("#work").getAttribute("class"), "mode-view");
      await page.click('#modes [data-mode="edit"]');
      await page.keyboard.press("Control+e");
      assert.equal(await page.locator("#work").getAttribute("class"), "mode-view");
      await page.keyboard.press("Control+Shift+F");
      assert.equal(await page.locator("#searchPanel").isVisible(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "searchInput");
      await page.keyboard.press("Control+f");
      await page.keyboard.press("Control+o");
      await page.keyboard.press("F1");
      assert.deepEqual(
        await page.evaluate(() => window.keyLog.filter((k) => !["Control", "Shift", "End"].includes(k.key))),
        [
          { key: "e", prevented: true },
          { key: "A", prevented: false },
          { key: "S", prevented: true },
          { key: "e", prevented: true },
          { key: "e", prevented: true },
          { key: "F", prevented: true },
          { key: "f", prevented: true },
          { key: "o", prevented: true },
          { key: "F1", prevented: true },
        ],
      );
    });
  });

  test("the title and the app window follow the dirty state, not every keystroke", async () => {
    await withPage({}, { bindings: true }, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="split"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("ab");
      // The key marks the document dirty at once; the counts follow at the pause.
      assert.equal(await page.title(), "● ideas.md — Tarnwick");
      assert.equal(await page.locator("#dirty").isVisible(), true);
      await until(page, () => document.getElementById("stats").textContent === "4 líneas · 5 palabras");
      // Typed back to the saved text: clean again once the pause compares them.
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Backspace");
      await until(page, () => document.title === "ideas.md — Tarnwick");
      assert.equal(await page.locator("#dirty").isVisible(), false);
      await setEditorText(page, "");
      await until(page, () => document.getElementById("stats").textContent === "1 líneas · 0 palabras");
      assert.deepEqual(await calls(page, "twkState"), [
        ["ideas.md — Tarnwick", false],
        ["● ideas.md — Tarnwick", true],
        ["ideas.md — Tarnwick", false],
        ["● ideas.md — Tarnwick", true],
      ]);
    });
  });

  test("leaving with unsaved changes asks first", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await page.click('#modes [data-mode="split"]');
      await page.keyboard.type("x");
      const asked = page.waitForEvent("dialog").then(async (dialog) => {
        await dialog.dismiss();
        return dialog.type();
      });
      await page.close({ runBeforeUnload: true });
      assert.equal(await asked, "beforeunload");
      assert.equal(page.isClosed(), false);
      await page.keyboard.press("Backspace");
      await page.close({ runBeforeUnload: true });
      await page.waitForEvent("close");
    });
  });
});

describe("PDF export", () => {
  // Stands in for the server's export: answers each request from `replies`.
  async function fakePdf(page, replies) {
    const bodies = [];
    await page.route("**/api/pdf", async (route) => {
      bodies.push(JSON.parse(route.request().postData()));
      const [status, body, gate] = replies.shift();
      if (gate) await gate;
      await route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) });
    });
    return bodies;
  }

  test("the editor's text is exported; one export at a time", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      const bodies = await fakePdf(page, [[200, { ok: "true", pdf: "/tmp/notas/ideas.pdf" }, gate]]);
      await watchKeys(page);
      await page.click('#modes [data-mode="split"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("¡");
      await page.keyboard.press("Control+p");
      await statusIs(page, "Generando PDF…");
      assert.equal(await page.locator("#btnPdf").isDisabled(), true);
      await page.keyboard.press("Control+p");
      release();
      await statusIs(page, "PDF guardado: /tmp/notas/ideas.pdf");
      assert.deepEqual(bodies, [
        { path: "notas/ideas.md", content: "# Ideas\n\nUna idea.\n¡", overwrite: false, open: true },
      ]);
      // Both presses keep the browser's own print dialog shut.
      assert.deepEqual(await page.evaluate(() => window.keyLog.filter((k) => k.key === "p")), [
        { key: "p", prevented: true },
        { key: "p", prevented: true },
      ]);
      assert.equal(await page.locator("#btnPdf").isEnabled(), true);
    });
  });

  for (const accept of [true, false]) {
    test(`an existing PDF is ${accept ? "replaced after confirmation" : "kept when refused"}`, async () => {
      await withPage({}, {}, async (page) => {
        await treeReady(page);
        await openFromTree(page, "notas/ideas.md");
        const bodies = await fakePdf(page, [
          [409, { error: "ya existe ideas.pdf" }],
          [200, { ok: "true", pdf: "/w/notas/ideas.pdf" }],
        ]);
        await page.click("#btnPdf");
        assert.deepEqual(await answerDialog(page, accept ? "Reemplazar" : null), {
          title: "El PDF ya existe",
          message: "Ya existe ideas.pdf. ¿Reemplazarlo?",
          value: "",
        });
        if (accept) {
          await statusIs(page, "PDF guardado: /w/notas/ideas.pdf");
          assert.deepEqual(
            bodies.map((b) => b.overwrite),
            [false, true],
          );
        } else {
          await statusIs(page, "Error al exportar PDF: ya existe ideas.pdf");
          assert.equal(bodies.length, 1);
        }
        assert.equal(await page.locator("#btnPdf").isEnabled(), true);
      });
    });
  }

  test("other failures are reported at once", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      await openFromTree(page, "notas/ideas.md");
      await fakePdf(page, [[500, { error: "tiempo agotado generando el PDF" }]]);
      await page.click("#btnPdf");
      await statusIs(page, "Error al exportar PDF: tiempo agotado generando el PDF");
    });
  });
});
