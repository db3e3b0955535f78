// Document versions and conditional saves, and the event stream of changes
// on disk: over loopback against the real program, and in-process where the
// test itself must publish into the feed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

#include "api_client.h"
#include "app/routes/routes.h"
#include "harness.h"
#include "http/listener.h"
#include "workspace/documents.h"
#include "workspace/encodings.h"
#include "workspace/feed.h"
#include "workspace/root.h"
#include "workspace/watching.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;

// The error a 412 must carry, compared whole with the reply of each refused save.
constexpr std::string_view kStale = "el archivo cambió en disco desde que se abrió";

// A client that reads a reply as it arrives, on a thread of its own, so that
// a test can wait for a piece of an event stream while it is still open.
class StreamReader {
 public:
  // Connects and sends on the caller's thread, so a failure throws here before there is a reader
  // to join. The reader then only appends to the text until the connection ends.
  StreamReader(int port, const std::string& request) : socket_(ioc_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    net::write(socket_, net::buffer(request));
    reader_ = std::thread([this] {
      char buf[4096];
      boost::system::error_code ec;
      while (true) {
        // Read outside the lock: an idle stream blocks here, and text() and the waits must still
        // be able to look at what has come.
        std::size_t n = socket_.read_some(net::buffer(buf), ec);
        std::lock_guard lock(mu_);
        // Any error ends the reader, be it the server closing or our own hangUp(), so `ended_`
        // speaks for the server only while the test has not hung up itself.
        if (ec) {
          ended_ = true;
          return;
        }
        text_.append(buf, n);
      }
    });
  }
  ~StreamReader() {
    // The shutdown wakes a read that is still blocked; without it the join would last until the
    // server closed the connection.
    hangUp();
    reader_.join();
  }

  // Returns a copy, since the reader may go on appending once the lock is released.
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Whether `piece` arrived after the first `from` bytes, waiting for it.
  bool waitFor(std::string_view piece, std::size_t from = 0) {
    return waitUntil(
        [&] {
          std::lock_guard lock(mu_);
          // The whole text is searched each time, so a piece split between two reads is found when
          // its second part arrives.
          return text_.find(piece, from) != std::string::npos;
        },
        std::chrono::seconds(10));
  }
  // Whether the server closed the connection, waiting for it.
  bool waitForEnd() {
    return waitUntil(
        [&] {
          std::lock_guard lock(mu_);
          return ended_;
        },
        std::chrono::seconds(10));
  }
  // Shuts the socket down without closing it, because the reader thread may still be using it. The
  // error is ignored, as the server may have closed first.
  void hangUp() {
    boost::system::error_code ignored;
    socket_.shutdown(net::socket_base::shutdown_both, ignored);
  }

 private:
  net::io_context ioc_;
  net::ip::tcp::socket socket_;
  // Started in the constructor's body and not in its initializers, because the thread uses the
  // members declared below, which must be built by then.
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
  bool ended_ = false;
};

// `extra` holds whole header lines, each with its own line end; the last "\r\n" is the blank line
// that closes the head.
std::string streamRequest(int port, const std::string& credential, const std::string& extra = "") {
  return "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: " + credential + "\r\n" + extra + "\r\n";
}

HttpReply save(int port, const std::string& path, const std::string& content,
               const std::string& ifMatch) {
  std::vector<std::pair<std::string, std::string>> headers;
  // An empty condition sends no If-Match header at all, which makes the save unconditional.
  if (!ifMatch.empty()) headers.emplace_back("If-Match", ifMatch);
  nlohmann::json body = {{"path", path}, {"content", content}};
  return request(port, "POST", "/api/file", headers, body.dump());
}

// The path goes into the query unescaped, so this is for plain names such as "a.md".
std::string etagOf(int port, const std::string& path) {
  return request(port, "GET", "/api/file?path=" + path).header("etag");
}

// Parsing without exceptions turns a body that is not JSON into a value that is no object, so the
// result is empty and the caller's comparison fails instead of the test throwing.
std::string errorIn(const HttpReply& r) {
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
}

