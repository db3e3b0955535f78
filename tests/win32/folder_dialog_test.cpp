// The system's folder dialog as the host shows it, cancelled the way a user
// would.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <thread>

#include "shell/internal_host.h"

namespace twk {
namespace {

// Presses `button` in the folder dialog once it is up.
std::thread pressInDialog(int button, const std::atomic<bool>& done) {
  return std::thread([button, &done] {
    HWND dialog = nullptr;
    while (!done && !(dialog = FindWindowW(L"#32770", L"Seleccionar carpeta"))) Sleep(10);
    if (dialog) PostMessageW(dialog, WM_COMMAND, button, 0);
  });
}

Result<std::string> pickAnswering(int button, const std::string& start) {
  std::atomic<bool> done = false;
  std::thread user = pressInDialog(button, done);
  auto picked = pickFolder(nullptr, start);
  done = true;
  user.join();
  return picked;
}

class FolderDialog : public testing::Test {
 protected:
  // The dialog lives in a single-threaded apartment, as on the window's thread.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

// Whatever the start folder (one that exists, one that does not, none), the
// dialog opens, and cancelling it is no error.
TEST_F(FolderDialog, CancellingIsNoError) {
  for (const char* start : {"C:\\windows", "C:\\no-such-folder", ""}) {
    SCOPED_TRACE(start);
    auto picked = pickAnswering(IDCANCEL, start);
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, "");
  }
}

}  // namespace
}  // namespace twk
