// The WSL registration read from the registry, in a private Wine prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/path.h"
#include "wsl/wsl.h"

namespace twk {
namespace {

const wchar_t* const lxss = L"Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

void setString(HKEY key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Registers distributions under Lxss for one test and removes them again.
// A machine where WSL is registered for real is left alone.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY existing;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, lxss, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
      RegCloseKey(existing);
      GTEST_SKIP() << "WSL is registered on this machine; its keys stay untouched";
    }
    owned_ = true;
  }
  void TearDown() override {
    if (owned_) RegDeleteTreeW(HKEY_CURRENT_USER, lxss);
  }
  HKEY create(const std::wstring& below) {
    std::wstring path = below.empty() ? lxss : std::wstring(lxss) + L"\\" + below;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
  }

  bool owned_ = false;
};

TEST_F(Registration, NoKeyMeansNoDistributions) {
  EXPECT_TRUE(wslDistros().empty());
  EXPECT_EQ(wslDefaultDistro(), "");
  EXPECT_EQ(wslArg("/home/ana"), "/home/ana");
}

TEST_F(Registration, DistributionsByNameAndTheDefault) {
  const std::wstring ubuntu = L"{11111111-2222-3333-4444-555555555555}";
  const std::wstring alpine = L"{aaaaaaaa-2222-3333-4444-555555555555}";
  const std::wstring unnamed = L"{bbbbbbbb-2222-3333-4444-555555555555}";
  HKEY top = create(L"");
  setString(top, L"DefaultDistribution", ubuntu);
  RegCloseKey(top);
  HKEY key = create(ubuntu);
  setString(key, L"DistributionName", L"ubuntu");
  RegCloseKey(key);
  key = create(alpine);
  setString(key, L"DistributionName", L"Alpine", REG_EXPAND_SZ);  // taken as stored
  RegCloseKey(key);
  key = create(unnamed);
  DWORD number = 1;
  RegSetValueExW(key, L"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  RegCloseKey(key);

  auto list = wslDistros();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Alpine");
  EXPECT_EQ(list[0].path, R"(\\wsl.localhost\Alpine\)");
  EXPECT_EQ(list[1].name, "ubuntu");
  EXPECT_EQ(list[1].path, R"(\\wsl.localhost\ubuntu\)");
  EXPECT_EQ(wslDistroName("{aaaaaaaa-2222-3333-4444-555555555555}"), "Alpine");
  EXPECT_EQ(wslDistroName("{bbbbbbbb-2222-3333-4444-555555555555}"), "");
  EXPECT_EQ(wslDistroName("{no-such-key}"), "");
  EXPECT_EQ(wslDefaultDistro(), "ubuntu");

  // The working folder is no WSL path here: Linux paths go to the default.
  EXPECT_EQ(wslArg("/home/ana/notas"), R"(\\wsl.localhost\ubuntu\home\ana\notas)");
  EXPECT_EQ(wslArg("/mnt/d/Docs"), R"(D:\Docs)");
  EXPECT_EQ(wslArg(R"(C:\notas)"), R"(C:\notas)");

  // A default naming a key that has no name maps nothing.
  top = create(L"");
  setString(top, L"DefaultDistribution", unnamed);
  RegCloseKey(top);
  EXPECT_EQ(wslDefaultDistro(), "");
  EXPECT_EQ(wslArg("/home/ana"), "/home/ana");
}

}  // namespace
}  // namespace twk
