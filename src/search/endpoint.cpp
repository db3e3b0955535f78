// A search of the open folder: WSL first, then the local search; sorted and
// capped.
#include <algorithm>

#include <utf8proc.h>

#include "platform/text.h"
#include "search/search.h"
#include "workspace/workspace.h"

namespace twk {

namespace {

// Tab to carriage return and U+0085 are control characters in Unicode, not separators, so the
// category test below would miss them.
bool isWhiteSpace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

// Eats the query one character at a time. An empty query is blank; a malformed byte counts as
// text, so a query holding one is not.
bool isBlankQuery(std::string_view s) {
  while (!s.empty()) {
    Utf8Char c = decodeUtf8(s);
    if (!c.valid || !isWhiteSpace(c.code)) return false;
    s.remove_prefix(c.length);
  }
  return true;
}

Capped sortAndCap(std::vector<searchFile>& files) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(files.size());
  // Sorting keys paired with indexes folds each path once and lets equal keys keep their incoming
  // order.
  for (std::size_t i = 0; i < files.size(); ++i) keys.emplace_back(foldCase(files[i].path), i);
  std::sort(keys.begin(), keys.end());
  std::vector<searchFile> sorted;
  sorted.reserve(files.size());
  for (const auto& key : keys) sorted.push_back(std::move(files[key.second]));
  files = std::move(sorted);

  Capped capped;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& matches = files[i].matches;
    const auto count = static_cast<std::int64_t>(matches.size());
    // With a limit of 1000 and 990 hits so far, a file of 25 keeps 10. Reaching exactly 1000
    // truncates nothing until a later file brings another hit.
    if (capped.total + count > maxHitsPerReply) {
      // The file that crosses the limit stays, even with no hit left.
      matches.resize(static_cast<std::size_t>(maxHitsPerReply - capped.total));
      files.resize(i + 1);
      capped.total = maxHitsPerReply;
      capped.truncated = true;
      break;
    }
    capped.total += count;
  }
  return capped;
}

Result<SearchResults> searchRoot(std::stop_token stop, const std::string& root,
                                 std::string_view query, bool caseSensitive) {
  if (root.empty()) return fail(ErrorKind::badRequest, "no hay carpeta abierta");
  SearchResults results;
  auto found = wslGrep(stop, root, query, caseSensitive);
  // Any failure of grep lands here, a cancelled search too; the local search gets the same stop
  // token and then reports the cancellation itself.
  if (!found) {
    results.local = true;
    found = searchLocal(stop, root, query, caseSensitive);
  }
  if (!found) return std::move(found).takeError();
  results.files = std::move(*found);
  results.capped = sortAndCap(results.files);
  return results;
}

}  // namespace twk
