// A desktop of its own for a window test: a virtual X display (Xvfb) with a
// window manager (openbox), so windows get focus, title bars and close
// requests as on a user's screen, and the X tools that look at and drive it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace twk::test {

// Whether the programs a desktop needs are installed (the test command
// installs them); tests skip without them.
bool desktopToolsInstalled();

class Desktop {
 public:
  Desktop();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The display's name, as DISPLAY takes it (":N").
  const std::string& display() const { return display_; }
  // Runs an X tool on this display and returns its standard output, with
  // the final line feed taken off; "" when it fails.
  std::string tool(std::vector<std::string> argv) const;

  // The visible windows whose title matches the regular expression.
  std::vector<std::string> windows(const std::string& titlePattern) const;
  std::string title(const std::string& window) const;
  // Presses keys (xdotool names, "ctrl+e") into the window that has focus.
  void keys(const std::string& keys) const;
  void type(const std::string& text) const;
  // Writes a screenshot of the window as a PNG file.
  void screenshot(const std::string& window, const std::string& file) const;

 private:
  void start();

  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  std::string display_;
};

}  // namespace twk::test
