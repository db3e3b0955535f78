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

// The cookie that shows the run's secret, and the one that shows a guest's
// pass. Both are named with the port, so that two programs running at once
// do not overwrite each other's.
std::string sessionCookieName(int port);
std::string guestCookieName(int port);

// Callers let in without the run's cookie, to read a few paths only: the
// headless browser of a PDF export, which must never learn the secret.
struct Guests {
  // For a request to the address of a ticket that has not been used: the
  // pass its holder reads with from then on. Nothing for any other path.
  std::function<std::optional<std::string>(std::string_view path)> redeem;
  // Whether the holder of `pass` may read the clean URL path `path`.
  std::function<bool(std::string_view pass, std::string_view path)> admits;
};

// Who may use the server. The loopback port is open to every account of the
// machine, so every request must show the run's secret.
struct Access {
  std::string secret;  // never empty
  Guests guests;       // unset: the cookie alone lets in
  // Called each time a start address with the secret comes in.
  std::function<void()> onEntry;
};

// A pattern ending in "/" takes that path and every path below it; any other
// pattern takes exactly its path.
struct Route {
  std::string pattern;
  Handler handler;
};

class Router {
 public:
  // `port` is the listener's: only requests addressed to it are served.
  // A GET or HEAD request whose `kSecretParameter` holds the secret gets the
  // session cookie (HttpOnly, SameSite=Strict, Path=/) and a page that sends
  // the browser on to the same address without the parameter, its fragment
  // kept. Every other request needs the cookie, or a guest's pass for what
  // the pass admits; without either it gets 403 and a page saying how to
  // get in ({"error": …} on /api/).
  Router(std::vector<Route> routes, int port, Access access);
  Reply operator()(const Request& r) const;

 private:
  bool allowedHost(const Request& r) const;
  bool allowedCaller(const Request& r) const;
  bool holdsSecret(const Request& r) const;
  bool entering(const Request& r) const;
  Reply enter() const;
  std::optional<Reply> asGuest(const Request& r) const;
  Reply route(const Request& r) const;
  const Route* match(std::string_view path) const;

  std::vector<Route> routes_;
  std::vector<std::string> hosts_;
  std::vector<std::string> origins_;
  Access access_;
  std::string sessionCookie_;
  std::string guestCookie_;
};

// A 301 to `location`, keeping the request's query.
Reply redirect(const Request& r, std::string_view location);

// The cleaned form of a URL path: "/" + lexical clean, keeping a trailing slash.
std::string cleanURLPath(std::string_view p);

}  // namespace twk
