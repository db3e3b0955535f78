// Runs the real program on a throw-away copy of a fixture folder, with a
// throw-away home, and drives its page in Debian's Chromium.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { cp, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const binary = path.resolve(repo, process.env.TARNWICK_BINARY || "build/tarnwick");

// The preview's top-level blocks, as the renderer wrote them.
export const PREVIEW_BLOCKS = "#preview > .chunk > *";

// Starts the server. `fixture` names a folder of tests/fixtures to copy (or
// is the absolute path of any folder);
// `target` picks what is passed on the command line (default: the copy
// itself; a path inside it; null: nothing); `settings` seeds the settings
// file, given as an object or as a function of the copy's path; `env` adds
// to or replaces the program's environment; `openBrowser` lets the program
// open its default browser (the first xdg-open on the PATH); `wrap` is a
// command line that runs the program (strace, to slow its system calls).
export async function startServer({
  fixture = "notes",
  target,
  settings,
  env: extraEnv,
  openBrowser = false,
  wrap,
} = {}) {
  const tmp = await mkdtemp(path.join(tmpdir(), "tarnwick-e2e-"));
  const home = path.join(tmp, "home");
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    TMPDIR: tmp,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    ...extraEnv,
  };
  const settingsFile = path.join(env.XDG_CONFIG_HOME, "tarnwick", "settings.json");
  const folder = path.join(tmp, "work");
  await cp(path.resolve(repo, "tests", "fixtures", fixture), folder, { recursive: true });
  await mkdir(home, { recursive: true });
  if (settings) {
    await mkdir(path.dirname(settingsFile), { recursive: true });
    await writeFile(
      settingsFile,
      JSON.stringify(typeof settings === "function" ? settings(folder) : settings),
    );
  }

  const args = ["-browser", "-port=0"];
  if (!openBrowser) args.push("-no-browser");
  const positional = target === undefined ? folder : target === null ? null : path.join(folder, target);
  if (positional !== null) args.push(positional);

  // A wrapped program gets a process group of its own, so that stopping it
  // reaches the program and not only what runs it.
  const [command, ...before] = wrap ? [...wrap, binary] : [binary];
  let child;
  let authorization;
  const server = {
    // The program on the same folder, home and settings, as after a start
    // of its own; the start address and origin are the new run's.
    async restart() {
      child = spawn(command, [...before, ...args], {
        cwd: tmp,
        env,
        stdio: ["ignore", "ignore", "pipe"],
        detached: !!wrap,
      });
      server.startURL = await readStartURL(child);
      server.origin = new URL(server.startURL).origin;
      authorization = "Bearer " + new URL(server.startURL).searchParams.get("token");
    },
    // Ends the program at once, as a crash would: it cleans up nothing.
    async kill() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = once(child, "exit");
        if (wrap) process.kill(-child.pid, "SIGKILL");
        else child.kill("SIGKILL");
        await exited;
      }
    },
    // A request of the test's own, let in as the page is.
    async fetch(pathname, init = {}) {
      return fetch(server.origin + pathname, { ...init, headers: { ...init.headers, authorization } });
    },
    folder,
    settingsFile,
    file: (rel) => path.join(folder, rel),
    async readSettings() {
      try {
        return JSON.parse(await readFile(settingsFile, "utf8"));
      } catch {
        return {};
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = once(child, "exit");
        if (wrap) process.kill(-child.pid, "SIGTERM");
        else child.kill();
        await exited;
      }
      await rm(tmp, { recursive: true, force: true });
    },
  };
  await server.restart();
  return server;
}

function readStartURL(child) {
  return new Promise((resolve, reject) => {
    let log = "";
    const onData = (chunk) => {
      log += chunk;
      const found = /escuchando en (http:\/\/\S+)/.exec(log);
      if (found) {
        child.stderr.off("data", onData);
        child.stderr.resume();
        resolve(found[1]);
      }
    };
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", onData);
    child.once("exit", (code) => reject(new Error(`tarnwick ended with ${code} before listening:\n${log}`)));
    child.once("error", reject);
  });
}

function browserOptions() {
  const args = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
  return { executablePath: "/usr/bin/chromium", headless: true, args };
}

// Playwright gives every launch a fresh, temporary user-data folder.
export function launchBrowser() {
  return chromium.launch(browserOptions());
}

// A browser the test may end as a crash would; `kill()` does it with SIGKILL.
export async function launchKillableBrowser() {
  const server = await chromium.launchServer(browserOptions());
  const browser = await chromium.connect(server.wsEndpoint());
  browser.kill = async () => {
    const child = server.process();
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGKILL");
      await once(child, "exit");
    }
  };
  return browser;
}

