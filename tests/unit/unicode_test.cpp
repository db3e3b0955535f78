#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace {

using twk::toLowerSimple;

TEST(ToLowerSimple, MapsEachCodePoint) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"README.MD 09-_~", "readme.md 09-_~"},
      {"ÄÖÜ", "äöü"},
      {"ABCDÉ", "abcdé"},        // the ASCII run ends mid-string
      {"İstanbul", "istanbul"},  // simple mapping: one code point, no dot above
      {"\u212A", "k"},           // Kelvin sign, three bytes to one
      {"\u0130\u212A", "ik"},
      {"\u023A", "\u2C65"},  // two bytes to three
      {"ΣΟΦΊΑ", "σοφία"},    // no final-sigma context
      {"\u1E9E", "ß"},
      {"日本語", "日本語"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerSimple(c.in), c.want) << c.in;
}

TEST(ToLowerSimple, KeepsInvalidBytes) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
      {"\xC3", "\xC3"},  // truncated at the end
      {"\xC3"
       "A",
       "\xC3"
       "a"},  // lead byte without continuation
      {"\xC0\xAF"
       "X",
       "\xC0\xAF"
       "x"},  // overlong "/"
      {"\xED\xA0\x80"
       "Ä",
       "\xED\xA0\x80"
       "ä"},                     // encoded surrogate
      {"\x80\x80", "\x80\x80"},  // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerSimple(c.in), c.want);
}

}  // namespace
