// Documents and raw files over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "api_client.h"
#include "harness.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

TEST(File, OpensADocumentWithItsRendering) {
  TempDir root;
  root.write("docs/intro.md", "# Hola\r\n\r\n<b>x</b> & más\r\n");
  Served s(root.path());
  auto r = call(s.port, "GET", "/api/file?path=docs%2Fintro.md&path=other.md");
  ASSERT_EQ(r.status, 200) << r.text;
  // The text as it is, line ends included.
  EXPECT_EQ(r.body["content"], "# Hola\r\n\r\n<b>x</b> & más\r\n");
  EXPECT_NE(r.body["html"].get<std::string>().find("Hola"), std::string::npos);
  EXPECT_EQ(r.text.find("{\"content\":"), 0u);
  EXPECT_NE(r.text.find("\\u003cb\\u003e"), std::string::npos);
}

TEST(File, OpeningFailures) {
  TempDir root;
  root.write("a.md", "x");
  Served s(root.path());
  const std::string missing = (root.path() / "b.md").string();
  struct Case {
    std::string target;
    int status;
    std::string error;
  } cases[] = {
      {"/api/file", 404, "read " + root.path().string() + ": Is a directory"},
      {"/api/file?path=b.md", 404, "open " + missing + ": No such file or directory"},
      {"/api/file?path=../a.md", 400, "ruta fuera de la carpeta abierta"},
      // On Linux "\\" belongs to the name: no climb, just a name not there.
      {"/api/file?path=..%5Cx.md", 404,
       "open " + (root.path() / "..\\x.md").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = call(s.port, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(errorOf(r), c.error) << c.target;
  }

  Program none({"-browser", "-no-browser", "-port=0"});
  auto r = call(none.port(), "GET", "/api/file?path=a.md");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), "no hay carpeta abierta");
}

