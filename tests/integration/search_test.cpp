// /api/search over loopback, and what an aborted search leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio.hpp>

#include "api_client.h"
#include "app/server.h"
#include "harness.h"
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

// Named pipes in the root stand for files that take as long to read as the
// test likes: a worker opening one waits until the test opens the other end.
// The first eight in the list hold all eight workers; if a stop did not stop
// the feeding, a worker would go on to the later ones.
TEST(SearchCancellation, AnAbortedSearchWritesNothingAndHandsOutNoMoreFiles) {
  TempDir root;
  std::vector<fs::path> holding, later;
  for (int i = 0; i < 8; ++i) holding.push_back(root.path() / ("a" + std::to_string(i) + ".md"));
  root.write("b.md", "word\n");
  for (int i = 10; i < 26; ++i) later.push_back(root.path() / ("c" + std::to_string(i) + ".md"));
  for (const auto& fifo : holding) ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const auto& fifo : later) ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  replaceRoot(root.path().string());

  auto bound = Listener::bind(0);
  ASSERT_TRUE(bound) << bound.error();
  Listener& listener = **bound;
  std::atomic<const Cancel*> cancel{nullptr};
  std::promise<Reply> replied;
  Handler handler = [&](const Request& r) {
    cancel = r.cancel;
    Reply reply = handleSearch(r);
    replied.set_value(reply);
    return reply;
  };
  std::thread server([&] { (void)listener.serve(handler); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

  std::vector<int> writers;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket client(ioc);
    client.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.port())});
    boost::asio::write(client, boost::asio::buffer(std::string("GET /api/search?q=word HTTP/1.1\r\n"
                                                               "Host: 127.0.0.1\r\n\r\n")));
    for (const auto& fifo : holding) {
      int fd;
      while ((fd = openIfRead(fifo)) < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (fd < 0) break;
      writers.push_back(fd);
    }
    EXPECT_EQ(writers.size(), holding.size()) << "the workers did not all start";
  }  // the client hangs up with every worker busy
  while (!(cancel && cancel.load()->cancelled()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int fd : writers) ::close(fd);  // the eight files end

  // Any later file a worker opens was handed out after the stop: let it end
  // at once, and note it.
  auto reply = replied.get_future();
  bool handedOutLater = false;
  while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    for (const auto& fifo : later) {
      if (int fd = openIfRead(fifo); fd >= 0) {
        handedOutLater = true;
        ::close(fd);
      }
    }
  }
  EXPECT_FALSE(handedOutLater);
  if (reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    Reply gone = reply.get();
    EXPECT_TRUE(gone.abandon);
    EXPECT_EQ(gone.body, "");
  } else {
    ADD_FAILURE() << "the search did not end";
  }
  listener.stop();
  server.join();
}

TEST(SearchCancellation, AStopBeforeTheFirstFileSearchesNothing) {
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
