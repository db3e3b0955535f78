// Exporting the open document, unsaved edits included, to a PDF beside it.
import { $, api, state, status } from "./api.js";
import { askToDo } from "./ask.js";
import { editorText, updateUI } from "./document.js";

export async function exportPdf() {
  if (state.file === null || state.exporting) return;
  state.exporting = true;
  $("btnPdf").disabled = true;
  status("Generando PDF…");
  const request = { path: state.file, content: editorText(), overwrite: false, open: true };
  try {
    let reply;
    try {
      reply = await api("/api/pdf", { method: "POST", body: request });
    } catch (err) {
      if (!err.message.includes("ya existe") || !(await askReplace(err.message))) throw err;
      reply = await api("/api/pdf", { method: "POST", body: { ...request, overwrite: true } });
    }
    status("PDF guardado: " + reply.pdf);
  } catch (err) {
    status("Error al exportar PDF: " + err.message);
  } finally {
    state.exporting = false;
    updateUI();
  }
}

function askReplace(message) {
  return askToDo({
    title: "El PDF ya existe",
    message: message.charAt(0).toUpperCase() + message.slice(1) + ". ¿Reemplazarlo?",
    action: "Reemplazar",
  });
}

export function wirePdf() {
  $("btnPdf").addEventListener("click", exportPdf);
}