TEST(Versions, OpenAndSaveGiveTheVersionAsAStrongETag) {
  TempDir root;
  root.write("a.md", "uno");
  Served s(root.path());
  const std::string first = etagOf(s.port, "a.md");
  // Two quotes and at least one character between them. It also stops the test before front() and
  // back() would be called on an empty string.
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first.front(), '"');
  EXPECT_EQ(first.back(), '"');
  EXPECT_EQ(etagOf(s.port, "a.md"), first) << "the same file, the same version";

  HttpReply saved = save(s.port, "a.md", "dos", first);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "{\"ok\":\"true\",\"path\":\"a.md\"}\n");
  const std::string second = saved.header("etag");
  EXPECT_NE(second, first);
  EXPECT_EQ(second, etagOf(s.port, "a.md")) << "the save answers what an open then gives";
  EXPECT_EQ(contentOf(root.path() / "a.md"), "dos");
}

// Size and modification time alone would miss a file put in place by
// another program with the same length and time: its identity differs.
TEST(Versions, AFileReplacedWithTheSameSizeAndTimeIsAnotherVersion) {
  TempDir root;
  fs::path file = root.write("a.md", "uno");
  Served s(root.path());
  const std::string before = etagOf(s.port, "a.md");
  const auto time = fs::last_write_time(file);
  fs::path other = root.write("b.tmp", "UNO");
  fs::last_write_time(other, time);
  // The rename brings the other file's identity along. Both hold three bytes and now share one
  // time, so nothing but the identity tells "UNO" from "uno" without reading them.
  fs::rename(other, file);
  EXPECT_NE(etagOf(s.port, "a.md"), before);
}

TEST(Versions, ASaveWhoseConditionFailsWritesNothing) {
  TempDir root;
  fs::path file = root.write("a.md", "uno");
  root.write("gone.md", "x");
  Served s(root.path());
  // Both tags are taken before the outside changes below, which is what makes them stale.
  const std::string opened = etagOf(s.port, "a.md");
  const std::string goneTag = etagOf(s.port, "gone.md");
  // Another program writes after the page opened the document.
  root.write("a.md", "escrito por otro programa");
  fs::remove(root.path() / "gone.md");
  const std::string now = etagOf(s.port, "a.md");

  // The order of the rows matters: those expecting 412 come first, because the first save that
  // succeeds changes a.md and makes `now` stale too. The weak row fails although its tag is
  // current, as If-Match compares strongly and a W/ tag never matches that way.
  struct Case {
    std::string name, path, ifMatch;
    int status;
  } cases[] = {
      {"stale version", "a.md", opened, 412},
      {"weak form of the current one", "a.md", "W/" + now, 412},
      {"deleted since", "gone.md", goneTag, 412},
      {"any file, but none is there", "gone.md", "*", 412},
      {"one of a list", "a.md", opened + ", " + now, 200},
      {"any existing file", "a.md", "*", 200},
  };
  for (const Case& c : cases) {
    const std::string before = contentOf(root.path() / c.path);
    HttpReply r = save(s.port, c.path, "de la página", c.ifMatch);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 412) {
      EXPECT_EQ(errorIn(r), kStale) << c.name;
      EXPECT_EQ(r.header("etag"), "") << c.name;
      EXPECT_EQ(contentOf(root.path() / c.path), before) << c.name;
    }
  }
  // A refused save must not create the file either, not even under "*", which asks for one that
  // exists.
  EXPECT_FALSE(fs::exists(root.path() / "gone.md"));
  EXPECT_EQ(contentOf(file), "de la página");
}

TEST(Versions, ASaveWithoutConditionOverwritesAndCreatesAsBefore) {
  TempDir root;
  root.write("a.md", "uno");
  Served s(root.path());
  root.write("a.md", "escrito por otro programa");
  // With no If-Match, the other program's text is overwritten without complaint.
  EXPECT_EQ(save(s.port, "a.md", "de la página", "").status, 200);
  EXPECT_EQ(contentOf(root.path() / "a.md"), "de la página");
  EXPECT_EQ(save(s.port, "nuevo.md", "hola", "").status, 200);
  EXPECT_EQ(contentOf(root.path() / "nuevo.md"), "hola");
}

