// /api/search over loopback, and what an aborted search leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>

#include "api_client.h"
#include "app/server.h"
#include "harness.h"
#include "parallel.h"
#include "search/search.h"
#include "workspace/workspace.h"

namespace twk::test {
namespace {

std::string lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\n";
  return out;
}

// path: line "text", line "text"… per file, in reply order.
std::string summary(const nlohmann::json& results) {
  std::string s;
  for (const auto& file : results) {
    s += file["path"].get<std::string>() + ":";
    for (const auto& hit : file["matches"]) {
      s += " " + std::to_string(hit["line"].get<int>()) + " \"" + hit["text"].get<std::string>() +
           "\"";
    }
    s += "\n";
  }
  return s;
}

TEST(Search, NeedsAnOpenFolderWhateverTheQuery) {
  Program none({"-browser", "-no-browser", "-port=0"});
  for (const char* target : {"/api/search?q=word", "/api/search?q=%20", "/api/search"}) {
    auto r = call(none.port(), "GET", target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(errorOf(r), "no hay carpeta abierta") << target;
  }
}

TEST(Search, FindsLinesInEveryListedFile) {
  TempDir root;
  root.write("b.md", "nothing\r\nthe word\r\n");
  root.write("A.md", "Word one\nno\nsword and word\n");
  root.write("a/c.markdown", "a word\n");
  root.write("a/notes.txt", "word\n");
  root.write("node_modules/n.md", "word\n");
  root.write(".hidden/h.md", "word\n");
  root.write("Vendor/v.md", "word\n");
  Served s(root.path());

  auto r = call(s.port, "GET", "/api/search?q=word");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(summary(r.body["results"]),
            "A.md: 1 \"Word one\" 3 \"sword and word\"\n"
            "a/c.markdown: 1 \"a word\"\n"
            "b.md: 2 \"the word\"\n"
            "Vendor/v.md: 1 \"word\"\n");
  EXPECT_EQ(r.body["total"], 5);
  EXPECT_EQ(r.body["truncated"], false);

  // The query is taken as sent, blanks and all.
  r = call(s.port, "GET", "/api/search?q=%20word");
  EXPECT_EQ(summary(r.body["results"]),
            "A.md: 3 \"sword and word\"\n"
            "a/c.markdown: 1 \"a word\"\n"
            "b.md: 2 \"the word\"\n");
}

TEST(Search, OnlyCaseOneIsCaseSensitive) {
  TempDir root;
  root.write("a.md", "Word\nword\n");
  Served s(root.path());
  const std::pair<std::string, int> cases[] = {
      {"&case=1", 1}, {"&case=0", 2}, {"&case=true", 2}, {"&case=11", 2}, {"", 2},
  };
  for (const auto& [param, hits] : cases) {
    auto r = call(s.port, "GET", "/api/search?q=word" + param);
    EXPECT_EQ(r.body["total"], hits) << param;
  }
}

TEST(Search, RepliesWithoutHits) {
  TempDir root;
  root.write("a.md", "text\n");
  Served s(root.path());
  // A blank query searches nothing and says nothing of truncation.
  EXPECT_EQ(request(s.port, "GET", "/api/search?q=%20%09%C2%A0").body,
            "{\"results\":[],\"total\":0}\n");
  // The local search sends "nothing found" as null.
  EXPECT_EQ(request(s.port, "GET", "/api/search?q=absent").body,
            "{\"results\":null,\"total\":0,\"truncated\":false}\n");

  TempDir empty;
  empty.write("notes.txt", "absent\n");
  Served e(empty.path());
  EXPECT_EQ(request(e.port, "GET", "/api/search?q=absent").body,
            "{\"results\":null,\"total\":0,\"truncated\":false}\n");
}

TEST(Search, FiftyHitsPerFileAndAThousandInAll) {
  TempDir one;
  one.write("a.md", lines("word", 51));
  Served s(one.path());
  auto r = call(s.port, "GET", "/api/search?q=word");
  ASSERT_EQ(r.body["results"].size(), 1u);
  EXPECT_EQ(r.body["results"][0]["matches"].size(), 50u);
  EXPECT_EQ(r.body["results"][0]["matches"][49]["line"], 50);
  EXPECT_EQ(r.body["truncated"], false);

  TempDir many;
  for (int i = 0; i < 21; ++i) {
    many.write("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md", lines("word", 50));
  }
  Served m(many.path());
  r = call(m.port, "GET", "/api/search?q=word");
  ASSERT_EQ(r.body["results"].size(), 21u);
  EXPECT_EQ(r.body["results"][19]["matches"].size(), 50u);
  EXPECT_EQ(r.body["results"][20]["path"], "f20.md");
  EXPECT_TRUE(r.body["results"][20]["matches"].is_array());
  EXPECT_TRUE(r.body["results"][20]["matches"].empty());
  EXPECT_EQ(r.body["total"], 1000);
  EXPECT_EQ(r.body["truncated"], true);

  // Past the thousandth hit, whole files go.
  TempDir more;
  for (int i = 0; i < 35; ++i) {
    more.write("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md", lines("word", 30));
  }
  Served t(more.path());
  r = call(t.port, "GET", "/api/search?q=word");
  ASSERT_EQ(r.body["results"].size(), 34u);
  EXPECT_EQ(r.body["results"][32]["matches"].size(), 30u);
  EXPECT_EQ(r.body["results"][33]["path"], "f33.md");
  EXPECT_EQ(r.body["results"][33]["matches"].size(), 10u);
  EXPECT_EQ(r.body["total"], 1000);
  EXPECT_EQ(r.body["truncated"], true);
}

TEST(Search, FilesAboveEightMebibytesAreSkipped) {
  constexpr std::size_t limit = 8 << 20;
  TempDir root;
  const std::string tail = "\nword\n";
  root.write("exact.md", std::string(limit - tail.size(), 'x') + tail);
  root.write("over.md", std::string(limit + 1 - tail.size(), 'x') + tail);
  // One line the reader cannot hold: nothing of it is searched.
  root.write("oneline.md", "word" + std::string(limit - 4, 'x'));
  // A file without end behind a link is given up at the limit too.
  fs::create_symlink("/dev/zero", root.path() / "zero.md");
  Served s(root.path());
  auto r = call(s.port, "GET", "/api/search?q=word");
  EXPECT_EQ(summary(r.body["results"]), "exact.md: 2 \"word\"\n");
}

TEST(Search, AFolderThatCannotBeListedIsAnInternalError) {
  TempDir parent;
  parent.write("root/a.md", "word\n");
  Served s(parent.path() / "root");
  fs::remove_all(parent.path() / "root");
  auto r = call(s.port, "GET", "/api/search?q=word");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(errorOf(r), "");
}

// Opens the writing end of a FIFO once a reader has it open, without
// waiting: -1 while nobody reads it.
int openIfRead(const fs::path& fifo) { return ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); }

// Polls `condition` until it holds or 30 seconds pass; returns its last value.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A server in this process that answers searches and tells the test what
// each request, named by the "who" of its query, goes through.
class SearchServer {
 public:
  SearchServer()
      : listener_(bindListener()), thread_([this] { (void)listener_->serve(handler_); }) {}
  ~SearchServer() {
    listener_->stop();
    thread_.join();
  }
  int port() const { return listener_->port(); }

