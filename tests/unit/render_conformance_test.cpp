// The CommonMark specification's examples (npm package commonmark-spec 0.29.0,
// the version cmark-gfm 0.29 implements), run through render(). The expected
// HTML is compared after normalising only the differences our markup asks
// for: soft breaks as <br>, heading ids, raw HTML omitted, HTML rather than
// XHTML void elements. Examples that still differ are listed below with the
// reason; the list must stay exact in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render/render.h"

namespace twk {
namespace {

struct Example {
  int number;
  std::string section;
  std::string markdown;
  std::string html;
};

std::filesystem::path specFile() {
  // Not from __FILE__, which a compiler cache may have made relative.
  return std::filesystem::path(TARNWICK_SOURCE_DIR) / "node_modules" / "commonmark-spec" /
         "spec.txt";
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The package's own reading of spec.txt: examples are fenced by 32 backticks
// and "example", markdown and HTML are split by a line holding ".", and tabs
// are shown as "→".
std::vector<Example> readExamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Example> examples;
  const std::string fence(32, '`');
  std::string line, section;
  Example* open = nullptr;
  bool inHtml = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "<!-- END TESTS -->") break;
    if (!open && line == fence + " example") {
      examples.push_back({static_cast<int>(examples.size()) + 1, section, "", ""});
      open = &examples.back();
      inHtml = false;
    } else if (open && line == fence) {
      replaceAll(open->markdown, "→", "\t");
      replaceAll(open->html, "→", "\t");
      open = nullptr;
    } else if (open && !inHtml && line == ".") {
      inHtml = true;
    } else if (open) {
      (inHtml ? open->html : open->markdown) += line + "\n";
    } else if (line.starts_with('#')) {
      section = line.substr(std::min(line.find_first_not_of("# "), line.size()));
    }
  }
  return examples;
}

// Soft and hard breaks both become "<br>" and a newline in our markup; the
// expected text keeps soft breaks as bare newlines. Dropping the element on
// both sides compares the rest exactly.
std::string withoutBreakElements(std::string html) {
  replaceAll(html, "<br>\n", "\n");
  return html;
}

// <br />, <hr /> and <img … /> as HTML writes them.
std::string normaliseExpected(std::string html) {
  for (std::string_view tag : {"<br", "<hr", "<img"}) {
    for (std::size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
      std::size_t end = html.find('>', at);
      if (end != std::string::npos && html.compare(end - 2, 2, " /") == 0) html.erase(end - 2, 2);
    }
  }
  return withoutBreakElements(html);
}

// Our headings without their ids.
std::string normaliseOurs(std::string html) {
  for (std::size_t at = html.find("<h"); at != std::string::npos; at = html.find("<h", at + 1)) {
    if (html.compare(at + 3, 5, " id=\"") != 0) continue;
    html.erase(at + 3, html.find('"', at + 8) + 1 - (at + 3));
  }
  return withoutBreakElements(html);
}

// Each omitted-HTML comment of ours stands for the raw HTML the expected text
// carries at that place: a non-empty stretch of it.
bool matchesWithOmissions(const std::string& ours, const std::string& expected) {
  static constexpr std::string_view kOmitted = "<!-- raw HTML omitted -->";
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at; (at = ours.find(kOmitted, from)) != std::string::npos;
       from = at + kOmitted.size()) {
    pieces.push_back(ours.substr(from, at - from));
  }
  pieces.push_back(ours.substr(from));
  // reachable[i]: the pieces so far can end at expected position i.
  std::vector<bool> reachable(expected.size() + 1, false);
  if (expected.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
  reachable[pieces[0].size()] = true;
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    std::vector<bool> next(expected.size() + 1, false);
    std::size_t earliest = expected.size() + 1;
    for (std::size_t i = 0; i <= expected.size(); ++i) {
      if (reachable[i]) {
        earliest = i;
        break;
      }
    }
    for (std::size_t start = earliest + 1; start + pieces[p].size() <= expected.size(); ++start) {
      if (expected.compare(start, pieces[p].size(), pieces[p]) == 0) {
        next[start + pieces[p].size()] = true;
      }
    }
    reachable = std::move(next);
  }
  return reachable[expected.size()];
}

// Differences the markup asks for and the normalising above cannot see.
const std::map<int, std::string>& knownDifferences() {
  static const std::map<int, std::string> list = {
      {598, "bare URL inside an invalid autolink is linked (autolinks extension)"},
      {602, "bare e-mail address inside an invalid autolink is linked (autolinks extension)"},
      {604, "bare URL inside an invalid autolink is linked (autolinks extension)"},
      {607, "bare URL is linked (autolinks extension)"},
      {608, "bare e-mail address is linked (autolinks extension)"},
  };
  return list;
}

TEST(Conformance, CommonMarkExamples) {
  std::vector<Example> examples = readExamples(specFile());
  ASSERT_GT(examples.size(), 600u)
      << "no examples in " << specFile() << "; install the npm packages (npm ci)";
  std::set<int> failing;
  for (const Example& e : examples) {
    std::string ours = normaliseOurs(render(e.markdown));
    std::string expected = normaliseExpected(e.html);
    if (ours == expected || matchesWithOmissions(ours, expected)) continue;
    failing.insert(e.number);
    if (!knownDifferences().count(e.number)) {
      ADD_FAILURE() << "example " << e.number << " (" << e.section << ")\n--- markdown\n"
                    << e.markdown << "--- expected\n"
                    << expected << "--- ours\n"
                    << ours;
    }
  }
  for (const auto& [number, reason] : knownDifferences()) {
    EXPECT_TRUE(failing.count(number)) << "example " << number << " passes now: " << reason;
  }
  std::cout << "CommonMark examples: " << examples.size() - failing.size() << " of "
            << examples.size() << " pass; " << failing.size()
            << " differ as listed in knownDifferences()\n";
}

}  // namespace
}  // namespace twk
