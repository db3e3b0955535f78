// Writing Markdown in the editor: lists and quotes continued, items
// indented, the keys that mark text, brackets closed, the source coloured,
// the spelling check and where the focus and the cursor go.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  answerDialog,
  editorSelection,
  editorText,
  fileIs,
  inEditor,
  placeCursor,
  recordRequests,
  setEditorText,
  storedSetting,
  until,
  useBrowser,
  watchKeys,
} from "./support/app.mjs";

const { withPage } = useBrowser();

async function openSplit(page, path = "notas/ideas.md") {
  await until(page, () => document.querySelector("#tree li"));
  await page.click(`#tree li[data-path="${path}"] > div`);
  await fileIs(page, path);
  await page.click('#modes [data-mode="split"]');
}

// A text with "|" where the cursor is, or two around the selection.
async function setMarkedText(page, marked) {
  const from = marked.indexOf("|");
  const to = marked.lastIndexOf("|");
  await setEditorText(page, marked.replaceAll("|", ""));
  await placeCursor(page, from, to === from ? from : to - 1);
  return marked.replaceAll("|", "");
}

// Cases of [what they show, the marked text, the keys pressed, the text
// after them with "|" where the cursor or the selection's moving end is],
// each from its own text, in one page.
async function runCases(page, cases) {
  for (const [name, before, keys, after] of cases) {
    await setMarkedText(page, before);
    for (const key of keys) {
      if (key.length === 1) await page.keyboard.type(key);
      else await page.keyboard.press(key);
    }
    const at = await inEditor(page, (view) => view.state.selection.main.head);
    const text = await editorText(page);
    assert.equal(text.slice(0, at) + "|" + text.slice(at), after, name);
  }
}

describe("lists and quotes", () => {
  test("Enter continues lists, tasks and quotes, renumbers, and ends the list on an empty item", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page);
      await runCases(page, [
        ["bullet", "- uno|", ["Enter"], "- uno\n- |"],
        ["task", "- [x] hecho|", ["Enter"], "- [x] hecho\n- [ ] |"],
        ["numbered, renumbered", "1. uno|\n2. dos", ["Enter"], "1. uno\n2. |\n3. dos"],
        ["quote", "> cita|", ["Enter"], "> cita\n> |"],
        ["empty item after the first", "- uno\n- |", ["Enter"], "- uno\n|"],
        ["empty nested item", "- uno\n  - |", ["Enter"], "- uno\n- |"],
        ["paragraph, indentation not carried", "  texto|", ["Enter"], "  texto\n|"],
        ["list marker in code", "```\n- uno|\n```", ["Enter"], "```\n- uno\n|\n```"],
        ["Backspace after the marker", "- uno\n- |", ["Backspace"], "- uno\n  |"],
        ["Backspace after a quote mark", "> |", ["Backspace"], "|"],
      ]);
    });
  });

  test("Tab and Shift+Tab nest and lift the selected items with what they hold", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page);
      await runCases(page, [
        ["bullet under the one before", "- uno\n- d|os", ["Tab"], "- uno\n  - d|os"],
        ["numbered, to the text above", "1. uno\n2. d|os", ["Tab"], "1. uno\n   2. d|os"],
        ["task", "- [ ] uno\n- [ ] |dos", ["Tab"], "- [ ] uno\n  - [ ] |dos"],
        ["with its own items", "- a\n- |b\n  - c", ["Tab"], "- a\n  - |b\n    - c"],
        ["every selected item", "- a\n- |b\n- c|", ["Tab"], "- a\n  - b\n  - c|"],
        ["in a quote", "> - a\n> - |b", ["Tab"], "> - a\n>   - |b"],
        ["lifted to its parent", "- a\n  - |b\n    - c", ["Shift+Tab"], "- a\n- |b\n  - c"],
        ["lifted under a number", "1. a\n   - |b", ["Shift+Tab"], "1. a\n- |b"],
        ["at the left edge already", "- |a", ["Shift+Tab"], "- |a"],
      ]);
    });
  });
});

