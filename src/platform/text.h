// Text helpers shared by the whole server: ASCII, UTF-8, lower-casing and
// white space (escapes.h has the escapes). This is the only place that asks
// the Unicode library anything, so every comparison of names agrees with
// every other one.
//
// Invalid UTF-8: a byte that starts no well-formed sequence (a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate, a
// value past U+10FFFF) is one invalid character of one byte. Both
// lower-casings turn it into U+FFFD, as every JSON reply shows it, so names
// sort by what the user sees. Distinct invalid bytes then lower-case alike:
// where two names must be told apart, equalFoldSimple compares each invalid
// byte as the byte it is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

// ---- ASCII ----

// "a" to "z" and "A" to "Z".
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `c` lower-cased when it is an ASCII capital, else `c` itself.
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The value of a hexadecimal digit in either case, or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether every byte of `s` is below 0x80.
bool isAscii(std::string_view s);

// Whether `a` and `b` are equal once their ASCII letters are lower-cased.
bool equalFoldAscii(std::string_view a, std::string_view b);

// Whether `s` begins with `prefix`, ASCII letters in either case.
bool startsWithFoldAscii(std::string_view s, std::string_view prefix);

// ---- UTF-8 ----

struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;  // bytes taken; 1 for an invalid byte
  bool valid = false;
};

// Decodes the code point at the start of `s` (which must not be empty); an
// invalid byte gives U+FFFD, length 1 and `valid` false.
Utf8Char decodeUtf8(std::string_view s);

// Writes the code point `c` (at most U+10FFFF) to `out`, which has room for
// four bytes; returns the bytes written.
std::size_t encodeUtf8(char32_t c, char* out);

// Appends the UTF-8 bytes of the code point `c` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t c);

// Whether every byte of `s` belongs to a well-formed character, as
// `decodeUtf8` judges them.
bool isValidUtf8(std::string_view s);

// ---- Lower-casing ----

// The simple Unicode lower-case mapping of one code point, one for one and
// the same in every locale: "İ" gives "i", the Kelvin sign "k".
char32_t lowerCodePoint(char32_t c);

// Each code point replaced by `lowerCodePoint`, each invalid byte by U+FFFD.
// The length may change. Search matching and the order of search results
// and of WSL distributions use it.
std::string toLowerSimple(std::string_view s);

// Full Unicode lower-casing, locale-independent and without the context
// rule of the final sigma: the simple mapping, except that "İ" becomes "i"
// followed by U+0307, its dot above. Invalid bytes become U+FFFD. The order
// of the tree and of the folder browser, and file extensions, use it.
std::string toLowerFull(std::string_view s);

// Whether `a` and `b` are equal under `toLowerSimple`, except that an
// invalid byte is equal only to the same byte: different names never pass
// for the same one.
bool equalFoldSimple(std::string_view a, std::string_view b);

// `toLowerSimple` written to the front of `buffer`, which is only ever made
// larger, so that a buffer kept for many lines costs nothing to prepare.
// Returns the length written.
std::size_t toLowerSimpleInto(std::string_view s, std::string& buffer);

// `toLowerSimple` without moving any byte: `s` is lower-cased into `out`
// (as long as `s`), except that each character whose lower-case form has
// another length in UTF-8, and each invalid byte, is copied unchanged and
// its offset appended to `irregular`, in ascending order.
void toLowerSimpleInPlace(std::string_view s, char* out, std::vector<std::size_t>& irregular);

// Sorts `items` by `lower(nameOf(item))`, compared byte by byte. Each name
// is lower-cased once, not once per comparison. Names equal once
// lower-cased come in no particular order.
template <class T, class NameOf>
void sortByLowerCased(std::vector<T>& items, NameOf nameOf,
                      std::string (*lower)(std::string_view)) {
  if (items.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower(nameOf(items[i])), i);
  std::sort(keys.begin(), keys.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

// ---- White space ----

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Space and tab: the white space inside an HTTP header or a Markdown line.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Unicode white space: U+0009 to U+000D, U+0085 and the space, line and
// paragraph separators.
bool isWhiteSpace(char32_t c);

// Whether `s` holds nothing but Unicode white space (an invalid byte is
// not white space); true for the empty text.
bool isAllWhiteSpace(std::string_view s);

// `s` without the bytes at its front, or at its end, that `drop` accepts.
std::string_view trimLeft(std::string_view s, bool (*drop)(char));
std::string_view trimRight(std::string_view s, bool (*drop)(char));

// `s` without ASCII white space (`isAsciiSpace`) at either end.
std::string_view trimSpace(std::string_view s);

// `s` without spaces and tabs (`isBlank`) at either end.
std::string_view trimBlanks(std::string_view s);

}  // namespace twk