// Two saves racing with the same version: exactly one may win.
TEST(Versions, RacingSavesOfOneVersionLetOneThrough) {
  TempDir root;
  root.write("a.md", "uno");
  Served s(root.path());
  const std::string opened = etagOf(s.port, "a.md");
  constexpr int kSavers = 8;
  std::vector<std::future<int>> statuses;
  for (int i = 0; i < kSavers; ++i) {
    // `i` is captured by value because the loop moves on while the savers run. The rest may be
    // captured by reference, as it outlives them.
    statuses.push_back(std::async(std::launch::async, [&, i] {
      return save(s.port, "a.md", "versión " + std::to_string(i), opened).status;
    }));
  }
  int won = 0, refused = 0;
  for (auto& status : statuses) {
    int got = status.get();
    won += got == 200;
    refused += got == 412;
  }
  EXPECT_EQ(won, 1);
  // Together with the one winner this accounts for all eight, so no saver got some other error.
  EXPECT_EQ(refused, kSavers - 1);
}

TEST(EventStream, AnswersAnEventStreamWithKeepAlives) {
  TempDir root;
  root.write("a.md", "uno");
  // A short interval, so that two keep-alives arrive well within the reader's ten seconds.
  Served s(root.path(), {}, {"TARNWICK_KEEPALIVE_MS=100"});
  StreamReader stream(s.port, streamRequest(s.port, credentialFor(s.port)));
  ASSERT_TRUE(stream.waitFor("\r\n\r\n")) << stream.text();
  const std::string head = stream.text().substr(0, stream.text().find("\r\n\r\n"));
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos) << head;
  // The body has no known length, as it goes on until one side closes.
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  const std::size_t bodyStart = head.size() + 4;
  ASSERT_TRUE(stream.waitFor(": keep-alive\n\n", bodyStart)) << stream.text();
  // One past the start of the first keep-alive, so the next search cannot find that same one
  // again.
  const std::size_t second = stream.text().find(": keep-alive\n\n", bodyStart) + 1;
  EXPECT_TRUE(stream.waitFor(": keep-alive\n\n", second)) << "keeps coming";
  // A line that starts with a colon is a comment in an event stream and raises no event in the
  // page.
  EXPECT_EQ(stream.text().substr(bodyStart, 2), ": ") << "nothing but comments yet";
}

// Reads from `socket` until `piece` has come after the first `from` bytes
// of `got`, for up to `limit`; whether it came.
bool readUntil(net::ip::tcp::socket& socket, std::string& got, std::string_view piece,
               std::size_t from, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Looks before it reads, so a piece that came along with an earlier one is found at once.
  // Whatever follows the piece stays in `got` for later calls.
  while (got.find(piece, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{socket.native_handle(), POLLIN, 0};
    // The limit covers the whole wait and not each read: the time left shrinks with every round. A
    // timeout and a failed poll both give false.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(socket.native_handle(), buf, sizeof buf);
    // Zero means the server closed the connection, so the piece can no longer come.
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// A stream waits for changes without a thread: hundreds of them add none,
// and each still gets its keep-alives and the changes.
TEST(EventStream, OpenStreamsHoldNoThreads) {
  TempDir root;
  root.write("a.md", "uno");
  Served s(root.path(), {}, {"TARNWICK_KEEPALIVE_MS=200"});
  {
    // The handler's worker is there before counting.
    StreamReader first(s.port, streamRequest(s.port, credentialFor(s.port)));
    ASSERT_TRUE(first.waitFor(": keep-alive"));
  }
  // Counted after a first stream has come and gone, so a thread started for the first request is
  // not blamed on the streams below.
  const long threadsBefore = s.program.statusFigure("Threads");
  constexpr int kStreams = 400;
  net::io_context ioc;
  std::vector<net::ip::tcp::socket> streams;
  std::vector<std::string> got(kStreams);
  const std::string request = streamRequest(s.port, credentialFor(s.port));
  for (int i = 0; i < kStreams; ++i) {
    // The reference is good for this round only, since the vector may move its sockets as it
    // grows.
    auto& stream = streams.emplace_back(ioc);
    stream.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port)});
    net::write(stream, net::buffer(request));
    ASSERT_TRUE(readUntil(stream, got[i], "\r\n\r\n", 0, std::chrono::seconds(10)))
        << "stream " << i << ": " << got[i];
  }
  EXPECT_LE(s.program.statusFigure("Threads"), threadsBefore) << kStreams << " streams open";
  // A single write that each of the open streams must report.
  root.write("b.md", "dos");
  for (int i = 0; i < kStreams; ++i) {
    const std::size_t body = got[i].find("\r\n\r\n");
    // Both searches start at the end of the head, so it does not matter whether the keep-alive or
    // the change came first.
    EXPECT_TRUE(readUntil(streams[i], got[i], ": keep-alive\n\n", body, std::chrono::seconds(10)))
        << "stream " << i;
    EXPECT_TRUE(readUntil(streams[i], got[i], "\"path\":\"b.md\"", body, std::chrono::seconds(10)))
        << "stream " << i << ": " << got[i];
  }
  // Counted again after the change went out, as sending it to every stream must not add threads
  // either.
  EXPECT_LE(s.program.statusFigure("Threads"), threadsBefore);
}