describe("keys that mark text", () => {
  test("bold, italics, links, comments and line keys, each undone in one step", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page);
      await watchKeys(page);
      const cases = [
        ["bold around the word at the cursor", "hola mun|do", ["Control+b"], "hola **mun|do**"],
        ["bold taken off again", "hola **mun|do**", ["Control+b"], "hola mun|do"],
        ["bold around a selection", "|hola| mundo", ["Control+b"], "**hola|** mundo"],
        ["bold selected with its marks", "|**hola**|", ["Control+b"], "hola|"],
        ["italics", "|hola| mundo", ["Control+i"], "*hola|* mundo"],
        ["italics off bold italics", "***ho|la***", ["Control+i"], "**ho|la**"],
        ["italics over bold", "**ho|la**", ["Control+i"], "***ho|la***"],
        ["nothing to mark", "a |", ["Control+b"], "a **|**"],
        [
          "link, its address selected",
          "ver |sitio|",
          ["Control+k", "h", "t", "t", "p"],
          "ver [sitio](http|)",
        ],
        ["link without text", "a |", ["Control+k"], "a [|](url)"],
        ["comment", "lí|nea", ["Control+/"], "<!-- lí|nea -->"],
        ["comment taken off", "<!-- lí|nea -->", ["Control+/"], "lí|nea"],
        ["line deleted", "uno\ndo|s\ntres", ["Control+Shift+K"], "uno\ntr|es"],
        ["line moved down", "u|no\ndos", ["Alt+ArrowDown"], "dos\nu|no"],
        ["line moved up", "uno\nd|os", ["Alt+ArrowUp"], "d|os\nuno"],
        ["line copied down", "u|no\ndos", ["Shift+Alt+ArrowDown"], "uno\nu|no\ndos"],
        ["line copied up", "u|no", ["Shift+Alt+ArrowUp"], "u|no\nuno"],
      ];
      await runCases(page, cases);
      // Each of them is one step of the history, apart from typing just before it.
      for (const [name, before, keys] of cases) {
        if (keys.length > 1) continue;
        const start = await setMarkedText(page, before);
        await page.keyboard.press(keys[0]);
        await page.keyboard.press("Control+z");
        assert.equal(await editorText(page), start, name);
      }
      await setEditorText(page, "hola");
      await placeCursor(page, 4);
      await page.keyboard.type(" mundo");
      await page.keyboard.press("Control+b");
      await page.keyboard.press("Control+z");
      assert.equal(await editorText(page), "hola mundo");
      // The page's keys let them through, and the browser does none of its own.
      const own = await page.evaluate(() =>
        window.keyLog.filter((k) => ["b", "i", "k", "K", "/"].includes(k.key)).map((k) => k.prevented),
      );
      assert.ok(own.length > 0 && own.every(Boolean));
    });
  });

  test("Ctrl+D adds the next occurrence to the selection", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page);
      await setEditorText(page, "gato y gato y gato");
      await placeCursor(page, 1);
      await page.keyboard.press("Control+d");
      await page.keyboard.press("Control+d");
      await page.keyboard.type("perro");
      assert.equal(await editorText(page), "perro y perro y gato");
    });
  });

  test("brackets, quotes and backticks close as they open; stars and underscores do not", async () => {
    await withPage({}, {}, async (page) => {
      await openSplit(page);
      await runCases(page, [
        ["parenthesis", "a |", ["("], "a (|)"],
        ["bracket typed over its closing one", "a |", ["[", "x", "]"], "a [x]|"],
        ["backtick", "a |", ["`"], "a `|`"],
        ["quote", "a |", ['"'], 'a "|"'],
        ["apostrophe in a word", "l|", ["'"], "l'|"],
        ["star", "a |", ["*"], "a *|"],
        ["underscore", "a |", ["_"], "a _|"],
        ["pair taken back", "a |", ["(", "Backspace"], "a |"],
      ]);
    });
  });
});

