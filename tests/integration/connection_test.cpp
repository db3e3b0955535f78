// Clients that go away at every stage of a request, and what the server still
// owes everyone else.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "http/listener.h"

namespace twk::test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Sanitizer builds keep freed memory aside for a while, so the program's
// memory says something only without.
#ifdef TARNWICK_SANITIZED
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

const std::string kNote = "# Nota\n\nUna zanahoria para la sopa.\n";

// Enough work behind each request that its client is gone before it ends.
TempDir* makeRoot() {
  auto* root = new TempDir;
  for (int d = 0; d < 20; ++d) {
    for (int n = 0; n < 25; ++n) {
      root->write("temas/" + std::to_string(d) + "/" + std::to_string(n) + ".md", kNote);
    }
  }
  root->write("nota.md", kNote);
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text +=
        "## Sección " + std::to_string(i) + "\n\nTexto con *énfasis* y `código`.\n\n- a\n- b\n\n";
  }
  root->write("largo.md", text);
  // Larger than what both ends of a loopback connection buffer, so its reply
  // cannot be written at once.
  root->write("grande.bin", std::string(32 << 20, 'x'));
  return root;
}

// A program search path whose browser takes a second and prints nothing, so
// an export holds its handler that long and then fails.
std::string slowBrowserPath(const TempDir& bin) {
  fs::path browser = bin.write("chromium", "#!/bin/sh\n/bin/sleep 1\nexit 1\n");
  fs::permissions(browser, fs::perms::owner_all);
  return "PATH=" + bin.path().string();
}

class Disconnect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = makeRoot();
    bin_ = new TempDir;
    served_ = new Served(root_->path(), {}, {slowBrowserPath(*bin_)});
  }
  static void TearDownTestSuite() {
    delete served_;
    delete bin_;
    delete root_;
  }
  static int port() { return served_->port; }

  static TempDir* root_;
  static TempDir* bin_;
  static Served* served_;
};

TempDir* Disconnect::root_ = nullptr;
TempDir* Disconnect::bin_ = nullptr;
Served* Disconnect::served_ = nullptr;

// The server answers a plain request in full.
void expectServed(int port, const std::string& when) {
  HttpReply r = request(port, "GET", "/api/file?path=nota.md");
  EXPECT_EQ(r.status, 200) << when;
  EXPECT_NE(r.body.find("zanahoria para la sopa"), std::string::npos) << when << ": " << r.body;
}

enum class Leaves {
  midRequest,     // while sending its request
  duringHandler,  // as soon as the request is sent
  midReply,       // after the first bytes of the reply, having stopped reading
};

struct Stage {
  std::string name;
  Leaves leaves;
  std::string method, target, headers, body;
};

TEST_F(Disconnect, AtEveryStageOfARequest) {
  const int filesBefore = served_->program.openFiles();
  const std::string render = [] {
    std::ifstream in(root_->path() / "largo.md");
    return nlohmann::json{{"content", std::string(std::istreambuf_iterator<char>(in), {})}}.dump();
  }();
  const Stage stages[] = {
      {"headers", Leaves::midRequest, "GET", "/api/tree", "X-Half: sent", ""},
      {"body", Leaves::midRequest, "POST", "/api/render", "Content-Length: 100000",
       "{\"content\":\"abc"},
      {"chunked body", Leaves::midRequest, "POST", "/api/render", "Transfer-Encoding: chunked",
       "10\r\n{\"content\":\"abcd\r\n"},
      {"tree", Leaves::duringHandler, "GET", "/api/tree", "", ""},
      {"file", Leaves::duringHandler, "GET", "/api/file?path=largo.md", "", ""},
      {"render", Leaves::duringHandler, "POST", "/api/render", "", render},
      {"search", Leaves::duringHandler, "GET", "/api/search?q=zanahoria", "", ""},
      {"settings", Leaves::duringHandler, "POST", "/api/settings", "", "{\"theme\":\"dark\"}"},
      {"pdf", Leaves::duringHandler, "POST", "/api/pdf", "",
       "{\"path\":\"nota.md\",\"content\":\"# x\"}"},
      {"raw", Leaves::duringHandler, "GET", "/raw/grande.bin", "", ""},
      {"raw reply", Leaves::midReply, "GET", "/raw/grande.bin", "", ""},
  };
  for (const Stage& stage : stages) {
    std::string head = stage.method + " " + stage.target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                       "\r\nAuthorization: " + credentialFor(port()) + "\r\n";
    if (!stage.headers.empty()) head += stage.headers + "\r\n";
    std::string bytes;
    if (stage.leaves == Leaves::midRequest) {
      // The header block unfinished, or the body short of what it announced.
      bytes = stage.body.empty() ? head : head + "\r\n" + stage.body;
    } else {
      if (!stage.body.empty())
        head += "Content-Length: " + std::to_string(stage.body.size()) + "\r\n";
      bytes = head + "\r\n" + stage.body;
    }

    net::io_context ioc;
    tcp::socket client(ioc);
    client.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())});
    net::write(client, net::buffer(bytes));
    if (stage.leaves == Leaves::midReply) {
      std::string start;
      net::read(client, net::dynamic_buffer(start), net::transfer_at_least(64 << 10));
      EXPECT_EQ(start.rfind("HTTP/1.1 200", 0), 0u) << stage.name;
    }
    // A client that is slow to send or to read holds up no one else.
    if (stage.leaves != Leaves::duringHandler) expectServed(port(), stage.name + ", meanwhile");
    // Unread reply bytes make this a reset rather than an orderly close.
    client.close();
    expectServed(port(), stage.name + ", afterwards");
  }
  // Every connection that went away has let its socket go, once the handlers
  // still running for them (the export waits a second for its browser) end.
  EXPECT_TRUE(waitUntil([&] { return served_->program.openFiles() <= filesBefore; }))
      << served_->program.openFiles() << " files open, " << filesBefore << " before";
  EXPECT_TRUE(served_->program.running());
}

