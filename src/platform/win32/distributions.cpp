#include "platform/distributions.h"

#include <windows.h>

#include "platform/win32/registry.h"
#include "platform/win32/win32.h"

namespace twk {

using win32::RegistryKey;

namespace {

constexpr const wchar_t* lxssKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

}  // namespace

std::vector<std::string> registeredDistroNames() {
  std::vector<std::wstring> subkeys =
      RegistryKey(HKEY_CURRENT_USER, lxssKey, KEY_ENUMERATE_SUB_KEYS).subkeys();
  std::vector<std::string> names;
  for (const auto& subkey : subkeys) names.push_back(wslDistroName(win32::narrow(subkey)));
  return names;
}

std::string wslDistroName(std::string_view key) {
  RegistryKey distro(HKEY_CURRENT_USER, std::wstring(lxssKey) + L"\\" + win32::widen(key),
                     KEY_QUERY_VALUE);
  return distro.stringValue(L"DistributionName");
}

std::string wslDefaultDistro() {
  std::string subkey =
      RegistryKey(HKEY_CURRENT_USER, lxssKey, KEY_QUERY_VALUE).stringValue(L"DefaultDistribution");
  if (subkey.empty()) return "";
  return wslDistroName(subkey);
}

}  // namespace twk
