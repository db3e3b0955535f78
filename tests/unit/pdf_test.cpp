// Print pages, the PDF's name and the search for a browser.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "pdf/internal.h"
#include "pdf/pdf.h"
#include "render/render.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

std::string between(const std::string& s, const std::string& open, const std::string& close) {
  auto from = s.find(open);
  if (from == std::string::npos) return "<missing " + open + ">";
  from += open.size();
  return s.substr(from, s.find(close, from) - from);
}

TEST(PrintPage, WrapsTheRenderingInAStandaloneDocument) {
  std::string page = printPage("README.md", "# Hola\n");
  EXPECT_EQ(page,
            "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
            "<base href=\"/raw/\"><title>README</title>"
            "<link rel=\"stylesheet\" href=\"/print.css\"></head>"
            "<body><article class=\"markdown-body\">" +
                render("# Hola\n") +
                "</article><script>window.twkPrintReady = Promise.resolve();</script>"
                "</body></html>");
}

TEST(PrintPage, BaseReferenceAndTitleComeFromThePath) {
  struct Case {
    std::string path, base, title;
  } cases[] = {
      {"docs/2024/informe final.md", "/raw/docs/2024/", "informe final"},
      {"a b/x.md", "/raw/a%20b/", "x"},
      // "&" may stand in a path segment; only the attribute escapes it.
      {"I+D & más/x.md", "/raw/I+D%20&amp;%20m%C3%A1s/", "x"},
      {"a/./b//c/../informe.final.md", "/raw/a/b/", "informe.final"},
      {"notas/NOTAS", "/raw/notas/", "NOTAS"},
      {"x/'<\">.md", "/raw/x/", "&#39;&lt;&#34;&gt;"},
      {"a?#/x.md", "/raw/a%3F%23/", "x"},
      {"", "/raw/", ""},
  };
  for (const auto& c : cases) {
    std::string page = printPage(c.path, "texto");
    EXPECT_EQ(between(page, "<base href=\"", "\">"), c.base) << c.path;
    EXPECT_EQ(between(page, "<title>", "</title>"), c.title) << c.path;
  }
}

// The page says when it is ready to print: at once, or once its diagrams
// are drawn and its code coloured.
TEST(PrintPage, DiagramScriptsOnlyForAMermaidBlock) {
  std::string page = printPage("a.md", "```mermaid\ngraph TD\n  A --> B\n```\n");
  std::string article = "<article class=\"markdown-body\">" +
                        render("```mermaid\ngraph TD\n  A --> B\n```\n") + "</article>";
  auto scripts = page.find(article);
  ASSERT_NE(scripts, std::string::npos);
  scripts += article.size();
  const std::string loads =
      "<script src=\"/js/vendor/mermaid/dist/mermaid.min.js\"></script><script type=\"module\">\n";
  EXPECT_EQ(page.substr(scripts, loads.size()), loads);
  EXPECT_TRUE(page.ends_with("</script></body></html>"));
  // The page's own diagram module, by an address the base reference leaves alone.
  EXPECT_NE(page.find("from \"/js/diagrams.js\""), std::string::npos);
  EXPECT_NE(page.find("window.twkPrintReady = Promise.all([\n  drawDiagrams("), std::string::npos);
  // Diagrams alone need neither the colouring nor the import map.
  EXPECT_EQ(page.find("colouring.js"), std::string::npos);
  EXPECT_EQ(page.find("importmap"), std::string::npos);

  // The class only mentioned in text, or code without a fence.
  for (auto source :
       {"`class=\"language-mermaid\"`\n", "    graph TD\n", "```\nsin lenguaje\n```\n"}) {
    std::string plain = printPage("a.md", source);
    EXPECT_EQ(plain.find("mermaid.min.js"), std::string::npos) << source;
    EXPECT_TRUE(plain.ends_with(
        "</article><script>window.twkPrintReady = Promise.resolve();</script></body></html>"))
        << source;
  }
}

