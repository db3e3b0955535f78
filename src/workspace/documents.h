// Reading, saving and creating documents, each file at a version the page
// can name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"
#include "workspace/encodings.h"

namespace twk {

// A document's version as the API gives it: a strong HTTP entity tag, quoted,
// made of its file's size, modification time and identity. "" for a file that
// is not there.
std::string versionTag(const FileVersion& version);

// Whether a save's condition (an If-Match header: "*" or a list of entity
// tags) holds for a file now at `current`. "*" holds for any existing file, a
// tag only when it is the file's `versionTag`; a weak tag ("W/…") never does,
// since a save asks for the very bytes the page was given.
bool versionMatches(std::string_view condition, const FileVersion& current);

// A document as a save or a creation left it.
struct SavedDocument {
  std::string path;     // page path, "/" separators
  std::string version;  // `versionTag` of what was written
};

// A document as it was read, with the version of its file.
struct OpenedDocument {
  DocumentText text;
  std::string version;  // `versionTag`
};

// The text of the document at the page-relative `pagePath`, with its version.
// Fails as a bad request for a path `resolve` refuses, as not found when it
// cannot be read.
Result<OpenedDocument> readDocument(std::string_view pagePath);

// What a save whose condition no longer holds fails with.
inline constexpr std::string_view kChangedOnDisk = "el archivo cambió en disco desde que se abrió";

// Saves `content` in `encoding` over the document at `pagePath`. Given a
// `condition` (see `versionMatches`), fails as a failed precondition with
// `kChangedOnDisk`, writing nothing, unless it holds for the file there; a
// file deleted since holds none. Fails as a conflict, writing nothing, when
// the file there is binary, and as `encodeDocument` does. Saves and
// creations happen one at a time, so none slips in between the check and
// the write. The write is recorded in `changeFeed` as the program's own.
Result<SavedDocument> saveDocument(std::string pagePath, std::string_view content,
                                   TextEncoding encoding,
                                   std::optional<std::string_view> condition = std::nullopt);

// Creates the document at `pagePath` (".md" appended when it has no Markdown
// extension) with the folders it needs, holding `content` in `encoding`;
// without content (a new document, not one written again after it was
// deleted) it starts with a title line. Fails as a conflict ("el archivo ya
// existe") when something is there already. Recorded as `saveDocument` is.
Result<SavedDocument> createDocument(std::string pagePath, std::optional<std::string> content,
                                     TextEncoding encoding);

}  // namespace twk
