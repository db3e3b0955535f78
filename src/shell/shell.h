// The desktop shell: the application window that shows the page.
#pragma once

#include <string>

#include "platform/result.h"

namespace twk {

// Opens the application window on `startURL` and runs it on the calling
// thread until the window is closed. Fails when the window cannot start.
Result<void> runApp(const std::string& startURL);

}  // namespace twk
