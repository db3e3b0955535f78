// The document's controls, the style sheets' themes and layout, and the print page's look.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { editorEditable, fileIs, until, useBrowser } from "./support/app.mjs";

const { withPage } = useBrowser();

const treeReady = (page) => until(page, () => document.querySelector("#tree li"));

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
// Chooses a theme in the header as a user does ("system", "light" or
// "dark"): the page keeps to the choice whenever the system's scheme changes.
async function chooseTheme(page, value) {
  await page.selectOption("#theme", value);
  const attribute = value === "system" ? null : value;
  await until(page, (a) => document.documentElement.getAttribute("data-theme") === a, attribute);
}

// Switches the system's scheme and returns once the page has heard of it:
// its own listener, added first, runs before the one added here, and would
// otherwise undo an attribute set after the switch.
async function emulateScheme(page, colorScheme) {
  await page.evaluate(() => {
    window.schemeHeard = new Promise((resolve) =>
      matchMedia("(prefers-color-scheme: dark)").addEventListener("change", resolve, { once: true }),
    );
  });
  await page.emulateMedia({ colorScheme });
  await page.evaluate(() => window.schemeHeard);
}

const LIGHT = "rgb(255, 255, 255)";
const DARK = "rgb(13, 17, 23)";

describe("document", () => {
  test("controls carry their texts, tooltips and accessible names", async () => {
    await withPage({ target: null }, {}, async (page) => {
      const control = (selector) =>
        page.locator(selector).evaluate((el) => ({
          text: el.textContent,
          title: el.title,
          label: el.getAttribute("aria-label"),
          disabled: el.disabled === true,
        }));
      const expected = {
        "#btnFolder": ["📁 Abrir carpeta", "Abrir carpeta (Ctrl+O)", null, false],
        "#btnRecent": ["🕘 Recientes ▾", "Archivos recientes", null, false],
        "#btnSave": ["💾 Guardar", "Guardar (Ctrl+S)", null, true],
        "#btnPdf": ["📄 PDF", "Exportar a PDF (Ctrl+P)", null, true],
        "#btnSpell": ["abc✓", "Revisión ortográfica", "Revisión ortográfica", false],
        "#btnAbout": ["ℹ", "Acerca de Tarnwick (F1)", "Acerca de", false],
        '[data-panel="files"]': ["📁 Archivos", "Archivos", null, false],
        '[data-panel="search"]': ["🔍 Buscar", "Buscar en los archivos (Ctrl+Shift+F)", null, false],
        '[data-panel="outline"]': ["📑 Esquema", "Esquema del documento (Ctrl+Shift+H)", null, false],
        "#btnRefresh": ["⟳", "Refrescar archivos (F5)", "Refrescar archivos", true],
        "#btnExpand": ["⊞", "Expandir todo", null, false],
        "#btnCollapse": ["⊟", "Colapsar todo", null, false],
        "#btnNew": ["+", "Nuevo archivo", null, true],
        "#searchCase": ["Aa", "Distinguir mayúsculas y minúsculas", null, false],
      };
      for (const [selector, [text, title, label, disabled]] of Object.entries(expected)) {
        assert.deepEqual(await control(selector), { text, title, label, disabled }, selector);
      }
      assert.deepEqual(
        await page
          .locator("#modes button")
          .evaluateAll((els) => els.map((b) => [b.dataset.mode, b.textContent, b.className])),
        [
          ["view", "Ver", "active"],
          ["split", "Dividido", ""],
          ["edit", "Editar", ""],
        ],
      );
      assert.deepEqual(
        await page.locator("#theme option").evaluateAll((els) => els.map((o) => [o.value, o.textContent])),
        [
          ["system", "🖥 Sistema"],
          ["light", "☀ Claro"],
          ["dark", "🌙 Oscuro"],
        ],
      );
      assert.deepEqual(
        await page
          .locator("#btnRecent")
          .evaluate((el) => [
            el.getAttribute("aria-haspopup"),
            el.getAttribute("aria-expanded"),
            el.getAttribute("aria-controls"),
          ]),
        ["menu", "false", "recentMenu"],
      );
      assert.deepEqual(
        await page
          .locator("#splitter")
          .evaluate((el) => [
            el.getAttribute("role"),
            el.getAttribute("aria-orientation"),
            el.tabIndex,
            el.title,
          ]),
        ["separator", "vertical", 0, "Arrastra para cambiar el ancho · doble clic: restablecer"],
      );
      assert.equal(await page.locator("#recentMenu").isHidden(), true);
      assert.equal(await page.locator("#searchPanel").isHidden(), true);
      assert.equal(await page.locator("#filter").getAttribute("placeholder"), "Filtrar archivos…");
      assert.equal(await page.locator("#searchInput").getAttribute("placeholder"), "Buscar en los archivos…");
      assert.equal(await page.locator("#editor .cm-placeholder").textContent(), "Selecciona un archivo…");
      assert.equal(await page.locator("#editor .cm-content").getAttribute("spellcheck"), "true");
      assert.equal(await editorEditable(page), false);
    });
  });
});

