// JSON string literals, written the way every reply and stored file of the
// program writes them.
#include "platform/escapes.h"
#include "platform/text.h"

namespace twk {

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Bytes that can be copied into a JSON string as they are.
bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          appendEscape(out, c);  // control characters and < > &
      }
      ++i;
      continue;
    }
    Utf8Char ch = decodeUtf8(s.substr(i));
    if (!ch.valid) {
      appendEscape(out, 0xFFFD);
      i += 1;
    } else if (ch.code == 0x2028 || ch.code == 0x2029) {
      appendEscape(out, ch.code);
      i += ch.length;
    } else {
      out.append(s.data() + i, ch.length);
      i += ch.length;
    }
  }
  out += '"';
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

std::string toPageForm(std::string_view bytes) {
  if (isValidUtf8(bytes) && bytes.find(kReplacement) == std::string_view::npos) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  const auto escape = [&](unsigned char c) {
    out += kReplacement;
    out += kUpperHex[c >> 4];
    out += kUpperHex[c & 0xF];
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char ch = decodeUtf8(bytes.substr(i));
    if (!ch.valid || ch.code == 0xFFFD) {
      for (std::size_t k = 0; k < ch.length; ++k) escape(static_cast<unsigned char>(bytes[i + k]));
    } else {
      out.append(bytes.substr(i, ch.length));
    }
    i += ch.length;
  }
  return out;
}

std::string fromPageForm(std::string_view page) {
  if (page.find(kReplacement) == std::string_view::npos) return std::string(page);
  std::string out;
  out.reserve(page.size());
  for (std::size_t i = 0; i < page.size();) {
    const std::size_t at = i + kReplacement.size();
    // Only bytes past ASCII are ever escaped: "\uFFFD2F" is no "/" that
    // could lead a path out of its folder.
    if (page.substr(i).starts_with(kReplacement) && at + 2 <= page.size() &&
        hexValue(page[at]) >= 8 && hexValue(page[at + 1]) >= 0) {
      out += static_cast<char>(hexValue(page[at]) * 16 + hexValue(page[at + 1]));
      i = at + 2;
    } else {
      out += page[i++];
    }
  }
  return out;
}

std::string quoteJSON(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

}  // namespace twk
