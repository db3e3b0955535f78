// The route table and the checks every request passes before a handler runs.
#pragma once

#include <string>
#include <vector>

#include "http/http.h"

namespace twk {

// A pattern ending in "/" takes that path and every path below it; any other
// pattern takes exactly its path.
struct Route {
  std::string pattern;
  Handler handler;
};

class Router {
 public:
  // `port` is the listener's: only requests addressed to it are served.
  Router(std::vector<Route> routes, int port);
  Reply operator()(const Request& r) const;

 private:
  bool allowedHost(const Request& r) const;
  bool allowedCaller(const Request& r) const;
  const Route* match(std::string_view path) const;

  std::vector<Route> routes_;
  std::vector<std::string> hosts_;
  std::vector<std::string> origins_;
};

// A 301 to `location`, keeping the request's query.
Reply redirect(const Request& r, std::string_view location);

// The cleaned form of a URL path: "/" + lexical clean, keeping a trailing slash.
std::string cleanURLPath(std::string_view p);

}  // namespace twk
