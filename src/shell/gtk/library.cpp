#include <cstdlib>
#include <string>

#include "shell/gtk/internal.h"

namespace twk {

namespace {

// What stopped GTK from opening a display, named as the user set it.
std::string noDisplay() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* display = std::getenv(variable);
    if (display && *display) {
      return "GTK no pudo abrir la pantalla «" + std::string(display) + "» (" + variable + ").";
    }
  }
  return "no hay pantalla donde abrir la ventana: DISPLAY y WAYLAND_DISPLAY están vacías.";
}

Result<void> startGtk() {
  if (!systemFunctions<GtkLibrary>()) {
    return fail(std::string("no se pudo cargar WebKitGTK (") + GtkLibrary::library +
                ").\n\nInstala el paquete libwebkit2gtk-4.1-0 o ejecuta tarnwick con -browser.");
  }
  // The window's class comes from the program's name; the desktop matches
  // the window to the menu entry by it.
  g_set_prgname("tarnwick");
  if (!gtk().gtk_init_check(nullptr, nullptr)) {
    return fail(noDisplay() + "\n\nEjecuta tarnwick con -browser.");
  }
  return {};
}

}  // namespace

const Result<void>& gtkStarted() {
  static const Result<void> started = startGtk();
  return started;
}

const GtkLibrary& gtk() { return *systemFunctions<GtkLibrary>(); }

}  // namespace twk
