// The file tree of the open folder: drawing it, folding folders, the filter,
// and opening or refreshing the folder. The tree is held as one list of its
// items in order, and only the rows in view exist in the page, so a folder
// of tens of thousands of files costs what the panel shows.
import { $, latestOf, mutedParagraph, saveSetting, state, status } from "./api.js";
import { drawRowsInView } from "./rows.js";
import { channel } from "./signal.js";

// The height of every row, as style.css gives it.
const ROW = 25;

// `items` in tree order, each with its depth, its parent's index and, for a
// folder, the index after its last descendant; `closed` holds the paths of
// folded folders; `visible`, while the filter holds a query, marks the
// items it shows; `rows` the items shown, in order.
const tree = { items: [], byPath: new Map(), closed: new Set(), visible: null, rows: [], list: null };

// The folder's news: "opened" when another folder became the root, and
// "reread" when the user had it read again; the tree following the disk by
// itself is no news.
const news = channel();
export const onFolder = news.listen;

// What a click on a document's row does.
let openFile;

// `closed` names the folders to draw folded.
function renderTree(root, closed = new Set()) {
  const box = $("tree");
  tree.items = [];
  tree.byPath = new Map();
  tree.closed = closed;
  tree.list = null;
  if (!state.root) {
    box.replaceChildren(mutedParagraph("Abre una carpeta para empezar.", "pad"));
    return;
  }
  if (!root || !root.children || root.children.length === 0) {
    box.replaceChildren(mutedParagraph("No hay archivos Markdown en esta carpeta.", "pad"));
    return;
  }
  addItems(root.children, 0, -1);
  tree.list = document.createElement("ul");
  box.replaceChildren(tree.list);
  filterItems();
  markActive();
}

function addItems(nodes, depth, parent) {
  for (const node of nodes) {
    const index = tree.items.length;
    const lower = node.path.toLowerCase();
    const item = { name: node.name, path: node.path, dir: node.dir, depth, parent, end: index + 1, lower };
    tree.items.push(item);
    tree.byPath.set(node.path, index);
    if (node.dir) {
      addItems(node.children || [], depth + 1, index);
      item.end = tree.items.length;
    }
  }
}

// The items shown: those the filter lets through, except inside folded folders.
function layOut() {
  const { items, closed, visible } = tree;
  const rows = [];
  for (let i = 0; i < items.length;) {
    const item = items[i];
    if (visible && !visible[i]) {
      i = item.end;
      continue;
    }
    rows.push(i);
    i = item.dir && closed.has(item.path) ? item.end : i + 1;
  }
  tree.rows = rows;
  draw();
}

// Makes the rows in view, in a list as tall as all the rows would be.
function draw() {
  const { list, rows } = tree;
  if (!list) return;
  drawRowsInView(list, $("tree"), rows.length, ROW, (r) => rowOf(tree.items[rows[r]]));
}

function rowOf(item) {
  const row = document.createElement("li");
  if (item.dir) row.className = tree.closed.has(item.path) ? "dir closed" : "dir";
  else row.className = item.path === state.file ? "file active" : "file";
  row.dataset.path = item.path;
  // The indent the nested lists of a drawn-out tree would give.
  row.style.paddingLeft = 6 + 14 * item.depth + "px";
  const label = document.createElement("div");
  label.textContent = item.name;
  label.title = item.path;
  row.append(label);
  return row;
}

function onTreeClick(event) {
  const label = event.target.closest("#tree li > div");
  if (!label) return;
  const path = label.parentElement.dataset.path;
  const item = tree.items[tree.byPath.get(path)];
  if (!item.dir) {
    openFile(path);
    return;
  }
  if (tree.closed.has(path)) tree.closed.delete(path);
  else tree.closed.add(path);
  layOut();
}

// The open document's row stays highlighted, whatever it became.
export function treeFollows({ change }) {
  if (change === "opened" || change === "closed" || change === "renamed") markActive();
}