TEST(EventStream, IsGuardedLikeTheRestOfTheApi) {
  TempDir root;
  Served s(root.path());
  const std::string port = std::to_string(s.port);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"no secret", {{"Authorization", ""}}},
      {"a wrong secret", {{"Authorization", "Bearer 00"}}},
      {"another host", {{"Host", "example.com:" + port}}},
      {"another origin", {{"Origin", "http://example.com"}}},
      {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}},
  };
  // Each row spoils a single header, so its 403 can be put down to that one. The content type
  // shows that the refusal came before any stream began.
  for (const Case& c : cases) {
    HttpReply r = request(s.port, "GET", "/api/events", c.headers);
    EXPECT_EQ(r.status, 403) << c.name;
    EXPECT_EQ(r.header("content-type").find("text/event-stream"), std::string::npos) << c.name;
  }
}

TEST(EventStream, EndsWhenAnotherFolderIsOpened) {
  TempDir root, other;
  root.write("a.md", "uno");
  other.write("b.md", "dos");
  // A minute between keep-alives is far beyond the ten seconds waitForEnd() allows, so the end has
  // to come from opening the folder and not from the next keep-alive.
  Served s(root.path(), {}, {"TARNWICK_KEEPALIVE_MS=60000"});
  StreamReader stream(s.port, streamRequest(s.port, credentialFor(s.port)));
  ASSERT_TRUE(stream.waitFor("\r\n\r\n"));
  auto opened = post(s.port, "/api/open", {{"path", other.path().string()}});
  ASSERT_EQ(opened.status, 200) << opened.text;
  EXPECT_TRUE(stream.waitForEnd()) << stream.text();
}

// Other programs' changes, found by the system's notifications and by
// looking at the folder now and then, reach the stream; the program's own
// save does not come back as one of them.
TEST(EventStream, CarriesChangesOtherProgramsMake) {
  for (const char* watch : {"", "TARNWICK_WATCH=poll"}) {
    SCOPED_TRACE(watch);
    TempDir root;
    root.write("a.md", "uno");
    root.write("notas/b.md", "dos");
    std::vector<std::string> env{"TARNWICK_KEEPALIVE_MS=60000"};
    // The empty first round adds no variable and so runs with the default way of watching.
    if (*watch != '\0') env.emplace_back(watch);
    Served s(root.path(), {}, env);
    StreamReader stream(s.port, streamRequest(s.port, credentialFor(s.port)));
    ASSERT_TRUE(stream.waitFor("\r\n\r\n"));
    // The program's own save comes first, so that its echo, if there were one, would have time to
    // show up before the marker below.
    ASSERT_EQ(save(s.port, "a.md", "uno y más", etagOf(s.port, "a.md")).status, 200);
    root.write("c.md", "tres");
    fs::rename(root.path() / "notas" / "b.md", root.path() / "notas" / "d.md");
    // Written last as a marker: once it arrives, the earlier changes are expected in the text, and
    // the absence of a.md can be checked without sleeping.
    root.write("z.md", "fin");
    ASSERT_TRUE(stream.waitFor("\"path\":\"z.md\"")) << stream.text();
    const std::string text = stream.text();
    EXPECT_NE(text.find(R"({"kind":"created","path":"c.md","from":"","dir":false})"),
              std::string::npos)
        << text;
    // A rename is one change with both names, not a deletion and a creation.
    EXPECT_NE(
        text.find(R"({"kind":"renamed","path":"notas/d.md","from":"notas/b.md","dir":false})"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"a.md\""), std::string::npos) << text;
  }
}

