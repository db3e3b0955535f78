// Matching a query in lines, and the excerpt of a matching line.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/text.h"
#include "search/search.h"

namespace twk {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A chunk of text lower-cased without moving any byte, with the positions of
// the characters that could not be, so that the lines holding one can be
// matched the slow way.
struct SameLengthFold {
  std::string text;
  std::vector<std::size_t> irregular;  // ascending

  void fold(std::string_view s) {
    text.resize(s.size());
    irregular.clear();
    toLowerSimpleInPlace(s, text.data(), irregular);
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

// The index of the rarest byte of `needle`, of those that `usable` accepts;
// npos when there is none.
template <class Usable>
std::size_t rarestByte(std::string_view needle, Usable usable) {
  std::size_t best = npos, bestRank = npos;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (!usable(needle[i])) continue;
    std::size_t index = commonBytes.find(needle[i]);
    std::size_t rank = index == npos ? 0 : commonBytes.size() - index;
    if (best == npos || rank < bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  return best;
}

// Whether a byte of a lower-cased query can only come from itself, or from
// its upper-case letter, in the text. Of all other characters only "İ" and
// the Kelvin sign lower-case to ASCII, to "i" and "k".
bool foldsFromAsciiOnly(char c) {
  return static_cast<unsigned char>(c) < 0x80 && c != 'i' && c != 'k';
}

// The first position at or after `from` of the ASCII byte `lower` or of its
// upper-case letter, or npos.
std::size_t findEitherCase(std::string_view hay, std::size_t from, char lower) {
  if (from >= hay.size()) return npos;
  const char* p = hay.data() + from;
  const char* end = hay.data() + hay.size();
  if (lower < 'a' || lower > 'z') {
    const void* at = std::memchr(p, lower, static_cast<std::size_t>(end - p));
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - hay.data()) : npos;
  }
#ifdef __SSE2__
  // A letter and its capital differ in the bit 0x20 alone.
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i wanted = _mm_set1_epi8(lower);
  for (; end - p >= 32; p += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    unsigned maskA =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, caseBit), wanted)));
    unsigned maskB =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(b, caseBit), wanted)));
    if (maskA | maskB) {
      std::size_t at = maskA ? std::countr_zero(maskA) : 16 + std::countr_zero(maskB);
      return static_cast<std::size_t>(p - hay.data()) + at;
    }
  }
#endif
  for (; p < end; ++p) {
    if ((*p | 0x20) == lower) return static_cast<std::size_t>(p - hay.data());
  }
  return npos;
}

// Where Knuth-Morris-Pratt goes on after the text's byte differs from
// needle[j]: at the end of the longest border of needle[0..j) (a shorter
// prefix that is also its suffix) that is not followed by needle[j] again,
// which would differ just the same; -1 to go on past the text's byte. Only
// such borders are worth a look, so a needle of one repeated letter moves on
// at once where the text holds another.
std::vector<std::int32_t> shiftsOf(std::string_view needle) {
  const auto m = static_cast<std::int32_t>(needle.size());
  std::vector<std::int32_t> next(needle.size());
  if (m == 0) return next;
  next[0] = -1;
  std::int32_t k = -1;  // the longest border of needle[0..j)
  for (std::int32_t j = 0; j + 1 < m;) {
    while (k >= 0 && needle[j] != needle[k]) k = next[k];
    ++j;
    ++k;
    next[j] = needle[j] == needle[k] ? next[k] : k;
  }
  return next;
}

// How the two kinds of comparison see the text: as it is, and with an ASCII
// capital as its small letter (the needle is lower-cased already); a byte at
// a time, or eight.
struct SameByte {
  char operator()(char c) const { return c; }
  std::uint64_t word(std::uint64_t w) const { return w; }
};
struct LowerAscii {
  char operator()(char c) const { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  std::uint64_t word(std::uint64_t w) const {
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x80 * ones;
    // Of each byte's low seven bits: whether they reach past 'Z', and 'A'.
    const std::uint64_t low = w & ~high;
    const std::uint64_t pastZ = low + (0x7F - 'Z') * ones;
    const std::uint64_t fromA = low + (0x80 - 'A') * ones;
    const std::uint64_t capital = (fromA ^ pastZ) & ~w & high;
    return w | capital >> 2;  // 0x80 >> 2 is the case bit, 0x20
  }
};

// How many bytes `a` and `b` have in common from their start, `a` seen
// through `fold`; eight at a time, which is what makes a long partial match
// cheap.
template <class Fold>
std::size_t commonLength(std::string_view a, std::string_view b, Fold fold) {
  const std::size_t limit = std::min(a.size(), b.size());
  std::size_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + k, 8);
    std::memcpy(&y, b.data() + k, 8);
    if (const std::uint64_t diff = fold.word(x) ^ y) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                 : std::countl_zero(diff);
      return k + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (k < limit && fold(a[k]) == b[k]) ++k;
  return k;
}

