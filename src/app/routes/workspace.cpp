// The routes of the open folder: its tree, the folder picker, documents,
// raw files and the page's settings.
#include <algorithm>

#include "app/routes/reply.h"
#include "app/routes/routes.h"
#include "http/content.h"
#include "platform/escapes.h"
#include "platform/path.h"
#include "workspace/browse.h"
#include "workspace/documents.h"
#include "workspace/drafts.h"
#include "workspace/encodings.h"
#include "workspace/raw.h"
#include "workspace/root.h"
#include "workspace/settings.h"
#include "workspace/tree.h"

namespace twk {

namespace {

void writeNode(JsonWriter& w, const node& n) {
  w.beginObject().key("name").string(toPageForm(n.name)).key("path").string(toPageForm(n.path));
  w.key("dir").boolean(n.dir);
  if (!n.children.empty()) {
    w.key("children").beginArray();
    for (const node& child : n.children) writeNode(w, child);
    w.endArray();
  }
  w.endObject();
}

// A list that holds nothing goes out as null, which the page reads as empty.
template <class T, class WriteItem>
void writeList(JsonWriter& w, const std::vector<T>& items, WriteItem writeItem) {
  if (items.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const T& item : items) writeItem(w, item);
  w.endArray();
}

void writeName(JsonWriter& w, const std::string& name) { w.string(name); }

void writeDistro(JsonWriter& w, const wslDistro& d) {
  w.beginObject().key("name").string(d.name).key("path").string(d.path).endObject();
}

// The document's version goes out as the ETag alone: the page reads it from
// the header, and the JSON stays as callers that know no versions expect it.
Reply savedReply(const SavedDocument& saved, bool replaced) {
  JsonWriter w;
  w.beginObject().key("ok").string("true").key("path").string(saved.path);
  if (replaced) w.key("replaced").boolean(true);
  w.endObject();
  Reply reply = writeJSON(std::move(w));
  reply.set("ETag", saved.version);
  return reply;
}

Reply openDocument(const Request& r) {
  auto opened = readDocument(r.query("path"));
  if (!opened) return failureReply(std::move(opened).takeError());
  const DocumentText& document = opened->text;
  JsonWriter w;
  w.beginObject().key("content").string(document.text);
  writeRendering(w, document.text, r.query("blocks") == "1");
  w.key("encoding").string(encodingName(document.encoding));
  w.key("binary").boolean(document.binary).endObject();
  Reply reply = writeJSON(std::move(w));
  reply.set("ETag", opened->version);
  return reply;
}

// The encoding a save names; UTF-8 when it names none.
Result<TextEncoding> savedEncoding(const std::string& name) {
  if (name.empty()) return TextEncoding::utf8;
  if (auto encoding = encodingNamed(name)) return *encoding;
  return fail(ErrorKind::badRequest, "codificación desconocida: " + name);
}

// POST saves over whatever is there; PUT creates a document that must not
// exist yet, titled after its name when the body holds no content at all.
Reply writeDocument(const Request& r, bool create) {
  std::string pagePath, encodingText;
  std::optional<std::string> content;
  auto decoded =
      decodeBody(r.body, {{"path", &pagePath}, {"content", &content}, {"encoding", &encodingText}});
  if (!decoded) return failureReply(std::move(decoded).takeError());
  auto encoding = savedEncoding(encodingText);
  if (!encoding) return failureReply(std::move(encoding).takeError());
  auto written = create ? createDocument(std::move(pagePath), std::move(content), *encoding)
                        : saveDocument(std::move(pagePath), content.value_or(""), *encoding,
                                       r.header("If-Match"));
  if (!written) return failureReply(std::move(written).takeError());
  return savedReply(*written, decoded->replaced);
}

// The body as a map of text to text: the first JSON value, which must be an
// object whose members are all text (null counting as empty text).
Result<Settings> decodeSettings(std::string_view body) {
  auto read = readFirstValue(body);
  if (!read) return std::move(read).takeError();
  const nlohmann::json& doc = *read;
  Settings posted;
  if (doc.is_null()) return posted;
  if (!doc.is_object()) {
    return fail(ErrorKind::badRequest,
                std::string("cannot read JSON ") + doc.type_name() + " as an object");
  }
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) {
      posted[key] = "";
    } else if (value.is_string()) {
      posted[key] = value.get<std::string>();
    } else {
      return fail(ErrorKind::badRequest, std::string("cannot read JSON ") + value.type_name() +
                                             " as the text of \"" + key + "\"");
    }
  }
  return posted;
}

