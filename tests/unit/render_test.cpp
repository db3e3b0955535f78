#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/routes/routes.h"
#include "http/http.h"
#include "render/internal_arena.h"
#include "render/render.h"

namespace twk {
namespace {

struct Case {
  std::string markdown;
  std::string html;
};

void expectRendered(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(render(c.markdown), c.html) << c.markdown;
}

TEST(Render, BlocksAndTheirLineEnds) {
  expectRendered({
      {"", ""},
      {"a\nb", "<p>a<br>\nb</p>\n"},
      {"a  \nb\\\nc", "<p>a<br>\nb<br>\nc</p>\n"},
      {"> quote\n\n***", "<blockquote>\n<p>quote</p>\n</blockquote>\n<hr>\n"},
      {"- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"3. a\n4. b\n\n   more",
       "<ol start=\"3\">\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n<p>more</p>\n</li>\n</ol>\n"},
      {"1) one", "<ol>\n<li>one</li>\n</ol>\n"},
      {"- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
      {"    code <&>\n", "<pre><code>code &lt;&amp;&gt;\n</code></pre>\n"},
      {"```\nplain\n```", "<pre><code>plain\n</code></pre>\n"},
      {"```mermaid\ngraph TD\n```",
       "<pre><code class=\"language-mermaid\">graph TD\n</code></pre>\n"},
      {"``` Mermaid title\nx\n```", "<pre><code class=\"language-Mermaid\">x\n</code></pre>\n"},
      {"~~~ c++\"<x>\"\t y\n~~~",
       "<pre><code class=\"language-c++&quot;&lt;x&gt;&quot;\"></code></pre>\n"},
      {"Title\n=====\nText", "<h1 id=\"title\">Title</h1>\n<p>Text</p>\n"},
  });
}

TEST(Render, InlinesAndEscaping) {
  expectRendered({
      {"*em* **strong** `a<b`", "<p><em>em</em> <strong>strong</strong> <code>a&lt;b</code></p>\n"},
      {"~one~ ~~two~~", "<p><del>one</del> <del>two</del></p>\n"},
      {"a & b < c > d \"e\" 'f'", "<p>a &amp; b &lt; c &gt; d &quot;e&quot; 'f'</p>\n"},
      {std::string("nul\0here", 8), "<p>nul\xEF\xBF\xBDhere</p>\n"},
      {"&#0;", "<p>\xEF\xBF\xBD</p>\n"},
      {"[a](/u \"t <&>\")", "<p><a href=\"/u\" title=\"t &lt;&amp;&gt;\">a</a></p>\n"},
      {"[a]()", "<p><a href=\"\">a</a></p>\n"},
      {"![*un* `dos`\ntres](/i.png \"t\")",
       "<p><img src=\"/i.png\" alt=\"un dos tres\" title=\"t\"></p>\n"},
      {"![a ![b](c) <i>d</i>](e)", "<p><img src=\"e\" alt=\"a b &lt;i&gt;d&lt;/i&gt;\"></p>\n"},
      {"<https://a.b/c> www.example.com/x https://x.org ftp://f.org a@b.co mailto:c@d.org",
       "<p><a href=\"https://a.b/c\">https://a.b/c</a> "
       "<a href=\"http://www.example.com/x\">www.example.com/x</a> "
       "<a href=\"https://x.org\">https://x.org</a> <a href=\"ftp://f.org\">ftp://f.org</a> "
       "<a href=\"mailto:a@b.co\">a@b.co</a> <a href=\"mailto:c@d.org\">mailto:c@d.org</a></p>\n"},
  });
}

TEST(Render, RawHtmlIsOmitted) {
  expectRendered({
      {"<b>hola</b>", "<p><!-- raw HTML omitted -->hola<!-- raw HTML omitted --></p>\n"},
      {"<div>\n*dentro*\n</div>\n\nfuera", "<!-- raw HTML omitted -->\n<p>fuera</p>\n"},
      {"<script>alert(1)</script>", "<!-- raw HTML omitted -->\n"},
      {"- <!-- c -->", "<ul>\n<li>\n<!-- raw HTML omitted -->\n</li>\n</ul>\n"},
  });
}

TEST(Render, Destinations) {
  auto href = [](const std::string& destination) {
    std::string html = render("[x](" + destination + ")");
    std::size_t start = html.find("href=\"");
    if (start == std::string::npos) return html;
    start += 6;
    return html.substr(start, html.find('"', start) - start);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"javascript:alert(1)", ""},
      {"JavaScript:alert(1)", ""},
      {"vbscript:msgbox", ""},
      {"file:///etc/passwd", ""},
      {"data:text/html,<b>", ""},
      {"data:image/svg+xml;base64,AAA", ""},
      {"DATA:IMAGE/PNG;base64,AAA", "DATA:IMAGE/PNG;base64,AAA"},
      {"data:image/webp;base64,AAA", "data:image/webp;base64,AAA"},
      {"data:image/jpeg;x", "data:image/jpeg;x"},
      {"java%0Ascript:x", "java%0Ascript:x"},
      {"<mis fotos/a.png>", "mis%20fotos/a.png"},
      {"imágenes/a.png", "im%C3%A1genes/a.png"},
      {"a%20b%zz%", "a%20b%25zz%25"},
      {"<\"[\\\\]^`{|}>", "%22%5B%5C%5D%5E%60%7B%7C%7D"},
      {"/p?a=1&b=2#f", "/p?a=1&amp;b=2#f"},
      {"!$'()*+,-.:;=@_~", "!$'()*+,-.:;=@_~"},
      {"\\(x\\)&amp;&#x41;", "(x)&amp;A"},
      {"a&#9;b&#127;", "a%09b%7F"},
  };
  for (const auto& [destination, expected] : cases) {
    EXPECT_EQ(href(destination), expected) << destination;
  }
  EXPECT_EQ(render("![a](javascript:x)"), "<p><img src=\"\" alt=\"a\"></p>\n");
  EXPECT_EQ(render("![a](data:image/png;base64,iVBO)"),
            "<p><img src=\"data:image/png;base64,iVBO\" alt=\"a\"></p>\n");
}

TEST(Render, TaskListsAndTables) {
  expectRendered({
      {"- [ ] uno\n- [x] dos\n- [X] tres",
       "<ul>\n<li><input disabled=\"\" type=\"checkbox\"> uno</li>\n"
       "<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> dos</li>\n"
       "<li><input checked=\"\" disabled=\"\" type=\"checkbox\"> tres</li>\n</ul>\n"},
      {"- [ ] uno\n\n- [x] dos\n\n  más",
       "<ul>\n<li>\n<p><input disabled=\"\" type=\"checkbox\"> uno</p>\n</li>\n"
       "<li>\n<p><input checked=\"\" disabled=\"\" type=\"checkbox\"> dos</p>\n<p>más</p>\n"
       "</li>\n</ul>\n"},
      {"- [ ] foo\n  ===",
       "<ul>\n<li><input disabled=\"\" type=\"checkbox\"> \n<h1 "
       "id=\"foo\">foo</h1>\n</li>\n</ul>\n"},
      {"- [ ]", "<ul>\n<li>[ ]</li>\n</ul>\n"},
      {"| a | b | c | d |\n| :- | :-: | -: | - |\n| 1 | 2 |",
       "<table>\n<thead>\n<tr>\n<th style=\"text-align:left\">a</th>\n"
       "<th style=\"text-align:center\">b</th>\n<th style=\"text-align:right\">c</th>\n"
       "<th>d</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td style=\"text-align:left\">1</td>\n"
       "<td style=\"text-align:center\">2</td>\n<td style=\"text-align:right\"></td>\n"
       "<td></td>\n</tr>\n</tbody>\n</table>\n"},
      {"| *a* |\n| --- |",
       "<table>\n<thead>\n<tr>\n<th><em>a</em></th>\n</tr>\n</thead>\n</table>\n"},
  });
}

// The ids of the heading elements, in order.
std::vector<std::string> headingIds(const std::string& markdown) {
  std::string html = render(markdown);
  std::vector<std::string> ids;
  for (std::size_t at = html.find("<h"); at != std::string::npos; at = html.find("<h", at + 1)) {
    if (html.compare(at + 3, 5, " id=\"") != 0) continue;  // <hr>, or no id at all
    std::size_t start = at + 8;
    ids.push_back(html.substr(start, html.find('"', start) - start));
  }
  return ids;
}

TEST(HeadingIds, FromTheRawTextOfTheLastLine) {
  using Ids = std::vector<std::string>;
  const std::pair<std::string, Ids> cases[] = {
      {"# Hello World", {"hello-world"}},
      {"# Hello  World", {"hello--world"}},
      {"# 1. Primeros pasos", {"1-primeros-pasos"}},
      {"# Introducción", {"introduccin"}},
      {"# ¿Qué es?", {"qu-es"}},
      {"# Año 2024", {"ao-2024"}},
      {"# Uso de `render`", {"uso-de-render"}},
      {"# snake_case_name", {"snake-case-name"}},
      {"# Tips & Tricks", {"tips--tricks"}},
      {"# Q&amp;A", {"qampa"}},
      {"# Ver [la guía](guia.md)", {"ver-la-guaguiamd"}},
      {"# !!!", {"heading"}},
      {"# Intro\n# Intro\n# Intro\n# intro-1", {"intro", "intro-1", "intro-2", "intro-1-1"}},
      {"## Primeros pasos", {"primeros-pasos"}},
      {"# Tab\there  \t", {"tab-here"}},
      {"# *Énfasis* y __fuerte__", {"nfasis-y---fuerte--"}},
      // Closing sequences: cut only when preceded by a space, and from the whole line.
      {"# foo #\n## bar#\n### ###\n#\n# \\#", {"foo", "bar", "heading", "heading-1", "heading-2"}},
      {"  ### indented ###   ", {"indented"}},
      // Setext headings use their last line, without container prefixes.
      {"Uno\nDos *tres*\n===", {"dos-tres"}},
      {"> Uno\n> dos\n> ---", {"dos"}},
      {"> Uno\nperezoso\n> ---", {"perezoso"}},
      {"- uno\n  dos\n  ---", {"dos"}},
      {"- > a\n  > b_c\n  > ===", {"b-c"}},
      {"Uno `dos\ntres` cuatro\n---", {"tres-cuatro"}},
      {"Uno\nwww.example.com\n---", {"wwwexamplecom"}},
      {"- # En lista\n> ## En cita", {"en-lista", "en-cita"}},
      {"[r]: /u\nTexto\n===", {"texto"}},
      {"> [r]: /u\n> [s]: /v\n> Uno\n> Dos\n> ---\n> ---", {"dos"}},
      // Line ends the parser counts: CRLF and a lone CR; a byte-order mark.
      {"# a\r\n# b\rc\r\n---\r\n", {"a", "b", "c"}},
      {"\xEF\xBB\xBF# bom", {"bom"}},
      {"# a\xFF\xFE"
       "b",
       {"ab"}},
  };
  for (const auto& [markdown, ids] : cases) EXPECT_EQ(headingIds(markdown), ids) << markdown;
}

TEST(HeadingIds, BelongToOneConversion) {
  std::string doc = "# Intro\n\ntext\n\n# Intro\n";
  EXPECT_EQ(headingIds(doc), (std::vector<std::string>{"intro", "intro-1"}));
  EXPECT_EQ(headingIds(doc), (std::vector<std::string>{"intro", "intro-1"}));
}

TEST(HeadingIds, FollowSourceOrderAcrossFootnotes) {
  // The definition comes first in the source, though it is written last.
  EXPECT_EQ(headingIds("[^n]:\n    # Intro\n\n# Intro\n\nver[^n]"),
            (std::vector<std::string>{"intro-1", "intro"}));
}

TEST(Footnotes, NumberedByFirstReferenceWithBackLinks) {
  std::string html = render(
      "a[^z] b[^y] c[^z] d[^missing]\n\n"
      "[^y]: Why\n"
      "[^z]: Zed\n\n"
      "    second paragraph\n"
      "[^unused]: never shown\n");
  EXPECT_EQ(
      html,
      "<p>a<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote-ref\" "
      "role=\"doc-noteref\">1</a></sup> b<sup id=\"fnref:2\"><a href=\"#fn:2\" "
      "class=\"footnote-ref\" role=\"doc-noteref\">2</a></sup> c<sup id=\"fnref1:1\"><a "
      "href=\"#fn:1\" class=\"footnote-ref\" role=\"doc-noteref\">1</a></sup> d[^missing]</p>\n"
      "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr>\n<ol>\n"
      "<li id=\"fn:1\">\n<p>Zed</p>\n<p>second paragraph&#160;<a href=\"#fnref:1\" "
      "class=\"footnote-backref\" role=\"doc-backlink\">&#x21a9;&#xfe0e;</a>&#160;<a "
      "href=\"#fnref1:1\" class=\"footnote-backref\" "
      "role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></p>\n</li>\n"
      "<li id=\"fn:2\">\n<p>Why&#160;<a href=\"#fnref:2\" class=\"footnote-backref\" "
      "role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></p>\n</li>\n"
      "</ol>\n</div>\n");
}

TEST(Footnotes, BackLinksFollowALastBlockThatIsNoParagraph) {
  EXPECT_EQ(render("x[^1]\n\n[^1]:\n    ```\n    code\n    ```"),
            "<p>x<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote-ref\" "
            "role=\"doc-noteref\">1</a></sup></p>\n"
            "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr>\n<ol>\n<li id=\"fn:1\">\n"
            "<pre><code>code\n</code></pre>\n&#160;<a href=\"#fnref:1\" class=\"footnote-backref\" "
            "role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></li>\n</ol>\n</div>\n");
}

TEST(Footnotes, ReferencesInsideDefinitionsAreCounted) {
  std::string html = render("a[^1] b[^2]\n\n[^1]: see[^2]\n[^2]: two\n");
  EXPECT_NE(html.find("<sup id=\"fnref1:2\">"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"#fnref1:2\""), std::string::npos) << html;
}

TEST(Render, RefusesSourcesTheParserCannotHold) {
  std::string huge(kMaxSourceBytes + 1, 'a');
  EXPECT_EQ(render(huge), "<pre>el documento es demasiado grande</pre>");
}

// Inputs that would take quadratic time or deep recursion somewhere in the
// conversion. Each takes well under a second of processor time when linear;
// the limits leave room for slow sanitizer builds, and the wall-clock wait
// only keeps a runaway case from hanging the suite.
TEST(Render, PathologicalInputsStayFast) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  auto numbered = [](std::string_view pattern, int n) {  // "#" becomes 0, 1, 2...
    std::string out;
    for (int i = 0; i < n; ++i) {
      std::size_t hash = pattern.find('#');
      out.append(pattern.substr(0, hash))
          .append(std::to_string(i))
          .append(pattern.substr(hash + 1));
    }
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"equal headings", repeat("# a\n", 50000)},
      {"equal headings after their suffixes",
       repeat("# a-1\n# a-2\n", 5000) + repeat("# a\n", 20000)},
      {"deep block quotes", repeat(">", 50000) + " # deep\n" + repeat(">", 50000) + " x\n"},
      {"deep lists", repeat("- ", 20000) + "x\n"},
      {"long setext heading", repeat("> line\n", 20000) + "> ===\n"},
      {"many setext headings", repeat("> a\n> b\n> ---\n", 30000)},
      {"many references to one footnote", repeat("x[^1] ", 50000) + "\n\n[^1]: n\n"},
      {"many footnotes", numbered("r[^#] ", 20000) + "\n\n" + numbered("[^#]: d\n", 20000)},
      {"lines like table rows with inline markup",
       repeat("| col | some text with *emphasis* and `code` and [link](x.md) |\n", 30000)},
  };
  for (const auto& [name, markdown] : cases) {
    auto done = std::make_shared<std::promise<double>>();
    auto seconds = done->get_future();
    std::thread worker([done, markdown = markdown] {
      std::clock_t start = std::clock();
      render(markdown);
      done->set_value(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    });
    // Joined, not detached: on Windows a thread that starts while a detached
    // one is ending can hang in the threads library. Only a runaway case is
    // left behind.
    if (seconds.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
      worker.detach();
      FAIL() << name << " never ends";
    }
    worker.join();
    EXPECT_LT(seconds.get(), 20.0) << name;
  }
}

TEST(Render, ConcurrentConversionsDoNotDisturbEachOther) {
  std::string doc =
      "# T\n\n~~tachado~~ https://example.com y www.example.org[^1]\n\n| a |\n| - |\n| ~b~ |\n\n"
      "- [x] hecho\n\n[^1]: nota\n";
  std::string expected = render(doc);
  std::vector<std::future<bool>> workers;
  for (int t = 0; t < 8; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 1000; ++i) {
        if (render(doc) != expected) return false;
      }
      return true;
    }));
  }
  for (auto& w : workers) EXPECT_TRUE(w.get());
}

