// Matching a query in lines, and the excerpt of a matching line.
#include <algorithm>
#include <cstring>
#include <functional>

#include <utf8proc.h>

#include "platform/text.h"
#include "search/search.h"

namespace twk {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t encodeUtf8(char32_t c, char* out) {
  return static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(c),
                                                       reinterpret_cast<utf8proc_uint8_t*>(out)));
}

void appendUtf8(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, encodeUtf8(c, buf));
}

char32_t lowerCodePoint(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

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

void foldInto(std::string_view s, std::string& out) {
  out.resize(s.size());
  std::size_t i = lowerAsciiRun(s, out.data());
  if (i == s.size()) return;
  out.resize(i);
  while (i < s.size()) {
    Utf8Char c = decodeUtf8(s.substr(i));
    appendUtf8(out, c.valid ? lowerCodePoint(c.code) : 0xFFFD);
    i += c.length;
  }
}

// A chunk of text lower-cased without moving any byte: every code point
// whose lower-case form has another length in UTF-8 (and every invalid byte,
// which becomes the three bytes of U+FFFD) is copied unchanged and its
// position noted, so that the lines holding one can be matched the slow way.
struct SameLengthFold {
  std::string text;
  std::vector<std::size_t> irregular;  // ascending

  void fold(std::string_view s) {
    text.resize(s.size());
    irregular.clear();
    std::size_t i = 0;
    while (i < s.size()) {
      i += lowerAsciiRun(s.substr(i), text.data() + i);
      if (i == s.size()) break;
      Utf8Char c = decodeUtf8(s.substr(i));
      char lowered[4];
      if (c.valid && encodeUtf8(lowerCodePoint(c.code), lowered) == c.length) {
        std::memcpy(text.data() + i, lowered, c.length);
      } else {
        irregular.push_back(i);
        std::memcpy(text.data() + i, s.data() + i, c.length);
      }
      i += c.length;
    }
  }

  std::size_t nextIrregular(std::size_t from) const {
    auto it = std::lower_bound(irregular.begin(), irregular.end(), from);
    return it == irregular.end() ? npos : *it;
  }
};

// How common a byte is in Markdown text, the most common first; a byte not
// named here is taken to be rare. Searching for the rarest byte of the query
// first leaves the fewest places to compare.
constexpr std::string_view commonBytes =
    " etaoinsrhldcumfpgwyb.,\n-vk*#`\xC3TSAIC/()0E1:PMBx2\"'|_=[]DRNLOHWF";

std::size_t rarestByte(std::string_view needle) {
  std::size_t best = 0, bestRank = npos;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    std::size_t index = commonBytes.find(needle[i]);
    std::size_t rank = index == npos ? 0 : commonBytes.size() - index;
    if (bestRank == npos || rank < bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  return best;
}

// The first occurrence of `needle` in `hay` at or after `from`, or npos. Finds
// its rarest byte with memchr and compares the rest there.
std::size_t findFrom(std::string_view hay, std::string_view needle, std::size_t rare,
                     std::size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : npos;
  if (from > hay.size() || hay.size() - from < needle.size()) return npos;
  const char* base = hay.data();
  const char* p = base + from + rare;
  const char* last = base + (hay.size() - needle.size()) + rare;
  while (p <= last) {
    p = static_cast<const char*>(
        std::memchr(p, needle[rare], static_cast<std::size_t>(last - p) + 1));
    if (!p) return npos;
    const char* start = p - rare;
    if (std::memcmp(start, needle.data(), needle.size()) == 0) {
      return static_cast<std::size_t>(start - base);
    }
    ++p;
  }
  return npos;
}

// Chunks of about this size are lower-cased at a time, so that a large file
// whose first 50 hits come early is not lower-cased whole.
constexpr std::size_t chunkSize = 64 * 1024;

}  // namespace

std::string foldCase(std::string_view s) {
  std::string out;
  foldInto(s, out);
  return out;
}

LineMatcher::LineMatcher(std::string_view query, bool caseSensitive)
    : needle_(caseSensitive ? std::string(query) : foldCase(query)),
      caseSensitive_(caseSensitive),
      rare_(rarestByte(needle_)) {}

LineMatcher lineMatcher(std::string_view query, bool caseSensitive) {
  return LineMatcher(query, caseSensitive);
}

std::int64_t LineMatcher::operator()(std::string_view line) const {
  if (!caseSensitive_) return findFolded(line);
  std::size_t at = findFrom(line, needle_, rare_, 0);
  return at == npos ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t LineMatcher::findFolded(std::string_view line) const {
  thread_local std::string folded;
  foldInto(line, folded);
  std::size_t at = findFrom(folded, needle_, rare_, 0);
  if (at == npos) return -1;
  return folded.size() == line.size() ? static_cast<std::int64_t>(at) : 0;
}

void LineMatcher::forEachHit(std::string_view text, const HitSink& onHit) const {
  // No line holds a line feed, and lower-casing makes none.
  if (needle_.find('\n') != npos) return;
  thread_local SameLengthFold fold;
  std::int64_t lineNumber = 1;  // of the line that starts at `p`
  std::size_t chunkStart = 0;
  while (chunkStart < text.size()) {
    // Chunks end after a line feed, so no occurrence crosses their edge.
    std::size_t chunkEnd = text.find('\n', std::min(text.size(), chunkStart + chunkSize));
    chunkEnd = chunkEnd == npos ? text.size() : chunkEnd + 1;
    std::string_view chunk = text.substr(chunkStart, chunkEnd - chunkStart);
    std::string_view hay = chunk;
    if (!caseSensitive_) {
      fold.fold(chunk);
      hay = fold.text;
    }

    std::size_t p = 0;
    while (p < chunk.size()) {
      // The next line worth a look holds an occurrence in `hay`, or, when
      // ignoring case, a character `hay` could not lower-case in place.
      std::size_t found = findFrom(hay, needle_, rare_, p);
      std::size_t odd = caseSensitive_ ? npos : fold.nextIrregular(p);
      std::size_t at = std::min(found, odd);
      if (at == npos) break;

      std::size_t lineStart = chunk.substr(p, at - p).rfind('\n');
      lineStart = lineStart == npos ? p : p + lineStart + 1;
      lineNumber += std::count(chunk.begin() + p, chunk.begin() + lineStart, '\n');
      std::size_t lineEnd = std::min(chunk.find('\n', at), chunk.size());
      std::size_t contentEnd = lineEnd;
      if (contentEnd > lineStart && chunk[contentEnd - 1] == '\r') --contentEnd;
      std::string_view line = chunk.substr(lineStart, contentEnd - lineStart);

      std::int64_t offset = -1;
      if (odd < lineEnd) {
        offset = findFolded(line);
      } else if (found + needle_.size() <= contentEnd) {
        // The first occurrence from the line's start on, as nothing lay
        // between `p` and it.
        offset = static_cast<std::int64_t>(found - lineStart);
      }
      if (offset >= 0 && !onHit(lineNumber, line, offset)) return;
      p = lineEnd + 1;
      ++lineNumber;
    }
    if (p < chunk.size()) lineNumber += std::count(chunk.begin() + p, chunk.end(), '\n');
    chunkStart = chunkEnd;
  }
}

std::string snippet(std::string_view line, std::size_t position) {
  constexpr std::size_t maxCodePoints = 240;
  constexpr std::string_view ellipsis = "\u2026";
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= maxCodePoints) return std::string(line);

  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size() && count <= maxCodePoints; ++count) {
    i += decodeUtf8(line.substr(i)).length;
  }
  if (count <= maxCodePoints) return std::string(line);

  std::size_t start = std::min(position > 80 ? position - 80 : 0, line.size());
  while (start > 0 && start < line.size() &&
         (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::string_view window = line.substr(start, maxCodePoints * 4);
  std::string out;
  if (start > 0) out += ellipsis;
  std::size_t i = 0;
  for (count = 0; i < window.size() && count < maxCodePoints; ++count) {
    Utf8Char c = decodeUtf8(window.substr(i));
    if (c.valid) {
      out.append(window.substr(i, c.length));
    } else {
      appendUtf8(out, 0xFFFD);
    }
    i += c.length;
  }
  out += ellipsis;
  return out;
}

}  // namespace twk
