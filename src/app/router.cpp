#include "app/router.h"

#include "app/static_files.h"
#include "pdf/pdf.h"
#include "platform/path.h"
#include "platform/text.h"
#include "render/render.h"
#include "search/search.h"
#include "workspace/workspace.h"

namespace twk {

namespace {

// Keeps what a URL path may hold unescaped, so a redirect names the same path.
std::string escapeURLPath(std::string_view p) { return percentEncode(p, "-_.~$&+,/:;=@"); }

Reply redirect(const Request& r, std::string_view location) {
  Reply reply;
  reply.status = 301;
  std::string target(location);
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  reply.set("Location", target);
  if (r.method == "GET" || r.method == "HEAD") {
    reply.set("Content-Type", "text/html; charset=utf-8");
    reply.body = "<a href=\"" + escapeHTML(target) + "\">Moved Permanently</a>.\n\n";
  }
  return reply;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Routes reached by the page's scripts, where another site's page must not get in.
bool guardedPath(std::string_view path) {
  return startsWith(path, "/api/") || startsWith(path, "/raw/") || startsWith(path, "/print/");
}

std::string_view contentTypeOf(std::string_view name) {
  auto ext = posixpath::ext(name);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

std::string cleanURLPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string path;
  if (p.front() != '/') path += '/';
  path += p;
  std::string cleaned = posixpath::clean(path);
  if (path.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

Router::Router(std::vector<Route> routes, int port) : routes_(std::move(routes)) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::string hostPort = std::string(host) + ":" + std::to_string(port);
    hosts_.push_back(hostPort);
    origins_.push_back("http://" + hostPort);
  }
}

bool Router::allowedHost(const Request& r) const {
  auto host = r.header("Host");
  if (!host) return false;
  for (const auto& h : hosts_) {
    if (equalFoldAscii(*host, h)) return true;
  }
  return false;
}

bool Router::allowedCaller(const Request& r) const {
  if (auto site = r.header("Sec-Fetch-Site")) {
    if (equalFoldAscii(*site, "cross-site") || equalFoldAscii(*site, "same-site")) return false;
  }
  auto origin = r.header("Origin");
  if (!origin) return true;
  for (const auto& o : origins_) {
    if (equalFoldAscii(*origin, o)) return true;
  }
  return false;
}

const Route* Router::match(std::string_view path) const {
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    const std::string& p = route.pattern;
    bool hit = p.back() == '/' ? startsWith(path, p) : path == p;
    if (hit && (!best || p.size() > best->pattern.size())) best = &route;
  }
  return best;
}

Reply Router::operator()(const Request& r) const {
  // A page of another site, or one reached through a rebound host name, must
  // not read or change the user's files through this port.
  if (!allowedHost(r)) return plainError(403, "403 prohibido: host no permitido");
  if (guardedPath(r.path) && !allowedCaller(r)) {
    return startsWith(r.path, "/api/") ? httpErr(403, "origen no permitido")
                                       : plainError(403, "403 prohibido: origen no permitido");
  }
  std::string cleaned = cleanURLPath(r.path);
  if (cleaned != r.path) return redirect(r, escapeURLPath(cleaned));
  const Route* route = match(r.path);
  // "/print" and "/raw" name their subtree: send the browser to it.
  if (route && route->pattern == "/" && !r.path.ends_with("/")) {
    if (const Route* subtree = match(r.path + "/"); subtree && subtree->pattern == r.path + "/") {
      return redirect(r, escapeURLPath(subtree->pattern));
    }
  }
  if (!route) return plainError(404, "404 page not found");
  return route->handler(r);
}

Reply handleStatic(const Request& r) {
  if (r.path == "/index.html") return redirect(r, "./");
  std::string_view name = r.path == "/" ? "index.html" : std::string_view(r.path).substr(1);
  auto bytes = staticFile(name);
  if (!bytes) return plainError(404, "404 page not found");
  return serveContent(r, contentTypeOf(name), std::nullopt, std::string(*bytes));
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
      {"/api/pdf", handlePDF},
      {"/api/search", handleSearch},
      {"/api/info", handleInfo},
      {"/print/", handlePrint},
      {"/raw/", handleRaw},
  };
}

}  // namespace twk
