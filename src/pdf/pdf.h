// PDF export. The server lays out no pages itself: it serves the document as
// a print page under a random name and has an installed Edge, Chrome or
// Chromium, started headless and driven over its DevTools pipe, print that
// page. That browser never sees the run's secret: it gets a pass of its own,
// through the pipe, that reads its page and what the page shows, and only
// while the export runs.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

// The standalone HTML page printed for the document at the page-relative
// `path` with the Markdown `content` (the editor's text, not the file's):
// the rendering inside an article, the print style sheet, a base reference
// into /raw/ so the document's relative images resolve, and the diagram
// scripts when the rendering holds a mermaid block. Reads nothing from disk.
std::string printPage(std::string_view path, std::string_view content);

// The print page of the running export with this token; nothing once that
// export has ended.
std::optional<std::string> printPageFor(std::string_view token);

// Whether the holder of `pass` may read the clean URL path `urlPath`: only
// while its export runs, and only the print page, the images it shows and the
// page files built into the program.
bool printPassAdmits(std::string_view pass, std::string_view urlPath);

// Exports the document at the page-relative `path`, with the editor's text
// `content`, to a PDF beside it, and returns the PDF's absolute path. Fails
// as a bad request for a path `resolveUnder` refuses or the root itself, as
// a conflict ("ya existe <name>") when the PDF exists and `overwrite` is
// false, and with the export's failure. `serverURL` is the address the
// browser fetches the print page from. A stop ends the browser.
Result<std::string> exportDocument(std::string_view serverURL, std::string_view path,
                                   std::string_view content, bool overwrite,
                                   std::stop_token stop = {});

// The document's absolute path with its extension (from the last "." after
// the last separator) replaced by ".pdf", or ".pdf" appended.
std::string pdfPath(std::string_view document);

// Prints `content` as the document at the page-relative `path` into the file
// `destination`, written so that a failure leaves an existing file whole,
// as is any failure of the browser's: one that could not read the print page
// prints nothing. The browser gets 90 seconds, and ends at a stop.
Result<void> exportPDF(std::string_view serverURL, std::string_view path, std::string_view content,
                       const std::string& destination, std::stop_token stop = {});

// The browser to print with: Edge, then Chrome, in the usual install folders
// of Windows, then the first of msedge, microsoft-edge, google-chrome,
// chromium and chromium-browser on the program search path. Fails with "no se
// encontró Microsoft Edge ni Chrome para generar el PDF".
Result<std::string> findChromium();

}  // namespace twk
