// What the files of the workspace share with each other and with its tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "platform/watch.h"
#include "workspace/tree.h"
#include "workspace/watching.h"

namespace twk {

// The folders a path resolved under `root` passes through below the root,
// from the top down, as paths: every element of `path` after the root's own
// but its last. Pure: nothing on disk is consulted.
std::vector<std::string> foldersBetween(std::string_view root, std::string_view path,
                                        PathFlavour flavour);

// Assembles the tree of a list of page-relative file paths ("/"
// separators), taken as they are: no cleaning, no Markdown test, no skipping.
node treeFromPaths(std::string rootName, const std::vector<std::string>& paths);

// Orders siblings by their lower-cased names (`toLowerFull`), compared
// byte by byte: no natural number order, punctuation by its byte.
void sortNodes(std::vector<node>& nodes);

// The name the tree gives the root folder: its last element ("\" for a bare
// drive root), or the distribution's name for the top of a WSL share.
std::string rootNodeName(std::string_view root, PathFlavour flavour);

// Drops the draft of the file at `absolutePath` (resolved), if any: a save
// of the file makes it no longer needed.
void dropDraftOf(const std::string& absolutePath);

// The content type /raw/ sends for a file of this name that starts with
// these bytes.
std::string mediaType(std::string_view name, std::string_view head);

// What the tree shows, by page path: its folders and Markdown files, with
// their stamps, as a watcher last saw them.
using WatchSnapshot = std::map<std::string, FileStamp>;

// The snapshot of the folder now, walked as the tree walks; nothing when the
// root cannot be listed, which is no reason to report that everything went
// away.
std::optional<WatchSnapshot> snapshotOf(const std::string& root);

// The changes that a batch of the system's notifications stands for, each
// path looked at as it is on disk now, with `snapshot` brought up to date.
std::vector<Change> settle(const std::string& root, WatchSnapshot& snapshot,
                           std::vector<FsEvent> events);

// How a watcher looks for changes; `Watcher::watch` picks it for the root.
struct WatchOptions {
  bool poll = false;  // look at the folder now and then, without asking the system
  // The shortest time between two looks (longer when a look costs much).
  std::chrono::milliseconds interval{2000};
  std::string notice;  // told as the watch begins, when not empty
  // Where the system's notifications come from; a test puts a faulty
  // system in its place.
  std::function<Result<std::unique_ptr<FsNotifier>>(const std::string&, EnterFolder)> notify =
      notifyChanges;
};
std::unique_ptr<Watcher> watchFolder(std::string root, WatchOptions options,
                                     Watcher::OnChanges onChanges, Watcher::OnNotice onNotice);

}  // namespace twk