describe("the source's look", () => {
  test("Markdown and a fenced block's language are coloured; the language loads when a block names it", async () => {
    await withPage(
      {},
      {
        before: (page) =>
          (page.python = recordRequests(page, "/js/vendor/@codemirror/lang-python/dist/index.js")),
      },
      async (page) => {
        await openSplit(page);
        await setEditorText(page, "# Título\n\n**fuerte** y `código`\n");
        await until(page, () => document.querySelector("#editor .tok-heading"));
        assert.ok(await page.locator("#editor .tok-strong", { hasText: /^fuerte$/ }).count());
        assert.deepEqual(page.python, []);
        await setEditorText(page, "# Título\n\n```python\ndef uno():\n```\n");
        await until(page, () => document.querySelector("#editor .tok-keyword")?.textContent === "def");
        assert.equal(page.python.length, 1);
        // The code's colours show through the block's own look, and follow
        // what is typed in it.
        const keywordColour = (word) =>
          page.evaluate((w) => {
            const found = [...document.querySelectorAll("#editor .cm-line *")].filter(
              (e) => e.textContent === w,
            );
            return found.length ? getComputedStyle(found.at(-1)).color : null;
          }, word);
        assert.equal(await keywordColour("def"), "rgb(207, 34, 46)");
        await placeCursor(page, "# Título\n\n```python\ndef uno():".length);
        await page.keyboard.type(" return");
        await until(page, () =>
          [...document.querySelectorAll("#editor .tok-keyword")].some((e) => e.textContent === "return"),
        );
        assert.equal(await keywordColour("return"), "rgb(207, 34, 46)");
      },
    );
  });
});

describe("spelling", () => {
  const spellAttributes = (page) =>
    page.evaluate(() => {
      const content = document.querySelector("#editor .cm-content");
      const lines = [...content.querySelectorAll(".cm-line")];
      return {
        content: [content.getAttribute("spellcheck"), content.getAttribute("lang")],
        unchecked: lines.filter((l) => l.getAttribute("spellcheck") === "false").map((l) => l.textContent),
        inline: [...content.querySelectorAll(".cm-line > [spellcheck=false]")].map((s) => s.textContent),
      };
    });

  test("the text is checked in Spanish but its code is not; the header's button turns it off for good", async () => {
    await withPage({}, {}, async (page, server) => {
      await openSplit(page);
      await setEditorText(page, "Texto con `codigo` dentro.\n\n```\nbloque de codigo\n```\n\n    sangrado\n");
      await until(page, () => document.querySelectorAll("#editor .cm-line[spellcheck=false]").length === 4);
      assert.deepEqual(await spellAttributes(page), {
        content: ["true", "es"],
        unchecked: ["```", "bloque de codigo", "```", "    sangrado"],
        inline: ["`codigo`"],
      });
      const button = page.locator("#btnSpell");
      assert.equal(await button.getAttribute("title"), "Revisión ortográfica");
      assert.equal(await button.getAttribute("aria-pressed"), "true");
      await button.focus();
      await page.keyboard.press("Enter");
      assert.equal(await button.getAttribute("aria-pressed"), "false");
      assert.deepEqual(await spellAttributes(page), { content: ["false", null], unchecked: [], inline: [] });
      await storedSetting(server, "spellcheck", "off");
      // Another document, and another start, keep it off.
      await page.click('#tree li[data-path="README.md"] > div');
      await answerDialog(page, "No guardar");
      await fileIs(page, "README.md");
      assert.equal((await spellAttributes(page)).content[0], "false");
      await page.reload();
      await fileIs(page, "README.md");
      assert.equal(await page.locator("#btnSpell").getAttribute("aria-pressed"), "false");
      assert.equal((await spellAttributes(page)).content[0], "false");
      await page.locator("#btnSpell").click();
      assert.equal((await spellAttributes(page)).content[0], "true");
      await storedSetting(server, "spellcheck", "on");
    });
  });
});

describe("focus and cursor", () => {
  test("a document opened from the tree takes the focus while the editor shows, not while reading", async () => {
    await withPage({}, {}, async (page) => {
      await until(page, () => document.querySelector("#tree li"));
      await page.click('#tree li[data-path="README.md"] > div');
      await fileIs(page, "README.md");
      assert.equal((await editorSelection(page)).focused, false);
      for (const [mode, path] of [
        ["split", "notas/ideas.md"],
        ["edit", "docs/guia.md"],
      ]) {
        await page.click(`#modes [data-mode="${mode}"]`);
        await page.locator("#filter").focus();
        await page.click(`#tree li[data-path="${path}"] > div`);
        await fileIs(page, path);
        await until(page, () => document.activeElement.closest("#editor"));
        await page.keyboard.type("¡");
        assert.ok((await editorText(page)).startsWith("¡"), mode);
        await inEditor(page, (view) => view.dispatch({ changes: { from: 0, to: 1 } }));
      }
    });
  });
});