// How the folder is watched, when the user should know it, reaches the page
// too: a stream opened after the watcher said so still starts with it.
TEST(EventStream, StartsWithTheWatchersNotice) {
  TempDir root;
  root.write("a.md", "uno");
  Served s(root.path(), {}, {"TARNWICK_KEEPALIVE_MS=60000", "TARNWICK_WATCH=poll"});
  // The first stream may open before the watcher has given its notice. The second opens after the
  // first received it, so it can only get the notice by being told again.
  for (int stream = 0; stream < 2; ++stream) {
    StreamReader reader(s.port, streamRequest(s.port, credentialFor(s.port)));
    ASSERT_TRUE(
        reader.waitFor("event: notice\ndata: {\"message\":\"Los cambios en disco se buscan"))
        << reader.text();
  }
}

// The rest needs a hand on the feed: the server runs in this process.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The document functions and the stream work on the one root of the process, so it has to be
    // set before anything is served.
    replaceRoot(root_.path().string());
    // Deadlines far shorter than the keep-alive interval: a stream that
    // waits for changes is cut by none of them.
    using std::chrono::milliseconds;
    // Port 0 lets the system pick a free one, which events() then asks the listener for.
    auto bound = Listener::bind(0, {milliseconds(200), milliseconds(200), milliseconds(200)});
    // A failure here leaves `listener_` empty, and stop() then does nothing in TearDown.
    ASSERT_TRUE(bound) << bound.error();
    listener_ = std::move(*bound);
    server_ = std::thread([this] { (void)listener_->serve(handler_); });
  }
  void TearDown() override { stop(); }
  // May be called twice, as one test stops the server itself and TearDown does it again; the empty
  // pointer marks it as done. The listener is released only after the join, because the server
  // thread is still inside its serve().
  void stop() {
    if (!listener_) return;
    listener_->stop();
    server_.join();
    listener_.reset();
  }
  // The handler is served bare, without the guard that answers 403 in the real program, so an
  // empty credential will do.
  std::string events() { return streamRequest(listener_->port(), ""); }

  TempDir root_;
  Handler handler_ = handleEventStream;
  std::unique_ptr<Listener> listener_;
  std::thread server_;
};

TEST_F(InProcess, PublishedChangesReachTheStreamInOrder) {
  root_.write("docs/a.md", "uno");
  root_.write("b.md", "dos");
  StreamReader stream(listener_->port(), events());
  // Waits until the stream follows the feed, so that the batches published next have someone to go
  // to.
  ASSERT_TRUE(waitUntil([] { return changeFeed().followers() == 1; }));
  const std::string aVersion = versionTag(*fileVersion((root_.path() / "docs/a.md").string()));
  const std::string bVersion = versionTag(*fileVersion((root_.path() / "b.md").string()));
  changeFeed().publish({{Change::Kind::changed, "docs/a.md", "", false}});
  // One batch with each special case: a folder gives no file event, a rename gives one for the old
  // name as deleted and then one for the new name, and a deletion gives an empty version.
  changeFeed().publish({{Change::Kind::created, "docs/new", "", true},
                        {Change::Kind::renamed, "b.md", "old.md", false},
                        {Change::Kind::deleted, "gone.md", "", false}});
  // A tag carries its own quotes, which JSON escapes: "abc" with its quotes becomes "\"abc\"".
  auto quoted = [](const std::string& tag) { return nlohmann::json(tag).dump(); };
  const std::string expected =
      "event: tree\n"
      "data: [{\"kind\":\"changed\",\"path\":\"docs/a.md\",\"from\":\"\",\"dir\":false}]\n\n"
      "event: file\n"
      "data: {\"path\":\"docs/a.md\",\"version\":" +
      quoted(aVersion) +
      ",\"deleted\":false}\n\n"
      "event: tree\n"
      "data: [{\"kind\":\"created\",\"path\":\"docs/new\",\"from\":\"\",\"dir\":true},"
      "{\"kind\":\"renamed\",\"path\":\"b.md\",\"from\":\"old.md\",\"dir\":false},"
      "{\"kind\":\"deleted\",\"path\":\"gone.md\",\"from\":\"\",\"dir\":false}]\n\n"
      "event: file\n"
      "data: {\"path\":\"old.md\",\"version\":\"\",\"deleted\":true}\n\n"
      "event: file\n"
      "data: {\"path\":\"b.md\",\"version\":" +
      quoted(bVersion) +
      ",\"deleted\":false}\n\n"
      "event: file\n"
      "data: {\"path\":\"gone.md\",\"version\":\"\",\"deleted\":true}\n\n";
  // Only the file event has "version" right after the path; in the tree event "from" follows it.
  // So this waits for the last event and not for the batch that announces it.
  ASSERT_TRUE(stream.waitFor("gone.md\",\"version")) << stream.text();
  // The event may still be cut short, so this waits for the blank line that ends it.
  ASSERT_TRUE(stream.waitFor("\n\n", stream.text().rfind("gone.md")));
  const std::string text = stream.text();
  // Everything after the head is compared whole, so an extra event or a different order fails as
  // well.
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), expected);
}