// Highlights the open document and unfolds the folders above it.
function markActive() {
  const index = tree.byPath.get(state.file);
  const active = index === undefined || tree.items[index].dir ? -1 : index;
  for (let p = active === -1 ? -1 : tree.items[active].parent; p !== -1; p = tree.items[p].parent) {
    tree.closed.delete(tree.items[p].path);
  }
  layOut();
  const row = active === -1 ? -1 : tree.rows.indexOf(active);
  if (row !== -1) showRow(row);
}

// Scrolls as little as brings the row into view.
function showRow(row) {
  const box = $("tree");
  const top = row * ROW;
  if (top < box.scrollTop) box.scrollTop = top;
  else if (top + ROW > box.scrollTop + box.clientHeight) box.scrollTop = top + ROW - box.clientHeight;
  draw();
}

function setAllDirs(closed) {
  tree.closed = new Set(closed ? tree.items.filter((item) => item.dir).map((item) => item.path) : []);
  layOut();
}

function applyFilter() {
  filterItems();
  layOut();
}

// A file passes when its path, in lower case, holds the query, so a folder's
// name lets every file below it through; a folder passes with any of its
// files and, while there is a query, unfolds.
function filterItems() {
  const query = $("filter").value.trim().toLowerCase();
  const { items } = tree;
  if (query === "") {
    tree.visible = null;
    return;
  }
  const visible = new Uint8Array(items.length);
  for (let i = 0; i < items.length; i++) {
    if (items[i].dir || !items[i].lower.includes(query)) continue;
    visible[i] = 1;
    for (let p = items[i].parent; p !== -1 && !visible[p]; p = items[p].parent) {
      visible[p] = 1;
      tree.closed.delete(items[p].path);
    }
  }
  tree.visible = visible;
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

// Changes on disk that came while the tree was on its way are taken in one
// more reading; `following` settles once the tree shows them all.
let following = null;
let followAgain = false;
// The folder requests the user's actions sent: a reading that follows the
// disk gives way to any of them sent meanwhile, never the reverse.
let folderRequests = 0;

// Opens a folder as the root. False when a newer folder request took over
// before the reply came; a failure is thrown.
export async function openFolder(path) {
  folderRequests++;
  const reply = await latestOf("folder", "/api/open", { method: "POST", body: { path } });
  if (!reply) return false;
  setRoot(reply);
  news.tell({ change: "opened" });
  status("Carpeta abierta: " + state.root);
  return true;
}

// Shows the server's root and tree as they are now; false as for openFolder.
export async function refreshTree(closed) {
  folderRequests++;
  const reply = await latestOf("folder", "/api/tree");
  if (!reply) return false;
  setRoot(reply, closed);
  return true;
}

// Brings the tree up to the disk as it is shown: the open folders, the
// filter, the scroll position and the active file stay.
export function followTree() {
  if (following) {
    followAgain = true;
    return following;
  }
  following = (async () => {
    try {
      do {
        followAgain = false;
        await treeAsShown();
      } while (followAgain);
    } finally {
      following = null;
    }
  })();
  return following;
}

async function treeAsShown() {
  const asked = folderRequests;
  let reply;
  try {
    reply = await latestOf("follow", "/api/tree");
  } catch (err) {
    status("Error: " + err.message);
    return;
  }
  if (!reply || asked !== folderRequests) return;
  const box = $("tree");
  const top = box.scrollTop;
  setRoot(reply, new Set(tree.closed));
  box.scrollTop = top;
  draw();
}

export async function reloadFiles() {
  if (!state.root) return;
  const closed = new Set(tree.closed);
  try {
    if (!(await refreshTree(closed))) return;
  } catch (err) {
    status("Error: " + err.message);
    return;
  }
  news.tell({ change: "reread" });
  status("Archivos actualizados");
}

export function wireTree(collaborators) {
  ({ openFile } = collaborators);
  $("btnRefresh").addEventListener("click", reloadFiles);
  $("btnExpand").addEventListener("click", () => setAllDirs(false));
  $("btnCollapse").addEventListener("click", () => setAllDirs(true));
  $("filter").addEventListener("input", applyFilter);
  $("tree").addEventListener("click", onTreeClick);
  $("tree").addEventListener("scroll", draw);
  new ResizeObserver(draw).observe($("tree"));
}
