// How a document's file holds its text: telling, decoding and encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

// How a document's file holds its text.
enum class TextEncoding : std::uint8_t { utf8, utf8Bom, utf16le, utf16be, windows1252 };

// The encoding's name in the API: "utf-8", "utf-8-bom", "utf-16le",
// "utf-16be", "windows-1252".
std::string_view encodingName(TextEncoding encoding);
// The encoding an API name stands for; nothing for any other text.
std::optional<TextEncoding> encodingNamed(std::string_view name);

// A document's text and how its file holds it.
struct DocumentText {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::utf8;
  bool binary = false;  // see `looksBinary`: to be shown, never saved over
};

// Whether a file that starts with `head` is binary rather than text: a NUL
// byte among its first `binaryTestBytes`, unless it starts with a UTF-16
// byte-order mark. Binary formats hold a NUL early on; text never does,
// except UTF-16.
inline constexpr std::size_t binaryTestBytes = 8192;
bool looksBinary(std::string_view head);

// Tells how a file's bytes hold their text, and decodes it: well-formed
// UTF-16 after its byte-order mark; valid UTF-8 with or without its mark;
// anything else as Windows-1252, where every byte is a character, so that
// saving it back unchanged gives the same bytes. Fails only when the system
// cannot convert.
Result<DocumentText> decodeDocument(std::string bytes);

// The bytes of a file of that encoding holding `text`, the byte-order mark
// included. Fails, as `fromUtf8` does, for a character that Windows-1252
// cannot hold.
Result<std::string> encodeDocument(std::string_view text, TextEncoding encoding);

}  // namespace twk
