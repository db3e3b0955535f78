// The recent files menu: the last documents opened, with their folders.
import { $, element, mutedParagraph, saveSetting, settings, state, status } from "./api.js";
import { fileNameOf } from "./paths.js";

// What opening an entry takes: leaving the open document, which may ask
// first, opening the entry's folder, and opening its document; each as
// the page's own commands do it.
let leaveDocument;
let openFolder;
let openFile;

const MAX_RECENT = 10;
const RECENT_WHERE_LIMIT = 62;

// Read anew at every use: another window of the page may have changed it.
// A damaged list, or an entry that is not a root and a path, counts as absent.
export function getRecent() {
  let list;
  try {
    list = JSON.parse(settings.recent || "[]");
  } catch (e) {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((e) => e && typeof e.root === "string" && typeof e.path === "string");
}

function setRecent(list) {
  const kept = list.slice(0, MAX_RECENT).map((e) => ({ root: e.root, path: e.path }));
  saveSetting("recent", JSON.stringify(kept));
}

function sameRecent(a, b) {
  return a.root === b.root && a.path === b.path;
}

function addRecent(root, path) {
  if (!root || !path) return;
  const entry = { root, path };
  setRecent([entry, ...getRecent().filter((e) => !sameRecent(e, entry))]);
}

// A file renamed on disk keeps its place in the list under its new name.
function renameRecent(root, from, to) {
  const renamed = getRecent().map((e) => (sameRecent(e, { root, path: from }) ? { root, path: to } : e));
  setRecent(renamed.filter((e, i) => renamed.findIndex((f) => sameRecent(e, f)) === i));
}

function forgetRecent(entry, reason) {
  setRecent(getRecent().filter((e) => !sameRecent(e, entry)));
  status(reason + ": " + recentWhere(entry) + " — se quitó de recientes");
}

// The folder of the entry's file, written the way its root is written.
function recentWhere(entry) {
  const sep = entry.root.includes("\\") ? "\\" : "/";
  const slash = entry.path.lastIndexOf("/");
  if (slash === -1) return entry.root;
  const folder = entry.path.slice(0, slash).replaceAll("/", sep);
  return entry.root.replace(/[\\/]$/, "") + sep + folder;
}

// Keeps the drive and the last folders, the parts that tell entries apart.
function shortPath(text) {
  const chars = Array.from(text);
  if (chars.length <= RECENT_WHERE_LIMIT) return text;
  const tail = RECENT_WHERE_LIMIT - 17;
  return chars.slice(0, 16).join("") + "…" + chars.slice(-tail).join("");
}

function renderRecentMenu() {
  const recentMenu = $("recentMenu");
  const list = getRecent();
  if (list.length === 0) {
    recentMenu.replaceChildren(mutedParagraph("No hay archivos recientes.", "empty"));
    return;
  }
  const clear = menuItem("item clear", "Limpiar lista");
  clear.addEventListener("click", clearRecent);
  recentMenu.replaceChildren(...list.map(recentItem), document.createElement("hr"), clear);
}

function menuItem(className, text) {
  const item = element("button", className, text);
  item.setAttribute("role", "menuitem");
  return item;
}

function recentItem(entry, index) {
  const isOpen = entry.root === state.root && entry.path === state.file;
  const item = menuItem(isOpen ? "item current" : "item");
  const name = fileNameOf(entry.path);
  const where = recentWhere(entry);
  const sep = where.includes("\\") ? "\\" : "/";
  // A drive or file-system root already ends with its separator.
  item.title = where.endsWith(sep) ? where + name : where + sep + name;
  item.append(
    element("span", "key", index < 9 ? String(index + 1) : ""),
    element("span", "name", name),
    element("span", "where", shortPath(where)),
  );
  item.addEventListener("click", () => {
    closeRecentMenu(false);
    openRecent(entry);
  });
  return item;
}

function clearRecent() {
  setRecent([]);
  closeRecentMenu(true);
  status("Lista de recientes vaciada");
}

function openRecentMenu() {
  renderRecentMenu();
  const recentMenu = $("recentMenu");
  recentMenu.hidden = false;
  $("btnRecent").setAttribute("aria-expanded", "true");
  const first = recentMenu.querySelector(".item");
  if (first) first.focus();
}

function closeRecentMenu(focusButton) {
  const recentMenu = $("recentMenu");
  if (recentMenu.hidden) return;
  recentMenu.hidden = true;
  $("btnRecent").setAttribute("aria-expanded", "false");
  if (focusButton) $("btnRecent").focus();
}

function toggleRecentMenu() {
  if ($("recentMenu").hidden) openRecentMenu();
  else closeRecentMenu(false);
}

function onRecentKey(event) {
  const items = [...$("recentMenu").querySelectorAll(".item")];
  const at = items.indexOf(document.activeElement);
  let target = null;
  if (event.key === "Tab") {
    closeRecentMenu(false);
    return;
  } else if (event.key === "Escape") {
    closeRecentMenu(true);
  } else if (event.key === "ArrowDown") {
    target = items[(at + 1) % items.length];
  } else if (event.key === "ArrowUp") {
    target = items[at <= 0 ? items.length - 1 : at - 1];
  } else if (event.key === "Home") {
    target = items[0];
  } else if (event.key === "End") {
    target = items[items.length - 1];
  } else if (/^[1-9]$/.test(event.key)) {
    const numbered = items.filter((item) => !item.classList.contains("clear"));
    const chosen = numbered[Number(event.key) - 1];
    if (chosen) chosen.click();
  } else {
    return;
  }
  event.preventDefault();
  if (target) target.focus();
}

function onPointerDownAnywhere(event) {
  if (!event.target.closest(".menu-wrap")) closeRecentMenu(false);
}

// Unsaved changes are saved or given up before another folder opens; when that
// folder is gone the document stays open with its changes still marked, so
// they cannot be lost by closing the window afterwards.
async function openRecent(entry) {
  if (entry.root === state.root && entry.path === state.file) return;
  if (entry.root !== state.root) {
    if (!(await leaveDocument())) return;
    try {
      if (!(await openFolder(entry.root))) return;
    } catch (err) {
      forgetRecent(entry, "La carpeta ya no existe");
      return;
    }
  }
  if (!(await openFile(entry.path))) forgetRecent(entry, "No se pudo abrir " + fileNameOf(entry.path));
}

// Every document opened goes first in the list.
export function recentFollows({ change, path, from }) {
  if (change === "opened") addRecent(state.root, path);
  if (change === "renamed") renameRecent(state.root, from, path);
}

export function wireRecent(collaborators) {
  ({ leaveDocument, openFolder, openFile } = collaborators);
  $("btnRecent").addEventListener("click", toggleRecentMenu);
  $("recentMenu").addEventListener("keydown", onRecentKey);
  document.addEventListener("pointerdown", onPointerDownAnywhere);
}
