#include "shell/gtk/gtk.h"

namespace twk {

bool gtkStarted() {
  static const bool started =
      systemFunctions<GtkLibrary>() && gtk().gtk_init_check(nullptr, nullptr);
  return started;
}

const GtkLibrary& gtk() { return *systemFunctions<GtkLibrary>(); }

}  // namespace twk
