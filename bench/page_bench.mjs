#!/usr/bin/env node
// The page at scale: the real program's page in Debian's Chromium (and in
// WebKitGTK, the engine of the app window, through WebKitWebDriver), on a
// generated folder of 40,000 Markdown files and on generated documents of
// 100 KB, 1 MB and 5 MB. Every figure is printed beside the server's own
// time for the same work, measured from the same page in the same run.
//
//   node bench/page_bench.mjs [build/tarnwick]
//
// BENCH_KEYS (default 15) sets the keystrokes timed per document;
// BENCH_WEBKIT=0 leaves out the WebKitGTK figures.
/* global __bench -- the counters instrument() puts in the page */
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
// The page tests' start-up reads which program to run when it is loaded.
process.env.TARNWICK_BINARY = path.resolve(repo, process.argv[2] || "build/tarnwick");
const { launchBrowser, openPage, startServer } = await import("../tests/e2e/support/app.mjs");
const KEYS = Number(process.env.BENCH_KEYS || 15);

// ---------------------------------------------------------------- inputs

// A fixed sequence, so every run measures the same text.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = (
  "la casa del río tiene ventanas grandes y una puerta azul que da al jardín donde crecen " +
  "tomates pimientos y flores de colores el informe trimestral muestra que los ingresos " +
  "subieron gracias a la nueva línea de productos aunque los costes de envío también " +
  "aumentaron durante el invierno pasado conviene revisar la configuración del servidor " +
  "antes de publicar la versión siguiente para evitar sorpresas con los usuarios"
).split(" ");

function prose(rnd, words) {
  const out = [];
  for (let i = 0; i < words; i++) out.push(WORDS[Math.floor(rnd() * WORDS.length)]);
  out[0] = out[0][0].toUpperCase() + out[0].slice(1);
  return out.join(" ") + ".";
}

const DIAGRAM = [
  "```mermaid",
  "graph TD",
  "  A[Entrada] --> B{¿Válido?}",
  "  B -->|sí| C[Guardar]",
  "  B -->|no| D[Avisar]",
  "```",
];

// One section of a real-looking document; `rich` gives every section a link
// and an image, as a document of notes with screenshots has.
function section(rnd, n, rich) {
  const lines = [`## Sección ${n}: ${prose(rnd, 4).slice(0, -1)}`, ""];
  const link = `[la nota ${n}](notas/nota-${n % 50}.md)`;
  const image = `![figura ${n}](img/figura-${n % 20}.png)`;
  lines.push(
    `${prose(rnd, 30)} Véase ${link}, con **${prose(rnd, 3)}** y \`código ${n}\`. ${prose(rnd, 25)}`,
    "",
  );
  if (rich || n % 7 === 0) lines.push(image, "");
  switch (n % 4) {
    case 0:
      for (let i = 0; i < 4; i++) lines.push(`- ${prose(rnd, 8)}`);
      break;
    case 1:
      lines.push("```js", `function paso${n}(x) {`, `  return x * ${n} + 1; // ${prose(rnd, 4)}`, "}", "```");
      break;
    case 2:
      lines.push("| Columna | Valor | Nota |", "|:--|--:|:-:|");
      for (let i = 0; i < 4; i++) lines.push(`| fila ${i} | ${n * i} | ${prose(rnd, 3)} |`);
      break;
    default:
      lines.push(`> ${prose(rnd, 20)}`, "", `1. ${prose(rnd, 6)}`, `2. ${prose(rnd, 6)}`);
  }
  lines.push("");
  return lines.join("\n");
}

function documentOf(bytes, seed, rich = false) {
  const rnd = random(seed);
  const parts = [`# Documento de ${bytes} bytes\n\n${prose(rnd, 40)}\n`];
  let size = parts[0].length;
  const diagramsAt = [Math.floor(bytes / 3), Math.floor((2 * bytes) / 3)];
  for (let n = 1; size < bytes; n++) {
    if (diagramsAt.length && size >= diagramsAt[0]) {
      diagramsAt.shift();
      parts.push(DIAGRAM.join("\n") + "\n");
    }
    const s = section(rnd, n, rich);
    parts.push(s);
    size += Buffer.byteLength(s);
  }
  return parts.join("\n");
}

