// Raw bytes into a connection of the real server: the listener and the
// program's router, over a small folder of its own, started once on
// loopback. Each input is written to a fresh connection, the writing side
// is then closed, and everything the server sends is read until it closes.
// Whatever the bytes (malformed request lines, huge headers, bad ranges,
// chunked bodies, several requests in a row):
// - what comes back is a sequence of whole, well-formed HTTP/1.1 replies,
//   one for each request the server read, and nothing else; only a
//   connection the server reset may end inside a reply;
// - JSON replies are JSON, byte ranges lie inside the content, redirects stay
//   on this server;
// - the server still answers a good request on a new connection afterwards.
//
// Requests name the host "127.0.0.1:8090", the port the router is given;
// the listener itself takes whatever port is free. A request that brings no
// Authorization is given the run's secret, so inputs reach the handlers
// behind the check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "app/routes/routes.h"
#include "http/listener.h"
#include "property.h"
#include "workspace/root.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace twk;
using fuzz::broken;
using fuzz::shown;

constexpr int kRouterPort = 8090;
constexpr const char* kSecret = "00112233445566778899aabbccddeeff";
// Far beyond any reply of the small folder; reached only by a server that
// neither answers nor closes.
constexpr auto kReplyBound = std::chrono::seconds(20);

int serverPort = 0;
fs::path* folder = nullptr;

// The folder the server works in: a few documents and files for /raw/, and
// the home and settings folders, so nothing outside it is written.
fs::path makeFolder() {
  char name[] = "/tmp/tarnwick-http-fuzz-XXXXXX";
  if (!mkdtemp(name)) broken("mkdtemp failed");
  const std::pair<const char*, std::string> files[] = {
      {"notas/a.md", "# Notas\n\nUna línea con *énfasis* y [enlace](sub/b.md).\n"},
      {"notas/sub/b.md", "texto\r\ncon CRLF\r\n"},
      {"notas/datos.txt", "0123456789abcdefghij"},
      {"notas/vacio.txt", ""},
      {"notas/img.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\0')},
  };
  for (const auto& [relative, content] : files) {
    const fs::path p = fs::path(name) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const fs::path p = fs::path(name) / "home" / variable;
    fs::create_directories(p);
    setenv(variable, p.c_str(), 1);
  }
  return name;
}

// The program's routes, less the two whose work reaches past the folder:
// opening another folder (whose tree could be the whole disk) and the PDF
// export (a headless browser per request).
std::vector<Route> fuzzedRoutes() {
  std::vector<Route> routes = programRoutes();
  for (Route& route : routes) {
    if (route.pattern == "/api/open" || route.pattern == "/api/pdf") {
      route.handler = [](const Request&) { return plainError(404, "404 page not found"); };
    }
  }
  return routes;
}

// The request as it would come from the page, with the run's secret, unless
// it brings an Authorization of its own.
Request signedIn(const Request& r) {
  Request page = r;
  if (!r.header("Authorization")) {
    page.headers.emplace_back("Authorization", "Bearer " + std::string(kSecret));
  }
  return page;
}

int connectToServer() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(serverPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) broken("cannot make a socket", std::strerror(errno));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  // libFuzzer's timer signal may interrupt the call; the connection is then
  // made in the background, and is there once the socket is writable.
  if (errno != EINTR) broken("cannot connect to the server", std::strerror(errno));
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    broken("cannot connect to the server", std::strerror(error));
  }
  return fd;
}

struct Exchange {
  std::string received;
  bool reset = false;  // the server reset the connection
};

// Writes `bytes` and closes the writing side while reading everything that
// comes back, both at once, so that large replies to pipelined requests
// never leave both sides waiting on full buffers.
Exchange exchange(std::string_view bytes) {
  const int fd = connectToServer();
  Exchange result;
  std::size_t sent = 0;
  bool writing = true;
  if (bytes.empty()) {
    shutdown(fd, SHUT_WR);
    writing = false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kReplyBound;
  while (true) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (std::chrono::steady_clock::now() > deadline) {
      broken("the server neither answered nor closed", shown(bytes.substr(0, 2000)));
    }
    if (poll(&p, 1, 100) <= 0) continue;
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n =
          send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A server that gave up on the request may stop reading it.
      if (n < 0 && errno != EAGAIN && errno != EINTR) sent = bytes.size();
      if (sent == bytes.size()) {
        shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      char buf[65536];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        result.received.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        result.reset = n < 0;
        break;
      }
    }
  }
  close(fd);
  return result;
}

// Whether each request whose header the server read, in order, was a HEAD
// request, whose reply carries no body. The server reads with the same parser and limits.
std::vector<bool> headRequests(std::string_view bytes) {
  std::vector<bool> heads;
  while (!bytes.empty()) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done()) {
      // The parser takes no empty buffer: asio makes its address null.
      if (used == bytes.size()) {
        parser.put_eof(ec);
        break;
      }
      const std::size_t n = parser.put(boost::asio::buffer(bytes.substr(used)), ec);
      used += n;
      if (ec == http::error::need_more) ec = {};
      // Taking nothing more of what there is, it has come to the end.
      if (!ec && n == 0) parser.put_eof(ec);
      if (ec || n == 0) break;
    }
    // The server answers a request from its header on, as a HEAD request
    // too when its body cannot be read or is never read because the header
    // turned it down.
    if (parser.is_header_done()) heads.push_back(parser.get().method() == http::verb::head);
    if (!parser.is_done()) break;
    bytes.remove_prefix(used);
  }
  return heads;
}

