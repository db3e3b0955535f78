#include <gtest/gtest.h>

#include <tuple>

#include "http/json.h"

namespace twk {
namespace {

std::string written(const nlohmann::json& v) { return JsonWriter().value(v).take(); }

TEST(JsonReply, EscapesWhatAPageCouldMisread) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
      {"\"quote\" back\\slash\n\t\r", R"("\"quote\" back\\slash\n\t\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"ñandú €", "\"ñandú €\""},
      {"bad\xff\xfe end", R"("bad\ufffd\ufffd end")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(JsonWriter().string(in).take(), out) << in;
  }
}

TEST(JsonReply, EscapedTextParsesBackToTheSameText) {
  std::string text = "<script>alert('x') && a > b</script>\u2028";
  auto parsed = nlohmann::json::parse(JsonWriter().string(text).take());
  EXPECT_EQ(parsed.get<std::string>(), text);
}

TEST(JsonReply, CompactWithMapKeysInByteOrder) {
  auto v = nlohmann::json::parse(R"({"b":1,"a":[true,null,"x"],"Z":{"y":2.5,"x":-3},"é":0})");
  EXPECT_EQ(written(v), R"({"Z":{"x":-3,"y":2.5},"a":[true,null,"x"],"b":1,"é":0})");
}

TEST(JsonReply, RecordsKeepTheirFieldOrderAndEmptyListsDifferFromAbsentOnes) {
  JsonWriter w;
  w.beginObject().key("root").string("/x").key("results").null().key("files");
  w.beginArray().endArray().key("ok").boolean(true).key("n").number(-7).endObject();
  EXPECT_EQ(w.take(), R"({"root":"/x","results":null,"files":[],"ok":true,"n":-7})");
}

TEST(JsonReply, SuccessAndFailureReplies) {
  Reply ok = writeJSON(nlohmann::json{{"k", "<v>"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  EXPECT_EQ(ok.body, "{\"k\":\"\\u003cv\\u003e\"}\n");

  Reply err = httpErr(400, "ruta fuera de la carpeta abierta");
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.header("Content-Type"), "application/json");
  EXPECT_EQ(err.body, "{\"error\":\"ruta fuera de la carpeta abierta\"}\n");
}

TEST(RequestBody, ReadsFieldsWithoutRegardToCase) {
  std::string path, content;
  bool overwrite = false;
  auto r = decodeBody(R"({"PATH":"a.md","Content":"x","overWRITE":true,"extra":[1]})",
                      {{"path", &path}, {"content", &content}, {"overwrite", &overwrite}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(path, "a.md");
  EXPECT_EQ(content, "x");
  EXPECT_TRUE(overwrite);
}

TEST(RequestBody, ExactNameWinsOverOneThatDiffersInCase) {
  std::string path;
  ASSERT_TRUE(decodeBody(R"({"Path":"wrong","path":"right"})", {{"path", &path}}));
  EXPECT_EQ(path, "right");
}

TEST(RequestBody, OnlyTheFirstValueIsRead) {
  std::string path;
  ASSERT_TRUE(decodeBody(R"({"path":"first"} {"path":"second"} trailing junk)", {{"path", &path}}));
  EXPECT_EQ(path, "first");
}

TEST(RequestBody, AbsentAndNullMembersLeaveFieldsEmpty) {
  std::string path = "";
  bool flag = false;
  ASSERT_TRUE(decodeBody(R"({"path":null})", {{"path", &path}, {"flag", &flag}}));
  EXPECT_EQ(path, "");
  EXPECT_FALSE(flag);
  ASSERT_TRUE(decodeBody("null", {{"path", &path}}));
}

TEST(RequestBody, Failures) {
  std::string path;
  bool flag = false;
  for (std::string_view body : {"", "   \n"}) {
    auto r = decodeBody(body, {{"path", &path}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EOF");
  }
  for (std::string_view body :
       {R"({"path":)", R"({"path":"x")", "[1,2]", R"({"path":3})", R"({"flag":"yes"})"}) {
    auto r = decodeBody(body, {{"path", &path}, {"flag", &flag}});
    ASSERT_FALSE(r) << body;
    EXPECT_FALSE(r.error().empty());
  }
}

std::string nested(std::string_view open, std::size_t depth, std::string_view inner,
                   std::string_view close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(RequestBody, NestingDeeperThanTheLimitIsRefusedWhereItStarts) {
  const std::string deepest = nested("[", maxJsonDepth, "1", "]");
  const struct {
    std::string_view name;
    std::string body;
    std::string error;  // "" when the body is read
  } cases[] = {
      {"arrays as deep as allowed", deepest, ""},
      {"objects as deep as allowed", nested(R"({"a":)", maxJsonDepth, "1", "}"), ""},
      {"one array more", nested("[", maxJsonDepth + 1, "1", "]"), "JSON demasiado anidado"},
      {"objects and arrays", nested(R"({"a":[)", maxJsonDepth / 2 + 1, "", "]}"),
       "JSON demasiado anidado"},
      // Refused at depth 65, not read to its end, where it would be bad syntax.
      {"10 MB of brackets never closed", std::string(10 << 20, '['), "JSON demasiado anidado"},
      {"deep text after the first value", R"({"path":"x"} )" + std::string(1 << 20, '['), ""},
  };
  for (const auto& c : cases) {
    auto read = readFirstValue(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
      EXPECT_EQ(read.kind(), ErrorKind::badRequest) << c.name;
    }
  }
  EXPECT_EQ(*readFirstValue(deepest), nlohmann::json::parse(deepest));
}

TEST(RequestBody, LoneSurrogateEscapesAreReadAsReplacementCharacters) {
  const std::tuple<std::string_view, std::string, bool> cases[] = {
      {R"({"content":"a\ud800b"})", "a\uFFFDb", true},
      {R"({"content":"\uDFFF"})", "\uFFFD", true},
      {R"({"content":"\ud83d\ude00\ud83d"})", "\U0001F600\uFFFD", true},
      {R"({"content":"\udc00\ud800"})", "\uFFFD\uFFFD", true},
      {R"({"content":"\ud83d\ude00"})", "\U0001F600", false},
      // An escaped backslash followed by letters is no escape of a surrogate.
      {R"({"content":"\\ud800"})", "\\ud800", false},
      {R"({"content":"\"\ud800"})", "\"\uFFFD", true},
  };
  for (const auto& [body, expected, replaced] : cases) {
    std::string content;
    auto r = decodeBody(body, {{"content", &content}});
    ASSERT_TRUE(r) << body << ": " << r.error();
    EXPECT_EQ(content, expected) << body;
    EXPECT_EQ(r->replaced, replaced) << body;
  }
}

TEST(RequestBody, BadSyntaxIsNamedInSpanishBeforeTheReadersWords) {
  std::string path;
  auto r = decodeBody(R"({"path":)", {{"path", &path}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("JSON no válido: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string_view("JSON no válido: ").size());
}

}  // namespace
}  // namespace twk
