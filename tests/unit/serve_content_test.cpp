#include <gtest/gtest.h>

#include "http/content.h"

namespace twk {
namespace {

const std::string kBody = "0123456789abcdefghij";  // 20 bytes

Reply serve(std::vector<Header> headers, std::string method = "GET",
            std::optional<std::time_t> modTime = std::nullopt) {
  Request r;
  r.method = std::move(method);
  r.headers = std::move(headers);
  return serveContent(r, "text/plain; charset=utf-8", modTime, kBody);
}

TEST(ServeContent, WholeContentWithoutTimeHeaders) {
  Reply r = serve({});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kBody);
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(r.header("Last-Modified"));
  EXPECT_FALSE(r.header("ETag"));
}

TEST(ServeContent, SingleRanges) {
  struct Case {
    std::string range;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"bytes=0-4", "01234", "bytes 0-4/20"},
      {"bytes=15-", "fghij", "bytes 15-19/20"},
      {"bytes=-3", "hij", "bytes 17-19/20"},
      {"bytes=18-100", "ij", "bytes 18-19/20"},
      {"bytes=-100", kBody, "bytes 0-19/20"},
      {"bytes= 2-3 ,", "23", "bytes 2-3/20"},
      // A range wholly outside is dropped when another one overlaps.
      {"bytes=50-60,1-1", "1", "bytes 1-1/20"},
  };
  for (const auto& c : cases) {
    Reply r = serve({{"Range", c.range}});
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
  }
}

TEST(ServeContent, MultipleRangesAsMultipart) {
  Reply r = serve({{"Range", "bytes=0-1,5-6"}});
  ASSERT_EQ(r.status, 206);
  std::string type(r.header("Content-Type").value_or(""));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  std::string b = type.substr(prefix.size());
  EXPECT_EQ(r.body, "--" + b +
                        "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/plain; "
                        "charset=utf-8\r\n\r\n01\r\n--" +
                        b +
                        "\r\nContent-Range: bytes 5-6/20\r\nContent-Type: text/plain; "
                        "charset=utf-8\r\n\r\n56\r\n--" +
                        b + "--\r\n");
}

TEST(ServeContent, BadRanges) {
  const std::pair<std::string, std::string> cases[] = {
      {"bytes=20-", "invalid range: failed to overlap\n"},
      {"bytes=5-2", "invalid range\n"},
      {"bytes=x-1", "invalid range\n"},
      {"items=0-1", "invalid range\n"},
      {"bytes=1", "invalid range\n"},
      {"bytes=--1", "invalid range\n"},
      {"bytes=-0", "invalid range: failed to overlap\n"},
  };
  for (const auto& [range, message] : cases) {
    Reply r = serve({{"Range", range}});
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_EQ(r.body, message) << range;
    EXPECT_EQ(r.header("Content-Range"), "bytes */20") << range;
  }
}

TEST(ServeContent, EmptyContentHasNoRangeToServe) {
  Request r;
  r.method = "GET";
  for (std::string range : {"bytes=-5", "bytes=0-", "bytes=0-0"}) {
    r.headers = {{"Range", range}};
    Reply reply = serveContent(r, "text/plain; charset=utf-8", std::nullopt, "");
    EXPECT_EQ(reply.status, 416) << range;
    EXPECT_EQ(reply.header("Content-Range"), "bytes */0") << range;
  }
}

TEST(ServeContent, RangesAskingForMoreThanTheContentGetItWhole) {
  Reply r = serve({{"Range", "bytes=0-15,0-15"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kBody);
}

TEST(ServeContent, ConditionalRequestsWithAModificationTime) {
  const std::time_t mod = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  const std::string at = "Tue, 14 Nov 2023 22:13:20 GMT";
  const std::string before = "Tue, 14 Nov 2023 22:13:19 GMT";
  EXPECT_EQ(serve({}, "GET", mod).header("Last-Modified"), at);

  struct Case {
    std::vector<Header> headers;
    std::string method;
    int status;
  };
  const Case cases[] = {
      {{{"If-Modified-Since", at}}, "GET", 304},
      {{{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, "GET", 304},
      {{{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, "HEAD", 304},
      {{{"If-Modified-Since", before}}, "GET", 200},
      {{{"If-Modified-Since", "garbage"}}, "GET", 200},
      {{{"If-Modified-Since", at}}, "POST", 200},
      {{{"If-Unmodified-Since", before}}, "GET", 412},
      {{{"If-Unmodified-Since", at}}, "GET", 200},
      {{{"If-None-Match", "*"}}, "GET", 304},
      {{{"If-None-Match", "*"}}, "PUT", 412},
      {{{"If-Match", "\"abc\""}}, "GET", 412},
      {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, "GET", 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", at}}, "GET", 206},
      {{{"Range", "bytes=0-1"}, {"If-Range", before}}, "GET", 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}, "GET", 200},
  };
  for (const auto& c : cases) {
    Reply r = serve(c.headers, c.method, mod);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.headers) << " " << c.method;
    if (r.status == 304) {
      EXPECT_TRUE(r.body.empty());
      EXPECT_FALSE(r.header("Content-Type"));
    }
  }
}

TEST(ServeContent, WithoutTimeDatesAreIgnored) {
  EXPECT_EQ(serve({{"If-Modified-Since", "Tue, 14 Nov 2099 22:13:20 GMT"}}).status, 200);
  EXPECT_EQ(serve({{"Range", "bytes=0-1"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}}).status,
            200);
}

TEST(RequestQuery, DecodesFormValues) {
  Request r;
  r.rawQuery = "q=a+b%20c&path=docs%2Fx.md&q=second&bad=%zz&semi=1;x&empty";
  EXPECT_EQ(r.query("q"), "a b c");
  EXPECT_EQ(r.query("path"), "docs/x.md");
  EXPECT_EQ(r.query("bad"), "");
  EXPECT_EQ(r.query("semi"), "");
  EXPECT_EQ(r.query("empty"), "");
  EXPECT_EQ(r.query("missing"), "");
}

}  // namespace
}  // namespace twk
