// What every part of the page shares: its state, the server's API, the
// stored settings, the status bar and a few element helpers.

// The page's own elements only: a heading of the document carries an id made
// from its text ("about", "tree", "theme"), and may come first in the page.
export const $ = (id) => document.querySelector("#" + id + ":not(.markdown-body *)");

// What the page is showing, for every part to read. Each field has one
// writer: the open folder `root` is written by tree.js, and everything else
// by document.js, which tells the rest of each change (see main.js).
export const state = {
  root: "",
  file: null,
  saved: "",
  mode: "view",
  eol: "\n",
  // How the open document's file holds its text, as the server names it; a
  // binary file is shown, never saved.
  encoding: "utf-8",
  binary: false,
  // The open document's file as the page last read or wrote it (its ETag):
  // a save may replace that version only.
  version: "",
};

// The page's copy of the stored settings; every value is text.
export const settings = {};

// What lets the page in, kept by the start address in this origin's
// storage, which no other port of the host can read: the run's secret, sent
// as a header with every call, and the key that reads raw files, for the
// addresses of images and links, which cannot carry a header.
function stored(name) {
  try {
    return localStorage.getItem(name) || "";
  } catch (e) {
    return "";
  }
}
const secret = stored("twk-secret");
const rawKey = stored("twk-raw-key");

// `init` for fetch, with the secret added.
export function authorized(init = {}) {
  return { ...init, headers: { ...init.headers, Authorization: "Bearer " + secret } };
}

// The address of a raw file under the root, with `rest` (its own query and
// fragment, if any) kept.
export function rawURL(path, rest = "") {
  const hash = rest.indexOf("#");
  const query = hash < 0 ? rest : rest.slice(0, hash);
  const fragment = hash < 0 ? "" : rest.slice(hash);
  const key = "key=" + encodeURIComponent(rawKey);
  return (
    "/raw/" + path.split("/").map(encodeURIComponent).join("/") + (query ? query + "&" : "?") + key + fragment
  );
}

// What a page the server does not let in shows instead of itself.
export function showRefusal() {
  document.title = "Tarnwick";
  document.body.replaceChildren(
    element("h1", "", "Sin permiso"),
    element("p", "", "Abre Tarnwick desde su ventana o desde la dirección que mostró al arrancar."),
  );
}

async function call(url, options) {
  const init = authorized(options);
  if (init.body !== undefined && typeof init.body !== "string") {
    init.body = JSON.stringify(init.body);
    init.headers = { ...init.headers, "Content-Type": "application/json" };
  }
  const res = await fetch(url, init);
  const reply = await res.json().catch(() => ({}));
  if (!res.ok) {
    const err = new Error((reply && reply.error) || res.statusText);
    err.status = res.status;
    throw err;
  }
  return { res, reply };
}

export async function api(url, options = {}) {
  return (await call(url, options)).reply;
}

// Like api, for a document's file: the reply gains `version`, the ETag the
// server gave for the file as it was read or written ("" when none).
export async function documentApi(url, options = {}) {
  const { res, reply } = await call(url, options);
  return { ...reply, version: res.headers.get("ETag") || "" };
}

const latest = new Map();

// Like api, for requests of which only the latest of their kind may be
// applied: replies arrive in any order, and the reply or the failure of a
// request that a newer one of its kind has superseded comes back as null.
export async function latestOf(kind, url, options, request = api) {
  const number = (latest.get(kind) || 0) + 1;
  latest.set(kind, number);
  const current = () => latest.get(kind) === number;
  try {
    const reply = await request(url, options);
    return current() ? reply : null;
  } catch (err) {
    if (current()) throw err;
    return null;
  }
}

export function status(message) {
  const bar = $("status");
  bar.textContent = message;
  bar.title = message;
}

export function saveSetting(key, value) {
  if (settings[key] === value) return;
  settings[key] = value;
  try {
    localStorage.setItem("twk." + key, value);
  } catch (e) {
    // Only the theme pre-load reads this cache; the server copy is what counts.
  }
  api("/api/settings", { method: "POST", body: { [key]: value } }).catch(() => {});
}

// False when the server does not let the page in: a tab of an earlier run,
// or a page opened without the start address, holds no secret it knows.
export async function loadSettings() {
  try {
    Object.assign(settings, await api("/api/settings"));
  } catch (e) {
    // Otherwise, without stored settings the page starts with its defaults.
    if (e.status === 403) return false;
  }
  return true;
}

export function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function mutedParagraph(text, extraClass) {
  return element("p", extraClass ? "muted " + extraClass : "muted", text);
}
