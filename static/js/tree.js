// The file tree of the open folder: drawing it, folding folders, the filter,
// and opening or refreshing the folder.
import { $, latestOf, mutedParagraph, saveSetting, state, status } from "./api.js";
import { closeDocument, openFile, updateUI } from "./document.js";
import { refreshSearch } from "./search.js";

// `closed` names the folders to draw folded.
function renderTree(tree, closed = new Set()) {
  const box = $("tree");
  box.replaceChildren();
  if (!state.root) {
    box.append(mutedParagraph("Abre una carpeta para empezar.", "pad"));
    return;
  }
  if (!tree || !tree.children || tree.children.length === 0) {
    box.append(mutedParagraph("No hay archivos Markdown en esta carpeta.", "pad"));
    return;
  }
  box.append(treeList(tree.children, closed));
  markActive();
  applyFilter();
}

function treeList(nodes, closed) {
  const list = document.createElement("ul");
  for (const node of nodes) {
    const item = document.createElement("li");
    item.className = node.dir ? "dir" : "file";
    if (node.dir && closed.has(node.path)) item.classList.add("closed");
    item.dataset.path = node.path;
    const label = document.createElement("div");
    label.textContent = node.name;
    label.title = node.path;
    item.append(label);
    if (node.dir) item.append(treeList(node.children || [], closed));
    list.append(item);
  }
  return list;
}

function onTreeClick(event) {
  const label = event.target.closest("#tree li > div");
  if (!label) return;
  const item = label.parentElement;
  if (item.classList.contains("dir")) item.classList.toggle("closed");
  else openFile(item.dataset.path);
}

// Highlights the open document and unfolds the folders above it.
export function markActive() {
  let active = null;
  for (const item of $("tree").querySelectorAll("li.file")) {
    const isOpen = item.dataset.path === state.file;
    item.classList.toggle("active", isOpen);
    if (isOpen) active = item;
  }
  if (!active) return;
  for (let dir = active.parentElement.closest("li.dir"); dir; dir = dir.parentElement.closest("li.dir")) {
    dir.classList.remove("closed");
  }
  active.firstElementChild.scrollIntoView({ block: "nearest" });
}

function setAllDirs(closed) {
  for (const item of $("tree").querySelectorAll("li.dir")) item.classList.toggle("closed", closed);
}

function applyFilter() {
  const query = $("filter").value.trim().toLowerCase();
  const top = $("tree").querySelector(":scope > ul");
  if (!top) return;
  for (const item of top.children) filterItem(item, query);
}

// Shows or hides one item and everything below it; a folder stays visible
// while any of its children does.
function filterItem(item, query) {
  let visible;
  if (item.classList.contains("file")) {
    visible = query === "" || item.dataset.path.toLowerCase().includes(query);
  } else {
    visible = false;
    for (const child of item.lastElementChild.children) {
      if (filterItem(child, query)) visible = true;
    }
    if (query !== "" && visible) item.classList.remove("closed");
  }
  item.hidden = !visible;
  return visible;
}

function setRoot(reply, closed) {
  state.root = reply.root || "";
  $("rootPath").textContent = state.root || "Sin carpeta";
  $("rootPath").title = state.root;
  $("btnNew").disabled = !state.root;
  $("btnRefresh").disabled = !state.root;
  renderTree(reply.tree, closed);
  if (state.root) saveSetting("root", state.root);
}

// Opens a folder as the root. False when a newer folder request took over
// before the reply came; a failure is thrown.
export async function openFolder(path) {
  const reply = await latestOf("folder", "/api/open", { method: "POST", body: { path } });
  if (!reply) return false;
  setRoot(reply);
  closeDocument();
  updateUI();
  status("Carpeta abierta: " + state.root);
  refreshSearch();
  return true;
}

// Shows the server's root and tree as they are now; false as for openFolder.
export async function refreshTree(closed) {
  const reply = await latestOf("folder", "/api/tree");
  if (!reply) return false;
  setRoot(reply, closed);
  return true;
}

export async function reloadFiles() {
  if (!state.root) return;
  const closed = new Set();
  for (const item of $("tree").querySelectorAll("li.dir.closed")) closed.add(item.dataset.path);
  try {
    if (!(await refreshTree(closed))) return;
  } catch (err) {
    status("Error: " + err.message);
    return;
  }
  refreshSearch();
  status("Archivos actualizados");
}

export function wireTree() {
  $("btnRefresh").addEventListener("click", reloadFiles);
  $("btnExpand").addEventListener("click", () => setAllDirs(false));
  $("btnCollapse").addEventListener("click", () => setAllDirs(true));
  $("filter").addEventListener("input", applyFilter);
  $("tree").addEventListener("click", onTreeClick);
}
