#include <algorithm>

#include "app/app.h"
#include "app/routes/reply.h"
#include "app/routes/routes.h"
#include "pdf/pdf.h"
#include "platform/files.h"
#include "platform/process.h"
#include "workspace/feed.h"

namespace twk {

Reply handlePDF(const Request& r) {
  std::string path, content;
  bool overwrite = false, open = false;
  auto decoded = decodeBody(
      r.body, {{"path", &path}, {"content", &content}, {"overwrite", &overwrite}, {"open", &open}});
  if (!decoded) return failureReply(std::move(decoded).takeError());
  // A client that hangs up ends the browser: nobody waits for its PDF.
  const std::stop_token stop = r.cancel ? r.cancel->token() : std::stop_token();
  auto pdf = exportDocument(serverURL(), path, content, overwrite, stop);
  if (!pdf) return failureReply(std::move(pdf).takeError());
  if (auto version = fileVersion(*pdf)) changeFeed().recordOwnWrite(*pdf, *version);
  if (open) openBrowser(*pdf);
  JsonWriter w;
  w.beginObject().key("ok").string("true").key("pdf").string(*pdf).endObject();
  return writeJSON(std::move(w));
}

Reply handlePrint(const Request& r) {
  std::string_view token(r.path);
  token.remove_prefix(std::min(token.size(), std::string_view("/print/").size()));
  auto page = printPageFor(token);
  if (!page) return pageNotFound();
  Reply reply;
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.body = std::move(*page);
  return reply;
}

}  // namespace twk
