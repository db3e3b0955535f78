#include "shell/gtk/gtk.h"

namespace twk {

bool gtkStarted() {
  static const bool started = [] {
    if (!systemFunctions<GtkLibrary>()) return false;
    // The window's class comes from the program's name; the desktop matches
    // the window to the menu entry by it.
    g_set_prgname("tarnwick");
    return gtk().gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return started;
}

const GtkLibrary& gtk() { return *systemFunctions<GtkLibrary>(); }

}  // namespace twk
