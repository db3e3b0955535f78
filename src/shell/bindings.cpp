#include "shell/bindings.h"

#include "platform/process.h"
#include "platform/text.h"

namespace twk {

std::atomic<bool> dirtyFlag{false};

bool isExternalAddress(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  return equalFoldAscii(scheme, "http") || equalFoldAscii(scheme, "https") ||
         equalFoldAscii(scheme, "mailto");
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
}

}  // namespace twk
