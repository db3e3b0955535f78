// The four functions the window gives the page, and the rules they keep.
#pragma once

#include <string_view>

#include "shell/bridge.h"
#include "shell/host.h"

namespace twk {

// Binds twkState, twkPickFolder, twkOpenExternal and twkDark, in that order,
// acting on `window`.
void bindAll(Bridge& bridge, Window& window);

// Whether twkOpenExternal may hand this address to the default program: only
// web and mail addresses, so a page can never make the system open a local
// file or start a program by its scheme.
bool isExternalAddress(std::string_view url);

}  // namespace twk
