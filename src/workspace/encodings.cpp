// How a document's file holds its text, told from its bytes, so that a save
// writes it back the same way.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/encoding.h"
#include "platform/text.h"
#include "workspace/encodings.h"

namespace twk {

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view utf16leBom = "\xFF\xFE";
constexpr std::string_view utf16beBom = "\xFE\xFF";

struct Named {
  TextEncoding encoding;
  std::string_view name;
};
constexpr std::array<Named, 5> names{{
    {TextEncoding::utf8, "utf-8"},
    {TextEncoding::utf8Bom, "utf-8-bom"},
    {TextEncoding::utf16le, "utf-16le"},
    {TextEncoding::utf16be, "utf-16be"},
    {TextEncoding::windows1252, "windows-1252"},
}};

bool startsWithUtf16Bom(std::string_view bytes) {
  return bytes.starts_with(utf16leBom) || bytes.starts_with(utf16beBom);
}

// UTF-16 after its byte-order mark; nothing when the file has no such mark
// or what follows is not well-formed UTF-16.
std::optional<DocumentText> decodeUtf16(std::string_view bytes) {
  if (!startsWithUtf16Bom(bytes)) return std::nullopt;
  const bool little = bytes.starts_with(utf16leBom);
  auto text = toUtf8(bytes.substr(2), little ? Charset::utf16le : Charset::utf16be);
  if (!text) return std::nullopt;
  return DocumentText{std::move(*text), little ? TextEncoding::utf16le : TextEncoding::utf16be};
}

}  // namespace

std::string_view encodingName(TextEncoding encoding) {
  auto it = std::find_if(names.begin(), names.end(),
                         [&](const Named& n) { return n.encoding == encoding; });
  return it->name;
}

std::optional<TextEncoding> encodingNamed(std::string_view name) {
  auto it =
      std::find_if(names.begin(), names.end(), [&](const Named& n) { return n.name == name; });
  if (it == names.end()) return std::nullopt;
  return it->encoding;
}

bool looksBinary(std::string_view head) {
  head = head.substr(0, std::min(head.size(), binaryTestBytes));
  return head.find('\0') != std::string_view::npos && !startsWithUtf16Bom(head);
}

Result<DocumentText> decodeDocument(std::string bytes) {
  const bool binary = looksBinary(bytes);
  // A mark followed by something else than what it announces falls to the
  // rules below, which keep every byte.
  if (auto utf16 = decodeUtf16(bytes)) return std::move(*utf16);
  if (bytes.starts_with(utf8Bom) && isValidUtf8(std::string_view(bytes).substr(utf8Bom.size()))) {
    bytes.erase(0, utf8Bom.size());
    return DocumentText{std::move(bytes), TextEncoding::utf8Bom, binary};
  }
  if (isValidUtf8(bytes)) return DocumentText{std::move(bytes), TextEncoding::utf8, binary};
  auto text = toUtf8(bytes, Charset::windows1252);
  if (!text) return std::move(text).takeError();
  return DocumentText{std::move(*text), TextEncoding::windows1252, binary};
}

Result<std::string> encodeDocument(std::string_view text, TextEncoding encoding) {
  const auto withMark = [&](std::string_view bom, Charset charset) -> Result<std::string> {
    auto bytes = fromUtf8(text, charset);
    if (!bytes) return bytes;
    return std::string(bom) + *bytes;
  };
  switch (encoding) {
    case TextEncoding::utf8:
      break;
    case TextEncoding::utf8Bom:
      return std::string(utf8Bom) + std::string(text);
    case TextEncoding::utf16le:
      return withMark(utf16leBom, Charset::utf16le);
    case TextEncoding::utf16be:
      return withMark(utf16beBom, Charset::utf16be);
    case TextEncoding::windows1252:
      return fromUtf8(text, Charset::windows1252);
  }
  return std::string(text);
}

}  // namespace twk
