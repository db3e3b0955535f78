#include "shell/win32/internal.h"

#include <cstdio>

namespace twk {

std::wstring programFolder() {
  // Long-path aware: the path may be longer than MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::string callFailure(std::string_view call, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(call) + ": " + code;
}

CoString::~CoString() {
  // Only COM's calls fill it, so COM is there to free it.
  if (p_) systemFunctions<Ole32>()->CoTaskMemFree(p_);
}

}  // namespace twk
