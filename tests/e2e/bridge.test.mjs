// The page side of the window's bindings (src/shell/bridge.js), run in a bare
// script context whose message channel records what would reach the program.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import vm from "node:vm";

const source = await readFile(new URL("../../src/shell/bridge.js", import.meta.url), "utf8");

// The message channel of each window host, recording into `sent`.
const channels = {
  webkit: (sent) => ({ webkit: { messageHandlers: { twk: { postMessage: (m) => sent.push(m) } } } }),
  webview2: (sent) => ({ chrome: { webview: { postMessage: (m) => sent.push(m) } } }),
};

// A fresh window with the bridge installed and `names` defined.
function windowWith(names, channel = "webkit") {
  const sent = [];
  const window = channels[channel](sent);
  window.window = window;
  vm.runInNewContext(source + `\n__twkBridge.define(${JSON.stringify(names)});`, window);
  return { window, sent };
}

test("each call sends its name and arguments and waits for its own settlement", async () => {
  const { window, sent } = windowWith(["twkState", "twkPickFolder"]);
  const state = window.twkState("● a.md — Tarnwick", true);
  const pick = window.twkPickFolder("/home");
  assert.equal(typeof state.then, "function");
  assert.deepEqual(
    sent.map((m) => JSON.parse(m)),
    [
      { id: 1, name: "twkState", args: ["● a.md — Tarnwick", true] },
      { id: 2, name: "twkPickFolder", args: ["/home"] },
    ],
  );
  window.__twkBridge.settle(2, false, "IFileDialog.Show: 0x80004005");
  window.__twkBridge.settle(1, true, null);
  window.__twkBridge.settle(1, true, "late"); // already settled: ignored
  assert.equal(await state, null);
  await assert.rejects(pick, (reason) => reason === "IFileDialog.Show: 0x80004005");
});

test("under WebView2 calls travel through chrome.webview", () => {
  const { window, sent } = windowWith(["twkDark"], "webview2");
  window.twkDark(true);
  assert.deepEqual(
    sent.map((m) => JSON.parse(m)),
    [{ id: 1, name: "twkDark", args: [true] }],
  );
});

test("arguments JSON cannot carry reject at once and send nothing", async () => {
  const { window, sent } = windowWith(["twkState"]);
  await assert.rejects(window.twkState(1n, true), (reason) => typeof reason === "string");
  assert.equal(sent.length, 0);
});

test("the page cannot replace the bridge", () => {
  const { window } = windowWith([]);
  const bridge = window.__twkBridge;
  assert.throws(() => {
    "use strict";
    window.__twkBridge = {};
  });
  assert.equal(window.__twkBridge, bridge);
  assert.ok(Object.isFrozen(bridge));
});

test("the program's questions are answered once the page's function has its value", async () => {
  const { window, sent } = windowWith([]);
  let finish;
  window.twkSaveBeforeClose = () => new Promise((resolve) => (finish = resolve));
  window.twkFails = () => {
    throw new Error("no se pudo");
  };
  window.__twkBridge.ask(1, "twkSaveBeforeClose");
  window.__twkBridge.ask(2, "twkFails");
  window.__twkBridge.ask(3, "twkMissing");
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
  await settled();
  // The save is still under way: only the failures are answered.
  const [thrown, missing, ...rest] = sent.map((m) => JSON.parse(m));
  assert.deepEqual(thrown, { answer: 2, ok: false, value: "no se pudo" });
  assert.equal(missing.answer, 3);
  assert.equal(missing.ok, false);
  assert.equal(typeof missing.value, "string");
  assert.equal(rest.length, 0);
  finish(true);
  await settled();
  assert.deepEqual(JSON.parse(sent[2]), { answer: 1, ok: true, value: true });
});
