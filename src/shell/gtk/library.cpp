#include <dlfcn.h>

#include "shell/gtk/gtk.h"

namespace twk {

namespace {

// WebKitGTK brings GTK, GDK and JavaScriptCore with it; the lookups search
// them too.
const GtkLibrary* load() {
  void* handle = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static GtkLibrary library;
#define TWK_GTK_LOAD(name)                                                       \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  if (!library.name) return nullptr;
  TWK_GTK_FUNCTIONS(TWK_GTK_LOAD)
#undef TWK_GTK_LOAD
  return &library;
}

// The loaded functions; null when WebKitGTK or GTK cannot be loaded, and
// then for good.
const GtkLibrary* gtkLibrary() {
  static const GtkLibrary* library = load();
  return library;
}

}  // namespace

bool gtkStarted() {
  static const bool started = gtkLibrary() && gtkLibrary()->gtk_init_check(nullptr, nullptr);
  return started;
}

const GtkLibrary& gtk() { return *gtkLibrary(); }

}  // namespace twk