// A buffer grows in place, moves within the arena's blocks, and moves to
// memory of its own once large, keeping its bytes each time; whatever is
// handed out in between is zeroed and aligned for any type.
TEST(Arena, BuffersKeepTheirBytesAsTheyGrow) {
  Arena arena;
  auto aligned = [](void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
  };
  std::string written;
  char* buffer = nullptr;
  for (std::size_t size : {1, 16, 17, 200, 5000, 30000, 70000, 3000000}) {
    buffer = static_cast<char*>(arena.reallocate(buffer, size));
    ASSERT_TRUE(aligned(buffer)) << size;
    ASSERT_EQ(std::string_view(buffer, written.size()), written) << size;
    while (written.size() < size) written += static_cast<char>('a' + written.size() % 26);
    std::memcpy(buffer, written.data(), size);
    // Something else allocated after it: the next growth cannot stay in place.
    if (size % 2 == 0) {
      auto* other = static_cast<unsigned char*>(arena.allocate(size));
      ASSERT_TRUE(aligned(other)) << size;
      EXPECT_TRUE(std::all_of(other, other + size, [](unsigned char c) { return c == 0; }));
      arena.release(other);
    }
  }
  EXPECT_EQ(std::string_view(buffer, written.size()), written);
}

// The page replaces only the blocks that changed and matches them to source
// lines, so the blocks must be the very HTML render gives, cut at the top.
TEST(RenderBlocks, CutTheHtmlAtTopLevelBlocksWithTheirFirstLines) {
  const std::string markdown =
      "# Título\n\ntexto[^n] con\nvarias líneas\n\n- uno\n\n- dos\n\n```mermaid\ngraph TD\n```\n"
      "<div>\nx\n</div>\n\n> cita\n\n[^n]: nota\n\n| a |\n| - |\n| b |\n\n***\n[^m]: sin usar\n";
  Rendering rendering = renderBlocks(markdown);
  EXPECT_EQ(rendering.html, render(markdown));
  std::vector<std::pair<int, std::string>> blocks;
  for (const Block& b : rendering.blocks) {
    blocks.emplace_back(b.line, rendering.html.substr(b.begin, b.end - b.begin));
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "<h1 id=\"ttulo\">Título</h1>\n"},
      {3,
       "<p>texto<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote-ref\" "
       "role=\"doc-noteref\">1</a></sup> con<br>\nvarias líneas</p>\n"},
      {6, "<ul>\n<li>\n<p>uno</p>\n</li>\n<li>\n<p>dos</p>\n</li>\n</ul>\n"},
      {10, "<pre><code class=\"language-mermaid\">graph TD\n</code></pre>\n"},
      {13, "<!-- raw HTML omitted -->\n"},
      {17, "<blockquote>\n<p>cita</p>\n</blockquote>\n"},
      {21,
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>b</td>\n</tr>\n"
       "</tbody>\n</table>\n"},
      {25, "<hr>\n"},
      {19,
       "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr>\n<ol>\n<li "
       "id=\"fn:1\">\n<p>nota&#160;"
       "<a href=\"#fnref:1\" class=\"footnote-backref\" role=\"doc-backlink\">&#x21a9;&#xfe0e;</a>"
       "</p>\n</li>\n</ol>\n</div>\n"},
  };
  EXPECT_EQ(blocks, expected);
  EXPECT_TRUE(renderBlocks("").blocks.empty());
  // A table that takes a paragraph's last line for its header leaves the
  // paragraph without a position of its own.
  auto shortened = renderBlocks("[ ] ta\n! [ ] ta\n| :-\n2\n");
  ASSERT_EQ(shortened.blocks.size(), 2u);
  EXPECT_EQ(shortened.blocks[0].line, 1);
  EXPECT_GE(shortened.blocks[1].line, 1);
  Rendering refused = renderBlocks(std::string(kMaxSourceBytes + 1, 'a'));
  ASSERT_EQ(refused.blocks.size(), 1u);
  EXPECT_EQ(refused.blocks[0].end, refused.html.size());
}

