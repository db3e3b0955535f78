// The rendered document: its HTML, where its images and links lead, and its
// diagrams.
import { $, state, status } from "./api.js";
import { diagramBlock, drawDiagrams } from "./diagrams.js";
import { openFile } from "./document.js";
import { isDark } from "./theme.js";

function preview() {
  return $("preview");
}

export function showHTML(html) {
  const box = preview();
  box.innerHTML = html;
  const base = state.file === null ? "" : dirOf(state.file);
  for (const img of box.querySelectorAll("img[src]")) {
    const src = img.getAttribute("src");
    if (!isExternal(src)) img.setAttribute("src", rawURL(underRoot(base, src)));
  }
  for (const link of box.querySelectorAll("a[href]")) wireLink(link, base);
  drawPreviewDiagrams();
}

function drawPreviewDiagrams() {
  const themeNow = () => (isDark() ? "dark" : "default");
  drawDiagrams(preview(), { themeNow, showErrors: true }).catch((err) => status(err.message));
}

// Draws the diagrams again in the colours of the theme now in effect.
export function redrawDiagrams() {
  const drawn = preview().querySelectorAll(".mermaid");
  if (drawn.length === 0) return;
  for (const box of drawn) box.replaceWith(diagramBlock(box.dataset.src));
  drawPreviewDiagrams();
}

// A path the open document writes (decoded as a whole URI, so escaped
// reserved characters stay escaped), as a path under the root.
function underRoot(base, written) {
  return normalize(base + decodeURISafe(written));
}

function rawURL(path) {
  return "/raw/" + path.split("/").map(encodeURIComponent).join("/");
}

// A web link opens apart from the page. One without a scheme ("//host/…") is
// a web link too: followed in place it would replace the whole page, in the
// app window with a site that is not ours. A link within the document
// scrolls the preview and leaves the address alone, which names the open
// document; an empty one (the renderer empties unsafe ones) does nothing. A
// link to a Markdown document opens it here; one to any other file of the
// folder opens that file, served like the document's images, apart too: its
// own address would lead nowhere.
function wireLink(link, base) {
  const href = link.getAttribute("href");
  if (/^(https?:|\/\/)/i.test(href)) return openApart(link);
  if (href === "" || href.startsWith("#")) return onClick(link, () => scrollToHeading(href.slice(1)));
  if (isExternal(href)) return;
  const [path, fragment = ""] = href.split("#");
  if (!/\.(md|markdown|mdown|mkd)$/i.test(path)) {
    const rest = href.slice(path.length);
    const file = underRoot(base, path);
    link.setAttribute("href", rawURL(file) + rest);
    return openFileApart(link, file);
  }
  onClick(link, () => openFile(underRoot(base, path), fragment));
}

function onClick(link, action) {
  link.addEventListener("click", (event) => {
    event.preventDefault();
    action();
  });
}

// In a new browser window; from the app window, in the default browser.
function openApart(link) {
  link.target = "_blank";
  link.rel = "noopener";
  link.addEventListener("click", (event) => {
    if (typeof window.twkOpenExternal !== "function") return;
    event.preventDefault();
    window.twkOpenExternal(link.href);
  });
}

// In a new browser window; from the app window, with the system's program
// for the file: a browser opened apart could not come in to read it.
function openFileApart(link, file) {
  link.target = "_blank";
  link.rel = "noopener";
  link.addEventListener("click", (event) => {
    if (typeof window.twkOpenFile !== "function") return;
    event.preventDefault();
    window.twkOpenFile(file).catch((err) => status("No se pudo abrir " + file + ": " + err));
  });
}

// Targets are looked up inside the document only: a heading named like one
// of the page's own regions ("Editor", "Status") must not find that region.
// A fragment may be written escaped ("#caf%C3%A9") or as the id is.
export function scrollToHeading(fragment) {
  if (fragment === "") return;
  const box = preview();
  const target =
    box.querySelector("#" + CSS.escape(fragment)) || box.querySelector("#" + CSS.escape(decodeURISafe(fragment)));
  if (target) target.scrollIntoView({ block: "start" });
}

// A stray "%" that is not an escape would make decoding throw; such a value
// is used as written.
function decodeURISafe(text) {
  try {
    return decodeURI(text);
  } catch (e) {
    return text;
  }
}

export function dirOf(p) {
  return p.slice(0, p.lastIndexOf("/") + 1);
}

function normalize(p) {
  const kept = [];
  for (const segment of p.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") kept.pop();
    else kept.push(segment);
  }
  return kept.join("/");
}

function isExternal(u) {
  return /^([a-z]+:|\/\/|#)/i.test(u);
}