// A block that names another language (in any letter case: "Mermaid" is
// not a diagram) is coloured by the page's own module, which the page's
// import map lets load the editor's grammars from the site's root.
TEST(PrintPage, CodeThatNamesALanguageIsColouredBeforeItPrints) {
  for (auto source : {"```js\nlet x;\n```\n", "```Mermaid\ngraph TD\n```\n",
                      "- item\n\n  ```python\n  x = 1\n  ```\n"}) {
    std::string page = printPage("docs/a.md", source);
    std::string head = between(page, "<head>", "</head>");
    EXPECT_EQ(between(head, "<script type=\"importmap\">", "</script>"),
              between(std::string(importMap()), "<script type=\"importmap\">", "</script>"))
        << source;
    EXPECT_NE(head.find("\"@lezer/highlight\": \"/js/vendor/@lezer/highlight/"), std::string::npos)
        << head;
    EXPECT_EQ(head.find("\"./js/"), std::string::npos) << head;
    EXPECT_NE(page.find("import {colourCode} from \"/js/colouring.js\";"), std::string::npos);
    EXPECT_NE(page.find("window.twkPrintReady = Promise.all([\n  colourCode([article]).catch"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("mermaid.min.js"), std::string::npos) << source;
  }
  // Both at once: one module does both before the page is ready.
  std::string both = printPage("a.md", "```mermaid\ngraph TD\n```\n\n```sh\nls\n```\n");
  EXPECT_NE(both.find("drawDiagrams(article"), std::string::npos);
  EXPECT_NE(both.find("colourCode([article])"), std::string::npos);
  EXPECT_LT(both.find("importmap"), both.find("<body>"));
}

// The paths below /raw/ that the print browser will ask for, as the server
// sees them: decoded and clean. They are all its pass lets it read there.
TEST(PrintPage, FilesItLoadsAreItsImagesAsTheServerSeesThem) {
  struct Case {
    std::string path, content;
    std::vector<std::string> files;
  } cases[] = {
      {"docs/a.md",
       "![x](img/p.png) ![y](<fotos y más/q.png>)",
       {"/raw/docs/img/p.png", "/raw/docs/fotos y más/q.png"}},
      {"a.md", "![x](p.png)", {"/raw/p.png"}},
      // Escapes as written, and a "%" that starts none.
      {"a.md",
       "![x](a%20b.png) ![y](50%.png) ![z](%2e%2e/c.png)",
       {"/raw/a b.png", "/raw/50%.png", "/c.png"}},
      {"docs/sub/a.md",
       "![x](../img/p.png?v=2#top) ![y](./q.png)",
       {"/raw/docs/img/p.png", "/raw/docs/sub/q.png"}},
      // Never above the site's root; a backslash is a slash to the browser.
      {"docs/a.md",
       "![x](../../../../etc/p.png) ![y](img\\\\p.png)",
       {"/etc/p.png", "/raw/docs/img/p.png"}},
      {"docs/a.md", "![x](/raw/otra/p.png)", {"/raw/otra/p.png"}},
      {"docs/a.md", "[enlace](b.pdf) `![no](c.png)`", {}},
      // Elsewhere, not below /raw/.
      {"a.md",
       "![x](https://example.com/p.png) ![y](//example.com/q.png) ![z](data:image/png,x)",
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printedFiles(c.path, c.content), c.files) << c.content;
  }
}

// The pass of a print page reads what the page loads, and only while its
// export runs; the page's name is no pass.
TEST(PrintPage, ThePassReadsOnlyWhatThePageLoadsWhileItsExportRuns) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string pass = "fedcba9876543210fedcba9876543210";
  {
    RegisteredPage page(token, pass, "docs/a.md", "![x](img/p.png)");
    const std::pair<std::string, bool> reads[] = {
        {"/print/" + token, true},
        {"/raw/docs/img/p.png", true},
        {"/print.css", true},
        {"/js/diagrams.js", true},
        {"/raw/docs/a.md", false},
        {"/raw/docs/img/q.png", false},
        {"/print/" + token + "x", false},
        {"/print/0123456789abcdef0123456789abcdee", false},
        {"/api/file", false},
        {"/api/tree", false},
    };
    for (const auto& [path, allowed] : reads) {
      EXPECT_EQ(printPassAdmits(pass, path), allowed) << path;
    }
    EXPECT_FALSE(printPassAdmits(token, "/print/" + token)) << "the name is no pass";
    EXPECT_FALSE(printPassAdmits(pass.substr(1), "/print/" + token));
    EXPECT_FALSE(printPassAdmits("", "/print.css"));
  }
  EXPECT_FALSE(printPassAdmits(pass, "/print.css")) << "a pass outlives its export";
  EXPECT_FALSE(printPassAdmits(pass, "/raw/docs/img/p.png"));
}

