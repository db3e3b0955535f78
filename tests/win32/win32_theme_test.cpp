// The system's dark theme, read from the user's personalisation key in a
// private Wine prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell/internal_host.h"

namespace twk {
namespace {

// Puts the AppsUseLightTheme value through 0, 1, a string and absent, and expects systemDark() to
// answer true for the DWORD 0 alone. Each step changes the registry and asks again in the same
// process, so an answer remembered from an earlier call would fail the test.
const wchar_t* const personalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(SystemTheme, DarkOnlyWhenAppsAreToldNotToUseLight) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, personalize, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD kept = 0, keptSize = sizeof kept, keptType = 0;
  const bool hadValue =
      RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &keptType,
                       reinterpret_cast<BYTE*>(&kept), &keptSize) == ERROR_SUCCESS;
  auto setDword = [&](DWORD value) {
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
  };
  setDword(0);
  EXPECT_TRUE(systemDark());
  setDword(1);
  EXPECT_FALSE(systemDark());
  const std::wstring text = L"0";
  // The size is in bytes and counts the terminating null: (1 + 1) * 2 = 4, as many as a DWORD has,
  // so size alone cannot tell the two types apart.
  RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(wchar_t)));
  EXPECT_FALSE(systemDark()) << "a value of another type says nothing";
  RegDeleteValueW(key, L"AppsUseLightTheme");
  EXPECT_FALSE(systemDark());

  // The value is already deleted here, so a key that had none stays without it.
  if (hadValue && keptType == REG_DWORD) setDword(kept);
  RegCloseKey(key);
}

}  // namespace
}  // namespace twk
