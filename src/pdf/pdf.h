// PDF export. The server lays out no pages itself: it serves the document as
// a print page under a random token and lets an installed Edge, Chrome or
// Chromium, started headless, print that page to a file.
#pragma once

#include <string>
#include <string_view>

#include "app/api.h"
#include "platform/result.h"

namespace twk {

// The standalone HTML page printed for the document at the page-relative
// `path` with the Markdown `content` (the editor's text, not the file's):
// the rendering inside an article, the print style sheet, a base reference
// into /raw/ so the document's relative images resolve, and the diagram
// scripts when the rendering holds a mermaid block. Reads nothing from disk.
std::string printPage(std::string_view path, std::string_view content);

// /print/<token>, any method: the print page of a running export, or 404
// "404 page not found" in plain text once the export has ended.
Reply handlePrint(const Request& r);

// /api/pdf, any method: the body {"path", "content", "overwrite", "open"}
// exports the document next to itself and answers {"ok": "true", "pdf":
// absolute path}; 400 for a bad body or path, 409 "ya existe <name>" when the
// PDF exists and overwrite is false, 500 when the export fails.
Reply handlePDF(const Request& r);

// The document's absolute path with its extension (from the last "." after
// the last separator) replaced by ".pdf", or ".pdf" appended.
std::string pdfPath(std::string_view document);

// Prints `content` as the document at the page-relative `path` into the file
// `destination`, written so that a failure leaves an existing file whole.
// The browser gets 90 seconds.
Result<void> exportPDF(std::string_view path, std::string_view content,
                       const std::string& destination);

// The browser to print with: Edge, then Chrome, in the usual install folders
// of Windows, then the first of msedge, microsoft-edge, google-chrome,
// chromium and chromium-browser on the program search path. Fails with "no se
// encontró Microsoft Edge ni Chrome para generar el PDF".
Result<std::string> findChromium();

}  // namespace twk
