// /api/search over loopback, and what an aborted search leaves behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio.hpp>

#include "api_client.h"
#include "app/routes/routes.h"
#include "harness.h"
#include "http/listener.h"
#include "parallel.h"
#include "platform/posix/internal_syscalls.h"
#include "search/search.h"
#include "workspace/root.h"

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

// Files are searched as the page shows them: decoded, without their
// byte-order mark.
TEST(Search, FindsWordsInEveryEncoding) {
  using namespace std::string_literals;
  TempDir root;
  root.write("ansi.md", "# Canci\xF3n\r\nA\xF1o 2024, caf\xE9.\r\n");
  root.write("unicode.md", "\xFF\xFE#\0 \0c\0a\0n\0c\0i\0\xF3\0n\0\n\0"s);
  root.write("bom.md", "\xEF\xBB\xBF# CANCIÓN\n");
  root.write("none.md", "canci\n");
  Served s(root.path());
  auto r = call(s.port, "GET", "/api/search?q=" + escaped("canción"));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(summary(r.body["results"]),
            "ansi.md: 1 \"# Canción\"\n"
            "bom.md: 1 \"# CANCIÓN\"\n"
            "unicode.md: 1 \"# canción\"\n");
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

TEST(Search, FilesAboveEightMebibytesAndOnesWithoutAWholeContentAreSkipped) {
  constexpr std::size_t limit = 8 << 20;
  TempDir root;
  const std::string tail = "\nword\n";
  root.write("exact.md", std::string(limit - tail.size(), 'x') + tail);
  root.write("over.md", std::string(limit + 1 - tail.size(), 'x') + tail);
  // One line the reader cannot hold: nothing of it is searched.
  root.write("oneline.md", "word" + std::string(limit - 4, 'x'));
  // Neither a device without end behind a link nor a named pipe, which
  // would wait for a writer for ever, holds the search up.
  fs::create_symlink("/dev/zero", root.path() / "zero.md");
  ASSERT_EQ(mkfifo((root.path() / "pipe.md").c_str(), 0600), 0);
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

// Files that take as long to open as the test likes, as on a slow disk: while
// the gate is shut, the server's open of a gated file waits for it. The
// test notes every file the server opens. One at a time, and only while no
// other test runs in the process.
class SlowOpens {
 public:
  explicit SlowOpens(std::set<std::string> gated) : gated_(std::move(gated)) {
    current = this;
    sys::calls().open = &SlowOpens::open;
  }
  ~SlowOpens() {
    release();
    sys::calls() = sys::realCalls();
    current = nullptr;
  }
  // How many opens are waiting at the gate.
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  bool opened(const std::string& name) {
    std::lock_guard lock(mu_);
    return opened_.contains(name);
  }
  // Lets the waiting opens through, and every later one at once.
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  static int open(const char* path, int flags, mode_t mode) {
    SlowOpens& self = *current;
    const std::string name = fs::path(path).filename().string();
    std::unique_lock lock(self.mu_);
    self.opened_.insert(name);
    if (self.gated_.contains(name)) {
      ++self.waiting_;
      self.changed_.wait(lock, [&] { return self.open_; });
      --self.waiting_;
    }
    lock.unlock();
    return sys::realCalls().open(path, flags, mode);
  }

  static inline SlowOpens* current = nullptr;
  const std::set<std::string> gated_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  std::set<std::string> opened_;
};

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

// The first eight files hold all eight workers at the gate; if a stop did not
// stop the feeding, a worker would go on to the later ones.
TEST(ConcurrentSearch, AnAbortedSearchWritesNothingAndHandsOutNoMoreFiles) {
  TempDir root;
  std::set<std::string> holding;
  for (int i = 0; i < 8; ++i) holding.insert("a" + std::to_string(i) + ".md");
  for (const auto& name : holding) root.write(name, "word\n");
  root.write("b.md", "word\n");
  std::vector<std::string> later;
  for (int i = 10; i < 26; ++i) later.push_back("c" + std::to_string(i) + ".md");
  for (const auto& name : later) root.write(name, "word\n");
  replaceRoot(root.path().string());
  SlowOpens disk(holding);
  SearchServer server;

  {
    SearchClient client(server.port(), "a");
    EXPECT_TRUE(eventually([&] { return disk.waiting() == 8; })) << "the workers did not all start";
  }  // the client hangs up with every worker busy
  EXPECT_TRUE(eventually([&] { return server.cancelled("a"); }));
  disk.release();  // the eight files open

  EXPECT_TRUE(eventually([&] { return server.reply("a").has_value(); }));
  auto gone = server.reply("a");
  ASSERT_TRUE(gone) << "the search did not end";
  EXPECT_TRUE(gone->abandon);
  EXPECT_EQ(gone->body, "");
  for (const auto& name : later) EXPECT_FALSE(disk.opened(name)) << name << " handed out late";
}

// Searches whose clients hang up while they run, overlapping searches that
// run to the end. "a-gate.md" is the first file every search takes: while the
// gate is shut, no search can end.
TEST(ConcurrentSearch, HangUpsMidSearchLeaveTheOtherSearchesWhole) {
  TempDir root;
  root.write("a-gate.md", "");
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
  SlowOpens disk({"a-gate.md"});
  SearchServer server;
  const std::vector<std::string> hangers = {"h0", "h1", "h2"}, completers = {"c0", "c1", "c2"};
  const auto all = [](const std::vector<std::string>& whos, const auto& test) {
    return std::all_of(whos.begin(), whos.end(), test);
  };

  {
    std::vector<std::unique_ptr<SearchClient>> clients;
    for (const auto& who : hangers) {
      clients.push_back(std::make_unique<SearchClient>(server.port(), who));
    }
    EXPECT_TRUE(eventually([&] { return disk.waiting() == 3; }));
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
  disk.release();
  eventually(
      [&] { return done && all(hangers, [&](auto& w) { return server.reply(w).has_value(); }); });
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