Reply settingsReply(const Settings& settings) {
  JsonWriter w;
  w.beginObject();
  for (const auto& [key, value] : settings) w.key(key).string(value);
  w.endObject();
  return writeJSON(std::move(w));
}

}  // namespace

Reply handleTree(const Request&) {
  const std::string root = currentRoot();
  JsonWriter w;
  if (root.empty()) {
    w.beginObject().key("root").string("").key("tree").null().endObject();
    return writeJSON(std::move(w));
  }
  auto tree = rootTree(root);
  if (!tree) return failureReply(std::move(tree).takeError());
  w.beginObject().key("root").string(root).key("tree");
  writeNode(w, *tree);
  w.endObject();
  return writeJSON(std::move(w));
}

Reply handleOpen(const Request& r) {
  std::string typed;
  if (auto decoded = decodeBody(r.body, {{"path", &typed}}); !decoded) {
    return failureReply(std::move(decoded).takeError());
  }
  if (auto opened = openFolder(typed); !opened) return failureReply(std::move(opened).takeError());
  // The tree is built from a fresh read of the root: when another open wins
  // in between, the reply describes that one.
  return handleTree(r);
}

Reply handleBrowse(const Request& r) {
  auto listing = browseFolder(r.query("path"));
  if (!listing) return failureReply(std::move(listing).takeError());
  JsonWriter w;
  w.beginObject().key("dirs");
  writeList(w, listing->dirs, writeName);
  w.key("drives");
  writeList(w, listing->drives, writeName);
  w.key("mdCount").number(listing->mdCount);
  w.key("parent").string(listing->parent);
  w.key("path").string(listing->path);
  w.key("sep").string(std::string(1, nativepath::sep));
  w.key("wsl");
  writeList(w, listing->wsl, writeDistro);
  w.endObject();
  return writeJSON(std::move(w));
}

Reply handleFile(const Request& r) {
  if (r.method == "GET") return openDocument(r);
  if (r.method == "POST") return writeDocument(r, false);
  if (r.method == "PUT") return writeDocument(r, true);
  Reply reply;
  reply.status = 405;
  return reply;
}

Reply handleRaw(const Request& r) {
  constexpr std::string_view prefix = "/raw/";
  std::string_view pagePath = r.path;
  pagePath.remove_prefix(std::min(prefix.size(), pagePath.size()));
  auto raw = openRawFile(pagePath);
  if (!raw) return failureReply(std::move(raw).takeError(), ErrorForm::text);
  Reply reply = serveContent(r, raw->type, std::move(raw->file));
  // These files come from wherever the user's folders came from, yet share
  // the origin of the page and its file API. Served as an opaque sandbox, an
  // HTML or SVG file opened from here runs no script with that access;
  // images inside the page are unaffected.
  reply.set("Content-Security-Policy", "sandbox");
  reply.set("X-Content-Type-Options", "nosniff");
  return reply;
}

Reply draftReply(const Request& r) {
  auto draft = readDraft(r.query("path"));
  if (!draft) return failureReply(std::move(draft).takeError());
  JsonWriter w;
  w.beginObject().key("content").string(draft->text).key("time").number(draft->time);
  w.key("version").string(draft->version).key("changed").boolean(draft->changed);
  w.key("newer").boolean(draft->newer).endObject();
  return writeJSON(std::move(w));
}

// PUT keeps the body's text as the draft of its path, DELETE drops the
// draft of the query's path.
Result<void> changeDraft(const Request& r) {
  if (r.method == "DELETE") return removeDraft(r.query("path"));
  std::string pagePath, content, version;
  auto decoded =
      decodeBody(r.body, {{"path", &pagePath}, {"content", &content}, {"version", &version}});
  if (!decoded) return std::move(decoded).takeError();
  return putDraft(pagePath, content, std::move(version));
}

Reply handleDraft(const Request& r) {
  if (r.method == "GET") return draftReply(r);
  if (r.method != "PUT" && r.method != "DELETE") {
    Reply reply;
    reply.status = 405;
    return reply;
  }
  if (auto done = changeDraft(r); !done) return failureReply(std::move(done).takeError());
  JsonWriter w;
  w.beginObject().key("ok").string("true").endObject();
  return writeJSON(std::move(w));
}

Reply handleSettings(const Request& r) {
  if (r.method != "POST") return settingsReply(storedSettings());
  auto posted = decodeSettings(r.body);
  if (!posted) return failureReply(std::move(posted).takeError());
  auto settings = updateSettings(std::move(*posted));
  if (!settings) return failureReply(std::move(settings).takeError());
  return settingsReply(*settings);
}

}  // namespace twk
