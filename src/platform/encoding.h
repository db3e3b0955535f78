// Text in the encodings other than UTF-8 that documents have on disk, to
// and from UTF-8, through the system's own converters: iconv on Linux, the
// code-page calls on Windows. Everything else in the program is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

// UTF-16 in either byte order (without its byte-order mark), and
// Windows-1252 as the WHATWG Encoding Standard defines it: every byte maps to
// a character, the five bytes the code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) to the C1 controls of the same value, so that any byte
// sequence comes back unchanged.
enum class Charset : std::uint8_t { utf16le, utf16be, windows1252 };

// The charset's name as users know it: "UTF-16 LE", "UTF-16 BE",
// "Windows-1252".
std::string_view charsetLabel(Charset charset);

// `bytes` in `charset` as UTF-8. Fails as a bad request for UTF-16 that is
// not well formed (a lone surrogate, an odd byte at the end), and as
// unavailable when the system has no converter for the charset.
Result<std::string> toUtf8(std::string_view bytes, Charset charset);

// The UTF-8 text `text` in `charset`. Fails as unprocessable at the first
// character the charset cannot hold, naming it and its line, as in
// "el carácter "✓" (U+2713) de la línea 3 no se puede guardar en
// Windows-1252"; fails as a bad request for text that is not valid UTF-8.
// Nothing is ever replaced by "?" or a look-alike.
Result<std::string> fromUtf8(std::string_view text, Charset charset);

// ---- The system's converter ----

// What `toUtf8` and `fromUtf8` are built on, one file per system. Each
// converts the longest front of `in` that the system's converter takes,
// appending the result to `out`, and returns how many bytes of `in` that
// was: all of them, or up to a unit the converter does not take (a byte or a
// character the charset does not assign, a sequence that is not well
// formed). Fails only when the system has no converter for the charset.
// `systemEncode` takes valid UTF-8 only.
Result<std::size_t> systemDecode(std::string_view in, Charset charset, std::string& out);
Result<std::size_t> systemEncode(std::string_view in, Charset charset, std::string& out);

}  // namespace twk
