// Full-text search over the Markdown files of the workspace: the endpoint,
// the local search on worker threads, and grep run inside a WSL distribution.
// Both engines produce the same records, matched and cut the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// One matching line.
struct searchHit {
  std::int64_t line = 0;  // counted from 1
  std::string text;       // the excerpt `snippet` cut from the line
};

// One file with its matching lines, in ascending line order, at most 50.
struct searchFile {
  std::string path;  // page-relative, "/" separators
  std::vector<searchHit> matches;
};

// Most hits kept per file, by both engines, and in one reply.
inline constexpr std::size_t maxHitsPerFile = 50;
inline constexpr std::int64_t maxHitsPerReply = 1000;

// ---- Matching and excerpts ----

// A query as the matcher looks for it: its bytes (lower-cased when the search
// ignores case), the index of the byte looked for first, and for each of its
// bytes where to go on in it after the text differs there (see `shiftsOf` in
// match.cpp), so that a search never goes back in the text.
struct Needle {
  std::string text;
  std::size_t rare = 0;
  std::vector<std::int32_t> shifts;
};

// Finds one query in lines, in time linear in the text whatever the query.
// Built once per search and never changed, so any
// number of threads may use it at once. Ignoring case, it compares the texts
// as `toLowerSimple` (platform/text.h) lower-cases them.
class LineMatcher {
 public:
  LineMatcher(std::string_view query, bool caseSensitive);

  // The byte offset of the first occurrence of the query in `line`, or -1.
  // Case-insensitive, the offset is the one in the lower-cased line, which is
  // 0 when lower-casing changed the line's length: the offset then means
  // nothing in the line as it is.
  std::int64_t operator()(std::string_view line) const;

  // Gives each line of `text` that the matcher finds to `onHit` (line number
  // from 1, the line, the offset operator() reports for it), in order, until
  // `onHit` returns false. Lines end at "\n"; one "\r" before it, or at the
  // very end of the text, is not part of the line. The result is exactly that
  // of operator() called on every line, only without touching each line.
  using HitSink = std::function<bool(std::int64_t, std::string_view, std::int64_t)>;
  void forEachHit(std::string_view text, const HitSink& onHit) const;

 private:
  // The first occurrence in `hay` at or after `from`, byte for byte, or npos.
  std::size_t findExact(std::string_view hay, std::size_t from) const;
  std::int64_t findFolded(std::string_view line) const;
  std::int64_t findAsciiFolded(std::string_view line) const;

  // How forEachHit finds the lines worth a look: by occurrences of the
  // needle, by one of its ASCII bytes in either case, or in a lower-cased copy.
  enum class Scan { exact, asciiCandidates, folded };

  Needle needle_;
  bool caseSensitive_;
  Scan scan_;
};

LineMatcher lineMatcher(std::string_view query, bool caseSensitive);

// The excerpt of a line around the byte offset `position` (0 when unknown):
// the whole line when it holds at most 240 code points, else 240 code
// points from 80 bytes before the position, with "…" where it was cut.
// Trailing "\r" never appears.
std::string snippet(std::string_view line, std::size_t position);

// ---- Local search ----

// Searches every file `mdFiles` lists on 8 worker threads and returns the
// files with hits, leaving out those that `sortAndCap` would drop whole. Fails
// when the listing fails or `stop` was requested; a stop hands out no further
// file, and the call still returns only after the files already handed out
// are done.
Result<std::vector<searchFile>> searchLocal(std::stop_token stop, const std::string& root,
                                            std::string_view query, bool caseSensitive);

// ---- Search inside WSL ----

// Runs grep inside the distribution of a WSL root and reads its output into
// records, in the order grep names the files. Fails at once, starting
// nothing, for a root outside WSL or one whose own name begins with "."; fails
// when grep does, and when `stop` kills it.
Result<std::vector<searchFile>> wslGrep(std::stop_token stop, const std::string& root,
                                        std::string_view query, bool caseSensitive);

// ---- Searching the open folder ----

// The hits a reply keeps, and whether any were dropped.
struct Capped {
  std::int64_t total = 0;
  bool truncated = false;
};

struct SearchResults {
  std::vector<searchFile> files;  // sorted and capped by `sortAndCap`
  Capped capped;
  bool local = false;  // found by the local search, not by grep inside WSL
};

// Searches the open folder `root`: inside WSL first, locally when that fails.
// Fails as a bad request while no folder is open ("no hay carpeta abierta"),
// and with the local search's failure, a stop included.
Result<SearchResults> searchRoot(std::stop_token stop, const std::string& root,
                                 std::string_view query, bool caseSensitive);

}  // namespace twk
