// The workspace: the one folder the user has open, and everything the server
// reads or writes below it on behalf of the page.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/api.h"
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
// open, with "ruta fuera de la carpeta abierta" for a path that leaves it,
// and on Windows with "nombre reservado de Windows: <name>" for one that
// names a device (see `refuseDevices`).
Result<std::string> resolve(std::string_view pagePath);
// Fails with "nombre reservado de Windows: <element>" when, in the Windows
// flavour, an element of `path` names a device (CON, NUL, COM1…): such a
// name reaches the device, never a file.
Result<void> refuseDevices(std::string_view path, PathFlavour flavour);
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

// ---- File tree and opening a folder ----

// One folder or Markdown file of the tree the page shows.
struct node {
  std::string name;  // last path element
  std::string path;  // page-relative, "/" separators; "." for the root
  bool dir = false;  // folders and the root
  // Folders first, then files, each group in `sortNodes` order. Only folders
  // with a Markdown file somewhere below them are present.
  std::vector<node> children;
};

// Walks the folder `relFolder` (native separators, "." for the root itself)
// below `root`, keeping Markdown files and the folders that lead to them.
// Names beginning with "." and the `skipDirs` folders are passed over and
// linked folders never entered. Sub-folders are walked in parallel while
// slots of the process-wide limit of 16 background walks are free, and on
// the calling thread otherwise. Fails only when `relFolder` itself cannot be
// listed; a sub-folder that cannot be listed is left out.
Result<node> buildTree(const std::string& root, const std::string& relFolder);

// Assembles the tree of a list of page-relative file paths ("/"
// separators), taken as they are: no cleaning, no Markdown test, no skipping.
node treeFromPaths(std::string rootName, const std::vector<std::string>& paths);

// Orders siblings by their lower-cased names (simple Unicode mapping),
// compared byte by byte: no natural number order, punctuation by its byte.
void sortNodes(std::vector<node>& nodes);

// The name the tree gives the root folder: its last element ("\" for a bare
// drive root), or the distribution's name for the top of a WSL share.
std::string rootNodeName(std::string_view root, PathFlavour flavour);

// A path as the user typed it (Windows, WSL, Linux or relative) mapped
// through `wslArg` and made absolute against the process's working folder.
Result<std::string> absoluteFolderPath(std::string_view typed);

// /api/tree, any method: {"root": root, "tree": node}, or {"root": "",
// "tree": null} while no folder is open.
Reply handleTree(const Request& r);
// /api/open, any method: the body {"path": folder} makes that folder the
// root, then answers as /api/tree.
Reply handleOpen(const Request& r);

// ---- Folder browser ----

// The roots the folder picker offers as places: the drive roots that exist
// on Windows ("C:\"…, in letter order), "/" elsewhere.
std::vector<std::string> drives();

// /api/browse, any method: the sub-folders and Markdown count of the folder
// in the "path" parameter (the home folder when empty), its parent, the
// drives and the WSL distributions.
Reply handleBrowse(const Request& r);

// ---- Documents and raw files ----

// /api/file: GET opens a document with its rendering, POST saves one, PUT
// creates one (with a title line when given no content); other methods get
// 405 with an empty body.
Reply handleFile(const Request& r);

// /raw/<page-relative path>: any file below the root, unchanged, with the
// content type of its extension or of its first bytes, byte ranges and
// conditional requests. Failures are plain text.
Reply handleRaw(const Request& r);

// The content type /raw/ sends for a file of this name that starts with
// these bytes.
std::string mediaType(std::string_view name, std::string_view head);

// ---- Settings ----

// Absolute path of the settings file: "tarnwick/settings.json" in the
// per-user settings folder, or in the temporary folder when there is none.
std::string settingsFile();

// /api/settings: POST merges the body's text members into the stored map and
// answers the whole map; any other method answers the stored map.
Reply handleSettings(const Request& r);

}  // namespace twk
