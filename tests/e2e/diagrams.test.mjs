// Mermaid diagrams in the preview: loading the library only when needed,
// drawings and error blocks, the cache while typing, and theme changes.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  editorInput,
  editorText,
  fileIs,
  placeCursor,
  recordRequests,
  statusIs,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const fixture = { fixture: "diagrams" };
const VALID = "graph TD\n  A[Inicio] --> B[Fin]\n";
const INVALID = "graph TD\n  A[Roto --> \n";

async function openDoc(page, path) {
  await until(page, () => document.querySelector("#tree li"));
  await page.click(`#tree li[data-path="${path}"] > div`);
  await fileIs(page, path);
}

const drawn = (page) =>
  until(page, () => document.getElementById("preview").querySelectorAll(".mermaid").length === 2);

// Each diagram block as its class, kept source, and what it shows.
const blocks = (page) =>
  page.evaluate(() =>
    [...document.querySelector("#preview").querySelectorAll(".mermaid")].map((box) => [
      box.className,
      box.dataset.src,
      box.classList.contains("mermaid-error")
        ? [
            box.querySelector(".mermaid-msg").textContent,
            box.querySelector("pre > code.language-mermaid").textContent,
          ]
        : box.querySelector(":scope > svg").id,
    ]),
  );

const nodeFill = (page) =>
  page.evaluate(
    () => getComputedStyle(document.getElementById("preview").querySelector(".mermaid .node rect")).fill,
  );

describe("diagrams", () => {
  test("a document without diagrams never loads the library", async () => {
    await withPage(
      fixture,
      { before: (page) => (page.library = recordRequests(page, "/js/vendor/mermaid/dist/mermaid.min.js")) },
      async (page) => {
        await openDoc(page, "sin-diagramas.md");
        await page.click('#modes [data-mode="split"]');
        await page.keyboard.type("Texto nuevo.\n");
        await until(page, () => document.getElementById("preview").textContent.includes("Texto nuevo."));
        assert.equal(
          await page.locator("#preview pre > code").textContent(),
          'console.log("no es un diagrama");\n',
        );
        assert.deepEqual(page.library, []);
        assert.equal(await page.locator('script[src$="mermaid.min.js"]').count(), 0);
      },
    );
  });

  test("a failed load leaves code blocks and is tried again; then one drawing and one error block", async () => {
    await withPage(
      fixture,
      {
        before: async (page) => {
          page.library = recordRequests(page, "/js/vendor/mermaid/dist/mermaid.min.js");
          await page.route("**/mermaid.min.js", (route) => route.abort(), { times: 1 });
        },
      },
      async (page) => {
        await openDoc(page, "diagramas.md");
        await statusIs(page, "no se pudo cargar Mermaid");
        assert.equal(await page.locator("#preview pre > code.language-mermaid").count(), 2);

        await page.click('#modes [data-mode="split"]');
        await page.keyboard.type("x");
        await drawn(page);
        assert.deepEqual(await blocks(page), [
          ["mermaid", VALID, "mmd1"],
          ["mermaid mermaid-error", INVALID, ["Error en el diagrama: Parse error on line 4:", INVALID]],
        ]);
        assert.equal(await page.locator("#preview pre > code.language-mermaid").count(), 1);
        assert.equal(page.library.length, 2);
        // Nothing the library drew for itself is left behind in the page.
        assert.equal(await page.locator("body > :not(header, main, footer, dialog, script)").count(), 0);
      },
    );
  });

  test("a drawing that fails does not stop the drawings asked for after it", async () => {
    // The library's first set-up fails, as any step of a drawing might.
    const failFirstSetUp = () => {
      Object.defineProperty(window, "mermaid", {
        configurable: true,
        set(library) {
          const initialize = library.initialize;
          library.initialize = () => {
            library.initialize = initialize;
            throw new Error("fallo de prueba");
          };
          Object.defineProperty(window, "mermaid", { value: library, writable: true, configurable: true });
        },
      });
    };
    await withPage(fixture, { before: (page) => page.addInitScript(failFirstSetUp) }, async (page) => {
      await openDoc(page, "diagramas.md");
      await until(page, () => window.mermaid);
      await page.click('#modes [data-mode="split"]');
      await page.keyboard.type("x");
      await drawn(page);
      assert.equal(await page.locator("#preview .mermaid svg").count(), 1);
      await statusIs(page, "fallo de prueba");
    });
  });

  test("typing elsewhere keeps the drawings as they are; a theme change redraws every diagram", async () => {
    await withPage(fixture, {}, async (page) => {
      await openDoc(page, "diagramas.md");
      await drawn(page);
      const light = await nodeFill(page);
      await page.evaluate(() => (window.drawnBefore = [...document.querySelectorAll("#preview .mermaid")]));

      await page.click('#modes [data-mode="split"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("Más texto.");
      await until(page, () => document.getElementById("preview").textContent.includes("Más texto."));
      await drawn(page);
      assert.deepEqual(
        (await blocks(page)).map((b) => b[2]),
        ["mmd1", ["Error en el diagrama: Parse error on line 4:", INVALID]],
      );
      // The very same elements, the drawing's SVG node included.
      assert.equal(
        await page.evaluate(() =>
          window.drawnBefore.every((box, i) => box === document.querySelectorAll("#preview .mermaid")[i]),
        ),
        true,
      );
      // A diagram whose source changed is drawn anew, and only that one.
      await placeCursor(page, (await editorText(page)).indexOf("B[Fin]") + 6);
      await page.keyboard.insertText(" --> C[Otro]");
      await until(
        page,
        () => document.getElementById("preview").querySelector(".mermaid svg")?.id === "mmd2",
      );
      assert.deepEqual(await page.evaluate(() => window.drawnBefore.map((box) => box.isConnected)), [
        false,
        true,
      ]);

      // Following the system into the dark: a new drawing, failed block included.
      await page.evaluate(() =>
        document.getElementById("preview").querySelector(".mermaid-error").setAttribute("data-old", ""),
      );
      await page.emulateMedia({ colorScheme: "dark" });
      await until(
        page,
        () => document.getElementById("preview").querySelector(".mermaid svg")?.id === "mmd3",
      );
      await drawn(page);
      assert.notEqual(await nodeFill(page), light);
      assert.equal(await page.locator("#preview .mermaid-error:not([data-old])").count(), 1);

      // Back to light through the selector: the earlier drawing comes from the cache.
      await page.selectOption("#theme", "light");
      await until(
        page,
        () => document.getElementById("preview").querySelector(".mermaid svg")?.id === "mmd2",
      );
      assert.equal(await nodeFill(page), light);
    });
  });
});