// Connections that take their time to send a request cost a socket and a
// buffer each, never a thread, and hold up no one.
TEST_F(Disconnect, SlowClientsTakeNoThreads) {
  expectServed(port(), "before");
  const Program& program = served_->program;
  const long threadsBefore = program.statusFigure("Threads");
  const int filesBefore = program.openFiles();
  const std::string head =
      "POST /api/render HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
      "\r\nAuthorization: " + credentialFor(port()) + "\r\nContent-Length: 100\r\n";
  {
    net::io_context ioc;
    std::vector<tcp::socket> slow;
    for (int i = 0; i < 400; ++i) {
      auto& client = slow.emplace_back(ioc);
      client.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())});
      // Half stop in the header block, half in the body.
      net::write(client, net::buffer(i % 2 ? head : head + "\r\n{\"content\":"));
    }
    expectServed(port(), "meanwhile");
    EXPECT_EQ(program.statusFigure("Threads"), threadsBefore);
  }
  EXPECT_TRUE(waitUntil([&] { return program.openFiles() <= filesBefore; }));
  expectServed(port(), "afterwards");
}

// Sends up to `bytes` more on each client at once, for up to `limit`: as
// much as the server takes in. A client the server lets go stops there.
void pushBodies(std::vector<tcp::socket>& clients, std::size_t bytes,
                std::chrono::milliseconds limit) {
  static const std::string piece(1 << 20, 'x');
  std::vector<std::size_t> left(clients.size(), bytes);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (left[i] > 0) waiting.push_back({clients[i].native_handle(), POLLOUT, 0});
    }
    if (waiting.empty() || poll(waiting.data(), waiting.size(), 100) < 0) return;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (left[i] == 0) continue;
      const ssize_t n = send(clients[i].native_handle(), piece.data(),
                             std::min(left[i], piece.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) left[i] -= static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) left[i] = 0;
    }
  }
}

// The program under attack by other users of the machine, with its limit
// of open files lowered so that a few hundred connections reach its cap.
class UnderAttack {
 public:
  static constexpr rlim_t kFiles = 128;

  UnderAttack() : served_(withNote(root_)) {
    expectServed(port(), "before");
    rlimit files{};
    if (prlimit(served_.program.pid(), RLIMIT_NOFILE, nullptr, &files) != 0) {
      throw std::runtime_error(std::string("prlimit: ") + std::strerror(errno));
    }
    files.rlim_cur = kFiles;
    if (prlimit(served_.program.pid(), RLIMIT_NOFILE, &files, nullptr) != 0) {
      throw std::runtime_error(std::string("prlimit: ") + std::strerror(errno));
    }
    idle_ = served_.program.statusFigure("VmRSS");
  }

  int port() const { return served_.port; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  tcp::socket connect(net::io_context& ioc) const {
    tcp::socket client(ioc);
    client.connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())));
    return client;
  }
  // How much more memory the program holds than before the attack, in kB.
  long grown() const { return served_.program.statusFigure("VmRSS") - idle_; }

  // The user's own request is answered within a second, in full.
  void expectTheUserServed() const {
    const std::string reply = rawExchange(port(),
                                          "GET /api/file?path=nota.md HTTP/1.1\r\nHost: " + host() +
                                              "\r\nAuthorization: " + credentialFor(port()) +
                                              "\r\nConnection: close\r\n\r\n",
                                          std::chrono::seconds(1));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << "no answer within a second: " << reply;
    EXPECT_NE(reply.find("zanahoria para la sopa"), std::string::npos) << reply;
  }

 private:
  static const fs::path& withNote(TempDir& root) {
    root.write("nota.md", kNote);
    return root.path();
  }

  TempDir root_;
  Served served_;
  long idle_ = 0;
};

