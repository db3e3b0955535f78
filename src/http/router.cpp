#include "http/router.h"

#include <new>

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

// The values of every cookie called `name` that the request carries.
std::vector<std::string_view> cookieValues(const Request& r, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, header] : r.headers) {
    if (!equalFoldAscii(key, "Cookie")) continue;
    std::string_view rest = header;
    while (!rest.empty()) {
      std::size_t semicolon = rest.find(';');
      std::string_view pair = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? "" : rest.substr(semicolon + 1);
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && trimBlanks(pair.substr(0, eq)) == name) {
        values.push_back(trimBlanks(pair.substr(eq + 1)));
      }
    }
  }
  return values;
}

// Readable by this server alone, never by the page's scripts, and sent only
// with requests that begin at this server, so no other site can ride on it.
std::string cookieHeader(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; SameSite=Strict";
}

// Sent on from the page, not by a redirect of the server: when the start
// address comes from the start file (another site as far as the browser
// knows), a redirect would still count as that site's navigation, and the
// browser would hold the new cookie back from it. The fragment names the
// document to open.
std::string entryPage() {
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tarnwick</title>"
         "</head><body><script>const u = new URL(location.href); u.searchParams.delete(\"" +
         std::string(kSecretParameter) + "\"); location.replace(u.href);</script></body></html>\n";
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

std::string sessionCookieName(int port) { return "tarnwick-" + std::to_string(port); }

std::string guestCookieName(int port) { return "tarnwick-guest-" + std::to_string(port); }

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
    : routes_(std::move(routes)),
      access_(std::move(access)),
      sessionCookie_(sessionCookieName(port)),
      guestCookie_(guestCookieName(port)) {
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

bool Router::holdsSecret(const Request& r) const {
  for (std::string_view value : cookieValues(r, sessionCookie_)) {
    if (sameSecret(value, access_.secret)) return true;
  }
  return false;
}

bool Router::entering(const Request& r) const {
  return reading(r) && sameSecret(r.query(kSecretParameter), access_.secret);
}

Reply Router::enter() const {
  if (access_.onEntry) access_.onEntry();
  Reply reply;
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  // The address holding the secret goes to no one, this server included.
  reply.set("Referrer-Policy", "no-referrer");
  reply.set("Set-Cookie", cookieHeader(sessionCookie_, access_.secret));
  reply.body = entryPage();
  return reply;
}

std::optional<Reply> Router::asGuest(const Request& r) const {
  const Guests& guests = access_.guests;
  if (!guests.redeem || !guests.admits || !reading(r)) return std::nullopt;
  const std::string path = cleanURLPath(r.path);
  for (std::string_view pass : cookieValues(r, guestCookie_)) {
    if (guests.admits(pass, path)) return route(r);
  }
  auto pass = guests.redeem(path);
  if (!pass) return std::nullopt;
  Reply reply = route(r);
  reply.headers.emplace_back("Set-Cookie", cookieHeader(guestCookie_, *pass));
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

Reply Router::operator()(const Request& r) const {
  // A page of another site, or one reached through a rebound host name, must
  // not read or change the user's files through this port.
  if (!allowedHost(r)) return plainError(403, "403 prohibido: host no permitido");
  if (guardedPath(r.path) && !allowedCaller(r)) {
    return startsWith(r.path, "/api/") ? httpErr(403, "origen no permitido")
                                       : plainError(403, "403 prohibido: origen no permitido");
  }
  // The port is open to every account of the machine: only who shows the
  // run's secret, or a guest's pass, gets further.
  if (entering(r)) return enter();
  if (holdsSecret(r)) return route(r);
  if (auto guest = asGuest(r)) return std::move(*guest);
  return refusal(r);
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
