// Task boxes of the preview: ticked with the mouse or with Space, each ticks
// its own line of the text, as an edit of the user's; in view mode the tick
// is saved at once when nothing else is unsaved.
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import {
  editorInput,
  editorText,
  placeCursor,
  recordRequests,
  roundTrip,
  shownDirty,
  statusIs,
  statusStarts,
  until,
  useBrowser,
} from "./support/app.mjs";

const { withPage } = useBrowser();

const fixture = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures/tasks/tareas.md");
const inSplit = { fixture: "tasks", target: "tareas.md", settings: { mode: "split" } };
// The slow disk of the saving tests: a save stays in flight for a while.
const slowDisk = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=fsync:delay_exit=600000"];

// The line (from 1) of each box of tareas.md, in the order the preview
// shows them: nested, ordered, around a fence of code in an item, after a
// quote and a fence whose task-like lines are none, loose.
const LINES = [3, 4, 5, 6, 7, 8, 12, 20, 21, 23, 25];
// The boxes of the list whose indented code holds a task-like line: which
// is which cannot be told from the text.
const AMBIGUOUS = [11, 12];
// The box of the footnote, which cannot be ticked.
const FOOTNOTE = 13;

function box(page, k) {
  return page.locator("#preview input[type=checkbox]").nth(k);
}

function boxesReady(page) {
  return until(page, () => document.querySelectorAll("#preview input[type=checkbox]:enabled").length > 0);
}

// `text` with the task of line `line` ticked or unticked, in its own line ends.
function toggled(text, line) {
  const eol = text.includes("\r\n") ? "\r\n" : "\n";
  const lines = text.split(eol);
  lines[line - 1] = lines[line - 1].replace(/\[([ xX])\]/, (_, c) => (c === " " ? "[x]" : "[ ]"));
  return lines.join(eol);
}

function tickedIn(text, line) {
  return /\[[xX]\]/.test(text.split(/\r?\n/)[line - 1]);
}

// Presses `press` on box `k` and waits until the preview has drawn the
// change, which makes the box's block anew.
async function tick(page, k, press = () => box(page, k).click()) {
  const old = await box(page, k).elementHandle();
  await press();
  await page.waitForFunction((el) => !el.isConnected, old);
}

async function fileBecomes(server, text) {
  const deadline = Date.now() + 10000;
  while ((await readFile(server.file("tareas.md"), "utf8")) !== text) {
    if (Date.now() > deadline) throw new Error("the file on disk is not the ticked text");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

test("in split mode each box ticks its own line, unsaved, and Ctrl+Z takes each tick back", async () => {
  await withPage(inSplit, {}, async (page, server) => {
    await boxesReady(page);
    const original = await editorText(page);
    let expected = original;
    for (const [k, line] of LINES.entries()) {
      await tick(page, k);
      expected = toggled(expected, line);
      assert.equal(await editorText(page), expected, `box ${k}, line ${line}`);
      assert.equal(await box(page, k).isChecked(), tickedIn(expected, line), `box ${k}`);
    }
    assert.equal(await shownDirty(page), true);
    assert.equal(await readFile(server.file("tareas.md"), "utf8"), original);
    assert.equal(await box(page, FOOTNOTE).isDisabled(), true);

    // Where the line cannot be told, the text and the box stay as they were.
    for (const k of AMBIGUOUS) {
      await box(page, k).click();
      await statusIs(page, "No se pudo saber qué línea del texto es esta tarea: márcala en el editor.");
      assert.equal(await box(page, k).isChecked(), false);
      assert.equal(await editorText(page), expected);
    }

    await placeCursor(page, 0);
    for (let undone = 0; undone < LINES.length; undone++) await editorInput(page).press("Control+z");
    assert.equal(await editorText(page), original);
    await until(page, () => !document.querySelector("#preview input[type=checkbox]").checked);
  });
});

test("in view mode a tick is saved at once, over the version read, in the file's own line ends", async () => {
  const folder = await mkdtemp(path.join(tmpdir(), "tarnwick-tasks-"));
  const original = (await readFile(fixture, "utf8")).replaceAll("\n", "\r\n");
  await writeFile(path.join(folder, "tareas.md"), original);
  try {
    await withPage({ fixture: folder, target: "tareas.md", wrap: slowDisk }, {}, async (page, server) => {
      const matches = [];
      page.on("request", (req) => {
        if (req.method() === "POST" && new URL(req.url()).pathname === "/api/file") {
          matches.push(req.headers()["if-match"]);
        }
      });
      await boxesReady(page);
      // The second tick comes while the first one's save is on the slow disk.
      await tick(page, 2);
      await tick(page, 3);
      const expected = toggled(toggled(original, LINES[2]), LINES[3]);
      await fileBecomes(server, expected);
      await until(page, () => document.getElementById("dirty").hidden);
      await statusStarts(page, "Guardado ");
      assert.ok(matches.length >= 1 && matches.every((version) => version), JSON.stringify(matches));
    });
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});

test("in view mode with unsaved edits a tick joins them, unsaved", async () => {
  await withPage(
    inSplit,
    { before: (page) => (page.saves = recordRequests(page, "/api/file")) },
    async (page, server) => {
      await boxesReady(page);
      const original = await editorText(page);
      await editorInput(page).press("Control+End");
      await page.keyboard.type("Nota");
      // Ticked only once the preview shows the text typed.
      await until(page, () => document.getElementById("preview").textContent.includes("Nota"));
      await page.keyboard.press("Control+e");
      await until(page, () => document.getElementById("work").className === "mode-view");
      await tick(page, 0);
      assert.equal(await editorText(page), toggled(original, LINES[0]) + "Nota");
      await roundTrip(page);
      assert.equal(await shownDirty(page), true);
      assert.deepEqual(
        page.saves.filter((r) => r.method === "POST"),
        [],
      );
      assert.equal(await readFile(server.file("tareas.md"), "utf8"), original);
    },
  );
});

test("Tab reaches a box and Space ticks it; the focus stays on it for the next key", async () => {
  await withPage({ fixture: "tasks", target: "tareas.md" }, {}, async (page, server) => {
    await boxesReady(page);
    const original = await readFile(server.file("tareas.md"), "utf8");
    const focused = (k) =>
      until(page, (n) => document.activeElement === document.querySelectorAll("#preview input")[n], k);
    // From the document's title, the first box is the next stop.
    await page.locator("#preview h1").click();
    await page.keyboard.press("Tab");
    await focused(0);
    await tick(page, 0, () => page.keyboard.press("Space"));
    await fileBecomes(server, toggled(original, LINES[0]));
    await focused(0);
    await tick(page, 0, () => page.keyboard.press("Space"));
    await fileBecomes(server, original);
    await focused(0);
    await page.keyboard.press("Tab");
    await focused(1);
    await tick(page, 1, () => page.keyboard.press("Space"));
    await fileBecomes(server, toggled(original, LINES[1]));
    assert.equal(await box(page, 1).isChecked(), false);
  });
});
