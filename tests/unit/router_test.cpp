#include <gtest/gtest.h>

#include <stdexcept>

#include "http/router.h"

namespace twk {
namespace {

Reply named(std::string name) {
  Reply r;
  r.body = std::move(name);
  return r;
}

Router testRouter() {
  return Router(
      {
          {"/", [](const Request&) { return named("static"); }},
          {"/api/tree", [](const Request&) { return named("tree"); }},
          {"/print/", [](const Request&) { return named("print"); }},
          {"/raw/", [](const Request&) { return named("raw"); }},
      },
      8090);
}

Request get(std::string path, std::vector<Header> headers = {{"Host", "127.0.0.1:8090"}},
            std::string query = "") {
  Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.rawPath = r.path;
  r.rawQuery = std::move(query);
  r.headers = std::move(headers);
  return r;
}

TEST(Router, PicksTheLongestPattern) {
  Router router = testRouter();
  const std::pair<std::string, std::string> cases[] = {
      {"/", "static"},           {"/app.js", "static"},    {"/api/tree", "tree"},
      {"/api/tree/x", "static"}, {"/api/treex", "static"}, {"/print/", "print"},
      {"/print/abc", "print"},   {"/raw/a/b.png", "raw"},  {"/rawx", "static"},
  };
  for (const auto& [path, handler] : cases) {
    Reply r = router(get(path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, handler) << path;
  }
}

TEST(Router, RedirectsToTheCleanPath) {
  Router router = testRouter();
  const std::pair<std::string, std::string> cases[] = {
      {"/print", "/print/"},
      {"/raw", "/raw/"},
      {"/a/../app.js", "/app.js"},
      {"//app.js", "/app.js"},
      {"/./x", "/x"},
      {"/raw/a/./b/", "/raw/a/b/"},
      {"/..", "/"},
      {"/raw/../../etc", "/etc"},
      {"/a b/../c d", "/c%20d"},
  };
  for (const auto& [path, location] : cases) {
    Reply r = router(get(path));
    EXPECT_EQ(r.status, 301) << path;
    EXPECT_EQ(r.header("Location"), location) << path;
  }
  Reply withQuery = router(get("/print", {{"Host", "localhost:8090"}}, "a=1"));
  EXPECT_EQ(withQuery.header("Location"), "/print/?a=1");
  // The query reaches the redirect's page as text, never as markup.
  Reply markup = router(get("/./", {{"Host", "127.0.0.1:8090"}}, "q=\"><script>"));
  EXPECT_EQ(markup.header("Location"), "/?q=\"><script>");
  EXPECT_EQ(markup.body, "<a href=\"/?q=&#34;&gt;&lt;script&gt;\">Moved Permanently</a>.\n\n");
}

TEST(Router, RefusesForeignHostsAndCallers) {
  Router router = testRouter();
  struct Case {
    std::string path;
    std::vector<Header> headers;
    int status;
  };
  const Case cases[] = {
      {"/", {}, 403},
      {"/", {{"Host", "evil.example:8090"}}, 403},
      {"/", {{"Host", "127.0.0.1:8091"}}, 403},
      {"/", {{"Host", "127.0.0.1"}}, 403},
      {"/", {{"Host", "LOCALHOST:8090"}}, 200},
      // The page itself may be opened from anywhere; its data may not be read from anywhere.
      {"/", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://evil.example"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://evil.example"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, {"Origin", "null"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://localhost:8090"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://127.0.0.1:8090"}}, 200},
      {"/raw/x.png", {{"Host", "127.0.0.1:8090"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/print/t", {{"Host", "127.0.0.1:8090"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, {"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const auto& c : cases) {
    Reply r = router(get(c.path, c.headers));
    EXPECT_EQ(r.status, c.status) << c.path << " " << ::testing::PrintToString(c.headers);
  }
  Reply api = router(get("/api/tree", {{"Host", "127.0.0.1:8090"}, {"Origin", "http://x"}}));
  EXPECT_EQ(api.header("Content-Type"), "application/json");
}

TEST(Router, AHandlerThatThrowsStillAnswersInTheFormItsCallerReads) {
  auto throwing = [](const Request&) -> Reply { throw std::runtime_error("se rompió"); };
  Router router({{"/api/tree", throwing}, {"/raw/", throwing}}, 8090);
  Reply api = router(get("/api/tree"));
  EXPECT_EQ(api.status, 500);
  EXPECT_EQ(api.header("Content-Type"), "application/json");
  EXPECT_EQ(api.body, "{\"error\":\"error interno: se rompió\"}\n");
  Reply raw = router(get("/raw/x.png"));
  EXPECT_EQ(raw.status, 500);
  EXPECT_EQ(raw.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Router, CleanURLPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},           {"a", "/a"},    {"/a/", "/a/"},
      {"/a//b/", "/a/b/"}, {"/a/..", "/"}, {"/../a/", "/a/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanURLPath(in), out) << in;
}

}  // namespace
}  // namespace twk
