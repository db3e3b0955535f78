// Opening, saving and creating documents below the root.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "platform/files.h"
#include "workspace/documents.h"
#include "workspace/encodings.h"
#include "workspace/feed.h"
#include "workspace/internal.h"
#include "workspace/root.h"

namespace twk {

namespace {

// "# " and the file's name without its extension: what a new document
// starts with.
std::string titleLine(const std::string& path) {
  std::string name = nativepath::base(path);
  name.resize(name.size() - nativepath::ext(name).size());
  return "# " + name + "\n";
}

// The page's form of a path: "/" between names. Only Windows has another
// separator; elsewhere "\\" belongs to the name that holds it.
std::string withSlashes(std::string pagePath) {
  if (nativeFlavour == PathFlavour::windows) {
    std::replace(pagePath.begin(), pagePath.end(), '\\', '/');
  }
  return pagePath;
}

// Saves and creations through this server, one at a time: the version a
// save checks must still be the file's when it writes.
std::mutex documentsLock;

// Writes the bytes, records the write as the program's own, and gives what
// the page is told of the result.
Result<SavedDocument> writeDocument(const std::string& path, std::string pagePath,
                                    std::string_view bytes) {
  if (auto saved = saveFile(path, bytes); !saved) return std::move(saved).takeError();
  auto version = fileVersion(path);
  if (!version) return std::move(version).takeError();
  changeFeed().recordOwnWrite(path, *version);
  // Here rather than in the page: a page that dies right after the save
  // must not leave its draft to be offered again.
  dropDraftOf(path);
  return SavedDocument{withSlashes(std::move(pagePath)), versionTag(*version)};
}

// One entity tag of an If-Match list, leading and trailing blanks gone.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string versionTag(const FileVersion& version) {
  if (!version.exists) return "";
  char tag[96];
  std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"",
                static_cast<std::uint64_t>(version.size),
                static_cast<std::uint64_t>(version.modTicks), version.volume, version.index);
  return tag;
}

bool versionMatches(std::string_view condition, const FileVersion& current) {
  if (!current.exists) return false;
  if (trimmed(condition) == "*") return true;
  const std::string tag = versionTag(current);
  // Entity tags hold no commas, so a list splits at each one.
  while (!condition.empty()) {
    const auto comma = condition.find(',');
    if (trimmed(condition.substr(0, comma)) == tag) return true;
    if (comma == std::string_view::npos) break;
    condition.remove_prefix(comma + 1);
  }
  return false;
}

Result<OpenedDocument> readDocument(std::string_view pagePath) {
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  // Taken before the read: a change in between then makes the version older
  // than the text, and the next save asks, where the other order would let
  // it overwrite a change the page never saw.
  auto version = fileVersion(*path);
  if (!version) return std::move(version).takeError(ErrorKind::notFound);
  auto content = readFile(*path);
  if (!content) return std::move(content).takeError(ErrorKind::notFound);
  auto document = decodeDocument(std::move(*content));
  if (!document) return std::move(document).takeError();
  return OpenedDocument{std::move(*document), versionTag(*version)};
}

Result<SavedDocument> saveDocument(std::string pagePath, std::string_view content,
                                   TextEncoding encoding,
                                   std::optional<std::string_view> condition) {
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  std::lock_guard lock(documentsLock);
  if (condition) {
    auto current = fileVersion(*path);
    if (!current) return std::move(current).takeError();
    if (!versionMatches(*condition, *current)) {
      return fail(ErrorKind::preconditionFailed, std::string(kChangedOnDisk));
    }
  }
  // What cannot be read here is for the save to report, or to create.
  if (auto head = readFileHead(*path, binaryTestBytes); head && looksBinary(*head)) {
    return fail(ErrorKind::conflict, "es un archivo binario: no se guarda encima");
  }
  auto bytes = encodeDocument(content, encoding);
  if (!bytes) return std::move(bytes).takeError();
  return writeDocument(*path, std::move(pagePath), *bytes);
}

Result<SavedDocument> createDocument(std::string pagePath, std::optional<std::string> content,
                                     TextEncoding encoding) {
  if (!isMarkdown(pagePath)) pagePath += ".md";
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  std::lock_guard lock(documentsLock);
  auto existing = fileStatus(*path);
  if (existing && existing->kind != FileKind::missing) {
    return fail(ErrorKind::conflict, "el archivo ya existe");
  }
  // An empty text is what the user has: a deleted document written again
  // comes back as empty as it was.
  if (!content) content = titleLine(*path);
  auto bytes = encodeDocument(*content, encoding);
  if (!bytes) return std::move(bytes).takeError();
  if (auto made = makeFolders(nativepath::dir(*path)); !made) return std::move(made).takeError();
  return writeDocument(*path, std::move(pagePath), *bytes);
}

}  // namespace twk
