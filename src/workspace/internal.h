// What the files of the workspace share with each other and with its tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Whether the tree enters a folder of this name: neither hidden nor one of
// the `skipDirs`.
bool shownFolder(std::string_view name);

// What changed from one look at the folder to the next.
std::vector<Change> diffSnapshots(const WatchSnapshot& before, const WatchSnapshot& after);

// What came in since the last batch: the paths to look at again, and the
// renames whose two ends were both seen.
struct PendingEvents {
  std::map<std::string, bool> touched;  // page path → whether a folder
  struct Move {
    std::string from, to;
    bool dir;
  };
  std::vector<Move> moves;
  std::unordered_map<std::uint32_t, std::string> movedFrom;  // cookie → old path
  bool rescan = false;
  bool empty() const { return touched.empty() && !rescan; }
};

// Folds one notification into `pending`: the path it names, when the tree
// shows it, is to be looked at again; a rename whose old name came earlier
// is paired with it; an overflow asks for a look at the whole folder.
void foldEvent(PendingEvents& pending, FsEvent event);

// Keeps the snapshot in step with the disk for the paths that notifications
// named, and says what that changed. Each path is looked at as it is now,
// whatever the notifications said on the way: a file written five times is
// changed once, one created and deleted again is nothing at all.
std::vector<Change> reconcile(const std::string& root, WatchSnapshot& snapshot,
                              const PendingEvents& pending);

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
