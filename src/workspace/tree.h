// The tree of Markdown files the page shows, and opening a folder as the
// root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// One folder or Markdown file of the tree the page shows.
struct node {
  std::string name;  // last path element
  std::string path;  // page-relative, "/" separators; "." for the root
  bool dir = false;  // folders and the root
  // Folders first, then files, each group in `sortNodes` order. Only folders
  // with a Markdown file somewhere below them are present.
  std::vector<node> children;
};

// Walks the folder `relFolder` (native separators, "." for the root itself)
// below `root`, keeping Markdown files and the folders that lead to them.
// Names beginning with "." and the `skipDirs` folders are passed over and
// linked folders never entered. Sub-folders are walked in parallel while
// slots of the process-wide limit of 16 background walks are free, and on
// the calling thread otherwise. Fails only when `relFolder` itself cannot be
// listed; a sub-folder that cannot be listed is left out.
Result<node> buildTree(const std::string& root, const std::string& relFolder);

// A path as the user typed it (Windows, WSL, Linux or relative) mapped
// through `wslArg` and made absolute against the process's working folder.
Result<std::string> absoluteFolderPath(std::string_view typed);

// The tree of the open folder `root`: listed inside its distribution for a
// WSL root (walked when that fails), walked otherwise; the root node named by
// `rootNodeName`.
Result<node> rootTree(const std::string& root);

// Makes the folder the user typed (see `absoluteFolderPath`) the root and
// returns its path. Fails, as a bad request, for a path that cannot be made
// absolute or that names no folder ("no es una carpeta válida: <path>").
Result<std::string> openFolder(std::string_view typed);

}  // namespace twk
