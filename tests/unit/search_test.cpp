// Matching, excerpts and the order and cap of search results.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "search/internal.h"
#include "search/search.h"

namespace twk {
namespace {

// A count of zero or less gives an empty string, which the scanned text below relies on when i % 7
// is 0. The count is of copies, not bytes: 240 copies of "é" take 480 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The matcher gives a byte offset into the line as it was passed in, or -1 for no match. Where
// lower-casing changes the line's length, offsets no longer carry over, so a hit is reported as 0.
// A caller must therefore test for >= 0, and cannot take 0 to mean that the match starts the line.
TEST(LineMatcher, OffsetsOfTheFirstOccurrence) {
  struct Case {
    std::string_view query;
    bool caseSensitive;
    std::string line;
    std::int64_t want;
  } cases[] = {
      {"foo", true, "a foo foo", 2},
      {"Foo", true, "a foo", -1},
      {"Foo", false, "a FOO foo", 2},
      {"ÉTÉ", false, "un été", 3},  // same length once lower-cased
      {" word", false, "words and a Word", 11},
      {"x", false, "İ then x", 0},   // İ lowers to one byte: no offset
      {"k", false, "a \u212A", 0},   // the Kelvin sign is a k
      {"\u212A", false, "a k", 2},   // and a k is what it looks for
      {"x", false, "\xFF x", 0},     // an invalid byte lowers to U+FFFD
      {"\xFE", false, "a \xFF", 0},  // both are U+FFFD once lower-cased
      {"\xFE", true, "a \xFF", -1},
      {"x", true, "", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lineMatcher(c.query, c.caseSensitive)(c.line), c.want)
        << c.query << " in " << c.line << (c.caseSensitive ? " (case)" : "");
  }
}

// What forEachHit promises: the hits of operator() run on every line.
std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> lineByLine(std::string_view text,
                                                                            const LineMatcher& m) {
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> hits;
  std::int64_t number = 0;
  while (!text.empty()) {
    // A last line without a line feed makes find return npos, which min turns into the rest of the
    // text.
    std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Lines count from 1, and those without a hit count too.
    ++number;
    if (auto at = m(line); at >= 0) hits.emplace_back(number, std::string(line), at);
    // The min keeps the step past the line feed inside the text when the last line has none. A
    // text ending in a line feed gets no extra empty line.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return hits;
}

std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> scanned(std::string_view text,
                                                                         const LineMatcher& m) {
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> hits;
  // Returning true asks for the next hit, so the whole text is gone through.
  m.forEachHit(text, [&](std::int64_t n, std::string_view line, std::int64_t at) {
    hits.emplace_back(n, std::string(line), at);
    return true;
  });
  return hits;
}

TEST(LineMatcher, ScanningATextFindsWhatEachLineWould) {
  // Long enough to span several of the chunks a text is lower-cased in, with
  // lines that cross their edges.
  std::string big;
  for (int i = 0; i < 3000; ++i) {
    big += repeat("Lorem ipsum dolor ", i % 7) + (i % 13 == 0 ? "needle" : "hay") +
           (i % 17 == 0 ? " İ needle" : "") + (i % 11 == 0 ? "\r\n" : "\n");
  }
  // The capitals occur nowhere else in this text, so the case-sensitive "NEEDLE" has a single hit
  // in it, at offset 200001 of the last line.
  big += repeat("x", 200000) + " NEEDLE at the end of a long line\n";
  const std::string texts[] = {
      "",
      "needle",
      "needle\n",
      "\n\nneedle\n\n",
      "no\r\nneedle\r\nNeedle\r",
      "needle\r\r\nneedle\r",
      "needl\ne needle",
      "Ä needle\nstraße STRAẞE\n\xFF needle\n\u212A\n",
      "ab\r\nb\r\r\n",
      "\u023Az\n\u023AZ and more\nİK ik\n",  // lower-cased to longer and shorter forms
      big,
  };
  const std::string_view queries[] = {"needle", "NEEDLE", "e",  "b\r", "straße", "k",
                                      "ß",      "ä n",    "ik", "İ",   "\u2C65z"};
  for (const auto& text : texts) {
    for (auto query : queries) {
      for (bool caseSensitive : {true, false}) {
        LineMatcher m = lineMatcher(query, caseSensitive);
        EXPECT_EQ(scanned(text, m), lineByLine(text, m))
            << query << (caseSensitive ? " (case) in " : " in ") << text.substr(0, 60);
      }
    }
  }
}

TEST(LineMatcher, ScanningStopsWhenAsked) {
  LineMatcher m = lineMatcher("a", true);
  int seen = 0;
  // The first hit makes seen 1 and asks for more; the second makes it 2 and returns false, so the
  // last two lines are never reported.
  m.forEachHit("a\na\na\na\n",
               [&](std::int64_t, std::string_view, std::int64_t) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
  // A query holding a line feed matches no line.
  m = lineMatcher("a\na", true);
  m.forEachHit("a\na", [](std::int64_t, std::string_view, std::int64_t) -> bool {
    ADD_FAILURE();
    return true;
  });
}

// A line of over 240 code points is cut to at most 240, starting 80 bytes before the match, or at
// 0 when the match is nearer the start. For byte 200 that is 200 − 80 = 120. A cut line ends in an
// ellipsis even if the excerpt reaches its end, and opens with one unless it starts at 0.
TEST(Snippet, CutsLongLinesAroundTheMatch) {
  const std::string ascii300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  const std::string e = "\u2026";
  struct Case {
    std::string name, line;
    std::size_t position;
    std::string want;
  } cases[] = {
      {"240 code points whole", repeat("é", 240), 300, repeat("é", 240)},
      {"241 code points cut", repeat("é", 241), 0, repeat("é", 240) + e},
      {"match at byte 10", ascii300, 10, ascii300.substr(0, 240) + e},
      {"match at byte 200", ascii300, 200, e + ascii300.substr(120) + e},
      {"start inside a character", repeat("a", 19) + repeat("é", 250), 100,
       // 100 − 80 = 20 is the second byte of the first "é", at 19.
       e + repeat("é", 240) + e},
      {"carriage returns go", "short\r\r", 0, "short"},
      {"and do not count", repeat("a", 240) + "\r", 0, repeat("a", 240)},
      {"invalid bytes count as one", repeat("\xFF", 241), 0, repeat("\uFFFD", 240) + e},
      {"short lines keep them", "a\xFF", 0, "a\xFF"},
      {"past the end", repeat("a", 241) + repeat("\r", 200), 430, e + e},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet(c.line, c.position), c.want) << c.name;
}

TEST(Snippet, ALengthChangingLetterMovesTheExcerptToTheLineStart) {
  std::string line = "İ" + repeat("-", 300) + "needle" + repeat("-", 100);
  LineMatcher m = lineMatcher("NEEDLE", false);
  // The needle is at byte 302, but "İ" makes the matcher answer 0, so the excerpt is the first 240
  // code points, "İ" and 239 dashes, without the needle. The cast needs a hit: -1 would become a
  // huge position.
  EXPECT_EQ(snippet(line, static_cast<std::size_t>(m(line))), "İ" + repeat("-", 239) + "\u2026");
}

std::vector<searchFile> filesWithHits(std::vector<int> counts) {
  std::vector<searchFile> files;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The padding makes path order equal index order for up to 100 files; otherwise "f10.md" would
    // sort before "f2.md" and the expected counts would not line up.
    std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".md";
    files.push_back({name, std::vector<searchHit>(counts[i], searchHit{1, "x"})});
  }
  return files;
}

TEST(SortAndCap, KeepsTheFirstThousandHits) {
  struct Case {
    std::string name;
    std::vector<int> counts;
    std::vector<std::size_t> kept;  // hits per file kept, in order
    bool truncated;
  } cases[] = {
      {"34 × 30", std::vector<int>(34, 30),
       [] {
         // 33 files of 30 hits make 990, which leaves room for 10 of the last file's 30.
         std::vector<std::size_t> k(33, 30);
         k.push_back(10);
         return k;
       }(),
       true},
      {"21 × 50", std::vector<int>(21, 50),
       [] {
         // The first 20 files use up the 1000 hits; the last one stays in the list with none.
         std::vector<std::size_t> k(20, 50);
         k.push_back(0);
         return k;
       }(),
       true},
      {"exactly 1000", std::vector<int>(20, 50), std::vector<std::size_t>(20, 50), false},
      {"fewer", {3, 1}, {3, 1}, false},
  };
  for (auto& c : cases) {
    auto files = filesWithHits(c.counts);
    // The files are sorted and trimmed in place, and the total counts the hits kept: 1000 for the
    // 1020 of the first case.
    Capped capped = sortAndCap(files);
    std::vector<std::size_t> kept;
    std::int64_t total = 0;
    for (const auto& f : files) {
      kept.push_back(f.matches.size());
      total += static_cast<std::int64_t>(f.matches.size());
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(capped.total, total) << c.name;
    EXPECT_EQ(capped.truncated, c.truncated) << c.name;
  }
}

// Comparing the raw bytes would put "A.md" first, since "_" lies between the capitals and the
// small letters in ASCII. Files without hits are kept.
TEST(SortAndCap, OrdersByLowerCasedPath) {
  std::vector<searchFile> files{
      {"b.md", {}}, {"a/c.md", {}}, {"A.md", {}}, {"Éa.md", {}}, {"_.md", {}}};
  sortAndCap(files);
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"_.md", "A.md", "a/c.md", "b.md", "Éa.md"}));
}

}  // namespace
}  // namespace twk