// Knuth-Morris-Pratt: the first occurrence of the needle in `hay` at or
// after `from`, or npos, the text's bytes seen through `fold`. After a
// mismatch it goes on with what of the needle still matches, so it never
// steps back in the text.
template <class Fold>
std::size_t findByShifts(std::string_view hay, const Needle& needle, std::size_t from, Fold fold) {
  const std::string_view text = needle.text;
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t j = 0;  // bytes of the needle matched
  for (std::size_t i = from; i < hay.size();) {
    // In the texts that bring a search here, most bytes go on with a match.
    const auto same = static_cast<std::int32_t>(commonLength(hay.substr(i), text.substr(j), fold));
    i += static_cast<std::size_t>(same);
    j += same;
    if (j == n) return i - text.size();
    if (i == hay.size()) break;
    const char c = fold(hay[i++]);
    while (j >= 0 && text[j] != c) j = needle.shifts[j];
    if (++j == n) return i - text.size();
  }
  return npos;
}

// The first occurrence of the needle in `hay` at or after `from`, or npos,
// with the text's bytes seen through `fold`. `nextRare(at)` gives the first
// place at or after `at` holding the needle's byte at `rare` as `fold` sees
// it. Each such place is compared in place, which is what an ordinary query
// on ordinary text wants; but a needle and text made of one repeated letter
// offer a place at every byte and compare the whole needle there. Once the
// comparisons have cost more than a few times the text they passed over, the
// rest of the text goes to Knuth-Morris-Pratt, which reads each byte a
// bounded number of times: the search stays linear in the text for any
// needle.
template <class Fold, class NextRare>
std::size_t findLinear(std::string_view hay, const Needle& needle, std::size_t from, Fold fold,
                       NextRare nextRare) {
  const std::string_view text = needle.text;
  const std::size_t n = text.size();
  if (n == 0) return from <= hay.size() ? from : npos;
  if (from > hay.size() || hay.size() - from < n) return npos;
  const std::size_t lastStart = hay.size() - n;
  std::size_t cost = 0;
  for (std::size_t at = from + needle.rare;;) {
    at = nextRare(at);
    if (at == npos || at - needle.rare > lastStart) return npos;
    const std::size_t start = at - needle.rare;
    const std::size_t k = commonLength(hay.substr(start, n), text, fold);
    if (k == n) return start;
    cost += k + 1;
    if (cost > 4 * (start - from) + 64) {
      return findByShifts(hay, needle, start, fold);
    }
    ++at;
  }
}

// Line numbers, counted only as far as a hit needs them: most files have no
// hit at all.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  // The number of the line starting at `start`, at or after the last asked.
  std::int64_t numberAt(std::size_t start) {
    number_ += std::count(text_.begin() + counted_, text_.begin() + start, '\n');
    counted_ = start;
    return number_;
  }

 private:
  std::string_view text_;
  std::size_t counted_ = 0;
  std::int64_t number_ = 1;
};

// Visits, in order, each line of `text` that holds a candidate position.
// `candidate(from)` gives the first one at or after `from` (npos for none)
// and `match(line, lineStart, at)` the matcher's offset for that line, or -1.
// `base` is where `text` starts in the text `lines` counts. False when
// `onHit` asked to stop.
template <class Candidate, class Match>
bool scanLines(std::string_view text, std::size_t base, LineCounter& lines, Candidate candidate,
               Match match, const LineMatcher::HitSink& onHit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = candidate(pos);
    if (at == npos) break;
    std::size_t start = text.substr(pos, at - pos).rfind('\n');
    start = start == npos ? pos : pos + start + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::size_t contentEnd = end;
    if (contentEnd > start && text[contentEnd - 1] == '\r') --contentEnd;
    const std::string_view line = text.substr(start, contentEnd - start);
    const std::int64_t offset = match(line, start, at);
    if (offset >= 0 && !onHit(lines.numberAt(base + start), line, offset)) return false;
    pos = end + 1;
  }
  return true;
}

// Chunks of about this size are lower-cased at a time, so that a large file
// whose first 50 hits come early is not lower-cased whole.
constexpr std::size_t chunkSize = 64 * 1024;

}  // namespace

LineMatcher::LineMatcher(std::string_view query, bool caseSensitive)
    : caseSensitive_(caseSensitive) {
  needle_.text = caseSensitive ? std::string(query) : toLowerSimple(query);
  needle_.shifts = shiftsOf(needle_.text);
  const std::string_view text = needle_.text;
  const auto any = [](char) { return true; };
  std::size_t rare = npos;
  if (caseSensitive_) {
    scan_ = Scan::exact;
    rare = rarestByte(text, any);
  } else if (std::size_t ascii = rarestByte(text, foldsFromAsciiOnly); ascii != npos) {
    scan_ = Scan::asciiCandidates;
    rare = ascii;
  } else {
    scan_ = Scan::folded;
    rare = rarestByte(text, any);
  }
  needle_.rare = rare == npos ? 0 : rare;  // 0 for the empty query
}

