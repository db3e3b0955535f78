// Other users of the machine share the loopback port: only who shows this
// run's secret gets in, whatever the route.
#include <gtest/gtest.h>

#include "harness.h"

namespace twk::test {
namespace {

// Every kind of route: the page, a page file, the API, a raw file, a print page.
const char* const kRoutes[] = {
    "/",         "/js/api.js",   "/api/info",
    "/api/tree", "/raw/nota.md", "/print/0123456789abcdef0123456789abcdef"};

// A request written by hand, with `cookie` as its only Cookie header when
// given; the status of the reply, 0 when there is none.
int statusOf(int port, const std::string& target, const std::string& cookie) {
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n";
  if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
  const std::string reply = rawExchange(port, head + "\r\n");
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string secretOf(const std::string& startURL) {
  return startURL.substr(startURL.find("token=") + 6);
}

TEST(Secret, RequestsWithoutTheRunsCookieAreRefused) {
  TempDir root;
  root.write("nota.md", "# Nota\n");
  Served s(root.path());
  const std::string name = "tarnwick-" + std::to_string(s.port);
  const std::string secret = secretOf(s.program.startURL());
  std::string wrong = secret;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const char* route : kRoutes) {
    EXPECT_EQ(statusOf(s.port, route, ""), 403) << route << " without a cookie";
    EXPECT_EQ(statusOf(s.port, route, name + "=" + wrong), 403) << route << " with a wrong one";
    EXPECT_EQ(statusOf(s.port, route, "tarnwick-1=" + secret), 403) << route << " another port's";
    // The start address's own secret is no cookie of another name.
    EXPECT_EQ(statusOf(s.port, std::string(route) + "?token=" + wrong, ""), 403) << route;
  }
  // The page's requests, with the cookie the start address handed out.
  EXPECT_EQ(statusOf(s.port, "/", cookieFor(s.port)), 200);
  EXPECT_EQ(statusOf(s.port, "/raw/nota.md", cookieFor(s.port)), 200);

  // What a browser without the cookie reads, and what the page's script reads.
  HttpReply page = request(s.port, "GET", "/", {{"Cookie", ""}});
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Abre Tarnwick desde su ventana o desde la dirección que mostró"),
            std::string::npos)
      << page.body;
  HttpReply api = request(s.port, "GET", "/api/tree", {{"Cookie", ""}});
  EXPECT_EQ(api.status, 403);
  EXPECT_EQ(api.header("content-type"), "application/json");
}

TEST(Secret, TheStartAddressHandsOutTheCookie) {
  TempDir root;
  Program p({"-browser", "-no-browser", "-port=0", root.path().string()});
  const int port = p.port();
  const std::string url = p.startURL();
  HttpReply entry = request(port, "GET", url.substr(url.find('/', 7)), {{"Cookie", ""}});
  EXPECT_EQ(entry.status, 200);
  const std::string cookie = "tarnwick-" + std::to_string(port) + "=" + secretOf(url);
  EXPECT_EQ(entry.header("set-cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(entry.header("cache-control"), "no-store");
  EXPECT_EQ(statusOf(port, "/api/tree", cookie), 200);
}

// A cookie or an address kept from an earlier run on the same port lets no
// one into this one: each run makes a secret of its own.
TEST(Secret, AnEarlierRunsCookieAndAddressAreRefused) {
  TempDir root;
  std::string oldURL, oldCookie;
  int port = 0;
  {
    Program earlier({"-browser", "-no-browser", "-port=0", root.path().string()});
    port = earlier.port();
    oldURL = earlier.startURL();
    oldCookie = cookieFor(port);
    ASSERT_EQ(statusOf(port, "/api/info", oldCookie), 200);
  }
  Program now({"-browser", "-no-browser", "-port=" + std::to_string(port), root.path().string()});
  if (now.port() != port) GTEST_SKIP() << "port " << port << " was taken again meanwhile";
  ASSERT_NE(secretOf(now.startURL()), secretOf(oldURL));
  for (const char* route : kRoutes) {
    EXPECT_EQ(statusOf(port, route, oldCookie), 403) << route;
  }
  EXPECT_EQ(statusOf(port, oldURL.substr(oldURL.find('/', 7)), ""), 403);
  EXPECT_EQ(statusOf(port, "/api/info", cookieFor(port)), 200);
}

}  // namespace
}  // namespace twk::test
