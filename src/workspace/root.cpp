#include "workspace/root.h"
#include "workspace/feed.h"
#include "workspace/watching.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/escapes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "workspace/internal.h"

namespace twk {

namespace {

std::shared_mutex rootLock;
std::string workspaceRoot;  // guarded by rootLock

std::mutex watchLock;
// Where the watcher's notices go while a RootWatching lives, else null.
const Watcher::OnNotice* watchNotices = nullptr;  // guarded by watchLock
std::unique_ptr<Watcher> rootWatcher;             // guarded by watchLock

// Watches `root` instead of the folder watched so far; called under watchLock.
void watchRoot(const std::string& root) {
  rootWatcher.reset();
  if (watchNotices == nullptr || root.empty()) return;
  rootWatcher = Watcher::watch(
      root, [](std::vector<Change> changes) { changeFeed().publish(std::move(changes)); },
      [root, onNotice = *watchNotices](std::string notice) {
        // The page shows it too: its user is the one left wondering.
        changeFeed().tell(root, notice);
        onNotice(std::move(notice));
      });
}

}  // namespace

std::string currentRoot() {
  std::shared_lock lock(rootLock);
  return workspaceRoot;
}

void replaceRoot(std::string root) {
  // Streams following the old folder end before the new one is served.
  changeFeed().reset(root);
  {
    std::lock_guard lock(watchLock);
    watchRoot(root);
  }
  // The old string is released after the lock, not inside it.
  std::unique_lock lock(rootLock);
  workspaceRoot.swap(root);
}

RootWatching::RootWatching(Watcher::OnNotice onNotice) : onNotice_(std::move(onNotice)) {
  std::lock_guard lock(watchLock);
  watchNotices = &onNotice_;
  watchRoot(currentRoot());
}

RootWatching::~RootWatching() {
  std::lock_guard lock(watchLock);
  watchNotices = nullptr;
  rootWatcher.reset();
}

Result<void> refuseDevices(std::string_view path, PathFlavour flavour) {
  if (flavour != PathFlavour::windows) return {};
  if (auto device = winpath::deviceName(path); !device.empty()) {
    return fail(ErrorKind::badRequest, "nombre reservado de Windows: " + std::string(device));
  }
  return {};
}

Result<std::string> resolveUnder(std::string_view root, std::string_view pagePath,
                                 PathFlavour flavour) {
  if (root.empty()) return fail(ErrorKind::badRequest, "no hay carpeta abierta");
  const bool windows = flavour == PathFlavour::windows;
  const char sep = windows ? winpath::sep : posixpath::sep;
  std::string path(pagePath);
  // The page writes "/" between names; on POSIX "\\" is a character that
  // names may hold like any other.
  if (windows) std::replace(path.begin(), path.end(), '/', sep);

  std::string joined = windows ? winpath::join(root, path) : posixpath::join(root, path);
  // Below the root means below its very text. A path that climbs out and
  // back in under another spelling ("../NOTAS" for "notas") may name another
  // folder: names of a WSL share, or of a case-sensitive Windows folder,
  // differ in case, and no lower-casing matches every file system's.
  const bool below =
      joined.starts_with(root) &&
      (joined.size() == root.size() || root.ends_with(sep) || joined[root.size()] == sep);
  if (!below) return fail(ErrorKind::badRequest, "ruta fuera de la carpeta abierta");
  // What is opened is the joined path, so its part below the root counts.
  if (auto named = refuseDevices(std::string_view(joined).substr(root.size()), flavour); !named) {
    return std::move(named).takeError();
  }
  return joined;
}

std::vector<std::string> foldersBetween(std::string_view root, std::string_view path,
                                        PathFlavour flavour) {
  const char sep = flavour == PathFlavour::windows ? winpath::sep : posixpath::sep;
  std::vector<std::string> folders;
  if (path.size() <= root.size()) return folders;
  // The first element below the root starts after the root's separator.
  std::size_t from = root.ends_with(sep) ? root.size() : root.size() + 1;
  for (std::size_t at = path.find(sep, from); at != std::string_view::npos;
       at = path.find(sep, at + 1)) {
    folders.emplace_back(path.substr(0, at));
  }
  return folders;
}

Result<std::string> resolve(std::string_view pagePath) {
  const std::string root = currentRoot();
  auto path = resolveUnder(root, fromPageForm(pagePath), nativeFlavour);
  if (!path) return path;
  // The tree never enters a linked folder, so no route may pass through
  // one either: it may lead anywhere on the machine. To whoever asked, such
  // a path names nothing, like any other path the tree does not show.
  for (const std::string& folder : foldersBetween(root, *path, nativeFlavour)) {
    if (isLink(folder)) return noSuchFile("open", *path);
  }
  return path;
}

bool isMarkdown(std::string_view name) {
  const size_t dot = name.find_last_of("./\\");
  if (dot == std::string_view::npos || name[dot] != '.') return false;
  const std::string ext = toLowerFull(name.substr(dot));
  return ext == ".md" || ext == ".mkd" || ext == ".mdown" || ext == ".markdown";
}

bool isSkipDir(std::string_view name) {
  return std::find(skipDirs.begin(), skipDirs.end(), name) != skipDirs.end();
}

}  // namespace twk
