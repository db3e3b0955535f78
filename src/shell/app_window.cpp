#include "shell/shell.h"

namespace twk {

// The native window is not part of this build yet; browser mode is the way in.
Result<void> runApp(const std::string&) {
  return fail(
      "la ventana de la aplicación todavía no está disponible en esta versión.\n\n"
      "Ejecuta tarnwick con -browser.");
}

}  // namespace twk
