// The route table and the checks every request passes before a handler runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace twk {

// The query parameter of the start address that carries the run's secret.
inline constexpr std::string_view kSecretParameter = "token";

// Callers let in without the run's secret, to read a few paths only: the
// headless browser of a PDF export, which must never learn the secret.
struct Guests {
  // Whether the holder of the bearer token `pass` may read the clean URL
  // path `path`.
  std::function<bool(std::string_view pass, std::string_view path)> admits;
};

// Who may use the server. The loopback port is open to every account of the
// machine, so every request for the user's files or the API must show the
// run's secret. Browsers attach cookies to every port of a host, so nothing
// a browser sends by itself counts: the secret comes in an Authorization
// header ("Bearer <secret>"), which only a script of the page's own origin
// can write.
struct Access {
  std::string secret;  // never empty
  // Good for reading /raw/ alone, as the query parameter `kRawKeyParameter`:
  // the page's images and links cannot carry a header.
  std::string rawKey;
  Guests guests;  // unset: only the secret lets in
  // Called each time a start address with the secret comes in.
  std::function<void()> onEntry;
};

// The query parameter of a /raw/ address that carries the raw key.
inline constexpr std::string_view kRawKeyParameter = "key";

// A pattern ending in "/" takes that path and every path below it; any other
// pattern takes exactly its path.
struct Route {
  std::string pattern;
  Handler handler;
};

class Router {
 public:
  // `port` is the listener's: only requests addressed to it are served.
  // A GET or HEAD request whose `kSecretParameter` holds the secret gets a
  // page that keeps the secret and the raw key in the origin's storage and
  // sends the browser on to the same address without the parameter, its
  // fragment kept. Requests for the API, /raw/ and /print/ need the secret,
  // the raw key (reading /raw/) or a guest's pass (for what it admits);
  // without one they get 403 and a page saying how to get in ({"error": …}
  // on /api/). The page's own files are the same for everyone and need none.
  Router(std::vector<Route> routes, int port, Access access);
  // A request judged by its start line and headers alone, before any of its
  // body is read: refused, or let through, vouched for when it showed the
  // secret or a pass.
  Verdict gate(const Request& r) const;
  Reply operator()(const Request& r) const;

 private:
  bool allowedHost(const Request& r) const;
  bool allowedCaller(const Request& r) const;
  bool admitted(const Request& r) const;
  bool showsSecret(const Request& r) const;
  bool entering(const Request& r) const;
  Reply enter() const;
  Reply route(const Request& r) const;
  const Route* match(std::string_view path) const;

  std::vector<Route> routes_;
  std::vector<std::string> hosts_;
  std::vector<std::string> origins_;
  Access access_;
};

// A 301 to `location`, keeping the request's query.
Reply redirect(const Request& r, std::string_view location);

// The cleaned form of a URL path: "/" + lexical clean, keeping a trailing slash.
std::string cleanURLPath(std::string_view p);

}  // namespace twk
