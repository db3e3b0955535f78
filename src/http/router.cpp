#include "http/router.h"

#include <new>

#include "http/json.h"
#include "platform/escapes.h"
#include "platform/path.h"
#include "platform/random.h"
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

bool reading(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// The token of an "Authorization: Bearer <token>" header; "" without one.
std::string_view bearerToken(const Request& r) {
  auto value = r.header("Authorization");
  if (!value) return "";
  std::string_view v = trimBlanks(*value);
  constexpr std::string_view scheme = "Bearer ";
  if (v.size() <= scheme.size() || !equalFoldAscii(v.substr(0, scheme.size()), scheme)) return "";
  return trimBlanks(v.substr(scheme.size()));
}

// A JSON string is a JavaScript string, escaped so it cannot end the script.
std::string scriptString(std::string_view s) {
  JsonWriter json;
  json.string(s);
  return json.take();
}

// Keeps the secret and the raw key where only this origin's scripts read
// them (the origin's storage is scoped by port, unlike cookies), then sends
// the browser on to the same address without the secret. The fragment
// names the document to open.
std::string entryPage(std::string_view rawKey) {
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarnwick</title>"
         "</head><body><script>const u = new URL(location.href); "
         "localStorage.setItem(\"twk-secret\", u.searchParams.get(\"" +
         std::string(kSecretParameter) + "\")); localStorage.setItem(\"twk-raw-key\", " +
         scriptString(rawKey) + "); u.searchParams.delete(\"" + std::string(kSecretParameter) +
         "\"); location.replace(u.href);</script></body></html>\n";
}

constexpr std::string_view kRefusal =
    "sin permiso: abre Tarnwick desde su ventana o desde la dirección que mostró al arrancar";

Reply refusal(const Request& r) {
  if (startsWith(r.path, "/api/")) return httpErr(403, kRefusal);
  Reply reply;
  reply.status = 403;
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set("Cache-Control", "no-store");
  reply.body =
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarnwick</title>"
      "</head><body><h1>Sin permiso</h1><p>Abre Tarnwick desde su ventana o desde la dirección "
      "que mostró al arrancar.</p></body></html>\n";
  return reply;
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

Router::Router(std::vector<Route> routes, int port, Access access)
    : routes_(std::move(routes)), access_(std::move(access)) {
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

// The page's own files are the same for everyone; the user's files, the
// API and print pages need a credential.
bool Router::admitted(const Request& r) const {
  if (!guardedPath(r.path) || showsSecret(r)) return true;
  if (!reading(r)) return false;
  if (startsWith(r.path, "/raw/") && !access_.rawKey.empty() &&
      sameSecret(r.query(kRawKeyParameter), access_.rawKey)) {
    return true;
  }
  const std::string_view bearer = bearerToken(r);
  return !bearer.empty() && access_.guests.admits &&
         access_.guests.admits(bearer, cleanURLPath(r.path));
}

bool Router::showsSecret(const Request& r) const {
  const std::string_view bearer = bearerToken(r);
  return !bearer.empty() && sameSecret(bearer, access_.secret);
}

// A start address: the secret as a query parameter of a page read.
bool Router::entering(const Request& r) const {
  return reading(r) && !guardedPath(r.path) && !r.query(kSecretParameter).empty();
}

Reply Router::enter() const {
  if (access_.onEntry) access_.onEntry();
  Reply reply;
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  reply.body = entryPage(access_.rawKey);
  return reply;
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

Verdict Router::gate(const Request& r) const {
  // A page of another site, or one reached through a rebound host name, must
  // not read or change the user's files through this port.
  if (!allowedHost(r)) return {plainError(403, "403 prohibido: host no permitido")};
  if (guardedPath(r.path) && !allowedCaller(r)) {
    return {startsWith(r.path, "/api/") ? httpErr(403, "origen no permitido")
                                        : plainError(403, "403 prohibido: origen no permitido")};
  }
  // The port is open to every account of the machine: only who shows the
  // run's secret, or a guest's pass, gets further. A start address from
  // another run, or a wrong one, leads nowhere.
  if (entering(r) ? !sameSecret(r.query(kSecretParameter), access_.secret) : !admitted(r)) {
    return {refusal(r)};
  }
  return {std::nullopt, guardedPath(r.path) || entering(r) || showsSecret(r)};
}

Reply Router::operator()(const Request& r) const {
  if (auto verdict = gate(r); verdict.refusal) return std::move(*verdict.refusal);
  Reply reply = entering(r) ? enter() : route(r);
  // Whatever an address of ours holds (a raw file's key) goes to no one.
  if (!reply.header("Referrer-Policy")) reply.set("Referrer-Policy", "no-referrer");
  return reply;
}

Reply Router::route(const Request& r) const {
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
