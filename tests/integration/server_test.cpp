// The HTTP frame over real loopback connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <utility>

#include <boost/asio.hpp>
#include <thread>

#include "app/static_files.h"
#include "harness.h"
#include "http/listener.h"

namespace twk::test {
namespace {

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    served_ = new Served(root_->path());
  }
  static void TearDownTestSuite() {
    delete served_;
    delete root_;
  }
  static int port() { return served_->port; }
  static std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  // The header lines a request written by hand needs to be served.
  static std::string signedHead() {
    return "Host: " + host() + "\r\nAuthorization: " + credentialFor(port());
  }

  static TempDir* root_;
  static Served* served_;
};

TempDir* ServerTest::root_ = nullptr;
Served* ServerTest::served_ = nullptr;

// Sanitizer builds add memory of their own to the program's peak (shadow
// memory, freed blocks kept for a while), so it says something only without.
#ifdef TARNWICK_SANITIZED
constexpr bool kPeakMeasured = false;
#else
constexpr bool kPeakMeasured = true;
#endif

const std::string kTooLarge = "{\"error\":\"el cuerpo de la petición supera el límite de 64 MiB\"}";

// Sends a request head, then a body of `mebibytes` MiB (chunked or not)
// before reading anything, then reads the whole reply. A write the server
// refuses throws.
std::string sendWholeThenRead(int port, const std::string& head, int mebibytes, bool chunked) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  boost::asio::write(s, boost::asio::buffer(head));
  const std::string piece(1 << 20, 'x');
  const std::string chunkHead = "100000\r\n";
  for (int i = 0; i < mebibytes; ++i) {
    if (chunked) boost::asio::write(s, boost::asio::buffer(chunkHead));
    boost::asio::write(s, boost::asio::buffer(piece));
    if (chunked) boost::asio::write(s, boost::asio::buffer("\r\n", 2));
  }
  if (chunked) boost::asio::write(s, boost::asio::buffer("0\r\n\r\n", 5));
  std::string reply;
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::dynamic_buffer(reply), ec);
  return reply;
}

TEST_F(ServerTest, InfoNamesTheSystemAndTheVersion) {
  HttpReply r = request(port(), "GET", "/api/info");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, "{\"os\":\"linux/amd64\",\"version\":\"1.3.5\"}\n");
  EXPECT_EQ(request(port(), "POST", "/api/info", {}, "ignored").body, r.body);
}

TEST_F(ServerTest, JsonBodiesAndReplies) {
  HttpReply empty = request(port(), "POST", "/api/render");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.header("content-type"), "application/json");
  EXPECT_EQ(empty.body, "{\"error\":\"EOF\"}\n");

  HttpReply bad = request(port(), "POST", "/api/render", {}, "{\"content\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.rfind("{\"error\":\"", 0), 0u) << bad.body;

  // Member names match without case; markup comes back escaped and parses to the same text.
  HttpReply ok = request(port(), "POST", "/api/render", {}, "{\"CONTENT\":\"*a* & b\"}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body,
            "{\"html\":\"\\u003cp\\u003e\\u003cem\\u003ea\\u003c/em\\u003e \\u0026amp; "
            "b\\u003c/p\\u003e\\n\"}\n");
}

