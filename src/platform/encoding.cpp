#include "platform/encoding.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"

namespace twk {

namespace {

// The bytes the Windows-1252 chart leaves unassigned. The WHATWG Encoding
// Standard's index gives each the C1 control of the same value; glibc's
// converter refuses them, so they are the one place where the system's
// converter and the standard part ways.
constexpr bool isUnassigned1252(char32_t c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// `value` in hexadecimal after `prefix`, with at least `digits` digits.
std::string hex(std::string_view prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.*X", digits, value);
  return std::string(prefix) + buf;
}

Error unencodable(std::string_view text, std::size_t at, Charset charset) {
  const Utf8Char c = decodeUtf8(text.substr(at));
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  std::string message = "el carácter \"";
  message += text.substr(at, c.length);
  message += "\" (" + hex("U+", c.code, 4) + ") de la línea " + std::to_string(line + 1);
  message += " no se puede guardar en ";
  message += charsetLabel(charset);
  return fail(ErrorKind::unprocessable, std::move(message));
}

}  // namespace

std::string_view charsetLabel(Charset charset) {
  switch (charset) {
    case Charset::utf16le:
      return "UTF-16 LE";
    case Charset::utf16be:
      return "UTF-16 BE";
    case Charset::windows1252:
      break;
  }
  return "Windows-1252";
}

Result<std::string> toUtf8(std::string_view bytes, Charset charset) {
  std::string out;
  std::string_view rest = bytes;
  while (true) {
    auto taken = systemDecode(rest, charset, out);
    if (!taken) return std::move(taken).takeError();
    rest.remove_prefix(*taken);
    if (rest.empty()) return out;
    const auto byte = static_cast<unsigned char>(rest.front());
    if (charset == Charset::windows1252 && isUnassigned1252(byte)) {
      // All of a run at once: a binary file may hold long ones.
      while (!rest.empty() && isUnassigned1252(static_cast<unsigned char>(rest.front()))) {
        appendUtf8(out, static_cast<unsigned char>(rest.front()));
        rest.remove_prefix(1);
      }
      continue;
    }
    if (charset == Charset::windows1252) {
      // Every other byte is assigned; a converter that says otherwise is not
      // the one this program was built for.
      return fail("el conversor del sistema no reconoce el byte " + hex("0x", byte, 2) +
                  " de Windows-1252");
    }
    return fail(ErrorKind::badRequest,
                std::string("el texto no es ") + std::string(charsetLabel(charset)) + " válido");
  }
}

Result<std::string> fromUtf8(std::string_view text, Charset charset) {
  if (!isValidUtf8(text)) return fail(ErrorKind::badRequest, "el texto no es UTF-8 válido");
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto taken = systemEncode(text.substr(at), charset, out);
    if (!taken) return std::move(taken).takeError();
    at += *taken;
    if (at == text.size()) return out;
    const Utf8Char c = decodeUtf8(text.substr(at));
    if (charset != Charset::windows1252 || !isUnassigned1252(c.code)) {
      return unencodable(text, at, charset);
    }
    out += static_cast<char>(c.code);
    at += c.length;
  }
}

}  // namespace twk