Request post(std::string body) {
  Request r;
  r.method = "POST";
  r.path = "/api/render";
  r.body = std::move(body);
  return r;
}

TEST(HandleRender, AnswersTheRenderedContent) {
  Reply reply = handleRender(post(R"({"CONTENT":"# Hola\n\n<b>x</b>","other":1})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(reply.body, R"({"html":"\u003ch1 id=\"hola\"\u003eHola\u003c/h1\u003e\n\u003cp\u003e)"
                        R"(\u003c!-- raw HTML omitted --\u003ex\u003c!-- raw HTML omitted --\u003e)"
                        R"(\u003c/p\u003e\n"})"
                        "\n");
  Request get = post(R"({})");
  get.method = "GET";
  EXPECT_EQ(handleRender(get).body, "{\"html\":\"\"}\n");
}

TEST(HandleRender, GivesTheBlocksInsteadOfTheWholeOnlyWhenAskedFor) {
  const std::string body = R"({"content":"# A\n\nb\n\n\nc","blocks":true})";
  auto reply = nlohmann::json::parse(handleRender(post(body)).body);
  EXPECT_FALSE(reply.contains("html"));
  EXPECT_EQ(reply["blocks"], nlohmann::json::parse(R"([{"html":"<h1 id=\"a\">A</h1>\n","line":1},
      {"html":"<p>b</p>\n","line":3},{"html":"<p>c</p>\n","line":6}])"));
  for (const char* other : {R"({"content":"x","blocks":false})", R"({"content":"x"})"}) {
    EXPECT_EQ(handleRender(post(other)).body,
              "{\"html\":\"\\u003cp\\u003ex\\u003c/p\\u003e\\n\"}\n")
        << other;
  }
}

TEST(HandleRender, RejectsBodiesThatCannotBeDecoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {"[1]", "cannot read JSON array as an object"},
      {R"({"content":5})", "cannot read JSON number into field content of type string"},
  };
  for (const auto& [body, message] : cases) {
    Reply reply = handleRender(post(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], message) << body;
  }
  EXPECT_EQ(handleRender(post("{nope")).status, 400);
}

}  // namespace
}  // namespace twk
