// GET /api/search: WSL first, then the local search; sorted, capped, sent.
#include <algorithm>

#include <utf8proc.h>

#include "platform/text.h"
#include "search/search.h"
#include "workspace/workspace.h"

namespace twk {

namespace {

bool isWhiteSpace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Nothing but Unicode white space.
bool isBlank(std::string_view s) {
  while (!s.empty()) {
    Utf8Char c = decodeUtf8(s);
    if (!c.valid || !isWhiteSpace(c.code)) return false;
    s.remove_prefix(c.length);
  }
  return true;
}

void writeFiles(JsonWriter& w, const std::vector<searchFile>& files) {
  w.beginArray();
  for (const searchFile& file : files) {
    w.beginObject().key("path").string(file.path).key("matches").beginArray();
    for (const searchHit& hit : file.matches) {
      w.beginObject().key("line").number(hit.line).key("text").string(hit.text).endObject();
    }
    w.endArray().endObject();
  }
  w.endArray();
}

}  // namespace

Capped sortAndCap(std::vector<searchFile>& files) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(files.size());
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

Reply handleSearch(const Request& r) {
  const std::string query = r.query("q");
  const bool caseSensitive = r.query("case") == "1";
  const std::string root = currentRoot();
  if (root.empty()) return httpErr(400, "no hay carpeta abierta");
  if (isBlank(query)) {
    JsonWriter w;
    w.beginObject().key("results").beginArray().endArray().key("total").number(0).endObject();
    return writeJSON(std::move(w));
  }

  const std::stop_token stop = r.cancel ? r.cancel->token() : std::stop_token();
  bool local = false;
  auto found = wslGrep(stop, root, query, caseSensitive);
  if (!found) {
    local = true;
    found = searchLocal(stop, root, query, caseSensitive);
  }
  if (!found) {
    if (r.cancelled()) {
      Reply gone;
      gone.abandon = true;
      return gone;
    }
    return httpErr(500, found.error());
  }

  const Capped capped = sortAndCap(*found);
  JsonWriter w;
  w.beginObject().key("results");
  // The local search sends a search without hits as null, grep as [].
  if (local && found->empty()) {
    w.null();
  } else {
    writeFiles(w, *found);
  }
  w.key("total").number(capped.total).key("truncated").boolean(capped.truncated).endObject();
  return writeJSON(std::move(w));
}

}  // namespace twk