// Opens the page of `server` in a fresh context (own local storage) through
// its start address, as the window and the browser do: the page is there
// once the address has lost its secret.
// `bindings` installs recording stand-ins for the app window's functions,
// whose calls the test reads back with `calls(page)`.
// `hash` replaces the start address's own fragment.
export async function openPage(
  browser,
  server,
  { hash, bindings = false, viewport, colorScheme = "light", before } = {},
) {
  const context = await browser.newContext({
    viewport: viewport || { width: 1200, height: 800 },
    colorScheme,
  });
  if (bindings) await context.addInitScript(installBindings);
  // A guard against a hang, not a measure of speed (the benchmarks are):
  // on a busy two-core machine a page may take seconds to start and open.
  context.setDefaultTimeout(20000);
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (err) => page.errors.push(err));
  // The page asks its questions in dialogs of its own: a browser's confirm,
  // prompt or alert is a fault. Leaving with unsaved changes keeps the
  // browser's own question, which the tests that want it answer.
  page.on("dialog", async (dialog) => {
    if (dialog.type() === "beforeunload") return;
    page.errors.push(new Error(`the browser's own ${dialog.type()}: ${dialog.message()}`));
    await dialog.dismiss();
  });
  if (before) await before(page);
  const [base, own = ""] = server.startURL.split("#");
  await page.goto(base + (hash === undefined ? own && "#" + own : hash));
  await page.waitForURL((url) => !url.searchParams.has("token"));
  return page;
}

function installBindings() {
  window.twkCalls = [];
  for (const name of ["twkState", "twkOpenExternal", "twkOpenFile", "twkDark"]) {
    window[name] = (...args) => {
      window.twkCalls.push([name, ...args]);
      return Promise.resolve();
    };
  }
}

export function calls(page, name) {
  return page.evaluate((n) => window.twkCalls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
}

// The page's question now open: waits for it and gives its title, its text
// and the name it proposes ("" when it asks for none).
export async function question(page) {
  const dialog = page.locator("dialog.ask[open]");
  await dialog.waitFor();
  return dialog.evaluate((d) => ({
    title: d.querySelector("h2").textContent,
    message: d.querySelector(".ask-message")?.textContent ?? "",
    value: d.querySelector("input")?.value ?? "",
  }));
}

// Answers the page's next question as a user does: the button named
// `answer` pressed with the mouse, or Escape when it is null; `name`, if
// given, is typed into its field first. Gives what it asked, once the
// question is gone.
export async function answerDialog(page, answer, name) {
  const asked = await question(page);
  const dialog = await page.locator("dialog.ask[open]").elementHandle();
  if (name !== undefined) await page.locator("dialog.ask[open] input").fill(name);
  if (answer === null) await page.keyboard.press("Escape");
  else await page.locator("dialog.ask[open]").getByRole("button", { name: answer, exact: true }).click();
  await page.waitForFunction((d) => !d.isConnected, dialog);
  return asked;
}

// Presses Ctrl+S and answers the questions it brings, in turn (as
// answerDialog takes them); gives their titles.
export async function saveAnswering(page, ...answers) {
  await page.keyboard.press("Control+s");
  const asked = [];
  for (const answer of answers) asked.push((await answerDialog(page, answer)).title);
  return asked;
}

// Records whether the page suppressed each key's default action.
export async function watchKeys(page) {
  await page.evaluate(() => {
    window.keyLog = [];
    window.addEventListener("keydown", (e) =>
      window.keyLog.push({ key: e.key, prevented: e.defaultPrevented }),
    );
  });
}

// Waits until `fn` (run in the page with `arg`) returns a truthy value, for
// as long as the page's other waits.
export function until(page, fn, arg) {
  return page.waitForFunction(fn, arg);
}

export function statusIs(page, text) {
  return until(page, (t) => document.querySelector("footer > #status").textContent === t, text);
}

export function statusStarts(page, prefix) {
  return until(page, (t) => document.querySelector("footer > #status").textContent.startsWith(t), prefix);
}

// Waits until the header names `path` as the open document ("" for none).
export function fileIs(page, path) {
  return until(page, (p) => document.getElementById("fileName").textContent === p, path);
}

// What the header shows: the open document (null for none), whether it has
// unsaved changes, and the open folder ("" for none).
export function shownFile(page) {
  return page.evaluate(() => document.getElementById("fileName").textContent || null);
}

export function shownDirty(page) {
  return page.evaluate(() => !document.getElementById("dirty").hidden);
}

export function shownRoot(page) {
  return page.evaluate(() => document.getElementById("rootPath").title);
}

// Opens `folder` as a user does: through the folder picker, typing its path.
// The picker opens on the current folder's listing; Open is pressed only once
// the typed folder's listing has replaced it, or it would open the first.
export async function pickFolder(page, folder) {
  const clearInfo = () => page.evaluate(() => (document.getElementById("pkInfo").textContent = ""));
  await clearInfo();
  await page.click("#btnFolder");
  await until(page, () => document.getElementById("pkInfo").textContent !== "");
  await page.locator("#pkInput").fill(folder);
  await clearInfo();
  await page.locator("#pkInput").press("Enter");
  await until(
    page,
    (f) =>
      document.getElementById("pkInfo").textContent.endsWith("aquí") &&
      document.getElementById("pkInput").value === f,
    folder,
  );
  await page.click("#pkOpen");
  await until(
    page,
    (f) => document.getElementById("rootPath").title === f && !document.getElementById("picker").open,
    folder,
  );
}

// Waits for one request of the page to the server to come back: the replies
// the server had already sent the page have arrived by then.
export function roundTrip(page) {
  return page.evaluate(() => fetch("/api/info").then(() => {}));
}

// Collects the requests the page sends to one server path.
// An address of the page without the raw key it adds to raw files' addresses.
export function withoutKey(address) {
  return address && address.replace(/[?&]key=[^&#]*/, "");
}

export function recordRequests(page, pathname) {
  const seen = [];
  page.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname === pathname) seen.push({ method: req.method(), url, body: req.postData() });
  });
  return seen;
}

