#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "shell/internal_bindings.h"
#include "shell/internal_host.h"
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

// The page saves as Ctrl+S does, and answers whether the document is saved
// now. A failed save shows its error in the page and keeps the window, as
// does a page that cannot answer, which says so here.
void saveThenClose(Window& window, Bridge& bridge) {
  window.runScript(bridge.ask("twkSaveBeforeClose", [&window](BindingResult saved) {
    if (!saved) {
      messageBox(window.handle(),
                 "No se pudo guardar: la página no respondió. La ventana sigue abierta.",
                 mbOk | mbIconError);
    } else if (*saved == true) {
      window.close();
    }
  }));
}

// "No guardar": the page first drops the draft it kept of the edits the user
// has just given up, then the window closes. A page that cannot answer
// leaves the window to the next close, which asks no more.
void discardThenClose(Window& window, Bridge& bridge) {
  window.runScript(
      bridge.ask("twkDiscardBeforeClose", [&window](BindingResult) { window.close(); }));
}

// Unsaved changes are lost only when the user says so; with "Guardar" the
// window closes once they are on disk.
bool mayClose(Window& window, Bridge& bridge, bool& leaving) {
  if (!dirtyFlag || leaving) return true;
  switch (askBeforeClosing(window.handle())) {
    case CloseAnswer::discard:
      leaving = true;
      discardThenClose(window, bridge);
      return false;
    case CloseAnswer::save:
      saveThenClose(window, bridge);
      return false;
    case CloseAnswer::cancel:
      return false;
  }
  return false;
}

}  // namespace

Result<void> runApp(const std::string& startURL) {
  auto folder = dataFolder();
  if (!folder) return std::move(folder).takeError();
  auto created = Window::create({"Tarnwick", 1280, 820, *folder});
  if (!created) return std::move(created).takeError();
  Window& window = **created;
  window.setMinSize(720, 480);
  // The page sets the theme it applies as soon as it has loaded.
  window.setDark(systemDark());

  Bridge bridge(startURL);
  bool leaving = false;
  window.guardClose([&window, &bridge, &leaving] { return mayClose(window, bridge, leaving); });
  bindAll(bridge, window);
  if (auto served = window.serve(bridge); !served) return served;
  window.navigate(startURL);
  window.run();
  return {};
}

}  // namespace twk
