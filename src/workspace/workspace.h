// The workspace: the one folder the user has open, and everything the server
// reads or writes below it on behalf of the page.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/result.h"

namespace twk {

// ---- Root and path resolution ----

// The workspace root: the clean absolute path of the open folder, or "" while
// none is open. The copy is taken under the shared side of the root's lock;
// a request works on its copy, so one that began before a change of root
// finishes against the old root.
std::string currentRoot();
// Replaces the root under the exclusive side of the lock. Callers pass a clean
// absolute folder path; the root is never emptied once set.
void replaceRoot(std::string root);

// A page-relative path ("docs/intro.md", with "/" or "\" separators; a leading
// separator is still below the root, "" is the root) as an absolute path under
// the current root. Purely textual: nothing on disk is consulted, so the
// result may not exist. Fails with "no hay carpeta abierta" while no root is
// open and with "ruta fuera de la carpeta abierta" for a path that leaves it.
Result<std::string> resolve(std::string_view pagePath);
// `resolve` against the given root, under the rules of the given flavour.
Result<std::string> resolveUnder(std::string_view root, std::string_view pagePath,
                                 PathFlavour flavour);

// Whether a file name, or a whole path in either separator style, ends in one
// of the Markdown extensions .md, .mkd, .mdown, .markdown (in any case).
bool isMarkdown(std::string_view name);

// Folder names that tree walks, listings and searches never enter. Compared
// byte for byte: "Vendor" is walked.
inline constexpr std::array<std::string_view, 3> skipDirs{"node_modules", "vendor", ".git"};
bool isSkipDir(std::string_view name);

}  // namespace twk
