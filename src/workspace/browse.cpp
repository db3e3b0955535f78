// The server side of the page's own folder picker.
#include "platform/files.h"
#include "platform/places.h"
#include "workspace/order.h"
#include "workspace/workspace.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

// A list that holds nothing goes out as null, which the page reads as empty.
void writeNames(JsonWriter& w, const std::vector<std::string>& names) {
  if (names.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& name : names) w.string(name);
  w.endArray();
}

bool isFolder(const DirEntry& entry, const std::string& folder) {
  if (entry.kind == EntryKind::folder) return true;
  if (entry.kind != EntryKind::link) return false;
  auto target = fileStatus(nativepath::join(folder, entry.name));
  return target && target->kind == FileKind::folder;
}

}  // namespace

Reply handleBrowse(const Request& r) {
  std::string typed = r.query("path");
  if (typed.empty()) typed = homeFolder();
  if (typed.empty()) typed = "/";
  auto path = absoluteFolderPath(typed);
  if (!path) return httpErr(400, path.error());
  auto entries = listFolder(*path);
  if (!entries) return httpErr(400, entries.error());

  // The skipped folders of the tree are listed here: the user may well want
  // to open a folder below node_modules.
  std::vector<std::string> dirs;
  std::int64_t mdCount = 0;
  for (auto& entry : *entries) {
    if (entry.name.starts_with('.')) continue;
    if (isFolder(entry, *path)) {
      dirs.push_back(std::move(entry.name));
    } else if (isMarkdown(entry.name)) {
      ++mdCount;
    }
  }
  sortByFoldedName(dirs, [](const std::string& name) -> const std::string& { return name; });

  JsonWriter w;
  w.beginObject().key("dirs");
  writeNames(w, dirs);
  w.key("drives");
  writeNames(w, drives());
  w.key("mdCount").number(mdCount);
  w.key("parent").string(nativepath::dir(*path));
  w.key("path").string(*path);
  w.key("sep").string(std::string(1, nativepath::sep));
  w.key("wsl");
  const auto distros = wslDistros();
  if (distros.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& d : distros) {
      w.beginObject().key("name").string(d.name).key("path").string(d.path).endObject();
    }
    w.endArray();
  }
  w.endObject();
  return writeJSON(std::move(w));
}

}  // namespace twk
