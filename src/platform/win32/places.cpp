#include "platform/places.h"

#include "platform/files.h"
#include "platform/win32/win32.h"

namespace twk {

std::string environmentValue(const char* name) {
  return win32::environmentValue(win32::widen(name).c_str());
}

std::string currentFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return "";
    if (n < buf.size()) return win32::narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

std::string tempFolder() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  // The answer ends with a separator, which no other folder of ours does.
  std::wstring_view folder(buf, n);
  if (folder.size() > 3 && folder.back() == L'\\') folder.remove_suffix(1);
  return win32::narrow(folder);
}

std::string runtimeFolder() { return tempFolder(); }

// The folders come from the environment Windows gives every process, as a
// user who moved them by changing the variables expects.
std::string homeFolder() { return win32::environmentValue(L"USERPROFILE"); }

std::string settingsBaseFolder() { return win32::environmentValue(L"APPDATA"); }

std::string localDataBaseFolder() { return win32::environmentValue(L"LOCALAPPDATA"); }

std::string stateBaseFolder() { return localDataBaseFolder(); }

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
