// Writing documents to disk: saving the open one, one save at a time, with
// the questions when its file changed or went away on disk or cannot hold
// a character; leaving it with unsaved changes; creating a new one.
import { $, api, documentApi, state, status } from "./api.js";
import { ask, askName, askToDo } from "./ask.js";
import {
  compareWithDisk,
  documentURL,
  giveUpEdits,
  isDirty,
  markGone,
  markSaved,
  openFile,
  reloadDocument,
  setMode,
} from "./document.js";
import { caretAtFirstLineEnd, editorText } from "./editor.js";
import { dirOf, fileNameOf } from "./paths.js";

// Before the open document is left: true when it may go, its unsaved
// changes saved or given up as the user chose.
export async function confirmDiscard() {
  if (!isDirty()) return true;
  const answer = await ask({
    title: "Cambios sin guardar",
    message:
      "«" + fileNameOf(state.file) + "» tiene cambios sin guardar. ¿Guardarlos antes de salir del documento?",
    choices: [
      { label: "Guardar", value: "save", primary: true },
      { label: "No guardar", value: "discard" },
      { label: "Cancelar", value: null },
    ],
  });
  if (answer === "save") return save();
  if (answer !== "discard") return false;
  giveUpEdits();
  return true;
}

// Saves in the file's own encoding through `write(encoding)`, and gives the
// server's reply with the encoding written. A character that encoding
// cannot hold leaves the choice to the user: the whole document in UTF-8,
// or no save.
async function writeText(write) {
  const encoding = state.encoding;
  try {
    return { ...(await write(encoding)), encoding };
  } catch (err) {
    if (err.status !== 422) throw err;
    const inUtf8 = await askToDo({
      title: "Carácter que la codificación no admite",
      message:
        err.message.charAt(0).toUpperCase() +
        err.message.slice(1) +
        ". ¿Guardar el documento en UTF-8, que admite cualquier carácter?",
      action: "Guardar en UTF-8",
    });
    if (!inUtf8) throw err;
    return { ...(await write("utf-8")), encoding: "utf-8" };
  }
}

// A save replaces only the version of the file the page last read or wrote.
// When the file changed or went away on disk since, the user decides: their
// text over the disk's, the two compared, the disk's text in place of
// theirs, or neither for now. The server's reply of the save made,
// { reloaded: true } when the disk's text was taken, null when nothing was
// written (the comparison's result, if applied, waits in the editor).
async function saveOver(path, content) {
  const post = (version) => (encoding) =>
    documentApi("/api/file", {
      method: "POST",
      body: { path, content, encoding },
      headers: version ? { "If-Match": version } : {},
    });
  try {
    return await writeText(post(state.version));
  } catch (err) {
    if (err.status !== 412) throw err;
  }
  let disk = null;
  try {
    disk = await documentApi(documentURL(path));
  } catch (err) {
    if (err.status !== 404) throw err;
  }
  if (!disk) {
    if (path === state.file) markGone();
    const create = await askToDo({
      title: "El archivo ya no está",
      message: "«" + path + "» se borró del disco desde que se abrió. ¿Crearlo de nuevo con tu texto?",
      action: "Crear de nuevo",
    });
    if (!create) {
      status("Sin guardar: el archivo se borró del disco");
      return null;
    }
    // PUT creates only where nothing is: a file that came back meanwhile is not overwritten unseen.
    return writeText((encoding) =>
      documentApi("/api/file", { method: "PUT", body: { path, content, encoding } }),
    );
  }
  const answer = await ask({
    title: "El archivo cambió en disco",
    message:
      "«" +
      path +
      "» cambió en disco desde que se abrió. Sobrescribirlo pierde los cambios hechos fuera de " +
      "Tarnwick; recargarlo pierde los tuyos; compararlos te deja elegir cambio a cambio.",
    choices: [
      { label: "Sobrescribir", value: "overwrite" },
      { label: "Comparar", value: "compare", primary: true },
      { label: "Recargar", value: "reload" },
      { label: "Cancelar", value: null },
    ],
  });
  // Over the version just seen: a further change meanwhile asks again.
  if (answer === "overwrite") return saveOverVersion(path, content, disk.version, post);
  if (answer === "compare" && path === state.file) {
    if (!(await compareWithDisk(disk))) status("Sin guardar: el archivo cambió en disco");
    return null;
  }
  if (answer === "reload" && path === state.file) {
    reloadDocument(disk);
    return { reloaded: true };
  }
  status("Sin guardar: el archivo cambió en disco");
  return null;
}

async function saveOverVersion(path, content, version, post) {
  try {
    return await writeText(post(version));
  } catch (err) {
    if (err.status !== 412) throw err;
    return saveOver(path, content);
  }
}

// The save under way and the one asked for meanwhile, if any. One document
// never has two saves in flight: the second would carry the version the
// first is replacing, and the server would take it for another program's
// change. Every save asked for while one runs waits for it and then sends
// the text of that moment over the version it gave, so any number of
// presses of Ctrl+S writes the last text once or twice and asks nothing.
let saving = null;
let nextSave = null;

// Saves the open document. True once its text is on disk (or there was
// nothing to save, or the user took the disk's text instead), false when
// the save failed or the user stopped it: the app window's close waits on it.
export function save() {
  if (nextSave) return nextSave;
  if (!saving) return startSave();
  nextSave = saving.then(() => {
    nextSave = null;
    return startSave();
  });
  return nextSave;
}

function startSave() {
  saving = writeDocument().finally(() => (saving = null));
  return saving;
}

async function writeDocument() {
  if (!isDirty()) return true;
  const path = state.file;
  const text = editorText();
  let reply;
  try {
    reply = await saveOver(path, text.replaceAll("\n", state.eol));
  } catch (err) {
    status("Error al guardar: " + err.message);
    return false;
  }
  // Nothing saved, or the disk's text taken: the status bar says which.
  if (!reply || reply.reloaded) return reply !== null;
  markSaved(path, text, reply);
  // A lone surrogate, which no file can hold, reached the disk as U+FFFD.
  if (reply.replaced) status("el texto tenía un carácter no válido; se guardó como \uFFFD");
  else status("Guardado " + new Date().toLocaleTimeString());
  return true;
}

// Creating a document shows it in the folder: `refreshFolder` reads the
// folder again, false when a newer reading took over.
let refreshFolder;

async function newFile() {
  const folder = state.file ? dirOf(state.file) : "";
  const name = await askName({
    title: "Nuevo archivo",
    label: "Nombre, relativo a la carpeta abierta:",
    value: folder + "nuevo.md",
    action: "Crear",
    validate: (typed) => (typed ? "" : "Escribe un nombre para el archivo."),
  });
  if (name === null) return;
  try {
    const reply = await api("/api/file", { method: "PUT", body: { path: name } });
    if (!(await refreshFolder())) return;
    await openFile(reply.path);
    setMode("split");
    caretAtFirstLineEnd();
  } catch (err) {
    status("Error: " + err.message);
  }
}

export function wireSaving(collaborators) {
  ({ refreshFolder } = collaborators);
  $("btnSave").addEventListener("click", () => save());
  $("btnNew").addEventListener("click", newFile);
}
