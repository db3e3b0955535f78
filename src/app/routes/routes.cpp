#include "app/routes/routes.h"

#include "app/routes/reply.h"
#include "app/static_files.h"
#include "http/content.h"
#include "platform/path.h"
#include "render/render.h"

namespace twk {

namespace {

std::string_view contentTypeOf(std::string_view name) {
  auto ext = posixpath::ext(name);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

Reply handleStatic(const Request& r) {
  if (r.path == "/index.html") return redirect(r, "./");
  std::string_view name = r.path == "/" ? "index.html" : std::string_view(r.path).substr(1);
  auto bytes = staticFile(name);
  if (!bytes) return pageNotFound();
  return serveLasting(r, contentTypeOf(name), *bytes);
}

Reply handleInfo(const Request&) {
#ifdef _WIN32
  constexpr const char* os = "windows/amd64";
#else
  constexpr const char* os = "linux/amd64";
#endif
  JsonWriter w;
  w.beginObject().key("os").string(os).key("version").string(TARNWICK_VERSION).endObject();
  return writeJSON(std::move(w));
}

void writeRendering(JsonWriter& w, std::string_view markdown, bool withBlocks) {
  if (!withBlocks) {
    w.key("html").string(render(markdown));
    return;
  }
  Rendering rendering = renderBlocks(markdown);
  std::string_view html = rendering.html;
  w.key("blocks").beginArray();
  for (const Block& b : rendering.blocks) {
    w.beginObject().key("html").string(html.substr(b.begin, b.end - b.begin));
    w.key("line").number(b.line).endObject();
  }
  w.endArray();
}

Reply handleRender(const Request& r) {
  std::string content;
  bool withBlocks = false;
  auto decoded = decodeBody(r.body, {{"content", &content}, {"blocks", &withBlocks}});
  if (!decoded) return failureReply(std::move(decoded).takeError());
  JsonWriter json;
  json.beginObject();
  writeRendering(json, content, withBlocks);
  if (decoded->replaced) json.key("replaced").boolean(true);
  json.endObject();
  return writeJSON(std::move(json));
}

std::vector<Route> programRoutes() {
  // One route a line, in registration order.
  return {
      {"/", handleStatic},
      {"/api/browse", handleBrowse},
      {"/api/open", handleOpen},
      {"/api/tree", handleTree},
      {"/api/file", handleFile},
      {"/api/render", handleRender},
      {"/api/settings", handleSettings},
      {"/api/draft", handleDraft},
      {"/api/pdf", handlePDF},
      {"/api/search", handleSearch},
      {"/api/info", handleInfo},
      {"/api/events", handleEventStream},
      {"/print/", handlePrint},
      {"/raw/", handleRaw},
  };
}

}  // namespace twk
