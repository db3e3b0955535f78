// Documents' encodings through the system's converters: the same results
// from iconv on Linux and from the code-page calls under Wine.
#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.h"
#include "platform/text.h"

namespace twk {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  appendUtf8(s, c);
  return s;
}

// Bytes 0x80 to 0x9F as the WHATWG Encoding Standard's index of
// Windows-1252 maps them; every other byte is the code point of its value.
constexpr char32_t standardRow[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

TEST(Windows1252, EveryByteIsTheStandardsCharacterAndComesBack) {
  std::string all, expected;
  for (unsigned b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const char32_t want = b >= 0x80 && b < 0xA0 ? standardRow[b - 0x80] : b;
    auto decoded = toUtf8(byte, Charset::windows1252);
    ASSERT_TRUE(decoded) << b << ": " << decoded.error();
    EXPECT_EQ(*decoded, utf8(want)) << "byte " << b;
    all += byte;
    expected += utf8(want);
  }
  auto decoded = toUtf8(all, Charset::windows1252);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, expected);
  auto encoded = fromUtf8(*decoded, Charset::windows1252);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(*encoded, all);
}

TEST(Windows1252, ACharacterItCannotHoldIsNamedNeverReplaced) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"ok \u2713", "el carácter \"\u2713\" (U+2713) de la línea 1"},
      // A "best fit" would write these as "a" and "8".
      {"Año\r\nma\u0101\n", "el carácter \"\u0101\" (U+0101) de la línea 2"},
      {"\n\n\u221E", "el carácter \"\u221E\" (U+221E) de la línea 3"},
      {"€ \U0001F600", "el carácter \"\U0001F600\" (U+1F600) de la línea 1"},
  };
  for (const auto& c : cases) {
    auto encoded = fromUtf8(c.text, Charset::windows1252);
    ASSERT_FALSE(encoded) << c.text;
    EXPECT_EQ(encoded.kind(), ErrorKind::unprocessable);
    EXPECT_EQ(encoded.error(), c.message + " no se puede guardar en Windows-1252");
  }
  auto invalid = fromUtf8("caf\xE9", Charset::windows1252);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.kind(), ErrorKind::badRequest);
  EXPECT_EQ(invalid.error(), "el texto no es UTF-8 válido");
}

TEST(Utf16, BothByteOrdersRoundTrip) {
  const std::string text = "A é\r\n中\U0001F600";
  const std::string le("A\0 \0\xE9\0\r\0\n\0\x2D\x4E\x3D\xD8\x00\xDE", 16);
  const std::string be("\0A\0 \0\xE9\0\r\0\n\x4E\x2D\xD8\x3D\xDE\x00", 16);
  for (const auto& [charset, bytes] : {std::pair{Charset::utf16le, le}, {Charset::utf16be, be}}) {
    auto encoded = fromUtf8(text, charset);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(*encoded, bytes);
    auto decoded = toUtf8(bytes, charset);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, text);
  }
}

TEST(Utf16, TextThatIsNotWellFormedIsRefused) {
  const std::string cases[] = {
      std::string("a\0\x00\xD8", 4),  // a high surrogate at the end
      std::string("\x00\xD8"
                  "b\0",
                  4),  // one followed by no low surrogate
      std::string("a\0\x00\xDC"
                  "b\0",
                  6),          // a low surrogate alone
      std::string("a\0b", 3),  // an odd byte at the end
  };
  for (const auto& bytes : cases) {
    auto decoded = toUtf8(bytes, Charset::utf16le);
    ASSERT_FALSE(decoded) << testing::PrintToString(bytes);
    EXPECT_EQ(decoded.kind(), ErrorKind::badRequest);
    EXPECT_EQ(decoded.error(), "el texto no es UTF-16 LE válido");
  }
}

}  // namespace
}  // namespace twk
