// The workspace's root: the one folder the user has open, and how a page's
// path becomes a path below it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/result.h"

namespace twk {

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
// the current root. The result may not exist. Fails with "no hay carpeta
// abierta" while no root is open, with "ruta fuera de la carpeta abierta" for
// a path that leaves it, on Windows with "nombre reservado de Windows:
// <name>" for one that names a device (see `refuseDevices`), and as a file
// that does not exist (`noSuchFile`) for one that passes through a linked
// folder (a symbolic link or a junction below the root, before the last
// element), which the tree never enters. Only a final link, a linked
// document, is followed.
Result<std::string> resolve(std::string_view pagePath);
// Fails with "nombre reservado de Windows: <element>" when, in the Windows
// flavour, an element of `path` names a device (CON, NUL, COM1…): such a
// name reaches the device, never a file.
Result<void> refuseDevices(std::string_view path, PathFlavour flavour);
// `resolve` against the given root, under the rules of the given flavour,
// purely textual: nothing on disk is consulted, links neither.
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
