#include "http/router.h"

#include <new>

#include "platform/path.h"
#include "platform/text.h"

namespace twk {

namespace {

// Keeps what a URL path may hold unescaped, so a redirect names the same path.
std::string escapeURLPath(std::string_view p) { return percentEncode(p, "-_.~$&+,/:;=@"); }

}  // namespace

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

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Routes reached by the page's scripts, where another site's page must not get in.
bool guardedPath(std::string_view path) {
  return startsWith(path, "/api/") || startsWith(path, "/raw/") || startsWith(path, "/print/");
}

// The reply of a route that failed in a way no handler foresaw: JSON where
// the page reads the message, plain text elsewhere.
Reply unforeseenFailure(const Request& r, std::string_view what) {
  std::string message = "error interno: " + std::string(what);
  return startsWith(r.path, "/api/") ? httpErr(500, message) : plainError(500, message);
}

Reply runRoute(const Route& route, const Request& r) {
  try {
    return route.handler(r);
  } catch (const std::bad_alloc&) {
    return unforeseenFailure(r, "memoria insuficiente");
  } catch (const std::exception& e) {
    return unforeseenFailure(r, e.what());
  }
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
  if (!route) return pageNotFound();
  return runRoute(*route, r);
}

}  // namespace twk
