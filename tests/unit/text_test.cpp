#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/escapes.h"
#include "platform/text.h"

namespace twk {
namespace {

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
      {"\U0001D400\U00010400", "\U0001D400\U00010428"},  // four bytes: kept, and Deseret lowered
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerSimple(c.in), c.want) << c.in;
}

// Both lower-casings share the rule: an invalid byte becomes U+FFFD.
TEST(ToLowerSimple, InvalidBytesBecomeTheReplacementCharacter) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"A\xFF"
       "B",
       "a\uFFFDb"},
      {"\xC3", "\uFFFD"},  // truncated at the end
      {"\xC3"
       "A",
       "\uFFFDa"},  // lead byte without continuation
      {"\xC0\xAF"
       "X",
       "\uFFFD\uFFFDx"},  // overlong "/"
      {"\xED\xA0\x80"
       "Ä",
       "\uFFFD\uFFFD\uFFFDä"},                           // encoded surrogate
      {"\x80\x80", "\uFFFD\uFFFD"},                      // stray continuation bytes
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerSimple(c.in), c.want);
    EXPECT_EQ(toLowerFull(c.in), c.want);
  }
}

TEST(ToLowerFull, KeepsTheDotAboveOfCapitalI) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"İstanbul", "i\u0307stanbul"},
      {"\xC4", "\uFFFD"},  // a lead byte alone is no İ
      {"aİbİ\xFF", "ai\u0307bi\u0307\uFFFD"},
      {"\xE0İ", "\uFFFDi\u0307"},  // after an invalid lead byte
      {"README.MD ÄΣ\u212A", "readme.md äσk"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerFull(c.in), c.want) << c.in;
}

TEST(EqualFoldSimple, EqualOnceLowerCasedButInvalidBytesStayDistinct) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"Notas", "NOTAS", true},
      {"ÉTÉ", "été", true},
      {"\u212A", "k", true},
      {"İ", "i", true},
      {"a", "ab", false},
      {"ab", "a", false},
      {"", "", true},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},  // both would lower-case to U+FFFD
      {"\xFF", "\uFFFD", false},
      {"\xC3", "\xC3\xA4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFoldSimple(c.a, c.b), c.want) << c.a << " ~ " << c.b;
    EXPECT_EQ(equalFoldSimple(c.b, c.a), c.want) << c.b << " ~ " << c.a;
  }
}

TEST(ToLowerSimpleInPlace, NotesWhatChangesLength) {
  const std::string_view in = "Ab\u212AÉ\xFFİ日";
  std::string out(in.size(), '\0');
  std::vector<std::size_t> irregular;
  toLowerSimpleInPlace(in, out.data(), irregular);
  EXPECT_EQ(out, "ab\u212Aé\xFFİ日");
  EXPECT_EQ(irregular, (std::vector<std::size_t>{2, 7, 8}));
}

TEST(Utf8, DecodesAndEncodesEachLength) {
  for (char32_t c :
       {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    appendUtf8(s, c);
    const Utf8Char decoded = decodeUtf8(s);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.code, c);
    EXPECT_EQ(decoded.length, s.size());
  }
  for (std::string_view bad : {"\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
                               "\xF0\x8F\xBF\xBF", "\xBF", "\xE2\x82"}) {
    const Utf8Char decoded = decodeUtf8(bad);
    EXPECT_FALSE(decoded.valid);
    EXPECT_EQ(decoded.length, 1u);
    EXPECT_EQ(decoded.code, U'\uFFFD');
  }
}

