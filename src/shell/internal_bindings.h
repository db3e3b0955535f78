// The functions the window gives the page, and the rules they keep.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "shell/internal_bridge.h"
#include "shell/internal_host.h"

namespace twk {

// Binds twkState, twkPickFolder, twkOpenExternal, twkDark and twkOpenFile, in
// that order, acting on `window`.
void bindAll(Bridge& bridge, Window& window);

// What twkOpenFile does: opens the file at the page-relative `pagePath` below
// the root with the system's default program for it. The window's own page
// reaches other files of the folder this way, since a browser opened apart
// would not be let in. Fails, with the reason, for a path `resolve` refuses,
// for one that names no file, and for a file that would start as a program
// (`startsAsProgram`): a document's link must never run one.
Result<void> openFolderFile(std::string_view pagePath);

// Whether twkOpenExternal may hand this address to the default program: only
// web and mail addresses, so a page can never make the system open a local
// file or start a program by its scheme.
bool isExternalAddress(std::string_view url);

}  // namespace twk