LineMatcher lineMatcher(std::string_view query, bool caseSensitive) {
  return LineMatcher(query, caseSensitive);
}

std::size_t LineMatcher::findExact(std::string_view hay, std::size_t from) const {
  const char wanted = needle_.text.empty() ? '\0' : needle_.text[needle_.rare];
  return findLinear(hay, needle_, from, SameByte{}, [&](std::size_t at) -> std::size_t {
    if (at >= hay.size()) return npos;
    const void* p = std::memchr(hay.data() + at, wanted, hay.size() - at);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : npos;
  });
}

std::int64_t LineMatcher::operator()(std::string_view line) const {
  if (!caseSensitive_) return findFolded(line);
  std::size_t at = findExact(line, 0);
  return at == npos ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t LineMatcher::findFolded(std::string_view line) const {
  thread_local std::string buffer;
  const std::size_t length = toLowerSimpleInto(line, buffer);
  const std::size_t at = findExact(std::string_view(buffer.data(), length), 0);
  // A thread of the server keeps its buffer: let no huge line leave it large.
  if (buffer.size() > (1 << 20)) buffer = std::string();
  if (at == npos) return -1;
  return length == line.size() ? static_cast<std::int64_t>(at) : 0;
}

std::int64_t LineMatcher::findAsciiFolded(std::string_view line) const {
  // Every occurrence has the needle's byte at `rare` in one case or the
  // other; those places are the candidates.
  const char wanted = needle_.text[needle_.rare];
  const std::size_t at = findLinear(line, needle_, 0, LowerAscii{}, [&](std::size_t from) {
    return findEitherCase(line, from, wanted);
  });
  return at == npos ? -1 : static_cast<std::int64_t>(at);
}

void LineMatcher::forEachHit(std::string_view text, const HitSink& onHit) const {
  // No line holds a line feed, and lower-casing makes none.
  if (needle_.text.find('\n') != npos) return;
  LineCounter lines(text);
  const std::size_t n = needle_.text.size();

  if (scan_ == Scan::exact) {
    scanLines(
        text, 0, lines, [&](std::size_t from) { return findExact(text, from); },
        [&](std::string_view line, std::size_t start, std::size_t at) -> std::int64_t {
          // The first occurrence in the line, unless it runs into the
          // line's end.
          return at + n <= start + line.size() ? static_cast<std::int64_t>(at - start) : -1;
        },
        onHit);
    return;
  }

  if (scan_ == Scan::asciiCandidates) {
    // Only lines holding the byte in either case can match. An ASCII line
    // lower-cases in place, byte for byte; any other is lower-cased whole.
    const char wanted = needle_.text[needle_.rare];
    scanLines(
        text, 0, lines, [&](std::size_t from) { return findEitherCase(text, from, wanted); },
        [&](std::string_view line, std::size_t, std::size_t) {
          return isAscii(line) ? findAsciiFolded(line) : findFolded(line);
        },
        onHit);
    return;
  }

  // A query without a byte to look for first: lower-case the text chunk by
  // chunk, and take each line that could not be lower-cased in place the
  // slow way.
  thread_local SameLengthFold fold;
  for (std::size_t chunkStart = 0; chunkStart < text.size();) {
    // Chunks end after a line feed, so no occurrence crosses their edge.
    std::size_t chunkEnd = text.find('\n', std::min(text.size(), chunkStart + chunkSize));
    chunkEnd = chunkEnd == npos ? text.size() : chunkEnd + 1;
    const std::string_view chunk = text.substr(chunkStart, chunkEnd - chunkStart);
    fold.fold(chunk);
    const std::string_view hay = fold.text;
    // The next occurrence in the folded chunk, kept while it lies ahead:
    // lines of irregular characters come between, and searching again from
    // each of them would cross the same text over and over.
    std::size_t next = 0;
    bool nextKnown = false;
    const bool more = scanLines(
        chunk, chunkStart, lines,
        [&](std::size_t from) {
          if (!nextKnown || (next != npos && next < from)) {
            next = findExact(hay, from);
            nextKnown = true;
          }
          return std::min(next, fold.nextIrregular(from));
        },
        [&](std::string_view line, std::size_t start, std::size_t at) -> std::int64_t {
          if (fold.nextIrregular(start) < start + line.size()) return findFolded(line);
          return at + n <= start + line.size() ? static_cast<std::int64_t>(at - start) : -1;
        },
        onHit);
    if (!more) return;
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
      out += "\uFFFD";
    }
    i += c.length;
  }
  out += ellipsis;
  return out;
}

}  // namespace twk
