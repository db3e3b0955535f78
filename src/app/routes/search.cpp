#include "search/search.h"
#include "app/routes/reply.h"
#include "app/routes/routes.h"
#include "platform/escapes.h"
#include "platform/text.h"
#include "workspace/root.h"

namespace twk {

namespace {

void writeFiles(JsonWriter& w, const std::vector<searchFile>& files) {
  w.beginArray();
  for (const searchFile& file : files) {
    w.beginObject().key("path").string(toPageForm(file.path)).key("matches").beginArray();
    for (const searchHit& hit : file.matches) {
      w.beginObject().key("line").number(hit.line).key("text").string(hit.text).endObject();
    }
    w.endArray().endObject();
  }
  w.endArray();
}

}  // namespace

Reply handleSearch(const Request& r) {
  const std::string query = r.query("q");
  const bool caseSensitive = r.query("case") == "1";
  const std::string root = currentRoot();
  if (!root.empty() && isAllWhiteSpace(query)) {
    JsonWriter w;
    w.beginObject().key("results").beginArray().endArray().key("total").number(0).endObject();
    return writeJSON(std::move(w));
  }

  const std::stop_token stop = r.cancel ? r.cancel->token() : std::stop_token();
  auto found = searchRoot(stop, root, query, caseSensitive);
  if (!found) {
    if (r.cancelled()) {
      Reply gone;
      gone.abandon = true;
      return gone;
    }
    return failureReply(std::move(found).takeError());
  }

  JsonWriter w;
  w.beginObject().key("results");
  // The local search sends a search without hits as null, grep as [].
  if (found->local && found->files.empty()) {
    w.null();
  } else {
    writeFiles(w, found->files);
  }
  w.key("total").number(found->capped.total).key("truncated").boolean(found->capped.truncated);
  w.endObject();
  return writeJSON(std::move(w));
}

}  // namespace twk
