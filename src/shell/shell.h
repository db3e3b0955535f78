// The desktop shell: the application window that shows the page, its script
// bindings and close guard, and the system's message box.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace twk {

// Opens the application window on `startURL` and runs it on the calling
// thread (the main thread) until the window is closed. Fails, with a message
// for the user, when the window cannot start.
Result<void> runApp(const std::string& startURL);

// Whether the page holds unsaved changes, as it last told the window. Written
// only by the `twkState` binding; may be read from any thread.
extern std::atomic<bool> dirtyFlag;

// A top-level window of the platform; null for none.
using NativeWindow = void*;

// Message box style flags and answers, with the system's own values.
inline constexpr unsigned mbOk = 0x0;
inline constexpr unsigned mbIconError = 0x10;
inline constexpr int idOk = 1;

// Shows `text` in the system's message box with the caption "Tarnwick",
// modal to `owner` when there is one, and returns the button pressed. Safe
// from any thread (where the toolkit is bound to the UI thread, the box is
// shown there and waited for). Returns 0 without showing anything when no
// display can be opened.
int messageBox(NativeWindow owner, std::string_view text, unsigned flags);

}  // namespace twk