TEST(PdfPath, ReplacesTheExtensionOfTheLastElement) {
  struct Case {
    std::string document, pdf;
  } cases[] = {
      {"C:\\docs\\informe.md", "C:\\docs\\informe.pdf"},
      {"C:\\docs\\NOTAS", "C:\\docs\\NOTAS.pdf"},
      {"C:\\v1.2\\NOTAS", "C:\\v1.2\\NOTAS.pdf"},
      {"/home/ana/informe.final.md", "/home/ana/informe.final.pdf"},
      {"/home/ana/v1.2/NOTAS", "/home/ana/v1.2/NOTAS.pdf"},
      {"/home/ana/.md", "/home/ana/.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdfPath(c.document), c.pdf) << c.document;
}

TEST(FindChromium, WindowsInstallFoldersEdgeBeforeChrome) {
  std::map<std::string, std::string> env = {{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                            {"ProgramFiles", "C:\\Program Files\\"},
                                            {"LocalAppData", "C:\\Users\\ana\\AppData\\Local"}};
  auto lookup = [&](const char* name) { return env.contains(name) ? env[name] : ""; };
  EXPECT_EQ(installedBrowsers(lookup),
            (std::vector<std::string>{
                "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                "C:\\Users\\ana\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
                "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
            }));
  env.erase("ProgramFiles(x86)");
  env["LocalAppData"] = "";
  EXPECT_EQ(installedBrowsers(lookup),
            (std::vector<std::string>{
                "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
            }));
}

#ifndef _WIN32
// The search path by POSIX rules; win32_process_test.cpp has Windows's.

// Points PATH at the given value for one test.
class PathScope {
 public:
  explicit PathScope(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathScope() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class FindOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "tarnwick-find-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(name.data()));
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string program(const std::string& folder, const std::string& name, bool executable = true) {
    fs::create_directories(dir_ / folder);
    fs::path p = dir_ / folder / name;
    std::ofstream(p) << "#!/bin/sh\n";
    chmod(p.c_str(), executable ? 0755 : 0644);
    return p.string();
  }
  std::string folder(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(FindOnPath, NamesInOrderThenFoldersInOrder) {
  program("a", "chromium-browser");
  std::string chromium = program("b", "chromium");
  program("b", "google-chrome", false);  // not executable: not a match
  PathScope path(folder("a") + ":" + folder("b"));
  auto found = findChromium();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, chromium);

  std::string chrome = program("a", "google-chrome");
  found = findChromium();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, chrome);
}

TEST_F(FindOnPath, NeverFromTheCurrentFolder) {
  program("cwd", "chromium");
  auto old = fs::current_path();
  fs::current_path(dir_ / "cwd");
  PathScope path(std::string(".::") + folder("empty"));
  auto found = findChromium();
  fs::current_path(old);
  ASSERT_FALSE(found) << *found;
  EXPECT_EQ(found.error(), "no se encontró Microsoft Edge ni Chrome para generar el PDF");
}
#endif

}  // namespace
}  // namespace twk
