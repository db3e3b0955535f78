#include "platform/unicode.h"

#include <utf8proc.h>

namespace twk {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

std::string toLowerSimple(std::string_view s) {
  // Names and search text are mostly ASCII: lower-case in place until the
  // first other byte, and only then pay for decoding.
  std::string out(s);
  size_t i = 0;
  for (; i < s.size() && isAscii(s[i]); ++i) out[i] = asciiLower(s[i]);
  if (i == s.size()) return out;

  out.resize(i);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  while (i < s.size()) {
    if (isAscii(s[i])) {
      out += asciiLower(s[i++]);
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (len <= 0) {
      out += s[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace twk