// Waits until the settings file holds `value` under `key`: the page writes
// settings without waiting for the reply.
export async function storedSetting(server, key, value) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const stored = await server.readSettings();
    if (stored[key] === value) return;
    if (Date.now() > deadline) {
      throw new Error(`setting ${key} is ${JSON.stringify(stored[key])}, expected ${JSON.stringify(value)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Runs `body(page, server)` on a fresh server and page, checks that the page
// threw nothing, and stops both afterwards.
export async function withPage(browser, serverOptions, pageOptions, body) {
  const server = await startServer(serverOptions);
  let page;
  try {
    page = await openPage(browser, server, pageOptions);
    await body(page, server);
    assert.deepEqual(page.errors, []);
  } finally {
    await page?.context().close();
    await server.stop();
  }
}

// One browser for a whole test file: call at the top level of the file.
export function useBrowser() {
  const session = {
    withPage: (...args) => withPage(session.browser, ...args),
  };
  before(async () => {
    session.browser = await launchBrowser();
  });
  after(() => session.browser?.close());
  return session;
}

// Runs `fn(view, arg)` in the page on the editor's view, found from its DOM
// as the editing component finds it; the component's module is the page's own.
export function inEditor(page, fn, arg) {
  return page.evaluate(
    async ([source, value]) => {
      const { EditorView } = await import("/js/vendor/@codemirror/view/dist/index.js");
      const view = EditorView.findFromDOM(document.getElementById("editor"));
      return new Function("view", "arg", `return (${source})(view, arg);`)(view, value);
    },
    [fn.toString(), arg],
  );
}

// Where the user types: keys pressed on it land in the editor.
export function editorInput(page) {
  return page.locator("#editor .cm-content");
}

export function editorText(page) {
  return inEditor(page, (view) => view.state.doc.toString());
}

// Replaces the whole text as a user's paste over a full selection does.
export function setEditorText(page, text) {
  return inEditor(
    page,
    (view, insert) =>
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert }, userEvent: "input.paste" }),
    text,
  );
}

// Focuses the editor and puts the cursor, or selects from `offset` to `end`.
export function placeCursor(page, offset, end = offset) {
  return inEditor(
    page,
    (view, [anchor, head]) => {
      view.focus();
      view.dispatch({ selection: { anchor, head } });
    },
    [offset, end],
  );
}

// The selection's ends and text, and whether the editor has the focus.
export function editorSelection(page) {
  return inEditor(page, (view) => {
    const { from, to } = view.state.selection.main;
    return { from, to, text: view.state.sliceDoc(from, to), focused: view.hasFocus };
  });
}

// Whether the user can type in the editor.
export function editorEditable(page) {
  return page.locator("#editor .cm-content").evaluate((el) => el.contentEditable === "true");
}
