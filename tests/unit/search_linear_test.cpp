// The matcher on queries and texts built to make a matcher that compares the
// query at every candidate place do work proportional to the text times the
// query: a 10,000-byte query against 4 MB of text. A linear matcher finishes
// each case in milliseconds; a quadratic one takes minutes, which the ctest
// time limit of this suite (tests/CMakeLists.txt) turns into a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/search.h"

namespace twk {
namespace {

constexpr std::size_t textSize = 4 << 20;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `unit` repeated until the text holds about 4 MB.
std::string filled(std::string_view unit) { return repeat(unit, textSize / unit.size() + 1); }

struct Found {
  std::size_t hits = 0;
  std::int64_t firstLine = 0;
  std::int64_t firstOffset = -1;
  bool operator==(const Found&) const = default;
};

Found scan(const LineMatcher& matcher, std::string_view text) {
  Found found;
  matcher.forEachHit(text, [&](std::int64_t line, std::string_view, std::int64_t offset) {
    if (found.hits++ == 0) {
      found.firstLine = line;
      found.firstOffset = offset;
    }
    return true;
  });
  return found;
}

TEST(LinearMatcher, PathologicalQueriesTakeTimeLinearInTheText) {
  const std::string as = repeat("a", 10000);
  const std::string aAlmost = repeat("a", 9999);
  const std::string abs = repeat("ab", 5000);
  const std::string accented = repeat("é", 5000);
  const std::string almostThenMatch = filled(repeat("A", 9999) + "b") + as;
  const auto matchAt = static_cast<std::int64_t>(almostThenMatch.size() - as.size());
  struct Case {
    std::string_view name;
    std::string query;
    bool caseSensitive;
    std::string text;
    Found want;
  } cases[] = {
      {"one letter, a line that almost matches everywhere", as, true, filled(aAlmost + "b"), {}},
      {"one letter ignoring case, capitals", as, false, filled(repeat("A", 9999) + "b"), {}},
      {"lines one byte shorter than the query", as, true, filled(aAlmost + "\n"), {}},
      {"the same ignoring case", as, false, filled(aAlmost + "\n"), {}},
      {"a periodic query", abs, true, filled(repeat("ab", 4999) + "aa"), {}},
      {"ignoring case in a line that is not ASCII", as, false, filled(repeat("A", 9999) + "é"), {}},
      {"a query without ASCII, ignoring case",
       accented,
       false,
       filled(repeat("É", 4999) + "x"),
       {}},
      {"a match at the end of 4 MB of near misses", as, false, almostThenMatch, {1, 1, matchAt}},
      // Lines that cannot be lower-cased in place between rare matches.
      {"irregular lines before each match",
       "ä",
       false,
       filled(repeat("İ\n", 20000) + "Ä\n"),
       {textSize / 60003 + 1, 20001, 0}},
  };
  for (const Case& c : cases) {
    const LineMatcher matcher = lineMatcher(c.query, c.caseSensitive);
    EXPECT_EQ(scan(matcher, c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace twk
