// The folder picker's listings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "wsl/wsl.h"

namespace twk {

// What the folder picker shows of one folder.
struct FolderListing {
  std::string path;               // absolute, clean
  std::string parent;             // the folder above it (itself at a root)
  std::vector<std::string> dirs;  // sub-folders, in `sortNodes` order
  std::int64_t mdCount = 0;       // Markdown files directly inside
  std::vector<std::string> drives;
  std::vector<wslDistro> wsl;
};

// The listing of the folder the user typed (the home folder when empty). The
// skipped folders of the tree are listed: the user may well want to open a
// folder below node_modules. Fails as a bad request when the path cannot be
// made absolute or listed.
Result<FolderListing> browseFolder(std::string typed);

}  // namespace twk
