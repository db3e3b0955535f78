#include "platform/system_library.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace twk {

void* systemProcedure(const wchar_t* library, const char* procedure) {
  static std::mutex mu;
  static std::map<std::wstring, HMODULE> loaded;
  HMODULE module = nullptr;
  {
    std::lock_guard lock(mu);
    auto it = loaded.try_emplace(library, nullptr).first;
    // A failure is not remembered: a library missing now stays missing, and
    // trying again costs only the call.
    if (!it->second) it->second = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    module = it->second;
  }
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, procedure));
}

}  // namespace twk
