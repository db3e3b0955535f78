// Renders at the same time over loopback: each one whole, and none held up
// by another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "api_client.h"
#include "harness.h"
#include "parallel.h"
#include "render/render.h"

namespace twk::test {
namespace {

using Clock = std::chrono::steady_clock;

// A document for client `n` with every extension whose syntax starts at a
// character of its own ("~", ":", "w") beside tables, tasks and emphasis.
std::string extensionsDocument(int n) {
  std::string text = "# Cliente " + std::to_string(n) + "\n\n";
  for (int line = 0; line < 200; ++line) {
    const std::string id = std::to_string(n) + "-" + std::to_string(line);
    text += "Línea " + id + " con ~~tachado~~, www.example.com/" + id + ", https://example.org/" +
            id + " y *énfasis*.\n";
  }
  text += "\n| a | b |\n|---|---|\n| ~~x~~ | www.example.net |\n\n- [x] hecho ~~" +
          std::to_string(n) + "~~\n";
  return text;
}

// Lines that look like table rows, each with inline markup: one long
// paragraph, the kind of text a parser may take long over.
std::string pipeLines(std::size_t size) {
  const std::string line = "| col | some text with *emphasis* and `code` and [link](x.md) |\n";
  std::string text;
  while (text.size() < size) text += line;
  return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Many clients render documents that use the extensions, all at once: each
// reply is the document's own rendering, with its strikethrough and links.
TEST(ConcurrentRender, ParallelRendersKeepEveryExtension) {
  TempDir root;
  Served s(root.path());
  constexpr int clients = 6, rounds = 8;
  std::vector<std::string> documents, expected;
  for (int n = 0; n < clients; ++n) {
    documents.push_back(extensionsDocument(n));
    expected.push_back(render(documents.back()));
    ASSERT_NE(expected.back().find("<del>tachado</del>"), std::string::npos);
    ASSERT_NE(expected.back().find("<a href=\"http://www.example.com/"), std::string::npos);
    ASSERT_NE(expected.back().find("<a href=\"https://example.org/"), std::string::npos);
  }
  std::atomic<int> wrong{0};
  inParallel(clients, [&](int n) {
    for (int round = 0; round < rounds; ++round) {
      auto r = post(s.port, "/api/render", {{"content", documents[n]}});
      if (r.status != 200 || r.body.value("html", "") != expected[n]) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
}

// While one client renders a long document, others open a small one again
// and again. Each of those is answered in a small part of the time the long
// one takes: no render waits for another.
TEST(ConcurrentRender, SmallDocumentsAreAnsweredWhileALongOneRenders) {
  TempDir root;
  root.write("small.md", "# Pequeño\n\nCon ~~tachado~~.\n");
  Served s(root.path());
  const std::string longText = pipeLines(3'000'000);

  const auto longStart = Clock::now();
  auto longReply = std::async(std::launch::async, [&] {
    return post(s.port, "/api/render", {{"content", longText}});
  });
  Clock::duration slowest{};
  int answered = 0;
  while (longReply.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    const auto start = Clock::now();
    auto small = call(s.port, "GET", "/api/file?path=small.md");
    slowest = std::max(slowest, Clock::now() - start);
    ASSERT_EQ(small.status, 200) << small.text;
    ASSERT_NE(small.body.value("html", "").find("<del>tachado</del>"), std::string::npos);
    ++answered;
  }
  const auto longTook = Clock::now() - longStart;

  auto r = longReply.get();
  ASSERT_EQ(r.status, 200);
  const std::string html = r.body.value("html", "");
  EXPECT_EQ(html.rfind("<p>| col | some text with <em>emphasis</em> and <code>code</code>", 0), 0u);
  EXPECT_EQ(occurrences(html, "<a href=\"x.md\">link</a>"), occurrences(longText, "\n"));
  EXPECT_GE(answered, 3);
  EXPECT_LT(slowest * 4, longTook)
      << "a small document took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
      << " ms while the long one took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longTook).count() << " ms";
}

}  // namespace
}  // namespace twk::test