TEST_F(InProcess, AStreamOutlivesTheConnectionDeadlines) {
  root_.write("a.md", "uno");
  StreamReader stream(listener_->port(), events());
  ASSERT_TRUE(waitUntil([] { return changeFeed().followers() == 1; }));
  // Five times the 200 ms deadlines given to the listener, with nothing sent meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  changeFeed().publish({{Change::Kind::changed, "a.md", "", false}});
  EXPECT_TRUE(stream.waitFor("event: file")) << stream.text();
}

TEST_F(InProcess, OurOwnSaveIsNotEchoed) {
  root_.write("a.md", "uno");
  StreamReader stream(listener_->port(), events());
  ASSERT_TRUE(waitUntil([] { return changeFeed().followers() == 1; }));
  // Saved through the program's own functions, which is how the feed can tell these versions from
  // another program's.
  ASSERT_TRUE(saveDocument("a.md", "guardado aquí", TextEncoding::utf8));
  ASSERT_TRUE(createDocument("nuevo.md", "", TextEncoding::utf8));
  // Published by hand, just as a watcher would report the two writes above.
  changeFeed().publish(
      {{Change::Kind::changed, "a.md", "", false}, {Change::Kind::created, "nuevo.md", "", false}});
  // Then another program writes: that one is reported, and only that one.
  root_.write("a.md", "escrito por otro programa, más largo");
  // The same path as before, but the file now has another version, so this time it must get
  // through.
  changeFeed().publish({{Change::Kind::changed, "a.md", "", false}});
  ASSERT_TRUE(stream.waitFor("event: file")) << stream.text();
  ASSERT_TRUE(stream.waitFor("}\n\n", stream.text().find("event: file")));
  const std::string text = stream.text();
  EXPECT_EQ(text.find("nuevo.md"), std::string::npos) << text;
  // The first and the last tree event are the same one, so the batch with our own writes left no
  // trace.
  EXPECT_EQ(text.find("event: tree"), text.rfind("event: tree")) << "one batch only: " << text;
  // The version reported must be that of the outside write, not that of our save.
  const std::string now = versionTag(*fileVersion((root_.path() / "a.md").string()));
  EXPECT_NE(text.find("{\"path\":\"a.md\",\"version\":" + nlohmann::json(now).dump()),
            std::string::npos)
      << text;
}

TEST_F(InProcess, AClientThatHangsUpFreesItsFollower) {
  {
    StreamReader stream(listener_->port(), events());
    ASSERT_TRUE(stream.waitFor("\r\n\r\n"));
    // Following starts before the head is sent, so no waiting is needed once the head is here.
    ASSERT_EQ(changeFeed().followers(), 1u);
  }  // hangs up here, with the stream's read waiting for a batch
  // Noticed at once, not at the next keep-alive 15 s on.
  EXPECT_TRUE(waitUntil([] { return changeFeed().followers() == 0; }, std::chrono::seconds(5)));
}

TEST_F(InProcess, StoppingTheServerEndsOpenStreams) {
  StreamReader first(listener_->port(), events());
  StreamReader second(listener_->port(), events());
  ASSERT_TRUE(first.waitFor("\r\n\r\n"));
  ASSERT_TRUE(second.waitFor("\r\n\r\n"));
  // Neither the stop nor the listener's destructor may wait on the streams'
  // reads, which would otherwise wait for a batch for good.
  auto stopped = std::async(std::launch::async, [this] { stop(); });
  // Stopping on another thread lets the test put a limit on how long it takes.
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(first.waitForEnd());
  EXPECT_TRUE(second.waitForEnd());
  // Read without waiting: the streams must have left the feed by the time the stop returns.
  EXPECT_EQ(changeFeed().followers(), 0u);
}

}  // namespace
}  // namespace twk::test
