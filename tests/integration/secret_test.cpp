// Other users of the machine share the loopback port: only who shows this
// run's secret gets in, whatever the route.
#include <gtest/gtest.h>

#include "harness.h"

namespace twk::test {
namespace {

// Every kind of route that holds the user's data: the API, a raw file, a
// print page.
const char* const kGuardedRoutes[] = {"/api/info", "/api/tree", "/raw/nota.md",
                                      "/print/0123456789abcdef0123456789abcdef"};

// A request written by hand, with `extra` header lines; the status of the
// reply, 0 when there is none.
int statusOf(int port, const std::string& target, const std::string& extra) {
  const std::string head = "GET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n" + extra;
  const std::string reply = rawExchange(port, head + "\r\n");
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string secretOf(const std::string& startURL) {
  return startURL.substr(startURL.find("token=") + 6);
}

std::string bearer(const std::string& secret) { return "Authorization: Bearer " + secret + "\r\n"; }

TEST(Secret, RequestsWithoutTheRunsSecretAreRefused) {
  TempDir root;
  root.write("nota.md", "# Nota\n");
  Served s(root.path());
  const std::string secret = secretOf(s.program.startURL());
  std::string wrong = secret;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const char* route : kGuardedRoutes) {
    EXPECT_EQ(statusOf(s.port, route, ""), 403) << route << " without the secret";
    EXPECT_EQ(statusOf(s.port, route, bearer(wrong)), 403) << route << " with a wrong one";
    EXPECT_EQ(statusOf(s.port, route, "Authorization: Basic " + secret + "\r\n"), 403) << route;
    // What a browser attaches by itself is worth nothing, even holding the secret.
    EXPECT_EQ(statusOf(s.port, route,
                       "Cookie: tarnwick-" + std::to_string(s.port) + "=" + secret + "\r\n"),
              403)
        << route << " with a cookie";
    EXPECT_EQ(statusOf(s.port, std::string(route) + "?token=" + secret, ""), 403) << route;
  }
  EXPECT_EQ(statusOf(s.port, "/api/tree", bearer(secret)), 200);
  EXPECT_EQ(statusOf(s.port, "/raw/nota.md", "authorization: bearer " + secret + "\r\n"), 200);
  // The page's own files are the same for everyone.
  EXPECT_EQ(statusOf(s.port, "/", ""), 200);
  EXPECT_EQ(statusOf(s.port, "/js/api.js", ""), 200);

  HttpReply api = request(s.port, "GET", "/api/tree", {{"Authorization", ""}});
  EXPECT_EQ(api.status, 403);
  EXPECT_EQ(api.header("content-type"), "application/json");
  EXPECT_NE(api.body.find("abre Tarnwick desde su ventana o desde la dirección que mostró"),
            std::string::npos)
      << api.body;
}

TEST(Secret, TheStartAddressLeavesTheSecretToThePageAlone) {
  TempDir root;
  Program p({"-browser", "-no-browser", "-port=0", root.path().string()});
  const int port = p.port();
  const std::string url = p.startURL();
  HttpReply entry = request(port, "GET", url.substr(url.find('/', 7)), {{"Authorization", ""}});
  EXPECT_EQ(entry.status, 200);
  EXPECT_EQ(entry.header("set-cookie"), "");
  EXPECT_EQ(entry.header("cache-control"), "no-store");
  EXPECT_EQ(entry.header("referrer-policy"), "no-referrer");
  EXPECT_NE(entry.body.find("localStorage.setItem(\"twk-secret\""), std::string::npos);
  // The raw key the page keeps reads raw files, and nothing else.
  const std::string marker = "localStorage.setItem(\"twk-raw-key\", \"";
  const std::size_t at = entry.body.find(marker);
  ASSERT_NE(at, std::string::npos) << entry.body;
  const std::size_t from = at + marker.size();
  const std::string rawKey = entry.body.substr(from, entry.body.find('"', from) - from);
  ASSERT_GE(rawKey.size(), 32u);
  EXPECT_NE(rawKey, secretOf(url));
  root.write("nota.md", "# Nota\n");
  EXPECT_EQ(statusOf(port, "/raw/nota.md?key=" + rawKey, ""), 200);
  EXPECT_EQ(statusOf(port, "/raw/nota.md?key=" + rawKey.substr(1), ""), 403);
  EXPECT_EQ(statusOf(port, "/api/tree?key=" + rawKey, ""), 403);
  EXPECT_EQ(statusOf(port, "/api/tree", bearer(rawKey)), 403);
  EXPECT_EQ(statusOf(port, "/api/tree", bearer(secretOf(url))), 200);
}

// A secret or an address kept from an earlier run on the same port lets no
// one into this one: each run makes a secret of its own.
TEST(Secret, AnEarlierRunsSecretAndAddressAreRefused) {
  TempDir root;
  std::string oldURL;
  int port = 0;
  {
    Program earlier({"-browser", "-no-browser", "-port=0", root.path().string()});
    port = earlier.port();
    oldURL = earlier.startURL();
    ASSERT_EQ(statusOf(port, "/api/info", bearer(secretOf(oldURL))), 200);
  }
  Program now({"-browser", "-no-browser", "-port=" + std::to_string(port), root.path().string()});
  if (now.port() != port) GTEST_SKIP() << "port " << port << " was taken again meanwhile";
  ASSERT_NE(secretOf(now.startURL()), secretOf(oldURL));
  for (const char* route : kGuardedRoutes) {
    EXPECT_EQ(statusOf(port, route, bearer(secretOf(oldURL))), 403) << route;
  }
  EXPECT_EQ(statusOf(port, oldURL.substr(oldURL.find('/', 7)), ""), 403);
  EXPECT_EQ(statusOf(port, "/api/info", bearer(secretOf(now.startURL()))), 200);
}

}  // namespace
}  // namespace twk::test