  bool started(const std::string& who) {
    std::lock_guard lock(mu_);
    return seen_.contains(who);
  }
  // Whether the server raised the request's cancellation, as it stands while
  // the handler runs and as it stood when the handler returned.
  bool cancelled(const std::string& who) {
    std::lock_guard lock(mu_);
    auto it = seen_.find(who);
    if (it == seen_.end()) return false;
    return it->second.cancel ? it->second.cancel->cancelled() : it->second.cancelled;
  }
  std::optional<Reply> reply(const std::string& who) {
    std::lock_guard lock(mu_);
    auto it = seen_.find(who);
    return it == seen_.end() ? std::nullopt : it->second.reply;
  }

 private:
  static std::unique_ptr<Listener> bindListener() {
    auto bound = Listener::bind(0);
    if (!bound) throw std::runtime_error(bound.error());
    return std::move(*bound);
  }

  // A request's cancellation lives only as long as its handler: the test
  // reads it under the lock the handler drops it under.
  Reply handle(const Request& r) {
    const std::string who = r.query("who");
    {
      std::lock_guard lock(mu_);
      seen_[who].cancel = r.cancel;
    }
    Reply reply = handleSearch(r);
    std::lock_guard lock(mu_);
    seen_[who] = {nullptr, r.cancelled(), reply};
    return reply;
  }

