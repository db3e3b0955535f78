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

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const Header kBearer = {"Authorization", "Bearer " + kSecret};
const std::string kRawKey = "fedcba9876543210fedcba9876543210";

std::vector<Route> testRoutes() {
  return {
      {"/", [](const Request&) { return named("static"); }},
      {"/api/tree", [](const Request&) { return named("tree"); }},
      {"/print/", [](const Request&) { return named("print"); }},
      {"/raw/", [](const Request&) { return named("raw"); }},
  };
}

Router testRouter(Access access = {kSecret, kRawKey, {}, {}}) {
  return Router(testRoutes(), 8090, std::move(access));
}

// A request of the page, which shows the run's secret unless `headers` are
// given in full.
Request get(std::string path, std::vector<Header> headers = {{"Host", "127.0.0.1:8090"}, kBearer},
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
  Reply withQuery = router(get("/print", {{"Host", "localhost:8090"}, kBearer}, "a=1"));
  EXPECT_EQ(withQuery.header("Location"), "/print/?a=1");
  // The query reaches the redirect's page as text, never as markup.
  Reply markup = router(get("/./", {{"Host", "127.0.0.1:8090"}, kBearer}, "q=\"><script>"));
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
      {"/", {{"Host", "LOCALHOST:8090"}, kBearer}, 200},
      // The page itself may be opened from anywhere; its data may not be read from anywhere.
      {"/", {{"Host", "127.0.0.1:8090"}, kBearer, {"Origin", "http://evil.example"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kBearer, {"Origin", "http://evil.example"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kBearer, {"Origin", "null"}}, 403},
      {"/api/tree",
       {{"Host", "127.0.0.1:8090"}, kBearer, {"Origin", "http://localhost:8090"}},
       200},
      {"/api/tree",
       {{"Host", "127.0.0.1:8090"}, kBearer, {"Origin", "http://127.0.0.1:8090"}},
       200},
      {"/raw/x.png", {{"Host", "127.0.0.1:8090"}, kBearer, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/print/t", {{"Host", "127.0.0.1:8090"}, kBearer, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kBearer, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kBearer, {"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const auto& c : cases) {
    Reply r = router(get(c.path, c.headers));
    EXPECT_EQ(r.status, c.status) << c.path << " " << ::testing::PrintToString(c.headers);
  }
  Reply api =
      router(get("/api/tree", {{"Host", "127.0.0.1:8090"}, kBearer, {"Origin", "http://x"}}));
  EXPECT_EQ(api.header("Content-Type"), "application/json");
}

TEST(Router, AHandlerThatThrowsStillAnswersInTheFormItsCallerReads) {
  auto throwing = [](const Request&) -> Reply { throw std::runtime_error("se rompió"); };
  Router router({{"/api/tree", throwing}, {"/raw/", throwing}}, 8090, {kSecret, {}, {}, {}});
  Reply api = router(get("/api/tree"));
  EXPECT_EQ(api.status, 500);
  EXPECT_EQ(api.header("Content-Type"), "application/json");
  EXPECT_EQ(api.body, "{\"error\":\"error interno: se rompió\"}\n");
  Reply raw = router(get("/raw/x.png"));
  EXPECT_EQ(raw.status, 500);
  EXPECT_EQ(raw.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Router, TheStartAddressLeavesTheSecretToThePageAndSendsTheBrowserOn) {
  int entries = 0;
  Router router = testRouter({kSecret, kRawKey, {}, [&entries] { ++entries; }});
  for (const char* method : {"GET", "HEAD"}) {
    Request start = get("/", {{"Host", "127.0.0.1:8090"}}, "token=" + kSecret);
    start.method = method;
    Reply r = router(start);
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_FALSE(r.header("Set-Cookie"));
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
    EXPECT_NE(r.body.find("localStorage.setItem(\"twk-raw-key\", \"" + kRawKey + "\")"),
              std::string::npos)
        << r.body;
    // The page takes the parameter out of the address, and keeps the fragment.
    EXPECT_NE(r.body.find("u.searchParams.delete(\"token\"); location.replace(u.href);"),
              std::string::npos)
        << r.body;
  }
  EXPECT_EQ(entries, 2);

  // A wrong secret, or one sent with a change, lets no one in.
  Request post = get("/api/tree", {{"Host", "127.0.0.1:8090"}}, "token=" + kSecret);
  post.method = "POST";
  EXPECT_EQ(router(post).status, 403);
  EXPECT_EQ(router(get("/", {{"Host", "127.0.0.1:8090"}}, "token=" + kSecret + "0")).status, 403);
  EXPECT_EQ(router(get("/", {{"Host", "127.0.0.1:8090"}}, "token=0")).status, 403);
  EXPECT_EQ(router(get("/api/tree", {{"Host", "127.0.0.1:8090"}}, "token=" + kSecret)).status, 403);
  EXPECT_EQ(entries, 2);
}

TEST(Router, TheDataNeedsTheSecretInAHeaderAndThePageFilesNothing) {
  Router router = testRouter();
  const Header host = {"Host", "127.0.0.1:8090"};
  const std::pair<Header, bool> credentials[] = {
      {kBearer, true},
      {{"authorization", "bearer  " + kSecret + " "}, true},
      {{"Authorization", "Bearer"}, false},
      {{"Authorization", "Bearer fedcba9876543210fedcba9876543210"}, false},
      {{"Authorization", "Bearer " + kSecret.substr(1)}, false},
      {{"Authorization", "Bearer " + kSecret + "0"}, false},
      {{"Authorization", "Basic " + kSecret}, false},
      {{"Authorization", kSecret}, false},
      // A browser sends cookies to every port of the host: they count for nothing.
      {{"Cookie", "tarnwick-8090=" + kSecret}, false},
  };
  for (const auto& path : {"/api/tree", "/raw/a.png", "/print/t"}) {
    for (const auto& [credential, allowed] : credentials) {
      Reply r = router(get(path, {host, credential}));
      EXPECT_EQ(r.status, allowed ? 200 : 403) << path << " " << credential.second;
    }
    EXPECT_EQ(router(get(path, {host})).status, 403) << path;
  }
  for (const auto& path : {"/", "/app.js"}) EXPECT_EQ(router(get(path, {host})).status, 200);

  // The raw key reads raw files, and nothing else.
  const std::string key = "key=" + kRawKey;
  EXPECT_EQ(router(get("/raw/a.png", {host}, key)).status, 200);
  EXPECT_EQ(router(get("/raw/a.png", {host}, "x=1&" + key)).status, 200);
  EXPECT_EQ(router(get("/raw/a.png", {host}, "key=" + kRawKey.substr(1))).status, 403);
  EXPECT_EQ(router(get("/api/tree", {host}, key)).status, 403);
  EXPECT_EQ(router(get("/print/t", {host}, key)).status, 403);
  EXPECT_EQ(router(get("/raw/a.png", {host, {"Authorization", "Bearer " + kRawKey}})).status, 403);
  Request write = get("/raw/a.png", {host}, key);
  write.method = "PUT";
  EXPECT_EQ(router(write).status, 403);

  // The API's callers read {"error": …}; a browser gets a page saying how to get in.
  Reply api = router(get("/api/tree", {host}));
  EXPECT_EQ(api.header("Content-Type"), "application/json");
  EXPECT_EQ(api.body,
            "{\"error\":\"sin permiso: abre Tarnwick desde su ventana o desde la dirección que "
            "mostró al arrancar\"}\n");
  Reply page = router(get("/raw/a.png", {host}));
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Abre Tarnwick desde su ventana o desde la dirección que mostró al "
                           "arrancar."),
            std::string::npos)
      << page.body;
  // No address of ours goes on to another site in a Referer.
  EXPECT_EQ(router(get("/raw/a.png", {host}, key)).header("Referrer-Policy"), "no-referrer");
}

TEST(Router, AGuestReadsWhatItsPassAdmits) {
  Guests guests{[](std::string_view pass, std::string_view path) {
    return pass == "pass" && (path == "/print/ticket" || path == "/raw/a.png");
  }};
  Router router = testRouter({kSecret, kRawKey, guests, {}});
  const Header host = {"Host", "127.0.0.1:8090"};
  const Header pass = {"Authorization", "Bearer pass"};

  EXPECT_EQ(router(get("/print/ticket", {host})).status, 403);
  EXPECT_EQ(router(get("/print/ticket", {host, pass})).body, "print");
  EXPECT_EQ(router(get("/raw/a.png", {host, pass})).body, "raw");
  // A path written otherwise is judged clean, then sent to its clean form.
  EXPECT_EQ(router(get("/raw/./a.png", {host, pass})).status, 301);
  EXPECT_EQ(router(get("/raw/b.png", {host, pass})).status, 403);
  EXPECT_EQ(router(get("/api/tree", {host, pass})).status, 403);
  EXPECT_EQ(router(get("/raw/a.png", {host, {"Authorization", "Bearer other"}})).status, 403);
  // A pass never writes.
  Request write = get("/raw/a.png", {host, pass});
  write.method = "POST";
  EXPECT_EQ(router(write).status, 403);
}

TEST(Router, TheGateJudgesARequestByItsHeadAlone) {
  Router router = testRouter();
  const Header host = {"Host", "127.0.0.1:8090"};
  Request refused = get("/api/file", {host});
  refused.method = "PUT";
  Verdict verdict = router.gate(refused);
  ASSERT_TRUE(verdict.refusal);
  EXPECT_EQ(verdict.refusal->status, 403);
  EXPECT_TRUE(router.gate(get("/api/tree", {{"Host", "evil:8090"}, kBearer})).refusal);

  // Let through: vouched for when the caller showed who it is.
  struct Case {
    const char* what;
    Request request;
    bool vouched;
  };
  Request write = get("/api/file", {host, kBearer});
  write.method = "PUT";
  const Case cases[] = {
      {"a change with the secret", write, true},
      {"the start address", get("/", {host}, "token=" + kSecret), true},
      {"a raw file by its key", get("/raw/a.png", {host}, "key=" + kRawKey), true},
      {"a page file with the secret", get("/app.js", {host, kBearer}), true},
      {"a page file, as anyone may ask", get("/app.js", {host}), false},
  };
  for (const Case& c : cases) {
    Verdict v = router.gate(c.request);
    EXPECT_FALSE(v.refusal) << c.what;
    EXPECT_EQ(v.vouched, c.vouched) << c.what;
  }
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
