#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "shell/bindings.h"
#include "shell/host.h"
#include "shell/shell.h"

namespace twk {

namespace {

// The browser control's profile (local storage, caches) lives here. When the
// user's own data folder is unknown, a fresh folder only this user may enter
// holds it for one run: a fixed name in the temporary folder, which every
// user shares, could be another user's link.
Result<std::string> dataFolder() {
  std::string base = localDataBaseFolder();
  if (base.empty()) return makeTempFolder("tarnwick-");
  return nativepath::join(base, "tarnwick");
}

// Unsaved changes are lost only when the user says so.
bool mayClose(NativeWindow window) {
  if (!dirtyFlag) return true;
  return messageBox(window, "Hay cambios sin guardar. ¿Salir sin guardar?",
                    mbYesNo | mbIconWarning | mbDefButton2) == idYes;
}

}  // namespace

Result<void> runApp(const std::string& startURL) {
  auto folder = dataFolder();
  if (!folder) return std::move(folder).takeError();
  auto created = Window::create({"Tarnwick", 1280, 820, *folder});
  if (!created) return std::move(created).takeError();
  Window& window = **created;
  window.setMinSize(720, 480);
  window.guardClose([&window] { return mayClose(window.handle()); });
  // The page sets the theme it applies as soon as it has loaded.
  window.setDark(systemDark());

  Bridge bridge(startURL);
  bindAll(bridge, window);
  if (auto served = window.serve(bridge); !served) return served;
  window.navigate(startURL);
  window.run();
  return {};
}

}  // namespace twk
