// Exporting the open document, unsaved edits included, to a PDF beside it.
import { $, api, state, status } from "./api.js";
import { askToDo } from "./ask.js";
import { editorText } from "./editor.js";

let exporting = false;

// One export at a time, of an open document.
function showPdfButton() {
  $("btnPdf").disabled = state.file === null || exporting;
}

export function pdfFollows({ change }) {
  if (change === "opened" || change === "closed") showPdfButton();
}

export async function exportPdf() {
  if (state.file === null || exporting) return;
  exporting = true;
  showPdfButton();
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
    exporting = false;
    showPdfButton();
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
  showPdfButton();
}
