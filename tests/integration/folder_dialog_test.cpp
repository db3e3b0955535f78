// The native folder dialog, shown in this process on a desktop of its own and
// answered from the keyboard as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "desktop.h"
#include "harness.h"
#include "shell/internal_host.h"

namespace twk::test {
namespace {

class FolderDialog : public ::testing::Test {
 protected:
  // GTK opens its display once per process, so the tests share one desktop.
  static void SetUpTestSuite() {
    if (!desktopToolsInstalled()) return;
    try {
      desktop_ = new Desktop();
    } catch (const std::exception& e) {
      startError_ = e.what();
      return;
    }
    setenv("DISPLAY", desktop_->display().c_str(), 1);
    // The file chooser remembers its state in GSettings: keep it in memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!startError_.empty()) FAIL() << startError_;
    if (!desktop_) GTEST_SKIP() << "Xvfb, openbox, xdotool or ImageMagick missing";
  }

  // Shows the dialog on this thread while `answer` presses keys into it from
  // another, once it is on the screen.
  Result<std::string> pick(const std::string& start, const std::string& answer) {
    std::thread user([&] {
      std::string dialog;
      waitUntil([&] {
        auto found = desktop_->windows("^Seleccionar carpeta$");
        if (!found.empty()) dialog = found.front();
        return !dialog.empty();
      });
      desktop_->tool({"xdotool", "windowactivate", "--sync", dialog});
      for (std::size_t at = 0; at < answer.size();) {
        std::size_t end = answer.find('|', at);
        if (end == std::string::npos) end = answer.size();
        std::string step = answer.substr(at, end - at);
        if (step.starts_with("type:")) {
          desktop_->type(step.substr(5));
        } else {
          desktop_->keys(step);
        }
        at = end + 1;
      }
    });
    auto chosen = pickFolder(nullptr, start);
    user.join();
    return chosen;
  }

  static Desktop* desktop_;
  static std::string startError_;
  TempDir folders_;
};

Desktop* FolderDialog::desktop_ = nullptr;
std::string FolderDialog::startError_;

TEST_F(FolderDialog, CancellingGivesAnEmptyPath) {
  // A start folder that does not exist leaves the dialog where it likes.
  auto chosen = pick((folders_.path() / "falta").string(), "Escape");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "");
}

TEST_F(FolderDialog, OpensInTheStartFolderAndChoosesIt) {
  fs::path start = folders_.path() / "mis notas";
  fs::create_directories(start);
  auto chosen = pick(start.string(), "Return");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, start.string());
}

TEST_F(FolderDialog, ChoosesATypedFolder) {
  fs::path wanted = folders_.path() / "otra" / "destino";
  fs::create_directories(wanted);
  auto chosen = pick(folders_.path().string(), "ctrl+l|type:" + wanted.string() + "/|Return");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, wanted.string());
}

}  // namespace
}  // namespace twk::test