// "bytes FIRST-LAST/SIZE" naming bytes inside the content: the length it
// names, or -1.
std::int64_t rangeLength(std::string_view contentRange) {
  long long first = 0, last = 0, size = 0;
  int end = 0;
  const std::string text(contentRange);
  if (std::sscanf(text.c_str(), "bytes %lld-%lld/%lld%n", &first, &last, &size, &end) != 3 ||
      static_cast<std::size_t>(end) != text.size() || first < 0 || first > last || last >= size) {
    return -1;
  }
  return last - first + 1;
}

// What is wrong with one reply, or nothing.
const char* replyFault(const http::response<http::string_body>& reply, bool head) {
  if (reply.version() != 11) return "a reply that is not HTTP/1.1";
  const unsigned status = reply.result_int();
  if (status < 100 || status > 599) return "a status out of range";
  const std::string_view type = reply[http::field::content_type];
  const std::string& body = reply.body();
  if (!head && type == "application/json" &&
      (!body.ends_with('\n') || nlohmann::json::parse(body, nullptr, false).is_discarded())) {
    return "a JSON reply that is no JSON";
  }
  const std::string_view contentRange = reply[http::field::content_range];
  if (status == 206 && type.starts_with("multipart/byteranges; boundary=")) {
    constexpr std::string_view marker = "\r\nContent-Range: ";
    for (std::size_t at = body.find(marker); at != std::string::npos;
         at = body.find(marker, at + 1)) {
      const std::size_t start = at + marker.size();
      if (rangeLength(std::string_view(body).substr(start, body.find("\r\n", start) - start)) < 0) {
        return "a part's range outside the content";
      }
    }
  } else if (status == 206) {
    const std::int64_t length = rangeLength(contentRange);
    if (length < 0 || (!head && static_cast<std::int64_t>(body.size()) != length)) {
      return "a range outside the content, or a body of another length";
    }
  }
  if (status == 416 && !contentRange.starts_with("bytes */")) {
    return "416 without the content's size";
  }
  // A redirect names a path of this server: "//host" or "/\\host" would take
  // a browser elsewhere.
  const std::string_view location = reply[http::field::location];
  const std::string_view locationPath = location.substr(0, location.find('?'));
  if (!location.empty() && location != "./" &&
      (!location.starts_with('/') || location.starts_with("//") ||
       locationPath.find('\\') != std::string_view::npos)) {
    return "a redirect that leaves the server";
  }
  return nullptr;
}

// The replies in order, each whole and well-formed: at most one for each
// request the server read and one for a request it could not read, with
// interim 1xx replies between them, and nothing else. A connection may end
// early: a search whose client hangs up writes nothing and closes.
void checkReplies(std::string_view input, const Exchange& got) {
  const std::vector<bool> heads = headRequests(input);
  std::string_view rest = got.received;
  std::size_t answered = 0;
  const auto fault = [&](std::string_view what) {
    broken(what, shown(input.substr(0, 2000)) + "\n->\n" + shown(got.received.substr(0, 4000)));
  };
  while (!rest.empty()) {
    http::response_parser<http::string_body> parser;
    // A redirect echoes the request target, which may fill a whole request
    // header.
    parser.header_limit(2 * kMaxHeaderBytes);
    parser.body_limit(boost::none);
    parser.eager(true);
    const bool head = answered < heads.size() && heads[answered];
    parser.skip(head);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(rest), ec);
    if (!parser.is_done()) {
      if (got.reset) return;  // a reset may cut the last reply
      fault("a malformed or cut reply: " + ec.message());
    }
    if (const char* what = replyFault(parser.get(), head)) fault(what);
    rest.remove_prefix(used);
    if (parser.get().result_int() >= 200) ++answered;
  }
  if (answered > heads.size() + 1) fault("more replies than requests");
}

void stillAnswers() {
  const Exchange got =
      exchange("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:8090\r\nConnection: close\r\n\r\n");
  if (!got.received.starts_with("HTTP/1.1 200 ")) {
    broken("the server no longer answers a good request", shown(got.received));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = new fs::path(makeFolder());
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  });
  replaceRoot((*folder / "notas").string());
  auto listener = Listener::bind(0);
  if (!listener) broken("cannot listen", listener.error());
  serverPort = (*listener)->port();
  // They live as long as the process: the server thread never ends.
  auto* router = new Router(fuzzedRoutes(), kRouterPort, Access{kSecret, {}, {}, {}});
  auto* handler = new Handler([router](const Request& r) { return (*router)(signedIn(r)); });
  auto* gate = new Gate([router](const Request& r) { return router->gate(signedIn(r)); });
  std::thread([server = listener->release(), handler, gate] {
    (void)server->serve(*handler, *gate);
  }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReplies(input, exchange(input));
  stillAnswers();
  return 0;
}
