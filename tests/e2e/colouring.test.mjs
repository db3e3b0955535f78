// Coloured code in the preview: the editor's grammars and palette in both
// themes, plain text where no grammar answers, colours kept while typing
// elsewhere, and only near the view.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { editorInput, fileIs, until, useBrowser } from "./support/app.mjs";

const { withPage } = useBrowser();

const fixture = { fixture: "code" };
const opening = (path) => ({ hash: "#" + encodeURIComponent(path) });

// The preview's code block whose text starts with `start`.
const BLOCK = (start) =>
  [...document.querySelectorAll("#preview pre > code")].find((c) => c.textContent.startsWith(start));

// Each token of the block as [text, class], and the block's whole text.
function tokens(page, start) {
  return page.evaluate(
    ([source, s]) => {
      const code = new Function(`return (${source})`)()(s);
      const spans = [...code.querySelectorAll("span")].map((el) => [el.textContent, el.className]);
      return { spans, text: code.textContent };
    },
    [BLOCK.toString(), start],
  );
}

function coloured(page, start) {
  return until(
    page,
    ([source, s]) => new Function(`return (${source})`)()(s)?.querySelector("span[class^=tok-]"),
    [BLOCK.toString(), start],
  );
}

// The computed colour of the first token of `tokenClass` in each block.
function colours(page, starts, tokenClass) {
  return page.evaluate(
    ([source, list, cls]) =>
      list.map((s) => getComputedStyle(new Function(`return (${source})`)()(s).querySelector(cls)).color),
    [BLOCK.toString(), starts, "." + tokenClass],
  );
}

describe("coloured code", () => {
  test("js, python and bash are coloured in both themes; unknown names and diagrams are not", async () => {
    await withPage(fixture, opening("lenguajes.md"), async (page) => {
      await fileIs(page, "lenguajes.md");
      const named = ["const saludo", "def doble", "if [ -f"];
      for (const start of named) await coloured(page, start);
      await until(page, () => document.querySelector("#preview .mermaid svg"));

      const js = await tokens(page, "const saludo");
      assert.equal(js.text, 'const saludo = "hola"; // nota\n');
      for (const token of [
        ["const", "tok-keyword"],
        ['"hola"', "tok-string"],
        ["// nota", "tok-comment"],
      ]) {
        assert.ok(
          js.spans.some(([t, c]) => t === token[0] && c === token[1]),
          JSON.stringify(token),
        );
      }
      const python = await tokens(page, "def doble");
      assert.ok(python.spans.some(([t, c]) => t === "def" && c === "tok-keyword"));
      assert.ok(python.spans.some(([t, c]) => t === "return" && c === "tok-keyword"));
      const bash = await tokens(page, "if [ -f");
      assert.ok(bash.spans.some(([t, c]) => t === '"hola"' && c === "tok-string"));
      assert.ok(bash.spans.some(([t, c]) => t === "if" && c === "tok-keyword"));

      for (const start of ["const qapla", "const nada", "const tampoco"]) {
        assert.deepEqual((await tokens(page, start)).spans, [], start);
      }
      assert.equal(await page.locator("#preview .mermaid [class^=tok-]").count(), 0);

      const light = await colours(page, named, "tok-keyword");
      await page.selectOption("#theme", "dark");
      await until(page, () => document.documentElement.getAttribute("data-theme") === "dark");
      const dark = await colours(page, named, "tok-keyword");
      // One palette: the same colour for the same kind of token in every language.
      assert.equal(new Set(light).size, 1, String(light));
      assert.equal(new Set(dark).size, 1, String(dark));
      assert.notEqual(light[0], dark[0]);
      const strings = await colours(page, ["const saludo"], "tok-string");
      assert.notEqual(strings[0], dark[0]);
    });
  });

  test("a block that did not change keeps its coloured nodes while the text is typed elsewhere", async () => {
    await withPage(fixture, opening("lenguajes.md"), async (page) => {
      await fileIs(page, "lenguajes.md");
      await page.click('#modes [data-mode="split"]');
      await coloured(page, "const saludo");
      await page.evaluate(() => {
        window.keptToken = document.querySelector("#preview pre > code .tok-keyword");
      });
      await editorInput(page).press("Control+End");
      await page.keyboard.type("\n\nTexto nuevo.\n\n```js\nlet otra = 3;\n```\n");
      await coloured(page, "let otra");
      assert.ok(await page.evaluate(() => window.keptToken.isConnected));
      assert.equal(
        await page.evaluate(
          () => document.querySelector("#preview pre > code .tok-keyword") === window.keptToken,
        ),
        true,
      );
    });
  });

  test("a block far below is coloured only once it comes near the view", async () => {
    await withPage(fixture, opening("lejos.md"), async (page) => {
      await fileIs(page, "lejos.md");
      await coloured(page, "const cerca");
      // The far block was looked at in the same frame as the near one.
      await page.evaluate(
        () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))),
      );
      assert.deepEqual((await tokens(page, "const lejos")).spans, []);
      await page.evaluate(() => {
        const preview = document.getElementById("preview");
        preview.scrollTop = preview.scrollHeight;
      });
      await coloured(page, "const lejos");
      assert.deepEqual((await tokens(page, "const lejos")).spans[0], ["const", "tok-keyword"]);
    });
  });
});