describe("themes", () => {
  test("a chosen theme forces its colours; the system's is followed live", async () => {
    await withPage({}, { colorScheme: "dark" }, async (page) => {
      await treeReady(page);
      assert.equal(await background(page), DARK);
      await chooseTheme(page, "light");
      assert.equal(await background(page), LIGHT);
      await chooseTheme(page, "system");
      assert.equal(await background(page), DARK);
      await emulateScheme(page, "light");
      assert.equal(await background(page), LIGHT);
      await chooseTheme(page, "dark");
      assert.equal(await background(page), DARK);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
    });
  });

  test("every colour property has its light and dark value, picked by the theme or the system", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      const names = [
        "--bg",
        "--bg2",
        "--fg",
        "--muted",
        "--border",
        "--accent",
        "--sel",
        "--code",
        "--warn",
        "--hit",
        "--hit-cur",
      ];
      // The colours as an element in the page gets them.
      const read = () =>
        page.evaluate((list) => {
          const probe = document.body.appendChild(document.createElement("i"));
          const colours = list.map((name) => {
            probe.style.color = `var(${name})`;
            return getComputedStyle(probe).color;
          });
          probe.remove();
          return colours;
        }, names);
      const light = [
        "#ffffff",
        "#f6f8fa",
        "#1f2328",
        "#656d76",
        "#d0d7de",
        "#0969da",
        "#ddf4ff",
        "#f6f8fa",
        "#bf8700",
        "#fff1a8",
        "#ffc861",
      ];
      const dark = [
        "#0d1117",
        "#161b22",
        "#e6edf3",
        "#8d96a0",
        "#30363d",
        "#4493f8",
        "#1f2d3d",
        "#161b22",
        "#d29922",
        "#5c4a10",
        "#9a6b00",
      ];
      const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
      const cases = [
        ["light", "system", light],
        ["light", "dark", dark],
        ["dark", "system", dark],
        ["dark", "light", light],
      ];
      let system = "light";
      for (const [scheme, theme, expected] of cases) {
        if (scheme !== system) await emulateScheme(page, (system = scheme));
        await chooseTheme(page, theme);
        assert.deepEqual(await read(), expected.map(rgb), `${scheme} system, theme ${theme}`);
      }
    });
  });
});

describe("icons", () => {
  // A missing glyph is drawn as a box in the fill colour, while an emoji font
  // draws the icon in its own colours: drawn once in red and once in blue,
  // with the control's own font, the icon must come out the same.
  test("the controls' icons come from a colour font", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      const drawInTwoColours = (selector) =>
        page.locator(selector).evaluate((el) => {
          const draw = (fill) => {
            const canvas = document.createElement("canvas");
            canvas.width = canvas.height = 64;
            const ctx = canvas.getContext("2d");
            ctx.font = `48px ${getComputedStyle(el).fontFamily}`;
            ctx.textBaseline = "top";
            ctx.fillStyle = fill;
            ctx.fillText([...el.textContent][0], 4, 4);
            return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
          };
          const red = draw("#ff0000");
          const blue = draw("#0000ff");
          let painted = 0;
          let differ = 0;
          for (let i = 0; i < red.length; i += 4) {
            if (red[i + 3] > 0) painted++;
            if (red.subarray(i, i + 4).some((v, k) => v !== blue[i + k])) differ++;
          }
          return { painted: painted > 100, differ };
        });
      for (const selector of [
        "#btnFolder",
        "#btnRecent",
        "#btnSave",
        "#btnPdf",
        '[data-panel="files"]',
        '[data-panel="search"]',
        '[data-panel="outline"]',
      ]) {
        assert.deepEqual(await drawInTwoColours(selector), { painted: true, differ: 0 }, selector);
      }
    });
  });

  // Drawn with the control's font, a symbol must not come out as the box
  // drawn for a character no font has.
  test("the symbols of the other controls have a glyph", async () => {
    await withPage({}, {}, async (page) => {
      await treeReady(page);
      const drawnAsMissing = (selector) =>
        page.locator(selector).evaluate((el) => {
          const draw = (text) => {
            const canvas = document.createElement("canvas");
            canvas.width = canvas.height = 64;
            const ctx = canvas.getContext("2d");
            ctx.font = `48px ${getComputedStyle(el).fontFamily}`;
            ctx.textBaseline = "top";
            ctx.fillText(text, 4, 4);
            return ctx.getImageData(0, 0, canvas.width, canvas.height).data.join();
          };
          return draw([...el.textContent][0]) === draw("\u0378");
        });
      for (const selector of [
        "#btnAbout",
        "#btnNew",
        "#btnRefresh",
        "#btnExpand",
        "#btnCollapse",
        "#pkUp",
        "#pkClose",
      ]) {
        assert.equal(await drawnAsMissing(selector), false, selector);
      }
    });
  });
});