// A 1×1 PNG, as every figure of the documents.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

const DOCS = [
  ["100 KB", "doc-100k.md", 100_000, false],
  ["1 MB", "doc-1m.md", 1_000_000, false],
  ["5 MB", "doc-5m.md", 5_000_000, false],
  ["1 MB, imagen y enlace por sección", "doc-1m-imagenes.md", 1_000_000, true],
];

// 5 MB of the same notes with `MARKER` put at the end of 10,000 of their
// lines, for finding and replacing across a whole document.
const MARKER = "marcador";
const MARKED = 10_000;
function markedDocument() {
  const lines = documentOf(5_000_000, 11).split("\n");
  const prose = lines.flatMap((line, i) => (/^[A-ZÁÉÍÓÚ]/.test(line) ? [i] : []));
  const every = prose.length / MARKED;
  for (let k = 0; k < MARKED; k++) lines[prose[Math.floor(k * every)]] += " " + MARKER;
  return lines.join("\n");
}

// About 1 MB of notes with 200 fenced code blocks in four languages spread
// through it, for the colouring of code.
const CODE_BLOCKS = 200;
function codeDocument() {
  const rnd = random(13);
  const samples = [
    ["js", ["function suma(a, b) {", "  // devuelve la suma", '  return a + b + "x".length;', "}"]],
    ["python", ["def suma(a, b):", "    # devuelve la suma", "    return a + b + len('x')"]],
    ["bash", ["for f in *.md; do", '  echo "$f"  # cada nota', "done"]],
    ["c", ["int suma(int a, int b) {", "  /* devuelve la suma */", "  return a + b + 1;", "}"]],
  ];
  const parts = ["# Código\n"];
  for (let n = 0; n < CODE_BLOCKS; n++) {
    for (let p = 0; p < 8; p++) parts.push(prose(rnd, 70) + "\n");
    const [language, code] = samples[n % samples.length];
    parts.push(["```" + language, ...code, "```", ""].join("\n"));
  }
  return parts.join("\n");
}

async function makeDocuments(folder) {
  await mkdir(path.join(folder, "img"), { recursive: true });
  for (let i = 0; i < 20; i++) await writeFile(path.join(folder, "img", `figura-${i}.png`), PNG);
  for (const [, name, bytes, rich] of DOCS)
    await writeFile(path.join(folder, name), documentOf(bytes, bytes, rich));
  await writeFile(path.join(folder, "otro.md"), "# Otro\n");
  await writeFile(path.join(folder, "marcado.md"), markedDocument());
  await writeFile(path.join(folder, "codigo.md"), codeDocument());
}

// 40,000 files in 400 folders: 20 at the top, each with 19 below it.
async function makeFolder(folder) {
  const rnd = random(7);
  let made = 0;
  for (let a = 0; a < 20; a++) {
    for (let b = 0; b < 20; b++) {
      const dir = b === 0 ? path.join(folder, `area-${a}`) : path.join(folder, `area-${a}`, `tema-${b}`);
      await mkdir(dir, { recursive: true });
      const writes = [];
      for (let f = 0; f < 100; f++)
        writes.push(writeFile(path.join(dir, `nota-${made++}.md`), `# Nota\n\n${prose(rnd, 12)}\n`));
      await Promise.all(writes);
    }
  }
}

// ---------------------------------------------------------------- measuring in the page