  struct Seen {
    const Cancel* cancel = nullptr;  // while the handler runs
    bool cancelled = false;          // when it returned
    std::optional<Reply> reply;
  };
  std::mutex mu_;
  std::map<std::string, Seen> seen_;
  const Handler handler_ = [this](const Request& r) { return handle(r); };
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// Sends a search and leaves the connection open until the value goes.
struct SearchClient {
  SearchClient(int port, const std::string& who) : socket(ioc) {
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    boost::asio::write(socket, boost::asio::buffer("GET /api/search?q=word&who=" + who +
                                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket;
};

// Named pipes in the root stand for files that take as long to read as the
// test likes: a worker opening one waits until the test opens the other end.
// The first eight in the list hold all eight workers; if a stop did not stop
// the feeding, a worker would go on to the later ones.
TEST(ConcurrentSearch, AnAbortedSearchWritesNothingAndHandsOutNoMoreFiles) {
  TempDir root;
  std::vector<fs::path> holding, later;
  for (int i = 0; i < 8; ++i) holding.push_back(root.path() / ("a" + std::to_string(i) + ".md"));
  root.write("b.md", "word\n");
  for (int i = 10; i < 26; ++i) later.push_back(root.path() / ("c" + std::to_string(i) + ".md"));
  for (const auto& fifo : holding) ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const auto& fifo : later) ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  replaceRoot(root.path().string());
  SearchServer server;

  std::vector<int> writers;
  {
    SearchClient client(server.port(), "a");
    for (const auto& fifo : holding) {
      int fd = -1;
      if (!eventually([&] { return (fd = openIfRead(fifo)) >= 0; })) break;
      writers.push_back(fd);
    }
    EXPECT_EQ(writers.size(), holding.size()) << "the workers did not all start";
  }  // the client hangs up with every worker busy
  EXPECT_TRUE(eventually([&] { return server.cancelled("a"); }));
  for (int fd : writers) ::close(fd);  // the eight files end

  // Any later file a worker opens was handed out after the stop: let it end
  // at once, and note it.
  bool handedOutLater = false;
  eventually([&] {
    for (const auto& fifo : later) {
      if (int fd = openIfRead(fifo); fd >= 0) {
        handedOutLater = true;
        ::close(fd);
      }
    }
    return server.reply("a").has_value();
  });
  EXPECT_FALSE(handedOutLater);
  auto gone = server.reply("a");
  ASSERT_TRUE(gone) << "the search did not end";
  EXPECT_TRUE(gone->abandon);
  EXPECT_EQ(gone->body, "");
}

// Searches whose clients hang up while they run, overlapping searches that
// run to the end. The named pipe "a-gate.md" is the first file every search
// takes: while the test holds its writing end open, no search can end.
TEST(ConcurrentSearch, HangUpsMidSearchLeaveTheOtherSearchesWhole) {
  TempDir root;
  const fs::path gate = root.path() / "a-gate.md";
  ASSERT_EQ(mkfifo(gate.c_str(), 0644), 0);
  std::string want;
  for (int i = 10; i < 70; ++i) {
    const std::string name = "f" + std::to_string(i) + ".md";
    root.write(name, lines("a word", i % 5 + 1));
    want += name + ":";
    for (int line = 1; line <= i % 5 + 1; ++line) {
      want += " " + std::to_string(line) + " \"a word\"";
    }
    want += "\n";
  }
  replaceRoot(root.path().string());
  SearchServer server;
  const std::vector<std::string> hangers = {"h0", "h1", "h2"}, completers = {"c0", "c1", "c2"};
  const auto all = [](const std::vector<std::string>& whos, const auto& test) {
    return std::all_of(whos.begin(), whos.end(), test);
  };

  int held = -1;
  {
    std::vector<std::unique_ptr<SearchClient>> clients;
    for (const auto& who : hangers) {
      clients.push_back(std::make_unique<SearchClient>(server.port(), who));
    }
    EXPECT_TRUE(eventually([&] { return (held = openIfRead(gate)) >= 0; }));
    EXPECT_TRUE(
        eventually([&] { return all(hangers, [&](auto& w) { return server.started(w); }); }));
  }  // they hang up mid-search
  EXPECT_TRUE(
      eventually([&] { return all(hangers, [&](auto& w) { return server.cancelled(w); }); }));

  std::vector<std::string> got(completers.size());
  std::atomic<bool> done{false};
  std::thread clients([&] {
    inParallel(static_cast<int>(completers.size()), [&](int i) {
      got[i] = summary(
          call(server.port(), "GET", "/api/search?q=word&who=" + completers[i]).body["results"]);
    });
    done = true;
  });
  EXPECT_TRUE(
      eventually([&] { return all(completers, [&](auto& w) { return server.started(w); }); }));
  if (held >= 0) ::close(held);
  // Searches that reach the gate from now on get through at once.
  eventually([&] {
    if (int fd = openIfRead(gate); fd >= 0) ::close(fd);
    return done && all(hangers, [&](auto& w) { return server.reply(w).has_value(); });
  });
  clients.join();

  for (const auto& g : got) EXPECT_EQ(g, want);
  for (const auto& who : hangers) {
    auto r = server.reply(who);
    ASSERT_TRUE(r) << who;
    EXPECT_TRUE(r->abandon) << who;
  }
}

TEST(Search, AStopBeforeTheFirstFileSearchesNothing) {
  TempDir root;
  root.write("a.md", "word\n");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(searchLocal(stop.get_token(), root.path().string(), "word", false));
  auto found = searchLocal(std::stop_token(), root.path().string(), "word", false);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace twk::test
