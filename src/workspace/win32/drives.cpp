#include <windows.h>

#include "platform/files.h"
#include "workspace/workspace.h"

namespace twk {

std::vector<std::string> drives() {
  // An empty card reader or DVD drive must not make the system ask the user
  // to insert a disk: such a drive simply fails its query.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
  const DWORD letters = GetLogicalDrives();
  std::vector<std::string> roots;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!(letters & (1u << (letter - 'A')))) continue;
    std::string root = std::string(1, letter) + ":\\";
    auto status = fileStatus(root);
    if (status && status->kind == FileKind::folder) roots.push_back(std::move(root));
  }
  SetThreadErrorMode(previousMode, nullptr);
  return roots;
}

}  // namespace twk