// Installed before the page's own script: the start of the page's server
// calls, and "painted", the first moment after the next frame has been drawn.
function instrument() {
  const b = (window.__bench = { requests: {} });
  b.painted = () =>
    new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  // Times run from the moment a key or click reaches the page.
  const mark = () => {
    b.event = performance.now();
    b.afterEvent = b.painted();
  };
  window.addEventListener("keydown", mark, true);
  window.addEventListener("click", mark, true);
  b.eventToPaint = async () => (await b.afterEvent) - b.event;
  // The editor's text, found from its DOM as the page's own module finds it.
  b.editorText = async () => {
    const { EditorView } = await import("/js/vendor/@codemirror/view/dist/index.js");
    return EditorView.findFromDOM(document.getElementById("editor")).state.doc.toString();
  };
  const fetch0 = window.fetch;
  window.fetch = (url, init) => {
    const kind = String(url).split("?")[0];
    b.requests[kind] = { at: performance.now(), url: String(url), body: init && init.body };
    return fetch0(url, init);
  };
  // Resolves once `test()` holds, at the end of the frame that shows it.
  b.when = (test) =>
    new Promise((resolve) => {
      const check = () =>
        test() ? setTimeout(() => resolve(performance.now()), 0) : requestAnimationFrame(check);
      requestAnimationFrame(check);
    });
  // The server's own time for a request the page sent: the reply read whole
  // as text, without the page's work on it; the median of three.
  // It shows the secret as the page does.
  b.server = async (kind) => {
    const { url, body } = b.requests[kind];
    const headers = { Authorization: "Bearer " + localStorage.getItem("twk-secret") };
    if (body) headers["Content-Type"] = "application/json";
    const times = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      await (await fetch0(url, body ? { method: "POST", body, headers } : { headers })).text();
      times.push(performance.now() - t0);
    }
    return times.sort((x, y) => x - y)[1];
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const rows = [];
function report(browser, work, page, server) {
  const ratio = server ? (page / server).toFixed(2) : "";
  rows.push([browser, work, page, server, ratio]);
  const fmt = (ms) =>
    ms === null || ms === undefined ? "—" : typeof ms === "string" ? ms : ms.toFixed(1) + " ms";
  console.log(
    `${browser.padEnd(9)} ${work.padEnd(66)} ${fmt(page).padStart(11)} ${fmt(server).padStart(11)} ${ratio.padStart(6)}`,
  );
}

// ---------------------------------------------------------------- Chromium

async function chromiumFolder(browser, source) {
  const server = await startServer({ fixture: source });
  try {
    const page = await openPage(browser, server, { before: (p) => p.context().addInitScript(instrument) });
    const shown = await page.evaluate(() => __bench.when(() => document.querySelector("#tree li")));
    const tree = await page.evaluate(async () => {
      __bench.requests["/api/tree"] = { url: "/api/tree" };
      return __bench.server("/api/tree");
    });
    report("chromium", "carpeta de 40.000: inicio → árbol mostrado", shown, tree);

    // A filter keystroke: from the key to the frame that shows the result.
    const filterTimes = [];
    await page.focus("#filter");
    for (const key of "tema-1/nota-4") {
      await page.keyboard.press(key === "/" ? "Slash" : key);
      filterTimes.push(await page.evaluate(() => __bench.eventToPaint()));
    }
    report("chromium", "filtro: una tecla → árbol filtrado pintado (mediana)", median(filterTimes));
    report("chromium", "filtro: una tecla → árbol filtrado pintado (peor)", Math.max(...filterTimes));
    await page.fill("#filter", "");

    const clickTime = async (selector) => {
      await page.click(selector);
      return page.evaluate(() => __bench.eventToPaint());
    };
    report("chromium", "colapsar todo", await clickTime("#btnCollapse"));
    report("chromium", "expandir una carpeta", await clickTime('#tree li[data-path="area-3"] > div'));
    report("chromium", "expandir todo", await clickTime("#btnExpand"));
    await page.context().close();
  } finally {
    await server.stop();
  }
}

// From a write on disk to the page showing it, on the 40,000-file folder:
// a new file's row in the tree (the filter keeps it in view) and the open
// document's new text. `watch` is "" for the system's notifications or
// "poll" for polling, whose passes over so many files come seconds apart.
// Beside each, the server's time to give what the page reads again.
async function chromiumFollow(browser, source, watch) {
  const server = await startServer({ fixture: source, env: watch ? { TARNWICK_WATCH: watch } : {} });
  const how = watch ? "sondeo" : "inotify";
  try {
    const page = await openPage(browser, server, {
      hash: "#" + encodeURIComponent("area-0/nota-0.md"),
      before: (p) => p.context().addInitScript(instrument),
    });
    await page.evaluate(() => __bench.when(() => document.querySelector("#preview h1")));
    await page.fill("#filter", "nuevo");
    const wallClock = (at) => page.evaluate((t) => performance.timeOrigin + t, at);
    const rowTimes = [];
    const textTimes = [];
    for (let i = 0; i < (watch ? 3 : 5); i++) {
      let t0 = Date.now();
      await writeFile(path.join(server.folder, "area-0", `nuevo-${i}.md`), "# Nuevo\n");
      const row = await page.evaluate(
        (p) => __bench.when(() => document.querySelector(`#tree li[data-path="${p}"]`)),
        `area-0/nuevo-${i}.md`,
      );
      rowTimes.push((await wallClock(row)) - t0);
      t0 = Date.now();
      await writeFile(path.join(server.folder, "area-0", "nota-0.md"), `# Versión ${i}\n\nOtro texto.\n`);
      const text = await page.evaluate(
        (h) => __bench.when(() => document.querySelector("#preview h1")?.textContent === h),
        `Versión ${i}`,
      );
      textTimes.push((await wallClock(text)) - t0);
    }
    const tree = await page.evaluate(() => __bench.server("/api/tree"));
    const file = await page.evaluate(() => __bench.server("/api/file"));
    report("chromium", `escrito en disco → fila nueva en el árbol (${how}, mediana)`, median(rowTimes), tree);
    report(
      "chromium",
      `escrito en disco → documento abierto recargado (${how}, mediana)`,
      median(textTimes),
      file,
    );
    await page.context().close();
  } finally {
    await server.stop();
  }
}

async function openDocument(page, name) {
  await page.evaluate(() => __bench.when(() => document.querySelector("#tree li")));
  await page.click(`#tree li[data-path="${name}"] > div`);
  const done = await page.evaluate(
    (n) =>
      __bench.when(
        () =>
          document.getElementById("fileName").textContent === n &&
          document.querySelector("#preview > .chunk")?.firstElementChild?.tagName === "H1",
      ),
    name,
  );
  return done - (await page.evaluate(() => __bench.event));
}

// Puts the cursor at the start of the line `share` of the way into the
// editor's text, in view; the editor is found from its DOM, as its own
// module finds it.
async function placeCursor(share) {
  const { EditorView } = await import("/js/vendor/@codemirror/view/dist/index.js");
  const view = EditorView.findFromDOM(document.getElementById("editor"));
  const doc = view.state.doc;
  const at = doc.line(Math.max(3, Math.round(doc.lines * share))).from;
  view.focus();
  view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
}

// Types `count` keys in the middle of the editor's text, each in a frame of
// its own, and returns the times from each key to the frame that shows it.
async function typeKeys(page, count) {
  await page.evaluate(placeCursor, 0.5);
  const frames = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.type("x");
    frames.push(await page.evaluate(() => __bench.eventToPaint()));
  }
  return frames;
}

