#include "platform/win32/registry.h"

#include "platform/library.h"
#include "platform/win32/win32.h"

namespace twk::win32 {

namespace {

#define TWK_ADVAPI32_FUNCTIONS(X) \
  X(RegCloseKey)                  \
  X(RegEnumKeyExW)                \
  X(RegOpenKeyExW)                \
  X(RegQueryValueExW)
struct Advapi32 {
  static constexpr const char* library = "advapi32.dll";
  TWK_FUNCTION_TABLE(TWK_ADVAPI32_FUNCTIONS)
};

// Only a key opened through the table is ever closed through it.
const Advapi32& advapi32() { return *systemFunctions<Advapi32>(); }

}  // namespace

LSTATUS RegistryKey::KeyTraits::close(HKEY key) { return advapi32().RegCloseKey(key); }

RegistryKey::RegistryKey(HKEY root, const std::wstring& path, REGSAM access) {
  const Advapi32* r = systemFunctions<Advapi32>();
  HKEY key = nullptr;
  if (r && r->RegOpenKeyExW(root, path.c_str(), 0, access, &key) == ERROR_SUCCESS) {
    key_ = Owned<KeyTraits>(key);
  }
}

std::string RegistryKey::stringValue(const wchar_t* name) const {
  if (!key_) return "";
  const Advapi32& r = advapi32();
  DWORD type = 0, size = 0;
  if (r.RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return "";
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (r.RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size) != ERROR_SUCCESS) {
    return "";
  }
  // Stored strings may or may not carry their terminating NUL.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return narrow(value);
}

DWORD RegistryKey::dwordValue(const wchar_t* name, DWORD fallback) const {
  if (!key_) return fallback;
  DWORD type = 0, value = 0, size = sizeof value;
  if (advapi32().RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                  &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return fallback;
  }
  return value;
}

std::vector<std::wstring> RegistryKey::subkeys() const {
  std::vector<std::wstring> names;
  if (!key_) return names;
  // A key name has at most 255 characters.
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (advapi32().RegEnumKeyExW(key_.get(), i, name, &length, nullptr, nullptr, nullptr,
                                 nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace twk::win32
