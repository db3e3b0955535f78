// Documents in each encoding over loopback: what the page gets, and what a
// save writes back, byte for byte.
#include <gtest/gtest.h>

#include "api_client.h"
#include "harness.h"
#include "render/render.h"

namespace twk::test {
namespace {

using namespace std::string_literals;

struct EncodedFile {
  std::string name;
  std::string disk;      // the file as it is
  std::string shown;     // the "content" the page gets
  std::string encoding;  // the "encoding" it is told
  std::string saved;     // the file once "ñ" is added at the end and saved back
};

const std::string utf8Bom = "\xEF\xBB\xBF", utf16Bom = "\xFF\xFE";

const EncodedFile encodedFiles[] = {
    {"utf8.md", "# Canción\r\nAño\n", "# Canción\r\nAño\n", "utf-8", "# Canción\r\nAño\nñ"},
    {"empty.md", "", "", "utf-8", "ñ"},
    {"bom.md", "\xEF\xBB\xBF# Canción\r\n", "# Canción\r\n", "utf-8-bom",
     "\xEF\xBB\xBF# Canción\r\nñ"},
    {"le.md", "\xFF\xFE#\0 \0C\0\xF3\0\r\0\n\0\x3D\xD8\x00\xDE"s, "# Có\r\n\U0001F600", "utf-16le",
     "\xFF\xFE#\0 \0C\0\xF3\0\r\0\n\0\x3D\xD8\x00\xDE\xF1\0"s},
    {"be.md", "\xFE\xFF\0#\0 \0C\0\xF3\0\r\0\n\xD8\x3D\xDE\x00"s, "# Có\r\n\U0001F600", "utf-16be",
     "\xFE\xFF\0#\0 \0C\0\xF3\0\r\0\n\xD8\x3D\xDE\x00\0\xF1"s},
    // Every byte is a character, the five the code page leaves unassigned
    // among them.
    {"ansi.md", "# Canci\xF3n\r\nA\xF1o 2024, caf\xE9 \x80\x81\x8D\x8F\x90\x9D\x9F.\r\n",
     "# Canción\r\nAño 2024, café €\u0081\u008D\u008F\u0090\u009DŸ.\r\n", "windows-1252",
     "# Canci\xF3n\r\nA\xF1o 2024, caf\xE9 \x80\x81\x8D\x8F\x90\x9D\x9F.\r\n\xF1"},
    // A mark followed by something else keeps every byte as Windows-1252.
    {"bad-bom.md", utf8Bom + "caf\xE9", "ï»¿café", "windows-1252", utf8Bom + "caf\xE9\xF1"},
    {"bad-utf16.md", utf16Bom + "a\0\x00\xD8"s, "ÿþa\0\0Ø"s, "windows-1252",
     utf16Bom + "a\0\x00\xD8\xF1"s},
};

TEST(Encoding, EachFileOpensAndSavesBackInItsOwnEncoding) {
  TempDir root;
  for (const auto& f : encodedFiles) root.write(f.name, f.disk);
  Served s(root.path());
  for (const auto& f : encodedFiles) {
    auto opened = call(s.port, "GET", "/api/file?path=" + f.name);
    ASSERT_EQ(opened.status, 200) << f.name << ": " << opened.text;
    EXPECT_EQ(opened.body["content"], f.shown) << f.name;
    EXPECT_EQ(opened.body["encoding"], f.encoding) << f.name;
    EXPECT_EQ(opened.body["binary"], false) << f.name;
    EXPECT_EQ(opened.body["html"], render(f.shown)) << f.name;

    auto saved = post(s.port, "/api/file",
                      {{"path", f.name}, {"content", f.shown + "ñ"}, {"encoding", f.encoding}});
    ASSERT_EQ(saved.status, 200) << f.name << ": " << saved.text;
    EXPECT_EQ(contentOf(root.path() / f.name), f.saved) << f.name;
  }
}

TEST(Encoding, WithoutAnEncodingASaveIsUtf8AndAnUnknownOneIsRefused) {
  TempDir root;
  root.write("ansi.md", "caf\xE9");
  Served s(root.path());
  EXPECT_EQ(post(s.port, "/api/file", {{"path", "ansi.md"}, {"content", "cafés"}}).status, 200);
  EXPECT_EQ(contentOf(root.path() / "ansi.md"), "cafés");

  auto unknown =
      post(s.port, "/api/file", {{"path", "ansi.md"}, {"content", "x"}, {"encoding", "latin-9"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(errorOf(unknown), "codificación desconocida: latin-9");
  EXPECT_EQ(contentOf(root.path() / "ansi.md"), "cafés");

  // A new document is written in the encoding asked for, its title included.
  auto created = call(s.port, "PUT", "/api/file", R"({"path": "nuevo", "encoding": "utf-16le"})");
  ASSERT_EQ(created.status, 200) << created.text;
  EXPECT_EQ(contentOf(root.path() / "nuevo.md"), "\xFF\xFE#\0 \0n\0u\0e\0v\0o\0\n\0"s);
}

TEST(Encoding, ACharacterTheCodePageCannotHoldStopsTheSave) {
  TempDir root;
  const std::string disk = "# Canci\xF3n\n";
  root.write("ansi.md", disk);
  Served s(root.path());
  const std::string edited = "# Canción\nlista \u2713\n";
  auto refused = post(s.port, "/api/file",
                      {{"path", "ansi.md"}, {"content", edited}, {"encoding", "windows-1252"}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(errorOf(refused),
            "el carácter \"\u2713\" (U+2713) de la línea 2 no se puede guardar en Windows-1252");
  EXPECT_EQ(contentOf(root.path() / "ansi.md"), disk);
  // What the page offers then: the whole document in UTF-8.
  auto saved =
      post(s.port, "/api/file", {{"path", "ansi.md"}, {"content", edited}, {"encoding", "utf-8"}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  EXPECT_EQ(contentOf(root.path() / "ansi.md"), edited);
}

TEST(Encoding, ABinaryFileIsShownButNeverSavedOver) {
  TempDir root;
  const std::string zip = "PK\x03\x04\x14\0\0\0\x08\0caf\xE9"s;
  root.write("datos.md", zip);
  // The test looks at the first 8 KiB only.
  root.write("late.md", std::string(8192, 'a') + '\0');
  Served s(root.path());

  auto opened = call(s.port, "GET", "/api/file?path=datos.md");
  ASSERT_EQ(opened.status, 200) << opened.text;
  EXPECT_EQ(opened.body["binary"], true);
  EXPECT_EQ(opened.body["encoding"], "windows-1252");
  EXPECT_EQ(opened.body["content"], "PK\x03\x04\x14\0\0\0\x08\0café"s);
  for (const char* encoding : {"windows-1252", "utf-8", ""}) {
    auto saved = post(s.port, "/api/file",
                      {{"path", "datos.md"}, {"content", "texto"}, {"encoding", encoding}});
    EXPECT_EQ(saved.status, 409) << encoding;
    EXPECT_EQ(errorOf(saved), "es un archivo binario: no se guarda encima");
  }
  EXPECT_EQ(contentOf(root.path() / "datos.md"), zip);

  EXPECT_EQ(call(s.port, "GET", "/api/file?path=late.md").body["binary"], false);
  EXPECT_EQ(post(s.port, "/api/file", {{"path", "late.md"}, {"content", "a"}}).status, 200);
}

}  // namespace
}  // namespace twk::test
