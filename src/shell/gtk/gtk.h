// What the GTK host's files share.
#pragma once

namespace twk {

// Starts GTK on first use, on the UI thread; false when no display can be
// opened, and then for good.
bool gtkStarted();

// Whether the calling thread is the UI thread: the process's main thread,
// which runs the window.
bool onUiThread();

}  // namespace twk