// One key, then the time from the page's render request (after its pause)
// to the frame that shows the new text in the preview.
async function previewAfterPause(page, marker) {
  await page.evaluate(() => delete __bench.requests["/api/render"]);
  await page.keyboard.type(marker);
  return page.evaluate(async (m) => {
    await __bench.when(() => __bench.requests["/api/render"]);
    const shown = await __bench.when(() => document.getElementById("preview").textContent.includes(m));
    return shown - __bench.requests["/api/render"].at;
  }, marker);
}

async function heapWith(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  const { nodes } = await cdp.send("Memory.getDOMCounters");
  await cdp.detach();
  return { mb: usedSize / 2 ** 20, nodes };
}

async function chromiumDocuments(browser, source) {
  const server = await startServer({ fixture: source });
  try {
    for (const [label, name] of DOCS) {
      const page = await openPage(browser, server, { before: (p) => p.context().addInitScript(instrument) });
      await page.click('#modes [data-mode="view"]');
      const viewed = await openDocument(page, name);
      const fileServer = await page.evaluate(() => __bench.server("/api/file"));
      report("chromium", `${label}: abrir en modo Ver`, viewed, fileServer);
      await page.click('#tree li[data-path="otro.md"] > div');
      await page.evaluate(() =>
        __bench.when(() => document.getElementById("fileName").textContent === "otro.md"),
      );
      await page.click('#modes [data-mode="split"]');
      const opened = await openDocument(page, name);
      report("chromium", `${label}: abrir en modo Dividido`, opened, fileServer);

      const frames = await typeKeys(page, KEYS);
      report("chromium", `${label}: tecla → fotograma siguiente (mediana)`, median(frames));
      report("chromium", `${label}: tecla → fotograma siguiente (peor)`, Math.max(...frames));

      const times = [];
      let serverTimes = [];
      for (let i = 0; i < 3; i++) {
        times.push(await previewAfterPause(page, `zq${i}w`));
        serverTimes.push(await page.evaluate(() => __bench.server("/api/render")));
      }
      report("chromium", `${label}: vista previa pintada tras la pausa`, median(times), median(serverTimes));

      if (name === "doc-5m.md") {
        const { mb, nodes } = await heapWith(page);
        report("chromium", `${label}: memoria del montón (MB) · nodos DOM ${nodes}`, mb.toFixed(1) + " MB");
      }
      if (name === "doc-1m.md") {
        // Both diagrams drawn, then an edit far from them: are their SVG nodes the same ones?
        await page.evaluate(() =>
          __bench.when(() => document.querySelectorAll("#preview .mermaid svg").length === 2),
        );
        await page.evaluate(() => (window.__svgs = [...document.querySelectorAll("#preview .mermaid svg")]));
        await previewAfterPause(page, "zqdiag");
        const kept = await page.evaluate(() => window.__svgs.every((svg) => svg.isConnected));
        report("chromium", `${label}: diagrama sin cambios conserva su nodo SVG`, kept ? "sí" : "no");
      }
      await page.context().close();
    }
  } finally {
    await server.stop();
  }
}

