#include "platform/text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace twk {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t highBits = 0x8080808080808080;

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Lower-cases eight ASCII bytes at once: 0x20 is added to exactly the bytes
// from "A" to "Z". No byte carries into the next, since all are below 0x80.
std::uint64_t lowerAscii8(std::uint64_t w) {
  std::uint64_t atLeastA = w + ones * (0x80 - 'A');
  std::uint64_t aboveZ = w + ones * (0x80 - 'Z' - 1);
  return w | ((atLeastA & ~aboveZ & highBits) >> 2);
}

// Lower-cases the ASCII bytes at the front of `s` into `out`, eight at a
// time where it can; returns how many it took.
std::size_t lowerAsciiRun(std::string_view s, char* out) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = load8(s.data() + i);
    if (w & highBits) break;
    w = lowerAscii8(w);
    std::memcpy(out + i, &w, 8);
  }
  for (; i < s.size() && static_cast<unsigned char>(s[i]) < 0x80; ++i) {
    out[i] = asciiLower(s[i]);
  }
  return i;
}

// The lower-case mapping of U+0080 to U+07FF, the two-byte range that holds
// the accented Latin letters, Greek and Cyrillic, as a table: text in those
// scripts is lower-cased without a library call per letter.
const std::array<char16_t, 0x780>& twoByteLower() {
  static const auto table = [] {
    std::array<char16_t, 0x780> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<char16_t>(lowerCodePoint(static_cast<char32_t>(0x80 + i)));
    }
    return t;
  }();
  return table;
}

// Lower-cases the character at the start of `s` (not empty, not ASCII) into
// `out`, an invalid byte as U+FFFD.
struct LoweredChar {
  std::size_t read, written;
};
LoweredChar lowerChar(std::string_view s, char* out) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead >= 0xC2 && lead <= 0xDF && s.size() > 1 && (s[1] & 0xC0) == 0x80) {
    const char32_t code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(s[1]) & 0x3Fu);
    return {2, encodeUtf8(twoByteLower()[code - 0x80], out)};
  }
  const Utf8Char c = decodeUtf8(s);
  return {c.length, encodeUtf8(c.valid ? lowerCodePoint(c.code) : c.code, out)};
}

// `toLowerSimple` of `s` written to `out`, which has room for three bytes
// for each byte of `s`: a character grows by at most two bytes, an invalid
// byte becoming U+FFFD. Returns the length written.
std::size_t lowerTo(std::string_view s, char* out) {
  std::size_t in = 0, written = 0;
  while (true) {
    const std::size_t run = lowerAsciiRun(s.substr(in), out + written);
    in += run;
    written += run;
    if (in == s.size()) return written;
    const LoweredChar c = lowerChar(s.substr(in), out + written);
    in += c.read;
    written += c.written;
  }
}

}  // namespace

bool isAscii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    if (load8(s.data() + i) & highBits) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool startsWithFoldAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFoldAscii(s.substr(0, prefix.size()), prefix);
}

Utf8Char decodeUtf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1, true};
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    return {char32_t((c & 0x1F) << 6 | (b(1) & 0x3F)), 2, true};
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t code = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) return {code, 3, true};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t code = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (code >= 0x10000 && code <= 0x10FFFF) return {code, 4, true};
  }
  return {0xFFFD, 1, false};
}

std::size_t encodeUtf8(char32_t c, char* out) {
  const auto put = [&](std::size_t i, char32_t bits) { out[i] = static_cast<char>(bits); };
  if (c < 0x80) {
    put(0, c);
    return 1;
  }
  if (c < 0x800) {
    put(0, 0xC0 | c >> 6);
    put(1, 0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    put(0, 0xE0 | c >> 12);
    put(1, 0x80 | (c >> 6 & 0x3F));
    put(2, 0x80 | (c & 0x3F));
    return 3;
  }
  put(0, 0xF0 | c >> 18);
  put(1, 0x80 | (c >> 12 & 0x3F));
  put(2, 0x80 | (c >> 6 & 0x3F));
  put(3, 0x80 | (c & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, encodeUtf8(c, buf));
}

bool isValidUtf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    // Whole documents come here: ASCII eight bytes at a time, and the
    // two-byte characters of the Latin scripts without a call.
    while (i + 8 <= s.size() && !(load8(s.data() + i) & highBits)) i += 8;
    if (i == s.size()) break;
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
    } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < s.size() && (byte(i + 1) & 0xC0) == 0x80) {
      i += 2;
    } else {
      const Utf8Char c = decodeUtf8(s.substr(i));
      if (!c.valid) return false;
      i += c.length;
    }
  }
  return true;
}

char32_t lowerCodePoint(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string toLowerSimple(std::string_view s) {
  // Names and search text are mostly ASCII: those need no room to grow.
  std::string out(s.size(), '\0');
  const std::size_t ascii = lowerAsciiRun(s, out.data());
  if (ascii == s.size()) return out;
  out.resize(ascii + (s.size() - ascii) * 3);
  out.resize(ascii + lowerTo(s.substr(ascii), out.data() + ascii));
  return out;
}

std::string toLowerFull(std::string_view s) {
  // "İ" (C4 B0) is the one character whose full lower-case form is not its
  // simple one. Its lead byte is never a continuation byte, so cutting the
  // text there decodes every other character as before.
  constexpr std::string_view dottedI = "\u0130";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(dottedI, from)) != std::string_view::npos;) {
    out += toLowerSimple(s.substr(from, at - from));
    out += "i\u0307";
    from = at + dottedI.size();
  }
  if (from == 0) return toLowerSimple(s);
  return out + toLowerSimple(s.substr(from));
}

bool equalFoldSimple(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (static_cast<unsigned char>(a[i] | b[j]) < 0x80) {
      if (asciiLower(a[i++]) != asciiLower(b[j++])) return false;
      continue;
    }
    const Utf8Char x = decodeUtf8(a.substr(i)), y = decodeUtf8(b.substr(j));
    if (x.valid != y.valid) return false;
    if (x.valid ? lowerCodePoint(x.code) != lowerCodePoint(y.code) : a[i] != b[j]) return false;
    i += x.length;
    j += y.length;
  }
  return i == a.size() && j == b.size();
}

std::size_t toLowerSimpleInto(std::string_view s, std::string& buffer) {
  if (buffer.size() < s.size() * 3) buffer.resize(s.size() * 3);
  return lowerTo(s, buffer.data());
}

void toLowerSimpleInPlace(std::string_view s, char* out, std::vector<std::size_t>& irregular) {
  std::size_t i = 0;
  while (true) {
    i += lowerAsciiRun(s.substr(i), out + i);
    if (i == s.size()) return;
    char lowered[4];
    const LoweredChar c = lowerChar(s.substr(i), lowered);
    if (c.written == c.read) {
      std::memcpy(out + i, lowered, c.read);
    } else {
      irregular.push_back(i);
      std::memcpy(out + i, s.data() + i, c.read);
    }
    i += c.read;
  }
}

bool isWhiteSpace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

bool isAllWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    Utf8Char c = decodeUtf8(s);
    if (!c.valid || !isWhiteSpace(c.code)) return false;
    s.remove_prefix(c.length);
  }
  return true;
}

std::string_view trimLeft(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimSpace(std::string_view s) {
  return trimRight(trimLeft(s, isAsciiSpace), isAsciiSpace);
}

std::string_view trimBlanks(std::string_view s) { return trimRight(trimLeft(s, isBlank), isBlank); }

}  // namespace twk
