// The program's routes: each reads its request, calls one plain operation of
// a domain folder and writes the reply the page expects. A failed operation
// becomes a reply in one place (reply.h).
#pragma once

#include <vector>

#include "http/http.h"
#include "http/json.h"
#include "http/router.h"

namespace twk {

// The program's routes, in the order they are registered.
std::vector<Route> programRoutes();

// "/": the page's own files, embedded in the program.
Reply handleStatic(const Request& r);
// /api/info, any method: {"os", "version"}.
Reply handleInfo(const Request& r);

// /api/tree, any method: {"root": root, "tree": node}, or {"root": "",
// "tree": null} while no folder is open.
Reply handleTree(const Request& r);
// /api/open, any method: the body {"path": folder} makes that folder the
// root, then answers as /api/tree.
Reply handleOpen(const Request& r);
// /api/browse, any method: the sub-folders and Markdown count of the folder
// in the "path" parameter (the home folder when empty), its parent, the
// drives and the WSL distributions.
Reply handleBrowse(const Request& r);

// /api/file: GET opens a document with its rendering (and its blocks, as
// writeRendering writes them, for the parameter "blocks" of "1"), POST saves one, PUT
// creates one (with a title line when given no content); other methods get
// 405 with an empty body.
Reply handleFile(const Request& r);

// /api/events, GET: the server-sent events of changes below the root that
// other programs make, until the root changes or the server stops (the
// format is described where it is written). Other methods get 405.
Reply handleEventStream(const Request& r);

// /raw/<page-relative path>: any file below the root, unchanged, with the
// content type of its extension or of its first bytes, byte ranges and
// conditional requests. Failures are plain text.
Reply handleRaw(const Request& r);

// /api/settings: POST merges the body's text members into the stored map and
// answers the whole map; any other method answers the stored map.
Reply handleSettings(const Request& r);
// GET /api/draft?path= the draft of a document; PUT {path, content, version}
// keeps one; DELETE ?path= drops it.
Reply handleDraft(const Request& r);

// /api/render, any method: the body {"content": markdown} answers
// {"html": render(content)}; with "blocks": true as well, the reply holds the
// blocks instead, as writeRendering writes them. A body that cannot be decoded answers 400.
Reply handleRender(const Request& r);

// Writes the member "html", the rendering of `markdown`, or, when
// `withBlocks`, "blocks": its top-level blocks as {"html", "line"} in order,
// whose HTML put together is that rendering. Only the page asks for the
// blocks, and it would only throw the whole away: at 5 MB that is 6 MB more
// to send and to read.
void writeRendering(JsonWriter& w, std::string_view markdown, bool withBlocks);

// /api/search, any method: "q" the text to find, "case" "1" for a
// case-sensitive search. Searches inside WSL first, locally when that fails.
Reply handleSearch(const Request& r);

// /api/pdf, any method: the body {"path", "content", "overwrite", "open"}
// exports the document next to itself and answers {"ok": "true", "pdf":
// absolute path}; 400 for a bad body or path, 409 "ya existe <name>" when the
// PDF exists and overwrite is false, 500 when the export fails.
Reply handlePDF(const Request& r);

// /print/<token>, any method: the print page of a running export, or 404
// "404 page not found" in plain text once the export has ended.
Reply handlePrint(const Request& r);

}  // namespace twk
