// The search's line matcher and excerpts against a plain reading of their
// rules: lower-case code point by code point, find the query in each line,
// cut the excerpt as described. The matcher's fast paths (ASCII runs,
// candidate bytes, text lower-cased chunk by chunk) must agree with it on any
// bytes, invalid UTF-8 and lines longer than a chunk included.
//
// The input: one byte of choices (bit 0 a case-sensitive search, bits 1
// and 2 both set the text repeated past 64 KiB, which is slow enough to be
// the rarer case, the rest how many hits to take before asking the scan to
// stop, 0 for all), one byte with the query's length, the query, then the
// text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "property.h"
#include "search/search.h"

namespace {

using namespace twk;
using fuzz::broken;
using fuzz::shown;

std::string plainFold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      const std::size_t from = out.size();
      out.append(s.substr(i, ascii - i));
      std::transform(out.begin() + from, out.end(), out.begin() + from,
                     [](char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
      i = ascii;
      continue;
    }
    const std::size_t n = fuzz::wellFormedLength(s.substr(i));
    if (n == 0) {
      out += fuzz::replacement;
      i += 1;
      continue;
    }
    appendUtf8(out, lowerCodePoint(fuzz::codePoint(s.substr(i), n)));
    i += n;
  }
  return out;
}

// `query` lower-cased already when the search ignores case.
std::int64_t plainMatch(std::string_view query, bool caseSensitive, std::string_view line) {
  if (caseSensitive) {
    const std::size_t at = line.find(query);
    return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at);
  }
  const std::string folded = plainFold(line);
  const std::size_t at = folded.find(query);
  if (at == std::string::npos) return -1;
  return folded.size() == line.size() ? static_cast<std::int64_t>(at) : 0;
}

std::string plainSnippet(std::string_view line, std::size_t position) {
  const std::string_view ellipsis = "\u2026";
  while (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size(); ++count) {
    i += std::max<std::size_t>(fuzz::wellFormedLength(line.substr(i)), 1);
  }
  if (count <= 240) return std::string(line);
  std::size_t start = std::min(position > 80 ? position - 80 : 0, line.size());
  while (start > 0 && start < line.size() && (static_cast<unsigned char>(line[start]) >> 6) == 2) {
    --start;
  }
  const std::string_view window = line.substr(start, 960);
  std::string out = start > 0 ? std::string(ellipsis) : "";
  std::size_t i = 0;
  for (count = 0; i < window.size() && count < 240; ++count) {
    const std::size_t n = fuzz::wellFormedLength(window.substr(i));
    out += n ? window.substr(i, n) : fuzz::replacement;
    i += std::max<std::size_t>(n, 1);
  }
  return out += ellipsis;
}

struct Hit {
  std::int64_t line;
  std::string_view text;  // in the text searched
  std::int64_t offset;
  bool operator==(const Hit&) const = default;
};

// Lines end at "\n", and one "\r" before it or at the very end is no part of
// the line; a text ending in "\n" has no empty line after it.
std::vector<std::string_view> plainLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

void checkSnippet(std::string_view line, std::size_t position) {
  const std::string got = snippet(line, position);
  const std::string want = plainSnippet(line, position);
  if (got != want) {
    broken("snippet at " + std::to_string(position), shown(line) + "\n" + shown(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool caseSensitive = data[0] & 1;
  const bool grow = (data[0] & 6) == 6;
  const std::size_t stopAfter = data[0] >> 3;
  const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view query = in.substr(0, data[1]);
  std::string text(in.substr(query.size()));
  // Lines longer than the matcher's chunk of 64 KiB.
  constexpr std::size_t grown = 64 * 1024 + 512;
  if (grow && !text.empty()) {
    while (text.size() < grown) text += text;
    text.resize(grown);
  }

  // A grown text repeats what the short one showed: only the scan by
  // chunks is new.
  if (!grow && toLowerSimple(text) != plainFold(text)) broken("toLowerSimple", shown(text));

  const LineMatcher matcher = lineMatcher(query, caseSensitive);
  const std::string needle = caseSensitive ? std::string(query) : plainFold(query);
  std::vector<Hit> want;
  std::int64_t number = 0;
  for (std::string_view line : plainLines(text)) {
    ++number;
    const std::int64_t expected = plainMatch(needle, caseSensitive, line);
    if (matcher(line) != expected) {
      broken(
          "matcher offset " + std::to_string(matcher(line)) + ", not " + std::to_string(expected),
          shown(query) + " in " + shown(line));
    }
    if (expected >= 0) want.push_back({number, line, expected});
    if (!grow) {
      if (expected >= 0) checkSnippet(line, static_cast<std::size_t>(expected));
      checkSnippet(line, static_cast<std::size_t>(data[1]) * 16);
    }
  }
  if (stopAfter > 0 && want.size() > stopAfter) want.resize(stopAfter);

  std::vector<Hit> got;
  matcher.forEachHit(text, [&](std::int64_t line, std::string_view content, std::int64_t offset) {
    got.push_back({line, content, offset});
    return stopAfter == 0 || got.size() < stopAfter;
  });
  if (got != want) {
    std::string detail = shown(query) + " in " + shown(text.substr(0, 4096)) + "\ngot:";
    for (const Hit& h : got)
      detail += " " + std::to_string(h.line) + "@" + std::to_string(h.offset);
    detail += "\nwant:";
    for (const Hit& h : want)
      detail += " " + std::to_string(h.line) + "@" + std::to_string(h.offset);
    broken("forEachHit differs from matching line by line", detail);
  }
  return 0;
}
