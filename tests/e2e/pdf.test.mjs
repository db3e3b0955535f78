// PDF export from the page through the real server and headless Chromium.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { editorInput, fileIs, until, useBrowser } from "./support/app.mjs";

const { withPage } = useBrowser();

async function waitForFile(file) {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      return await readFile(file, "utf8");
    } catch (err) {
      if (Date.now() > deadline) throw err;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}

test("Ctrl+P prints the editor's text next to the document and opens the PDF", async () => {
  // Stands in for the default PDF program: notes what it was asked to open.
  const bin = await mkdtemp(path.join(tmpdir(), "tarnwick-e2e-bin-"));
  const opened = path.join(bin, "opened");
  const opener = `#!/bin/sh\nprintf '%s' "$1" > "${opened}.tmp"\nmv "${opened}.tmp" "${opened}"\n`;
  await writeFile(path.join(bin, "xdg-open"), opener, { mode: 0o755 });
  try {
    await withPage({ env: { PATH: `${bin}:${process.env.PATH}` } }, {}, async (page, server) => {
      await until(page, () => document.querySelector("#tree li"));
      await page.click('#tree li[data-path="notas/ideas.md"] > div');
      await fileIs(page, "notas/ideas.md");
      await page.click('#modes [data-mode="split"]');
      await editorInput(page).press("Control+End");
      await page.keyboard.type("Sin guardar todavía");
      await page.keyboard.press("Control+p");

      const pdf = server.file("notas/ideas.pdf");
      await page.waitForFunction(
        (text) => document.getElementById("status").textContent === text,
        "PDF guardado: " + pdf,
        {
          timeout: 90000,
        },
      );
      const { stdout } = await promisify(execFile)("pdftotext", [pdf, "-"]);
      assert.match(stdout, /Sin guardar todavía/);
      assert.equal(await readFile(server.file("notas/ideas.md"), "utf8"), "# Ideas\n\nUna idea.\n");
      assert.equal(await waitForFile(opened), pdf);
    });
  } finally {
    await rm(bin, { recursive: true, force: true });
  }
});
