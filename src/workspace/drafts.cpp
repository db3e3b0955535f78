// Drafts of documents with unsaved edits: one small JSON file each in the
// user's state folder, named by a hash of the document's absolute path (the
// root and the page path together), which it also holds, so that a name two
// paths happen to share never hands one document the other's text.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/places.h"
#include "workspace/documents.h"
#include "workspace/drafts.h"
#include "workspace/internal.h"
#include "workspace/root.h"

namespace twk {

namespace {

constexpr std::string_view kDraftSuffix = ".json";

// Puts, reads and removals one at a time: a put that makes room for itself
// must see the folder as it is.
std::mutex draftsLock;

// FNV-1a: stable across runs and builds, which a draft's name must be.
std::string draftName(std::string_view absolutePath) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : absolutePath) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64, hash);
  return name + std::string(kDraftSuffix);
}

// "tarnwick/drafts" in the per-user state folder; unavailable when the
// user has none.
Result<std::string> draftsFolder() {
  const std::string base = stateBaseFolder();
  if (base.empty()) {
    return fail(ErrorKind::unavailable,
                "no se pueden guardar borradores: no se sabe cuál es tu carpeta personal "
                "(falta la variable HOME y tu usuario no figura en el sistema)");
  }
  return nativepath::join(nativepath::join(base, "tarnwick"), "drafts");
}

Result<std::string> draftFile(const std::string& absolutePath) {
  auto folder = draftsFolder();
  if (!folder) return std::move(folder).takeError();
  return nativepath::join(*folder, draftName(absolutePath));
}

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct StoredDraft {
  std::string file;  // the document's absolute path
  std::string text;
  std::string version;
  std::int64_t time = 0;
};

std::string encodeDraft(const StoredDraft& draft) {
  const nlohmann::json doc = {
      {"file", draft.file}, {"version", draft.version}, {"time", draft.time}, {"text", draft.text}};
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The draft kept for `absolutePath`; nothing when there is none, or when
// what is there cannot be read as one for that path.
std::optional<StoredDraft> storedDraft(const std::string& draftPath,
                                       const std::string& absolutePath) {
  std::string bytes;
  // JSON may write a control character as six: room for the worst text.
  if (!readFileUpTo(draftPath, bytes, kMaxDraftBytes * 6 + 4096)) return std::nullopt;
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  StoredDraft draft{text("file"), text("text"), text("version"), 0};
  if (draft.file != absolutePath) return std::nullopt;
  if (auto it = doc.find("time"); it != doc.end() && it->is_number_integer()) {
    draft.time = it->get<std::int64_t>();
  }
  return draft;
}

struct DraftFileState {
  std::string path;
  std::int64_t size = 0;
  std::time_t modTime = 0;
};

// The files of the drafts folder, leftovers of interrupted writes included.
std::vector<DraftFileState> draftFiles(const std::string& folder) {
  std::vector<DraftFileState> files;
  auto entries = listFolder(folder);
  if (!entries) return files;
  for (const DirEntry& entry : *entries) {
    if (entry.kind != EntryKind::file) continue;
    std::string path = nativepath::join(folder, entry.name);
    auto status = fileStatus(path);
    if (status && status->kind == FileKind::file) {
      files.push_back({std::move(path), status->size, status->modTime});
    }
  }
  return files;
}

// Drops the oldest drafts but `keep` until `incoming` more bytes fit
// under `kMaxDraftsBytes`.
void makeRoom(const std::string& folder, const std::string& keep, std::uint64_t incoming) {
  auto files = draftFiles(folder);
  std::uint64_t total = incoming;
  for (const auto& file : files) {
    if (file.path != keep) total += static_cast<std::uint64_t>(file.size);
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.modTime < b.modTime; });
  for (const auto& file : files) {
    if (total <= kMaxDraftsBytes) break;
    if (file.path == keep || !removeFile(file.path)) continue;
    total -= static_cast<std::uint64_t>(file.size);
  }
}

}  // namespace

Result<void> putDraft(std::string_view pagePath, std::string_view text, std::string version) {
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  if (text.size() > kMaxDraftBytes) {
    return fail(ErrorKind::tooLarge,
                "el documento es demasiado grande para guardar un borrador (más de 16 MiB)");
  }
  auto file = draftFile(*path);
  if (!file) return std::move(file).takeError();
  const std::string folder = nativepath::dir(*file);
  const std::string bytes =
      encodeDraft({*path, std::string(text), std::move(version), nowMillis()});
  std::lock_guard lock(draftsLock);
  if (auto made = makePrivateFolder(folder); !made) return made;
  makeRoom(folder, *file, bytes.size());
  return saveFile(*file, bytes, Readers::owner);
}

Result<Draft> readDraft(std::string_view pagePath) {
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  auto file = draftFile(*path);
  if (!file) return std::move(file).takeError();
  std::lock_guard lock(draftsLock);
  auto stored = storedDraft(*file, *path);
  if (!stored) return fail(ErrorKind::notFound, "no hay borrador de este documento");
  auto disk = readDocument(pagePath);
  if (disk && disk->text.text == stored->text) {
    (void)removeFile(*file);
    return fail(ErrorKind::notFound, "no hay borrador de este documento");
  }
  Draft draft{std::move(stored->text), stored->time, std::move(stored->version)};
  const std::string now = disk ? disk->version : "";
  draft.changed = now != draft.version;
  // Built on the file as it is, a draft is later than it; otherwise the
  // clock says which came last.
  auto status = fileStatus(*path);
  draft.newer = !draft.changed || !status || status->kind == FileKind::missing ||
                draft.time / 1000 >= static_cast<std::int64_t>(status->modTime);
  return draft;
}

Result<void> removeDraft(std::string_view pagePath) {
  auto path = resolve(pagePath);
  if (!path) return std::move(path).takeError();
  auto file = draftFile(*path);
  if (!file) return std::move(file).takeError();
  std::lock_guard lock(draftsLock);
  return removeFile(*file);
}

void dropDraftOf(const std::string& absolutePath) {
  auto file = draftFile(absolutePath);
  if (!file) return;
  std::lock_guard lock(draftsLock);
  (void)removeFile(*file);
}

void dropOldDrafts() {
  auto folder = draftsFolder();
  if (!folder) return;
  const std::time_t oldest = std::time(nullptr) - std::time_t{kDraftDays} * 24 * 60 * 60;
  std::lock_guard lock(draftsLock);
  for (const auto& file : draftFiles(*folder)) {
    if (file.modTime < oldest) (void)removeFile(file.path);
  }
}

}  // namespace twk
