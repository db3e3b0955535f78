// The server side of the page's own folder picker.
#include "workspace/browse.h"
#include "platform/files.h"
#include "platform/places.h"
#include "workspace/internal_order.h"
#include "workspace/root.h"
#include "workspace/tree.h"

namespace twk {

namespace {

// Only a link needs a second look at the disk: its target decides, so a link to a folder counts as
// one, and a link whose target's status cannot be read does not.
bool isFolder(const DirEntry& entry, const std::string& folder) {
  if (entry.kind == EntryKind::folder) return true;
  if (entry.kind != EntryKind::link) return false;
  auto target = fileStatus(nativepath::join(folder, entry.name));
  return target && target->kind == FileKind::folder;
}

}  // namespace

Result<FolderListing> browseFolder(std::string typed) {
  if (typed.empty()) typed = homeFolder();
  if (typed.empty()) typed = "/";
  auto path = absoluteFolderPath(typed);
  if (!path) return std::move(path).takeError();
  auto entries = listFolder(*path);
  if (!entries) return std::move(entries).takeError(ErrorKind::badRequest);

  FolderListing listing;
  for (auto& entry : *entries) {
    // Comes before both branches, so a Markdown file with a dot name is left out of the count too.
    if (entry.name.starts_with('.')) continue;
    if (isFolder(entry, *path)) {
      listing.dirs.push_back(std::move(entry.name));
    } else if (isMarkdown(entry.name)) {
      // A folder named notes.md has already gone to `dirs`, so it is not counted here.
      ++listing.mdCount;
    }
  }
  sortByFoldedName(listing.dirs,
                   [](const std::string& name) -> const std::string& { return name; });
  // Must come before `path` is moved from below.
  listing.parent = nativepath::dir(*path);
  listing.path = std::move(*path);
  listing.drives = drives();
  listing.wsl = wslDistros();
  return listing;
}

}  // namespace twk
