// What the system tells about changes below a folder, and what a watcher
// needs to look for them itself where the system tells nothing: the stamp of
// a file, the processor time spent, and whether a folder's notifications can
// be trusted. Which changes matter is the caller's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// One notification, as the system gave it.
struct FsEvent {
  enum class Kind : std::uint8_t {
    created,
    changed,
    deleted,
    movedFrom,  // the old name of a rename; `cookie` pairs it with its `movedTo`
    movedTo,    // the new name; without a partner it was moved in from elsewhere
    overflow,   // the system dropped notifications: look at the whole folder again
  };
  Kind kind = Kind::changed;
  std::string path;  // below the watched folder, "/" separators; "" for `overflow`
  bool dir = false;
  std::uint32_t cookie = 0;
};

// Whether a folder of this name is to be watched with what lies below it.
using EnterFolder = std::function<bool(std::string_view name)>;

// The system's notifications for a folder and everything below it. A folder
// created or moved in later is watched as well, and what it already holds
// when its watch begins is reported as created, so nothing that arrived
// before the watch is missed.
class FsNotifier {
 public:
  virtual ~FsNotifier() = default;
  // Appends what arrives before `timeout` passes, or before `wake` is called,
  // to `out`. Fails, as unavailable, once the system stops notifying for part
  // of the folder (it ran out of watches); nothing is reported after that.
  virtual Result<void> wait(std::chrono::milliseconds timeout, std::vector<FsEvent>& out) = 0;
  // Ends a `wait` under way, or the next one, early. Any thread may call it.
  virtual void wake() = 0;
  // Whether every change below the folder is told. Where not (Wine tells
  // nothing about files in folders that existed when the watch began), the
  // caller must also look at the folder now and then.
  virtual bool complete() const { return true; }
};

// Starts notifications for `root` (an absolute folder path), entering the
// folders `enter` accepts and never following a link to a folder. Fails,
// with a message for the user, where the system offers none or cannot watch
// the whole folder.
Result<std::unique_ptr<FsNotifier>> notifyChanges(const std::string& root, EnterFolder enter);

// Whether notifications for `root` cannot be trusted, so it must be looked
// at now and then instead: network shares, WSL folders seen from Windows,
// and the file systems that forward another machine's files.
bool notificationsUnreliable(const std::string& root);

// Size and modification time, to the finest precision the system keeps, of
// what a path names once links are followed, and the file's identity where
// the same call gives it (the inode; 0 on Windows); nothing when it names
// nothing.
struct FileStamp {
  bool dir = false;
  std::int64_t size = 0;
  std::int64_t modTimeNs = 0;
  std::uint64_t identity = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::string& path);

// Processor time the whole process has used so far.
std::chrono::nanoseconds processCpuTime();

}  // namespace twk