describe("layout", () => {
  const width = (page, selector) => page.locator(selector).evaluate((el) => el.getBoundingClientRect().width);

  test("the document takes the full width in view mode and at most 900 px in split mode", async () => {
    await withPage({}, { viewport: { width: 2400, height: 800 } }, async (page) => {
      await treeReady(page);
      await page.click('#tree li[data-path="README.md"] > div');
      await fileIs(page, "README.md");
      assert.equal(await width(page, "#preview"), 2400 - 260);
      await page.click('#modes [data-mode="split"]');
      assert.equal(await width(page, "#preview"), 900);
      const editorBox = await page.locator("#editor").boundingBox();
      const previewBox = await page.locator("#preview").boundingBox();
      assert.equal(editorBox.y, previewBox.y);
      assert.ok(editorBox.x + editorBox.width <= previewBox.x);
      assert.equal(
        await page.locator("#editor").evaluate((el) => getComputedStyle(el).borderRightWidth),
        "1px",
      );
      await page.click('#modes [data-mode="edit"]');
      assert.equal(await width(page, "#editor"), 2400 - 260);
    });
  });

  test("narrow windows stack the editor above the preview", async () => {
    await withPage({}, { viewport: { width: 640, height: 700 } }, async (page) => {
      await treeReady(page);
      await page.click('#tree li[data-path="README.md"] > div');
      await fileIs(page, "README.md");
      await page.click('#modes [data-mode="split"]');
      const editorBox = await page.locator("#editor").boundingBox();
      const previewBox = await page.locator("#preview").boundingBox();
      assert.equal(editorBox.x, previewBox.x);
      assert.ok(editorBox.y + editorBox.height <= previewBox.y);
      assert.equal(
        await page.locator("#editor").evaluate((el) => getComputedStyle(el).borderBottomWidth),
        "1px",
      );
      assert.equal(
        await page.locator("#editor").evaluate((el) => getComputedStyle(el).borderRightWidth),
        "0px",
      );
    });
  });
});

describe("print page", () => {
  // The print page's own base points into the documents below /raw/; its
  // style sheet must still bring in the document styles, and in their light
  // colours even when the system is dark.
  test("prints the document styles, light, with paper's own rules", async () => {
    await withPage({}, { colorScheme: "dark" }, async (page, server) => {
      // Served in place of a print page the server would hold; its style
      // sheets come from the server.
      const printPage = `${server.origin}/print/look`;
      await page.route(printPage, (route) =>
        route.fulfill({
          contentType: "text/html; charset=utf-8",
          body:
            '<!doctype html><html><head><base href="/raw/docs/"><link rel="stylesheet" href="/print.css"></head>' +
            '<body><article class="markdown-body"><h1>T</h1><pre><code>x</code></pre><table><tr><td>a</td></tr></table></article></body></html>',
        }),
      );
      await page.goto(printPage);
      await page.emulateMedia({ media: "print" });
      const look = await page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          body: style("body").backgroundColor,
          text: style("body").color,
          heading: style("h1").borderBottomColor,
          pre: [
            style("pre").backgroundColor,
            style("pre").whiteSpace,
            style("pre").overflowWrap,
            style("pre").breakInside,
          ],
          code: style("code").fontFamily.startsWith("ui-monospace"),
          table: style("table").display,
        };
      });
      assert.deepEqual(look, {
        body: "rgb(255, 255, 255)",
        text: "rgb(31, 35, 40)",
        heading: "rgb(208, 215, 222)",
        pre: ["rgb(246, 248, 250)", "pre-wrap", "anywhere", "avoid"],
        code: true,
        table: "table",
      });
    });
  });
});