// Finding and replacing across 5 MB in the editor's panel, each beside the
// same work done on the text as one string in the same page: the time from
// the query's last key to the count, and from the click on "Reemplazar
// todo" to the frame after it.
async function chromiumFindReplace(browser, source) {
  const server = await startServer({ fixture: source });
  try {
    const page = await openPage(browser, server, { before: (p) => p.context().addInitScript(instrument) });
    await page.click('#modes [data-mode="split"]');
    await openDocument(page, "marcado.md");
    await page.evaluate(placeCursor, 0);
    await page.keyboard.press("Control+h");
    await page.locator("#editor .find [name=search]").focus();
    await page.keyboard.type(MARKER);
    const counted = await page.evaluate(
      async (want) =>
        (await __bench.when(() => document.querySelector("#editor .find-count")?.textContent === want)) -
        __bench.event,
      `${MARKED} coincidencias`,
    );
    const plainCount = await page.evaluate(async (marker) => {
      const text = await __bench.editorText();
      const t0 = performance.now();
      let n = 0;
      for (let at = text.indexOf(marker); at !== -1; at = text.indexOf(marker, at + marker.length)) n++;
      return performance.now() - t0 + (n === 0 ? NaN : 0);
    }, MARKER);
    report("chromium", `5 MB: buscar «${MARKER}» → recuento de ${MARKED}`, counted, plainCount);

    await page.locator("#editor .find [name=replace]").fill("señal");
    const replaced = await page.evaluate(async () => {
      const button = [...document.querySelectorAll("#editor .find button")].find(
        (b) => b.textContent === "Reemplazar todo",
      );
      const t0 = performance.now();
      button.click();
      return (await __bench.painted()) - t0;
    });
    const plainReplace = await page.evaluate(async (marker) => {
      const text = await __bench.editorText();
      const t0 = performance.now();
      const out = text.replaceAll(marker, "señal");
      return performance.now() - t0 + (out.length ? 0 : NaN);
    }, MARKER);
    const left = await page.evaluate(async (marker) => (await __bench.editorText()).includes(marker), MARKER);
    report(
      "chromium",
      `5 MB: reemplazar todo (${MARKED})${left ? " — ¡quedan!" : ""}`,
      replaced,
      plainReplace,
    );
    await page.context().close();
  } finally {
    await server.stop();
  }
}

