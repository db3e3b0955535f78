// Opening, saving and creating documents below the root.
#include <algorithm>

#include "platform/files.h"
#include "render/render.h"
#include "workspace/workspace.h"

namespace twk {

namespace {

Reply openDocument(const Request& r) {
  auto path = resolve(r.query("path"));
  if (!path) return httpErr(400, path.error());
  auto content = readFile(*path);
  if (!content) return httpErr(404, content.error());
  JsonWriter w;
  w.beginObject().key("content").string(*content).key("html").string(render(*content));
  w.endObject();
  return writeJSON(std::move(w));
}

// "# " and the file's name without its extension: what a new, empty
// document starts with.
std::string titleLine(const std::string& path) {
  std::string name = nativepath::base(path);
  name.resize(name.size() - nativepath::ext(name).size());
  return "# " + name + "\n";
}

// POST saves over whatever is there; PUT creates a document that must not
// exist yet, with the folders it needs.
Reply writeDocument(const Request& r, bool create) {
  std::string pagePath, content;
  if (auto decoded = decodeBody(r.body, {{"path", &pagePath}, {"content", &content}}); !decoded) {
    return httpErr(400, decoded.error());
  }
  if (create && !isMarkdown(pagePath)) pagePath += ".md";
  auto path = resolve(pagePath);
  if (!path) return httpErr(400, path.error());
  if (create) {
    auto existing = fileStatus(*path);
    if (existing && existing->kind != FileKind::missing)
      return httpErr(409, "el archivo ya existe");
    if (auto made = makeFolders(nativepath::dir(*path)); !made) return httpErr(500, made.error());
    if (content.empty()) content = titleLine(*path);
  }
  if (auto saved = saveFile(*path, content); !saved) return httpErr(500, saved.error());
  std::replace(pagePath.begin(), pagePath.end(), '\\', '/');
  JsonWriter w;
  w.beginObject().key("ok").string("true").key("path").string(pagePath).endObject();
  return writeJSON(std::move(w));
}

}  // namespace

Reply handleFile(const Request& r) {
  if (r.method == "GET") return openDocument(r);
  if (r.method == "POST") return writeDocument(r, false);
  if (r.method == "PUT") return writeDocument(r, true);
  Reply reply;
  reply.status = 405;
  return reply;
}

}  // namespace twk