TEST_F(ServerTest, StaticFilesWithTheirTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/js/main.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/print.css", "text/css; charset=utf-8"},
      {"/document.css", "text/css; charset=utf-8"},
      {"/favicon.png", "image/png"},
      {"/js/vendor/mermaid/dist/mermaid.min.js", "text/javascript; charset=utf-8"},
      {"/js/vendor/@codemirror/view/dist/index.js", "text/javascript; charset=utf-8"},
      {"/js/vendor/crelt/index.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) {
    HttpReply r = request(port(), "GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("content-type"), type) << path;
    EXPECT_EQ(r.header("last-modified"), "") << path;
    EXPECT_EQ(r.header("etag"), "") << path;
    std::string name = path == "/" ? "index.html" : path.substr(1);
    EXPECT_EQ(r.body, std::string(*staticFile(name))) << path;
  }
  // Whatever the method, "/" is the page.
  EXPECT_EQ(request(port(), "POST", "/").status, 200);
}

TEST_F(ServerTest, HeadGetsHeadersOnly) {
  HttpReply r = request(port(), "HEAD", "/js/vendor/mermaid/dist/mermaid.min.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), "2748992");
  EXPECT_TRUE(r.body.empty());
}

TEST_F(ServerTest, ByteRangesOfStaticFiles) {
  HttpReply one = request(port(), "GET", "/js/vendor/mermaid/dist/mermaid.min.js",
                          {{"Range", "bytes=100-109"}});
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.header("content-range"), "bytes 100-109/2748992");
  EXPECT_EQ(one.body,
            std::string(staticFile("js/vendor/mermaid/dist/mermaid.min.js")->substr(100, 10)));

  HttpReply many = request(port(), "GET", "/js/main.js", {{"Range", "bytes=0-0,2-3"}});
  EXPECT_EQ(many.status, 206);
  EXPECT_EQ(many.header("content-type").rfind("multipart/byteranges; boundary=", 0), 0u);

  HttpReply bad = request(port(), "GET", "/js/main.js", {{"Range", "bytes=99999999-"}});
  EXPECT_EQ(bad.status, 416);
}

TEST_F(ServerTest, RedirectsAndNotFound) {
  HttpReply index = request(port(), "GET", "/index.html");
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.header("location"), "./");
  for (auto [path, location] : std::vector<std::pair<std::string, std::string>>{
           {"/a/../app.js", "/app.js"}, {"//app.js?x=1", "/app.js?x=1"}, {"/./", "/"}}) {
    HttpReply r = request(port(), "GET", path);
    EXPECT_EQ(r.status, 301) << path;
    EXPECT_EQ(r.header("location"), location) << path;
  }
  for (std::string path : {"/nothing.js", "/api/info/x", "/api/", "/static/app.js"}) {
    HttpReply r = request(port(), "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << path;
  }
}

TEST_F(ServerTest, OnlyTheListenersOwnHostAndOriginGetIn) {
  EXPECT_EQ(request(port(), "GET", "/", {{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(
      request(port(), "GET", "/api/info", {{"Host", "attacker.test:" + std::to_string(port())}})
          .status,
      403);
  EXPECT_EQ(request(port(), "GET", "/", {{"Host", "localhost:" + std::to_string(port())}}).status,
            200);
  HttpReply foreign = request(port(), "POST", "/api/info", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.header("content-type"), "application/json");
  EXPECT_EQ(request(port(), "GET", "/api/info", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(request(port(), "GET", "/api/info", {{"Origin", "http://" + host()}}).status, 200);
  EXPECT_EQ(request(port(), "GET", "/api/info", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
}

TEST_F(ServerTest, KeepAliveServesRequestsInTurn) {
  std::string req = "GET /api/info HTTP/1.1\r\n" + signedHead() + "\r\n\r\n";
  std::string last = "GET /api/info HTTP/1.1\r\n" + signedHead() + "\r\nConnection: close\r\n\r\n";
  std::string out = rawExchange(port(), req + req + last);
  std::size_t count = 0;
  for (std::size_t at = out.find("HTTP/1.1 200"); at != std::string::npos;
       at = out.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << out;
}

TEST_F(ServerTest, MalformedAndOversizedRequests) {
  EXPECT_EQ(rawExchange(port(), "NONSENSE\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(rawExchange(port(), "GET /%zz HTTP/1.1\r\nHost: " + host() + "\r\n\r\n")
                .rfind("HTTP/1.1 400", 0),
            0u);
  // A reply to HEAD has no body, even a refusal: a client would read it as
  // the start of the next reply.
  std::string head = rawExchange(port(), "HEAD /%zz HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 400", 0), 0u) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  // Refused from the header alone, in the API's own form so the page shows it.
  std::string big =
      "POST /api/info HTTP/1.1\r\n" + signedHead() + "\r\nContent-Length: 100000000000\r\n\r\n";
  std::string refused = rawExchange(port(), big);
  EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
  EXPECT_NE(refused.find(kTooLarge), std::string::npos) << refused;
  // The server goes on serving.
  EXPECT_EQ(request(port(), "GET", "/api/info").status, 200);
}

// The page's longest address is a search: ten thousand characters, escaped,
// still go through. Past the limits, the answer comes as soon as the server
// has read enough to know, and the connection ends.
TEST_F(ServerTest, LongRequestLinesAndHeaders) {
  std::string escaped;
  for (int i = 0; i < 10000; ++i) escaped += i % 5 == 0 ? "%C3%B1" : i % 5 < 4 ? "%20" : "a";
  struct Case {
    std::string name, target, extraHeaders, ending;
    std::string status;
  } cases[] = {
      {"a search of 10 KB", "/api/search?q=" + std::string(10000, 'a'), "", "\r\n", "200"},
      {"a search of 32,000 bytes, escaped", "/api/search?q=" + escaped, "", "\r\n", "200"},
      {"a target of 40 KB", "/api/search?q=" + std::string(40000, 'a'), "", "\r\n", "414"},
      // The header limit is reached inside the request line: no need to wait for its end.
      {"a request line of 100 KB, unfinished", "/api/search?q=" + std::string(100000, 'a'), "", "",
       "414"},
      {"a header block of 70 KB", "/api/info", "X-Relleno: " + std::string(70000, 'x') + "\r\n",
       "\r\n", "431"},
  };
  for (const Case& c : cases) {
    std::string bytes = "GET " + c.target;
    if (!c.ending.empty()) {
      bytes += " HTTP/1.1\r\n" + signedHead() + "\r\nConnection: close\r\n" + c.extraHeaders;
    }
    std::string reply = rawExchange(port(), bytes + c.ending);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status)
        << c.name << ": " << reply.substr(0, 300);
    if (c.status != "200") {
      EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
    }
  }
  HttpReply tooLong = request(port(), "GET", "/api/search?q=" + std::string(40000, 'a'));
  EXPECT_EQ(tooLong.body,
            "{\"error\":\"la dirección de la petición supera el límite de 32 KiB\"}\n");
}

// A target in absolute form names the host it is for, and that host is
// checked, whatever the Host header says.
TEST_F(ServerTest, AnAbsoluteTargetIsCheckedForItsOwnHost) {
  const std::pair<std::string, int> cases[] = {
      {"http://evil.example/api/tree", 403},
      {"http://evil.example", 403},
      {"http://" + host() + "@evil.example/api/tree", 403},
      {"http://" + host() + "/api/info", 200},
      {"HTTP://LOCALHOST:" + std::to_string(port()) + "/api/info?x=1", 200},
  };
  for (const auto& [target, status] : cases) {
    const std::string reply = rawExchange(
        port(), "GET " + target + " HTTP/1.1\r\n" + signedHead() + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(status)) << target << ": " << reply;
  }
}

// A request that will not be served is refused from its header: no
// 100 Continue invites its body, and the connection ends without reading it.
TEST_F(ServerTest, RefusedBeforeTheBody) {
  const std::string length = "Content-Length: " + std::to_string(kMaxBodyBytes) + "\r\n";
  struct Case {
    std::string name, head, status;
  } cases[] = {
      {"another host", "POST /api/render HTTP/1.1\r\nHost: evil.example\r\n", "403"},
      {"no secret", "POST /api/render HTTP/1.1\r\nHost: " + host() + "\r\n", "403"},
      {"a body for the page's own files", "POST / HTTP/1.1\r\nHost: " + host() + "\r\n", "413"},
  };
  for (const Case& c : cases) {
    const std::string reply =
        rawExchange(port(), c.head + "Expect: 100-continue\r\n" + length + "\r\n{\"content\":");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status) << c.name << ": " << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name << ": " << reply;
  }
  // The same with the secret goes on to read the body.
  const std::string invited = rawExchange(
      port(), "POST /api/render HTTP/1.1\r\n" + signedHead() +
                  "\r\nExpect: 100-continue\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"
                  "{\"content\":\"\"}");
  EXPECT_EQ(invited.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", 0), 0u) << invited;
}

// The program's sockets, the listening one and each connection, stay out of
// the programs it starts (a PDF export's browser, a file opened with its
// program), which would otherwise hold connections open.
TEST_F(ServerTest, SocketsAreCloseOnExec) {
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> clients;
  for (const std::string bytes : {"", "GET / HTTP/1.1\r\n"}) {
    auto& c = clients.emplace_back(ioc);
    c.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())});
    boost::asio::write(c, boost::asio::buffer(bytes));
  }
  ASSERT_EQ(request(port(), "GET", "/api/info").status, 200);
  const fs::path process = "/proc/" + std::to_string(served_->program.pid());
  int sockets = 0;
  for (const auto& fd : fs::directory_iterator(process / "fd")) {
    std::error_code ec;
    if (!fs::read_symlink(fd.path(), ec).string().starts_with("socket:")) continue;
    ++sockets;
    std::istringstream info(contentOf(process / "fdinfo" / fd.path().filename()));
    std::string field, flags;
    while (info >> field >> flags && field != "flags:") {
    }
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << "descriptor " << fd.path().filename();
  }
  EXPECT_GE(sockets, 3) << "the listening socket and the connections";
}

// Bodies beyond the limit sent whole before the reply is read, as most
// clients do: the client still gets its 413 rather than a reset connection,
// and the server never holds more of a body than the limit.
TEST_F(ServerTest, OversizedBodiesSentWhole) {
  const Program& program = served_->program;
  const long peakBefore = program.statusFigure("VmHWM");
  const std::string head = "POST /api/render HTTP/1.1\r\n" + signedHead() + "\r\n";

  // Refused from its header, so dropped as it comes.
  constexpr int announcedMiB = 80;
  std::string announced = sendWholeThenRead(
      port(), head + "Content-Length: " + std::to_string(announcedMiB << 20) + "\r\n\r\n",
      announcedMiB, false);
  EXPECT_EQ(announced.rfind("HTTP/1.1 413", 0), 0u) << announced.substr(0, 300);
  EXPECT_NE(announced.find(kTooLarge), std::string::npos);
  if (kPeakMeasured) {
    EXPECT_LT(program.statusFigure("VmHWM") - peakBefore, 16 << 10);
  }

  // Read up to the limit, then dropped as it comes.
  constexpr int chunkedMiB = 192;
  std::string chunked =
      sendWholeThenRead(port(), head + "Transfer-Encoding: chunked\r\n\r\n", chunkedMiB, true);
  EXPECT_EQ(chunked.rfind("HTTP/1.1 413", 0), 0u) << chunked.substr(0, 300);
  EXPECT_NE(chunked.find(kTooLarge), std::string::npos);
  if (kPeakMeasured) {
    EXPECT_LT(program.statusFigure("VmHWM") - peakBefore, chunkedMiB << 10);
  }

  EXPECT_EQ(request(port(), "GET", "/api/info").status, 200);
}

// Bodies announced within the limit but never sent: the server waits for
// them without setting the announced memory aside, and serves others
// meanwhile.
TEST_F(ServerTest, AnnouncedBodiesNeverSent) {
  const Program& program = served_->program;
  ASSERT_EQ(request(port(), "GET", "/api/info").status, 200);
  const int filesBefore = program.openFiles();
  const long sizeBefore = program.statusFigure("VmSize");
  constexpr int clients = 16, mebibytes = 60;
  const std::string head = "POST /api/render HTTP/1.1\r\n" + signedHead() +
                           "\r\nContent-Length: " + std::to_string(mebibytes << 20) + "\r\n\r\n";
  {
    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> waiting;
    for (int i = 0; i < clients; ++i) {
      auto& s = waiting.emplace_back(ioc);
      s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())});
      // Half of them send the body's first byte.
      boost::asio::write(s, boost::asio::buffer(i % 2 ? head + "{" : head));
    }
    EXPECT_EQ(request(port(), "GET", "/api/info").status, 200);
    // Address space is what systems that do not overcommit count as taken.
    EXPECT_LT(program.statusFigure("VmSize") - sizeBefore, 64 << 10)
        << clients * mebibytes << " MiB announced";
  }
  EXPECT_TRUE(waitUntil([&] { return program.openFiles() <= filesBefore; }));
  EXPECT_EQ(request(port(), "GET", "/api/info").status, 200);
}

TEST_F(ServerTest, ExpectContinueGetsTheBodyRead) {
  std::string body = "{}";
  std::string req = "POST /api/info HTTP/1.1\r\n" + signedHead() +
                    "\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n" +
                    body;
  std::string out = rawExchange(port(), req);
  EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", 0), 0u) << out;
}

// What a client that sends `pieces`, `pause` apart, got back, and whether
// the server closed the connection within a few seconds of the last piece.
struct Outcome {
  std::string received;
  bool closed = false;
};

Outcome converse(int port, const std::vector<std::string>& pieces,
                 std::chrono::milliseconds pause) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  Outcome out;
  auto readFor = [&](std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!out.closed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{s.native_handle(), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
      char buf[4096];
      const ssize_t n = ::read(s.native_handle(), buf, sizeof buf);
      if (n <= 0) out.closed = true;
      if (n > 0) out.received.append(buf, static_cast<std::size_t>(n));
    }
  };
  for (const std::string& piece : pieces) {
    boost::system::error_code ignored;
    boost::asio::write(s, boost::asio::buffer(piece), ignored);
    readFor(pause);
    if (out.closed) break;
  }
  readFor(std::chrono::seconds(5));
  return out;
}

std::vector<std::string> byteByByte(const std::string& text) {
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  return bytes;
}

// A connection that stops sending, or sends too slowly to finish its header,
// is let go; one whose body keeps coming, however slowly, is served.
TEST(Deadlines, ClientsThatStopSendingAreLetGo) {
  using std::chrono::milliseconds;
  auto bound = Listener::bind(0, {milliseconds(500), milliseconds(500), milliseconds(500)});
  ASSERT_TRUE(bound) << bound.error();
  Listener& listener = **bound;
  Handler handler = [](const Request&) {
    Reply reply;
    reply.body = "hecho";
    return reply;
  };
  std::thread server([&] { (void)listener.serve(handler); });
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
  std::vector<std::string> slowBody = byteByByte("0123456789");
  slowBody.insert(slowBody.begin(), post);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    milliseconds pause;
    bool served;
  } cases[] = {
      {"nothing sent", {}, milliseconds(0), false},
      {"nothing sent after a reply", {get}, milliseconds(0), true},
      {"a header left unfinished", {"GET / HTTP/1.1\r\nHost: x\r\n"}, milliseconds(0), false},
      {"a header sent a byte at a time", byteByByte(get), milliseconds(100), false},
      {"a body that stops", {post + "01234"}, milliseconds(0), false},
      {"a body sent a byte at a time", slowBody, milliseconds(100), true},
  };
  for (const Case& c : cases) {
    const Outcome got = converse(listener.port(), c.pieces, c.pause);
    EXPECT_TRUE(got.closed) << c.name;
    EXPECT_EQ(got.received.starts_with("HTTP/1.1 200"), c.served) << c.name << ": " << got.received;
  }
  listener.stop();
  server.join();
}

// An in-process server whose handler waits for its client to go away.
TEST(Cancellation, RaisedWhenTheClientHangsUp) {
  auto bound = Listener::bind(0);
  ASSERT_TRUE(bound) << bound.error();
  Listener& listener = **bound;
  std::promise<bool> seen;
  std::atomic<bool> started{false};
  Handler handler = [&](const Request& r) {
    started = true;
    bool cancelled = r.cancel->waitFor(std::chrono::seconds(20));
    seen.set_value(cancelled);
    Reply reply;
    reply.abandon = cancelled;
    return reply;
  };
  std::thread server([&] { (void)listener.serve(handler); });
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    s.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.port())});
    std::string req = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(req));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }  // the client closes its connection here
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  listener.stop();
  server.join();
}

TEST(Cancellation, NotRaisedForAClientThatWaits) {
  auto bound = Listener::bind(0);
  ASSERT_TRUE(bound) << bound.error();
  Listener& listener = **bound;
  Handler handler = [](const Request& r) {
    bool cancelled = r.cancel->waitFor(std::chrono::milliseconds(300));
    Reply reply;
    reply.body = cancelled ? "cancelled" : "done";
    return reply;
  };
  std::thread server([&] { (void)listener.serve(handler); });
  HttpReply r = request(listener.port(), "GET", "/slow");
  EXPECT_EQ(r.body, "done");
  listener.stop();
  server.join();
}

}  // namespace
}  // namespace twk::test