// The first colouring of a 1 MB document with 200 code blocks, opened in
// the reading view: the time from the preview's first paint to the last
// block near the view coloured, beside the paint's own time.
async function chromiumColouring(browser, source) {
  const server = await startServer({ fixture: source });
  try {
    const page = await openPage(browser, server, { before: (p) => p.context().addInitScript(instrument) });
    await page.click('#modes [data-mode="view"]');
    await page.evaluate(() => {
      __bench.coloured = 0;
      new MutationObserver((records) => {
        for (const r of records)
          for (const node of r.addedNodes)
            if (node.nodeType === 1 && node.className?.startsWith?.("tok-"))
              __bench.coloured = performance.now();
      }).observe(document.getElementById("preview"), { childList: true, subtree: true });
    });
    const painted = await openDocument(page, "codigo.md");
    const paintedAt = (await page.evaluate(() => __bench.event)) + painted;
    // Colouring has settled once nothing is coloured for half a second.
    const last = await page.evaluate(async () => {
      let seen = -1;
      while (seen !== __bench.coloured) {
        seen = __bench.coloured;
        await new Promise((r) => setTimeout(r, 500));
      }
      return seen;
    });
    const blocks = await page.evaluate(
      () =>
        document.querySelectorAll('#preview pre > code[class^="language-"]:has(> [class^="tok-"])').length,
    );
    report(
      "chromium",
      `1 MB, ${CODE_BLOCKS} bloques: colores tras pintar (${blocks} coloreados)`,
      last - paintedAt,
      painted,
    );
    await page.context().close();
  } finally {
    await server.stop();
  }
}

// ---------------------------------------------------------------- WebKitGTK