TEST(File, SaveReplacesTheWholeDocument) {
  TempDir root;
  root.write("sub/a.md", "a much longer old text");
  Served s(root.path());
  auto r = post(s.port, "/api/file", {{"Path", "sub/a.md"}, {"CONTENT", "new\r\ntext"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.text, "{\"ok\":\"true\",\"path\":\"sub/a.md\"}\n");
  EXPECT_EQ(contentOf(root.path() / "sub/a.md"), "new\r\ntext");
  // A new name in an existing folder is created; a missing folder is not.
  EXPECT_EQ(post(s.port, "/api/file", {{"path", "new.txt"}, {"content", "n"}}).status, 200);
  EXPECT_EQ(contentOf(root.path() / "new.txt"), "n");
  auto noFolder = post(s.port, "/api/file", {{"path", "nope/a.md"}, {"content", "n"}});
  EXPECT_EQ(noFolder.status, 500);
  EXPECT_EQ(errorOf(noFolder), "la carpeta del archivo no existe; el archivo no se ha creado");
  // Nothing of the save stays behind beside the document.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "sub"), fs::directory_iterator()),
            1);
}

TEST(File, CreateMakesFoldersAndATitleLine) {
  TempDir root;
  root.write("taken.md", "keep");
  fs::create_directories(root.path() / "folder.md");
  Served s(root.path());
  // Without content a new document gets its title; with content, even an
  // empty one (a deleted document written again), it holds just that.
  struct Case {
    std::string path;
    std::optional<std::string> content;
    std::string replyPath, file, written;
  } cases[] = {
      {"notas/nuevo", std::nullopt, "notas/nuevo.md", "notas/nuevo.md", "# nuevo\n"},
      {"Mi archivo.MD", std::nullopt, "Mi archivo.MD", "Mi archivo.MD", "# Mi archivo\n"},
      {"a.b.md", std::nullopt, "a.b.md", "a.b.md", "# a.b\n"},
      {"informe.txt", std::nullopt, "informe.txt.md", "informe.txt.md", "# informe.txt\n"},
      {"sub/deeper/nuevo", std::nullopt, "sub/deeper/nuevo.md", "sub/deeper/nuevo.md", "# nuevo\n"},
      {"con texto", "cuerpo", "con texto.md", "con texto.md", "cuerpo"},
      {"vacio", "", "vacio.md", "vacio.md", ""},
  };
  for (const auto& c : cases) {
    nlohmann::json body = {{"path", c.path}};
    if (c.content) body["content"] = *c.content;
    auto r = call(s.port, "PUT", "/api/file", body.dump());
    ASSERT_EQ(r.status, 200) << c.path << ": " << r.text;
    EXPECT_EQ(r.body["ok"], "true");
    EXPECT_EQ(r.body["path"], c.replyPath);
    EXPECT_EQ(contentOf(root.path() / c.file), c.written) << c.path;
  }
  for (auto taken : {"taken.md", "taken", "folder.md"}) {
    auto r = call(s.port, "PUT", "/api/file", nlohmann::json{{"path", taken}}.dump());
    EXPECT_EQ(r.status, 409) << taken;
    EXPECT_EQ(errorOf(r), "el archivo ya existe");
  }
  EXPECT_EQ(contentOf(root.path() / "taken.md"), "keep");
  auto outside = call(s.port, "PUT", "/api/file", R"({"path": "../escape"})");
  EXPECT_EQ(outside.status, 400);
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape.md"));
}

TEST(File, OtherMethodsAndBadBodies) {
  TempDir root;
  Served s(root.path());
  auto del = request(s.port, "DELETE", "/api/file?path=a.md");
  EXPECT_EQ(del.status, 405);
  EXPECT_EQ(del.body, "");
  for (auto method : {"POST", "PUT"}) {
    auto r = call(s.port, method, "/api/file", "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorOf(r), "EOF");
  }
}

TEST(File, ALoneSurrogateIsSavedAsAReplacementCharacterAndSaid) {
  TempDir root;
  root.write("a.md", "old");
  Served s(root.path());
  auto r = call(s.port, "POST", "/api/file", R"({"path":"a.md","content":"x\ud800y"})");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["replaced"], true);
  EXPECT_EQ(contentOf(root.path() / "a.md"), "x\uFFFDy");
  auto bad = call(s.port, "POST", "/api/file", R"({"path":"a.md","content":"x)");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(errorOf(bad).starts_with("JSON no válido: ")) << bad.text;
  EXPECT_EQ(contentOf(root.path() / "a.md"), "x\uFFFDy");
}

TEST(Raw, ServesFilesWithTypeTimeAndRanges) {
  TempDir root;
  const std::string png = "\x89PNG\r\n\x1A\n-rest-of-the-image";
  root.write("img/logo.png", png);
  root.write("img/sin extension", png);
  root.write("notes", "plain words");
  Served s(root.path());

  auto r = request(s.port, "GET", "/raw/img/logo.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, png);
  EXPECT_EQ(r.header("content-type"), "image/png");
  const std::string modified = r.header("last-modified");
  EXPECT_FALSE(modified.empty());

  EXPECT_EQ(request(s.port, "GET", "/raw/img/sin%20extension").header("content-type"), "image/png");
  EXPECT_EQ(request(s.port, "GET", "/raw/notes").header("content-type"),
            "text/plain; charset=utf-8");

  EXPECT_EQ(request(s.port, "GET", "/raw/img/logo.png", {{"If-Modified-Since", modified}}).status,
            304);
  auto part = request(s.port, "GET", "/raw/img/logo.png", {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PNG");
  EXPECT_EQ(part.header("content-range"), "bytes 1-3/" + std::to_string(png.size()));
  auto head = request(s.port, "HEAD", "/raw/img/logo.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(Raw, LargeFilesAreServedWholeAndByRangesByteForByte) {
  TempDir root;
  std::string video(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>((i * 131) ^ (i >> 9));
  root.write("v.mp4", video);
  Served s(root.path());

  auto whole = request(s.port, "GET", "/raw/v.mp4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_TRUE(whole.body == video);
  auto head = request(s.port, "HEAD", "/raw/v.mp4");
  EXPECT_EQ(head.header("content-length"), std::to_string(video.size()));
  EXPECT_EQ(head.body, "");

  auto part = request(s.port, "GET", "/raw/v.mp4", {{"Range", "bytes=1000000-2500000"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == video.substr(1000000, 1500001));

  auto parts = request(s.port, "GET", "/raw/v.mp4", {{"Range", "bytes=5-9,-300000"}});
  EXPECT_EQ(parts.status, 206);
  const std::string type = parts.header("content-type");
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  const std::string size = std::to_string(video.size());
  const std::string expected =
      "--" + boundary + "\r\nContent-Range: bytes 5-9/" + size +
      "\r\nContent-Type: video/mp4\r\n\r\n" + video.substr(5, 5) + "\r\n--" + boundary +
      "\r\nContent-Range: bytes " + std::to_string(video.size() - 300000) + "-" +
      std::to_string(video.size() - 1) + "/" + size + "\r\nContent-Type: video/mp4\r\n\r\n" +
      video.substr(video.size() - 300000) + "\r\n--" + boundary + "--\r\n";
  EXPECT_TRUE(parts.body == expected);
  EXPECT_EQ(parts.header("content-length"), std::to_string(expected.size()));
}

TEST(Raw, FailuresArePlainText) {
  TempDir root;
  root.write("sub/a.md", "x");
  Served s(root.path());
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/raw/nope.png", 404, "404 page not found\n"},
      {"/raw/sub", 404, "404 page not found\n"},
      {"/raw/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto r = request(s.port, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
  }
  Program none({"-browser", "-no-browser", "-port=0"});
  EXPECT_EQ(request(none.port(), "GET", "/raw/a.md").body, "no hay carpeta abierta\n");
}

// Files from the user's folders share the page's origin: a web page among
// them must not run script with the page's access to the file API.
TEST(Raw, PagesAmongTheFilesAreSandboxed) {
  TempDir root;
  root.write("evil.html", "<script>fetch('/api/file')</script>");
  Served s(root.path());
  auto r = request(s.port, "GET", "/raw/evil.html");
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("content-security-policy"), "sandbox");
}

}  // namespace
}  // namespace twk::test
