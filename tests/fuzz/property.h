// What the fuzz targets share: reporting a broken property, and a UTF-8
// reading of our own, written from the table of well-formed byte sequences,
// to hold the program's decoders to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace twk::fuzz {

// Prints what went wrong and stops the run the way libFuzzer records a
// crash, so the input lands in the artifacts.
[[noreturn]] inline void broken(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0
// when its first byte starts none (an overlong form, a surrogate, a value
// past U+10FFFF, a stray or cut-off byte).
inline std::size_t wellFormedLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned lead = b(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The code point of a well-formed sequence of `length` bytes.
inline char32_t codePoint(std::string_view s, std::size_t length) {
  static constexpr unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(s[0]) & leadMask[length];
  for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// `s` with each byte that starts no well-formed sequence replaced by U+FFFD.
inline std::string replaceInvalid(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = wellFormedLength(s.substr(i));
    if (n == 0) {
      out += replacement;
      i += 1;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

inline bool isValidUtf8(std::string_view s) { return replaceInvalid(s) == s; }

// Printable text of any bytes, for the reports.
inline std::string shown(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace twk::fuzz