// WebKitWebDriver (Debian's webkit2gtk-driver) drives WebKitGTK's
// MiniBrowser, the same engine and version as the app window, on a virtual
// display. The page's timings are taken in the page and read back.
async function webkit(source) {
  const driverPath = "/usr/bin/WebKitWebDriver";
  if (!existsSync(driverPath)) {
    console.log(`webkit    sin figuras: falta ${driverPath} (paquete webkit2gtk-driver)`);
    return;
  }
  // The program first: should it fail to start, no display or driver is left behind.
  const server = await startServer({ fixture: source });
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let display = "";
  for await (const chunk of xvfb.stdio[3]) {
    display += chunk;
    if (display.includes("\n")) break;
  }
  const port = 4444 + Math.floor(Math.random() * 1000);
  const driver = spawn(driverPath, [`--port=${port}`], {
    env: { ...process.env, DISPLAY: ":" + display.trim() },
    stdio: "ignore",
  });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, url, body) => {
    const res = await fetch(base + url, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body && JSON.stringify(body),
    });
    const reply = await res.json();
    if (!res.ok) throw new Error(JSON.stringify(reply.value));
    return reply.value;
  };
  try {
    for (let i = 0; i < 50; i++) {
      try {
        await call("GET", "/status");
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    const run = (s, fn, ...args) =>
      call("POST", `${s}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; (${fn})(...Array.from(arguments).slice(0, -1)).then(done, (e) => done("error: " + e));`,
        args,
      });
    // Each document in a browser of its own, as the page leaves an edited one
    // only after asking.
    for (const [label, name] of DOCS.slice(0, 3)) {
      const session = await call("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
              args: ["--automation", "--geometry=1200x800"],
            },
          },
        },
      });
      const s = `/session/${session.sessionId}`;
      await call("POST", `${s}/url`, { url: server.startURL });
      await run(
        s,
        `async () => { (${instrument})(); await __bench.when(() => document.querySelector("#tree li")); document.querySelector('#modes [data-mode="split"]').click(); }`,
      );
      const opened = await run(
        s,
        `async (n) => { const t0 = performance.now(); document.querySelector('#tree li[data-path="' + n + '"] > div').click();
          return (await __bench.when(() => document.getElementById("fileName").textContent === n && document.querySelector("#preview > .chunk")?.firstElementChild?.tagName === "H1")) - t0; }`,
        name,
      );
      report("webkitgtk", `${label}: abrir`, opened, await run(s, `async () => __bench.server("/api/file")`));
      // WebDriver scrolls the element that takes the keys to its top first:
      // the cursor is where that leaves it, in the first lines of the text.
      await run(s, placeCursor, 0);
      const editor = Object.values(
        await call("POST", `${s}/element`, { using: "css selector", value: "#editor .cm-content" }),
      )[0];
      const key = (text) => call("POST", `${s}/element/${editor}/value`, { text });
      const frames = [];
      for (let i = 0; i < KEYS; i++) {
        await key("x");
        frames.push(await run(s, `async () => __bench.eventToPaint()`));
        // WebDriver takes longer than the typing pause to send a key: each
        // key waits until the preview the last one started is done, so it is
        // not timed with that work.
        await new Promise((resolve) => setTimeout(resolve, 800));
        await run(s, `async () => __bench.painted()`);
      }
      report("webkitgtk", `${label}: tecla → fotograma siguiente (mediana)`, median(frames));
      report("webkitgtk", `${label}: tecla → fotograma siguiente (peor)`, Math.max(...frames));
      const times = [];
      const serverTimes = [];
      for (let i = 0; i < 3; i++) {
        await run(s, `async () => { delete __bench.requests["/api/render"]; }`);
        await key(`zq${i}w`);
        times.push(
          await run(
            s,
            `async (m) => { await __bench.when(() => __bench.requests["/api/render"]);
              return (await __bench.when(() => document.getElementById("preview").textContent.includes(m))) - __bench.requests["/api/render"].at; }`,
            `zq${i}w`,
          ),
        );
        serverTimes.push(await run(s, `async () => __bench.server("/api/render")`));
      }
      report("webkitgtk", `${label}: vista previa pintada tras la pausa`, median(times), median(serverTimes));
      await call("DELETE", s);
    }
  } finally {
    driver.kill();
    xvfb.kill();
    await server.stop();
  }
}

// ---------------------------------------------------------------- main

const work = await mkdtemp(path.join(tmpdir(), "tarnwick-bench-"));
try {
  const folder = path.join(work, "carpeta");
  const docs = path.join(work, "documentos");
  await makeFolder(folder);
  await makeDocuments(docs);
  console.log(
    `${"navegador".padEnd(9)} ${"trabajo".padEnd(66)} ${"página".padStart(11)} ${"servidor".padStart(11)} ${"ratio".padStart(6)}`,
  );
  const browser = await launchBrowser();
  try {
    await chromiumFolder(browser, folder);
    for (const watch of ["", "poll"]) await chromiumFollow(browser, folder, watch);
    await chromiumDocuments(browser, docs);
    await chromiumFindReplace(browser, docs);
    await chromiumColouring(browser, docs);
  } finally {
    await browser.close();
  }
  if (process.env.BENCH_WEBKIT !== "0") await webkit(docs);
} finally {
  await rm(work, { recursive: true, force: true });
}
