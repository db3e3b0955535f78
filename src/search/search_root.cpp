// A search of the open folder: WSL first, then the local search; sorted and
// capped.
#include "platform/text.h"
#include "search/internal.h"
#include "search/search.h"

namespace twk {

Capped sortAndCap(std::vector<searchFile>& files) {
  sortByLowerCased(
      files, [](const searchFile& f) -> const std::string& { return f.path; }, toLowerSimple);

  Capped capped;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& matches = files[i].matches;
    const auto count = static_cast<std::int64_t>(matches.size());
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
