// Exporting the open document, unsaved edits included, to a PDF beside it.
import { $, api, state, status } from "./api.js";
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
      if (!err.message.includes("ya existe") || !confirm(err.message + ". ¿Reemplazarlo?")) throw err;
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

export function wirePdf() {
  $("btnPdf").addEventListener("click", exportPdf);
}
