#include "shell/internal_bindings.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "workspace/root.h"

namespace twk {

std::atomic<bool> dirtyFlag{false};

bool isExternalAddress(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  return equalFoldAscii(scheme, "http") || equalFoldAscii(scheme, "https") ||
         equalFoldAscii(scheme, "mailto");
}

Result<void> openFolderFile(std::string_view pagePath) {
  auto file = resolve(pagePath);
  if (!file) return std::move(file).takeError();
  auto status = fileStatus(*file);
  if (!status) return std::move(status).takeError();
  if (status->kind != FileKind::file) return fail("no existe el archivo " + std::string(pagePath));
  if (startsAsProgram(*file)) {
    return fail("por seguridad no se abren programas desde un enlace: " + std::string(pagePath));
  }
  openBrowser(*file);
  return {};
}

void bindAll(Bridge& bridge, Window& window) {
  bridge.bind("twkState", [&window](std::string title, bool dirty) {
    window.setTitle(title);
    dirtyFlag = dirty;
  });
  bridge.bind("twkPickFolder",
              [&window](std::string start) { return pickFolder(window.handle(), start); });
  bridge.bind("twkOpenExternal", [](std::string url) {
    if (isExternalAddress(url)) openBrowser(url);
  });
  bridge.bind("twkDark", [&window](bool dark) { window.setDark(dark); });
  bridge.bind("twkOpenFile", [](std::string path) { return openFolderFile(path); });
}

}  // namespace twk
