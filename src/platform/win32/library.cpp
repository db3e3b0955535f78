#include "platform/library.h"

#include <windows.h>

#include "platform/win32/win32.h"

namespace twk {

Library Library::system(const char* name) {
  return Library(LoadLibraryExW(win32::widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

Library Library::at(const std::wstring& path) {
  return Library(LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}

void* Library::address(const char* name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace twk
