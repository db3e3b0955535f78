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
const Header kCookie = {"Cookie", "tarnwick-8090=" + kSecret};

std::vector<Route> testRoutes() {
  return {
      {"/", [](const Request&) { return named("static"); }},
      {"/api/tree", [](const Request&) { return named("tree"); }},
      {"/print/", [](const Request&) { return named("print"); }},
      {"/raw/", [](const Request&) { return named("raw"); }},
  };
}

Router testRouter(Access access = {kSecret, {}, {}}) {
  return Router(testRoutes(), 8090, std::move(access));
}

// A request of the page, which holds the run's cookie unless `headers` are
// given in full.
Request get(std::string path, std::vector<Header> headers = {{"Host", "127.0.0.1:8090"}, kCookie},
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
  Reply withQuery = router(get("/print", {{"Host", "localhost:8090"}, kCookie}, "a=1"));
  EXPECT_EQ(withQuery.header("Location"), "/print/?a=1");
  // The query reaches the redirect's page as text, never as markup.
  Reply markup = router(get("/./", {{"Host", "127.0.0.1:8090"}, kCookie}, "q=\"><script>"));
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
      {"/", {{"Host", "LOCALHOST:8090"}, kCookie}, 200},
      // The page itself may be opened from anywhere; its data may not be read from anywhere.
      {"/", {{"Host", "127.0.0.1:8090"}, kCookie, {"Origin", "http://evil.example"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kCookie, {"Origin", "http://evil.example"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kCookie, {"Origin", "null"}}, 403},
      {"/api/tree",
       {{"Host", "127.0.0.1:8090"}, kCookie, {"Origin", "http://localhost:8090"}},
       200},
      {"/api/tree",
       {{"Host", "127.0.0.1:8090"}, kCookie, {"Origin", "http://127.0.0.1:8090"}},
       200},
      {"/raw/x.png", {{"Host", "127.0.0.1:8090"}, kCookie, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/print/t", {{"Host", "127.0.0.1:8090"}, kCookie, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kCookie, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"/api/tree", {{"Host", "127.0.0.1:8090"}, kCookie, {"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const auto& c : cases) {
    Reply r = router(get(c.path, c.headers));
    EXPECT_EQ(r.status, c.status) << c.path << " " << ::testing::PrintToString(c.headers);
  }
  Reply api =
      router(get("/api/tree", {{"Host", "127.0.0.1:8090"}, kCookie, {"Origin", "http://x"}}));
  EXPECT_EQ(api.header("Content-Type"), "application/json");
}

TEST(Router, AHandlerThatThrowsStillAnswersInTheFormItsCallerReads) {
  auto throwing = [](const Request&) -> Reply { throw std::runtime_error("se rompió"); };
  Router router({{"/api/tree", throwing}, {"/raw/", throwing}}, 8090, {kSecret, {}, {}});
  Reply api = router(get("/api/tree"));
  EXPECT_EQ(api.status, 500);
  EXPECT_EQ(api.header("Content-Type"), "application/json");
  EXPECT_EQ(api.body, "{\"error\":\"error interno: se rompió\"}\n");
  Reply raw = router(get("/raw/x.png"));
  EXPECT_EQ(raw.status, 500);
  EXPECT_EQ(raw.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Router, TheSecretInTheStartAddressGivesTheCookieAndSendsTheBrowserOn) {
  int entries = 0;
  Router router = testRouter({kSecret, {}, [&entries] { ++entries; }});
  for (const char* method : {"GET", "HEAD"}) {
    Request start = get("/", {{"Host", "127.0.0.1:8090"}}, "token=" + kSecret);
    start.method = method;
    Reply r = router(start);
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.header("Set-Cookie"),
              "tarnwick-8090=" + kSecret + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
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
  EXPECT_EQ(router(get("/", {{"Host", "127.0.0.1:8090"}}, "token=")).status, 403);
  EXPECT_EQ(entries, 2);
  // The cookie holder who follows an old start address is served as usual.
  EXPECT_EQ(router(get("/", {{"Host", "127.0.0.1:8090"}, kCookie}, "token=0123")).body, "static");
}

TEST(Router, EveryRouteNeedsTheCookie) {
  Router router = testRouter();
  const std::pair<std::string, bool> cookies[] = {
      {"tarnwick-8090=" + kSecret, true},
      {"a=1; tarnwick-8090=" + kSecret + "; b=2", true},
      {"tarnwick-8090 = " + kSecret, true},
      {"tarnwick-8090=", false},
      // A run before this one, or another program's.
      {"tarnwick-8090=fedcba9876543210fedcba9876543210", false},
      {"tarnwick-8091=" + kSecret, false},
      {"tarnwick-8090=" + kSecret.substr(1), false},
      {"tarnwick-8090=" + kSecret + "0", false},
      {"tarnwick-8090=" + kSecret.substr(0, 31) + "e", false},
      {"xtarnwick-8090=" + kSecret, false},
  };
  for (const auto& path : {"/", "/app.js", "/api/tree", "/raw/a.png", "/print/t"}) {
    for (const auto& [cookie, allowed] : cookies) {
      Reply r = router(get(path, {{"Host", "127.0.0.1:8090"}, {"Cookie", cookie}}));
      EXPECT_EQ(r.status, allowed ? 200 : 403) << path << " " << cookie;
    }
    Reply none = router(get(path, {{"Host", "127.0.0.1:8090"}}));
    EXPECT_EQ(none.status, 403) << path;
  }
  // Two cookie headers, the second with the secret.
  EXPECT_EQ(router(get("/", {{"Host", "127.0.0.1:8090"}, {"Cookie", "a=1"}, kCookie})).status, 200);

  // The API's callers read {"error": …}; a browser gets a page saying how to get in.
  Reply api = router(get("/api/tree", {{"Host", "127.0.0.1:8090"}}));
  EXPECT_EQ(api.header("Content-Type"), "application/json");
  EXPECT_EQ(api.body,
            "{\"error\":\"sin permiso: abre Tarnwick desde su ventana o desde la dirección que "
            "mostró al arrancar\"}\n");
  Reply page = router(get("/", {{"Host", "127.0.0.1:8090"}}));
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Abre Tarnwick desde su ventana o desde la dirección que mostró al "
                           "arrancar."),
            std::string::npos)
      << page.body;
}

TEST(Router, AGuestTradesItsTicketOnceAndReadsWhatItsPassAdmits) {
  std::vector<std::string> redeemed;
  Guests guests{[&](std::string_view path) -> std::optional<std::string> {
                  if (path != "/print/ticket" || !redeemed.empty()) return std::nullopt;
                  redeemed.emplace_back(path);
                  return "pass";
                },
                [](std::string_view pass, std::string_view path) {
                  return pass == "pass" && (path == "/print/ticket" || path == "/raw/a.png");
                }};
  Router router = testRouter({kSecret, guests, {}});
  const Header host = {"Host", "127.0.0.1:8090"};
  const Header pass = {"Cookie", "tarnwick-guest-8090=pass"};

  Reply entry = router(get("/print/ticket", {host}));
  EXPECT_EQ(entry.status, 200);
  EXPECT_EQ(entry.body, "print");
  EXPECT_EQ(entry.header("Set-Cookie"),
            "tarnwick-guest-8090=pass; Path=/; HttpOnly; SameSite=Strict");
  // Once only: whoever comes second with the ticket alone is turned away.
  EXPECT_EQ(router(get("/print/ticket", {host})).status, 403);

  EXPECT_EQ(router(get("/print/ticket", {host, pass})).body, "print");
  EXPECT_EQ(router(get("/raw/a.png", {host, pass})).body, "raw");
  // A path written otherwise is judged clean, then sent to its clean form.
  EXPECT_EQ(router(get("/raw/./a.png", {host, pass})).status, 301);
  EXPECT_EQ(router(get("/raw/b.png", {host, pass})).status, 403);
  EXPECT_EQ(router(get("/api/tree", {host, pass})).status, 403);
  EXPECT_EQ(router(get("/raw/a.png", {host, {"Cookie", "tarnwick-guest-8090=other"}})).status, 403);
  // The session cookie is no guest's pass, and a pass never writes.
  EXPECT_EQ(router(get("/raw/a.png", {host, {"Cookie", "tarnwick-8090=pass"}})).status, 403);
  Request write = get("/raw/a.png", {host, pass});
  write.method = "POST";
  EXPECT_EQ(router(write).status, 403);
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
