#include "platform/win32/registry.h"

#include "platform/system_library.h"
#include "platform/win32/win32.h"

namespace twk::win32 {

namespace {

struct Registry {
  using Open = LSTATUS(WINAPI*)(HKEY, const wchar_t*, DWORD, REGSAM, HKEY*);
  using EnumKey = LSTATUS(WINAPI*)(HKEY, DWORD, wchar_t*, DWORD*, DWORD*, wchar_t*, DWORD*,
                                   FILETIME*);
  using QueryValue = LSTATUS(WINAPI*)(HKEY, const wchar_t*, DWORD*, DWORD*, BYTE*, DWORD*);
  using Close = LSTATUS(WINAPI*)(HKEY);

  Open open = systemFunction<Open>(L"advapi32.dll", "RegOpenKeyExW");
  EnumKey enumKey = systemFunction<EnumKey>(L"advapi32.dll", "RegEnumKeyExW");
  QueryValue queryValue = systemFunction<QueryValue>(L"advapi32.dll", "RegQueryValueExW");
  Close close = systemFunction<Close>(L"advapi32.dll", "RegCloseKey");

  bool available() const { return open && enumKey && queryValue && close; }
};

const Registry& registry() {
  static const Registry calls;
  return calls;
}

}  // namespace

RegistryKey::RegistryKey(HKEY root, const std::wstring& path, REGSAM access) {
  const Registry& r = registry();
  if (!r.available() || r.open(root, path.c_str(), 0, access, &key_) != ERROR_SUCCESS) {
    key_ = nullptr;
  }
}

RegistryKey::~RegistryKey() {
  if (key_) registry().close(key_);
}

std::string RegistryKey::stringValue(const wchar_t* name) const {
  if (!key_) return "";
  const Registry& r = registry();
  DWORD type = 0, size = 0;
  if (r.queryValue(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return "";
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (r.queryValue(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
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
  if (registry().queryValue(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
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
    if (registry().enumKey(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace twk::win32
