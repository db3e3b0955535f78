// Windows only: reading the registry. advapi32 is loaded on first use, from
// the system folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/owned.h"

namespace twk::win32 {

// An open registry key, closed when it goes; false when it could not be
// opened (missing, no access, or no advapi32).
class RegistryKey {
 public:
  // Opens `path` below `root` with `access`, which may name a registry view
  // (KEY_WOW64_32KEY).
  RegistryKey(HKEY root, const std::wstring& path, REGSAM access);

  explicit operator bool() const { return static_cast<bool>(key_); }
  // A string value (REG_SZ or REG_EXPAND_SZ, unexpanded) as UTF-8; "" when
  // it is missing or of another type.
  std::string stringValue(const wchar_t* name) const;
  // A REG_DWORD value; `fallback` when it is missing or of another type.
  DWORD dwordValue(const wchar_t* name, DWORD fallback) const;
  // The names of the subkeys. An error ends the list; the names read so far
  // count.
  std::vector<std::wstring> subkeys() const;

 private:
  struct KeyTraits {
    using Value = HKEY;
    using Error = LSTATUS;
    static constexpr HKEY none = nullptr;
    static bool valid(HKEY key) { return key != nullptr; }
    static LSTATUS close(HKEY key);
  };
  Owned<KeyTraits> key_;
};

}  // namespace twk::win32
