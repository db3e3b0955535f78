#include <windows.h>

#include <utility>

#include "platform/places.h"
#include "platform/system_library.h"
#include "platform/win32/win32.h"
#include "wsl/system.h"
#include "wsl/wsl.h"

namespace twk {

namespace {

constexpr const wchar_t* lxssKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

// The registry calls of advapi32, loaded on first use.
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

// An open key below HKEY_CURRENT_USER, closed on every way out.
class Key {
 public:
  Key(const std::wstring& path, REGSAM access) {
    const Registry& r = registry();
    if (!r.available() || r.open(HKEY_CURRENT_USER, path.c_str(), 0, access, &key_) != 0) {
      key_ = nullptr;
    }
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) registry().close(key_);
  }
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A string value (REG_SZ or REG_EXPAND_SZ, as stored); "" for a missing
// value or one of another type.
std::string stringValue(const Key& key, const wchar_t* name) {
  const Registry& r = registry();
  DWORD type = 0, size = 0;
  if (r.queryValue(key.get(), name, nullptr, &type, nullptr, &size) != 0) return "";
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (r.queryValue(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      0) {
    return "";
  }
  // Stored strings may or may not carry their terminating NUL.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return win32::narrow(value);
}

}  // namespace

std::string wslArg(std::string_view arg) {
  // Only a Linux-style path needs the registry read.
  if (!arg.starts_with('/')) return std::string(arg);
  return wslMapArg(arg, currentFolder(), wslDefaultDistro());
}

std::vector<std::string> registeredDistroNames() {
  Key lxss(lxssKey, KEY_ENUMERATE_SUB_KEYS);
  if (!lxss) return {};
  std::vector<std::wstring> subkeys;
  // A key name has at most 255 characters. An error ends the enumeration;
  // the names read so far count.
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (registry().enumKey(lxss.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) {
      break;
    }
    subkeys.emplace_back(name, length);
  }
  std::vector<std::string> names;
  for (const auto& subkey : subkeys) names.push_back(wslDistroName(win32::narrow(subkey)));
  return names;
}

std::string wslDistroName(std::string_view key) {
  Key distro(std::wstring(lxssKey) + L"\\" + win32::widen(key), KEY_QUERY_VALUE);
  if (!distro) return "";
  return stringValue(distro, L"DistributionName");
}

std::string wslDefaultDistro() {
  std::string subkey;
  {
    Key lxss(lxssKey, KEY_QUERY_VALUE);
    if (!lxss) return "";
    subkey = stringValue(lxss, L"DefaultDistribution");
  }
  if (subkey.empty()) return "";
  return wslDistroName(subkey);
}

}  // namespace twk