// Clients without the secret, as many as the program may keep open files
// and more, some with half a header and some with most of a large body,
// cost it neither its descriptors nor its memory: the user's next request
// is answered at once.
TEST(Attack, ClientsWithoutTheSecretLeaveRoomForTheUser) {
  UnderAttack attack;
  net::io_context ioc;
  // Bodies for another host, the most the server accepts, sent but for a
  // last part that never comes.
  std::vector<tcp::socket> bodies;
  for (int i = 0; i < 8; ++i) {
    auto& client = bodies.emplace_back(attack.connect(ioc));
    net::write(client, net::buffer("POST /api/render HTTP/1.1\r\nHost: evil.example\r\n"
                                   "Content-Length: " +
                                   std::to_string(kMaxBodyBytes) + "\r\n\r\n"));
  }
  pushBodies(bodies, 16 << 20, std::chrono::seconds(3));
  // Half a header each, from twice as many connections as the program may
  // have files open.
  std::vector<tcp::socket> halves;
  for (rlim_t i = 0; i < 2 * UnderAttack::kFiles; ++i) {
    auto& client = halves.emplace_back(attack.connect(ioc));
    net::write(client, net::buffer("GET /api/tree HTTP/1.1\r\nHost: " + attack.host() + "\r\n"));
  }

  attack.expectTheUserServed();
  if (kMemoryMeasured) {
    EXPECT_LT(attack.grown(), 8 << 10) << "kB more than idle";
  }
  bodies.clear();
  halves.clear();
  expectServed(attack.port(), "afterwards");
}

// The page's own files are open to anyone on the machine. Clients that ask
// for the largest of them and never read the reply hold neither the
// connections the user needs nor a copy of the file each.
TEST(Attack, PageFilesNeverReadLeaveRoomForTheUser) {
  UnderAttack attack;
  net::io_context ioc;
  std::vector<tcp::socket> readers;
  for (rlim_t i = 0; i < UnderAttack::kFiles; ++i) {
    auto& client = readers.emplace_back(ioc);
    client.open(tcp::v4());
    client.set_option(net::socket_base::receive_buffer_size(4096));
    client.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(attack.port())));
    net::write(client, net::buffer("GET /js/vendor/mermaid/dist/mermaid.min.js HTTP/1.1\r\nHost: " +
                                   attack.host() + "\r\n\r\n"));
  }
  // Let the replies start and fill what the sockets hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  attack.expectTheUserServed();
  // A copy of the 2.7 MB file for each connection would be well over this.
  if (kMemoryMeasured) {
    EXPECT_LT(attack.grown(), 32 << 10) << "kB more than idle";
  }
  readers.clear();
  expectServed(attack.port(), "afterwards");
}

// Every running handler has a thread of its own. When the system refuses one
// more, the request it was for is refused, and the server goes on.
TEST(Overload, RequestsBeyondTheThreadsTheSystemAllowsAreRefused) {
#ifdef TARNWICK_SANITIZED
  GTEST_SKIP() << "the sanitizer maps memory of its own, which the address space limit denies";
#endif
  TempDir root, bin;
  root.write("nota.md", kNote);
  Served s(root.path(), {}, {slowBrowserPath(bin)});
  expectServed(s.port, "before");
  // Room for small allocations, not for the stacks of many more threads.
  const rlim_t limit = static_cast<rlim_t>(s.program.statusFigure("VmSize") + (32 << 10)) << 10;
  const rlimit addressSpace{limit, RLIM_INFINITY};
  ASSERT_EQ(prlimit(s.program.pid(), RLIMIT_AS, &addressSpace, nullptr), 0) << std::strerror(errno);

  constexpr int exports = 24;
  const std::string body = R"({"path":"nota.md","content":"# x","overwrite":true})";
  const std::string bytes = "POST /api/pdf HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                            "\r\nAuthorization: " + credentialFor(s.port) +
                            "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  net::io_context ioc;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < exports; ++i) {
    auto& client = clients.emplace_back(ioc);
    client.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port)});
    net::write(client, net::buffer(bytes));
  }
  int refused = 0;
  for (auto& client : clients) {
    std::string reply;
    boost::system::error_code ec;
    net::read(client, net::dynamic_buffer(reply), ec);
    if (reply.rfind("HTTP/1.1 503", 0) == 0) {
      ++refused;
      EXPECT_NE(
          reply.find("{\"error\":\"el sistema no deja abrir más hilos; inténtalo de nuevo\"}"),
          std::string::npos)
          << reply;
    } else {
      // Given a thread, the export ran and its browser failed.
      EXPECT_EQ(reply.rfind("HTTP/1.1 500", 0), 0u) << reply;
    }
  }
  EXPECT_GT(refused, 0) << "the limit left room for every export";
  EXPECT_LT(refused, exports);
  ASSERT_TRUE(s.program.running()) << s.program.stderrText();
  expectServed(s.port, "afterwards");
}

}  // namespace
}  // namespace twk::test
