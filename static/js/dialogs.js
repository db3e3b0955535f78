// The folder picker and the about dialog.
import { $, api, element, latestOf, mutedParagraph, state, status } from "./api.js";

// Leaving the open document, which may ask first, and opening a folder, as
// the page's own commands do them.
let leaveDocument;
let openFolder;

// The folder last listed with success, and the target of "⬆".
let listedPath = "";
let listedParent = "";
let versionLoad = null;

// Opening a folder closes the document without asking, so the caller asks
// first; the changes stay marked until the new folder has really opened.
async function openPicker() {
  const picker = $("picker");
  if (picker.open) return;
  if (!(await leaveDocument())) return;
  if (typeof window.twkPickFolder === "function") {
    try {
      const chosen = await window.twkPickFolder(state.root);
      if (chosen) await openFolder(chosen);
    } catch (err) {
      status("Error: " + (err && err.message ? err.message : err));
    }
    return;
  }
  browse(state.root);
  picker.showModal();
}

async function browse(path) {
  let reply;
  try {
    reply = await latestOf("browse", "/api/browse?path=" + encodeURIComponent(path || ""));
  } catch (err) {
    $("pkInfo").textContent = "Error: " + err.message;
    return;
  }
  if (!reply) return;
  listedPath = reply.path;
  listedParent = reply.parent;
  $("pkInput").value = reply.path;
  $("pkInfo").textContent = reply.mdCount + " archivo(s) .md aquí";

  const dirs = reply.dirs || [];
  const base = reply.path.endsWith(reply.sep) ? reply.path : reply.path + reply.sep;
  const items = dirs.map((name) => {
    const item = element("li", "", name);
    // The second click of a double click lands on the listing the first
    // one asked for, and must not go down a level again.
    item.addEventListener("click", (event) => {
      if (event.detail <= 1) browse(base + name);
    });
    return item;
  });
  $("pkList").replaceChildren(...(items.length ? items : [mutedParagraph("Sin subcarpetas", "pad")]));

  const places = (reply.drives || []).map((drive) => placeButton(drive, drive));
  for (const distro of reply.wsl || []) {
    const button = placeButton("🐧 " + distro.name, distro.path);
    button.title = distro.path;
    places.push(button);
  }
  $("pkDrives").replaceChildren(...places);
}

function placeButton(label, path) {
  const button = element("button", "", label);
  button.addEventListener("click", () => browse(path));
  return button;
}

function onPickerInputKey(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  browse($("pkInput").value);
}

async function openListed() {
  try {
    if (!(await openFolder(listedPath))) return;
  } catch (err) {
    $("pkInfo").textContent = "Error: " + err.message;
    return;
  }
  $("picker").close();
}

function openAbout() {
  const about = $("about");
  if (about.open) return;
  about.showModal();
  // Asked once per page life, also when it fails.
  if (!versionLoad) {
    versionLoad = api("/api/info").then(
      (reply) => reply.version || "desconocida",
      () => "desconocida",
    );
    versionLoad.then((version) => ($("aboutVersion").textContent = version));
  }
}

// The dialog's own padding belongs to it: only a press outside its box is
// on the backdrop.
function onAboutClick(event) {
  const about = $("about");
  if (event.target !== about) return;
  const box = about.getBoundingClientRect();
  const inside =
    event.clientX >= box.left &&
    event.clientX <= box.right &&
    event.clientY >= box.top &&
    event.clientY <= box.bottom;
  if (!inside) about.close();
}

export function wireDialogs(collaborators) {
  ({ leaveDocument, openFolder } = collaborators);
  $("btnFolder").addEventListener("click", openPicker);
  $("pkClose").addEventListener("click", () => $("picker").close());
  $("pkUp").addEventListener("click", () => browse(listedParent));
  $("pkGo").addEventListener("click", () => browse($("pkInput").value));
  $("pkInput").addEventListener("keydown", onPickerInputKey);
  $("pkOpen").addEventListener("click", openListed);

  $("btnAbout").addEventListener("click", openAbout);
  $("aboutClose").addEventListener("click", () => $("about").close());
  $("aboutOk").addEventListener("click", () => $("about").close());
  $("about").addEventListener("click", onAboutClick);
}