// The check runs eight ASCII bytes at a time: a fault must be seen at any
// offset from such a run.
TEST(Utf8, ValidOnlyWhenEveryCharacterIs) {
  const std::string ascii(17, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (std::string_view good : {"\u00E9", "\u4E2D", "\U0001F600"}) {
      EXPECT_TRUE(isValidUtf8(std::string(ascii).insert(at, good))) << at;
    }
    for (std::string_view bad : {"\xE9", "\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
      EXPECT_FALSE(isValidUtf8(std::string(ascii).insert(at, bad))) << at;
    }
  }
  EXPECT_TRUE(isValidUtf8(""));
}

TEST(WhiteSpace, UnicodeWhiteSpaceOnly) {
  for (std::string_view s : {"", " \t\r\n\v\f", "\u00A0\u2003\u3000\u2028\u2029\u0085"}) {
    EXPECT_TRUE(isAllWhiteSpace(s)) << s;
  }
  // The zero-width space is a format character, not white space.
  for (std::string_view s : {" a ", "\u200B", " \xFF", "\xC2"}) EXPECT_FALSE(isAllWhiteSpace(s));
}

TEST(WhiteSpace, TrimsAsciiSpaceOrBlanks) {
  struct Case {
    std::string_view in, space, blanks;
  } cases[] = {
      {"", "", ""},
      {" \t\r\n", "", "\r\n"},
      {"\t a b \t", "a b", "a b"},
      {"\v\fx\r\n", "x", "\v\fx\r\n"},
      {" \u00A0x\u00A0 ", "\u00A0x\u00A0", "\u00A0x\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.space) << c.in;
    EXPECT_EQ(trimBlanks(c.in), c.blanks) << c.in;
  }
}

TEST(AsciiFold, PrefixesAndWholeTexts) {
  EXPECT_TRUE(startsWithFoldAscii("<!doctype html>", "<!DOCTYPE HTML"));
  EXPECT_TRUE(startsWithFoldAscii("JavaScript:x", "javascript:"));
  EXPECT_FALSE(startsWithFoldAscii("java", "javascript:"));
  EXPECT_FALSE(startsWithFoldAscii("\u212Aey", "k"));  // ASCII letters only
  EXPECT_TRUE(equalFoldAscii("Content-Length", "content-length"));
  EXPECT_FALSE(equalFoldAscii("É", "é"));
  EXPECT_TRUE(isAscii("0123456789abcdef~"));
  EXPECT_FALSE(isAscii("0123456789abcdefé"));
}

TEST(Escapes, PercentEncodingRoundTrips) {
  EXPECT_EQ(percentEncode("a b/ñ%~", "~"), "a%20b%2F%C3%B1%25~");
  EXPECT_EQ(percentEncode(std::string_view("a\0b", 3), std::string_view("\0", 1)), "a%00b");

  struct Case {
    std::string_view in;
    bool plusIsSpace, ok;
    std::string_view want;
  } cases[] = {
      {"a%20b%2f+c", false, true, "a b/+c"},
      {"a+b", true, true, "a b"},
      {"%C3%B1", true, true, "ñ"},
      {"%", false, false, ""},
      {"%2", false, false, ""},
      {"%zz", false, false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(percentDecode(c.in, c.plusIsSpace, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.in;
    }
  }
}

TEST(Escapes, HtmlCharacterReferences) {
  EXPECT_EQ(escapeHTML("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(escapeHTML("plain ñ"), "plain ñ");
}

TEST(Escapes, Base64Decoding) {
  const std::pair<std::string_view, std::string_view> good[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"JVBERi0xLjQK", "%PDF-1.4\n"},
      {"AP/+", std::string_view("\0\xff\xfe", 3)},
      {"+/+/", "\xfb\xff\xbf"},
  };
  std::string out;
  for (const auto& [text, bytes] : good) {
    EXPECT_TRUE(base64Decode(text, out)) << text;
    EXPECT_EQ(out, bytes) << text;
  }
  // Wrong lengths, padding inside, characters outside the alphabet, the URL
  // alphabet, line breaks.
  for (std::string_view bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zg==Zm9v", "Zm9v\n", "Zm-_", "Zm 9"}) {
    EXPECT_FALSE(base64Decode(bad, out)) << bad;
  }
}

// Names reach the page as text and come back as the same bytes; text names
// go as they are, and no two names share a page form.
TEST(PageForm, EveryNameComesBackToItsBytes) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string name, page;
  } cases[] = {
      {"notas/a.md", "notas/a.md"},
      {"a\\b.md", "a\\b.md"},
      {"canción.md", "canción.md"},
      {"caf\xe9.md", "caf" + fffd + "E9.md"},
      {"caf\xe8.md", "caf" + fffd + "E8.md"},
      {"raro" + fffd + "E9.md", "raro" + fffd + "EF" + fffd + "BF" + fffd + "BDE9.md"},
      {"\xc3", fffd + "C3"},
      {"\xed\xa0\x80.md", fffd + "ED" + fffd + "A0" + fffd + "80.md"},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toPageForm(c.name), c.page) << c.name;
    EXPECT_EQ(fromPageForm(c.page), c.name) << c.page;
  }
  // Only bytes past ASCII were ever escaped: nothing else is read as one.
  for (std::string page : {fffd + "2F..", fffd + "00", fffd + "e", fffd}) {
    EXPECT_EQ(fromPageForm(page), page);
  }
}

}  // namespace
}  // namespace twk
