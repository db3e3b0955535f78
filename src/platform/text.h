// Small byte-level text helpers shared by the server's parsers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;  // bytes taken; 1 for an invalid byte
  bool valid = false;
};

// Decodes the code point at the start of `s` (which must not be empty).
// Overlong forms, surrogates and values past U+10FFFF are invalid.
Utf8Char decodeUtf8(std::string_view s);

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalFoldAscii(std::string_view a, std::string_view b);

// "%XX" escapes (upper-case hex) every byte not in `keep` and not an ASCII
// letter or digit.
std::string percentEncode(std::string_view s, std::string_view keep);

// "%XX"-escapes every byte of `s` that is not allowed unescaped in a URL path
// segment.
inline std::string escapePathSegment(std::string_view s) { return percentEncode(s, "-_.~$&+:=@"); }

// Text as HTML character data or attribute value: "&", "<", ">", '"' and
// "'" as character references.
std::string escapeHTML(std::string_view s);

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); fails on a
// malformed escape.
bool percentDecode(std::string_view s, bool plusIsSpace, std::string& out);

// Appends `s` as a JSON string literal: quoted, with "<", ">", "&", U+2028
// and U+2029 as \u escapes (so the text is safe inside a page's script) and
// bytes that are not valid UTF-8 as U+FFFD.
void appendJSONString(std::string& out, std::string_view s);
// `appendJSONString` into a new string.
std::string quoteJSON(std::string_view s);

}  // namespace twk
