// Files below the root served unchanged: how a document's images reach the
// preview and the print page.
#include <algorithm>

#include "platform/files.h"
#include "platform/text.h"
#include "workspace/internal.h"
#include "workspace/raw.h"
#include "workspace/root.h"

namespace twk {

namespace {

struct Named {
  std::string_view key;
  std::string_view type;
};

constexpr std::string_view textPlain = "text/plain; charset=utf-8";
constexpr std::string_view textHTML = "text/html; charset=utf-8";

constexpr Named byExtension[] = {
    {".apng", "image/apng"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", textHTML},
    {".html", textHTML},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", textPlain},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// Signatures at the very start of a file.
constexpr Named byPrefix[] = {
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", textPlain},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"BM", "image/bmp"},
    {std::string_view("\0\0\1\0", 4), "image/x-icon"},
    {std::string_view("\0\0\2\0", 4), "image/x-icon"},
    {std::string_view("OggS\0", 5), "application/ogg"},
    {"ID3", "audio/mpeg"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {std::string_view("\0\1\0\0", 4), "font/ttf"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("Rar!\x1A\x07\0", 7), "application/x-rar-compressed"},
    {std::string_view("\0asm", 4), "application/wasm"},
};

// Container formats: a four-byte tag, a size, then the format's own tag.
constexpr std::pair<std::string_view, Named> byContainer[] = {
    {"RIFF", {"WEBPVP", "image/webp"}},
    {"RIFF", {"WAVE", "audio/wave"}},
    {"RIFF", {"AVI ", "video/avi"}},
    {"FORM", {"AIFF", "audio/aiff"}},
};

// Markup the browsers themselves would take for a web page.
constexpr std::string_view htmlTags[] = {"<!DOCTYPE HTML",
                                         "<HTML",
                                         "<HEAD",
                                         "<SCRIPT",
                                         "<IFRAME",
                                         "<H1",
                                         "<DIV",
                                         "<FONT",
                                         "<TABLE",
                                         "<A",
                                         "<STYLE",
                                         "<TITLE",
                                         "<B",
                                         "<BODY",
                                         "<BR",
                                         "<P",
                                         "<!--"};

bool isMP4(std::string_view head) {
  if (head.size() < 12 || head.substr(4, 4) != "ftyp") return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  const std::size_t boxSize =
      (std::size_t(byte(0)) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (boxSize % 4 != 0 || boxSize < 12 || head.size() < boxSize) return false;
  // The major brand, then the compatible brands; the minor version in between.
  for (std::size_t at = 8; at + 3 <= boxSize; at += 4) {
    if (at != 12 && head.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view sniff(std::string_view head) {
  head = head.substr(0, 512);
  std::string_view text = head.substr(std::min(head.find_first_not_of("\t\n\x0C\r "), head.size()));
  for (std::string_view tag : htmlTags) {
    if (startsWithFoldAscii(text, tag) && text.size() > tag.size() &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return textHTML;
    }
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const auto& [prefix, type] : byPrefix) {
    if (head.starts_with(prefix)) return type;
  }
  for (const auto& [outer, inner] : byContainer) {
    if (head.starts_with(outer) && head.size() >= 8 + inner.key.size() &&
        head.substr(8, inner.key.size()) == inner.key) {
      return inner.type;
    }
  }
  if (isMP4(head)) return "video/mp4";
  bool binary = std::any_of(head.begin(), head.end(),
                            [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
  return binary ? "application/octet-stream" : textPlain;
}

}  // namespace

std::string mediaType(std::string_view name, std::string_view head) {
  const std::string ext = toLowerFull(nativepath::ext(name));
  for (const auto& [key, type] : byExtension) {
    if (key == ext) return std::string(type);
  }
  return std::string(sniff(head));
}

Result<RawFile> openRawFile(std::string_view pagePath) {
  const auto notFound = [] { return fail(ErrorKind::notFound, "404 page not found"); };
  auto path = resolve(pagePath);
  if (!path) return path.kind() == ErrorKind::notFound ? notFound() : std::move(path).takeError();
  auto status = fileStatus(*path);
  if (!status) return std::move(status).takeError();
  // A folder is not listed: the page only ever asks for files.
  if (status->kind == FileKind::missing || status->kind == FileKind::folder) return notFound();
  auto opened = openForReading(*path);
  if (!opened) return std::move(opened).takeError();
  auto file = std::make_shared<const ReadableFile>(std::move(*opened));
  char head[512];
  auto n = file->readAt(0, head, sizeof head);
  if (!n) return std::move(n).takeError();
  std::string type = mediaType(*path, std::string_view(head, *n));
  return RawFile{std::move(file), std::move(type)};
}

}  // namespace twk
