#include "platform/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/files.h"
#include "platform/posix/internal_syscalls.h"

namespace twk {

namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW |
                                    IN_EXCL_UNLINK;

std::string childPath(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

bool below(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string systemMessage(int err) { return std::strerror(err); }

Error outOfWatches() {
  return fail(ErrorKind::unavailable,
              "el sistema no admite más vigilancias de carpetas (fs.inotify.max_user_watches)");
}

class InotifyNotifier final : public FsNotifier {
 public:
  InotifyNotifier(std::string root, EnterFolder enter, sys::FileHandle inotify,
                  sys::FileHandle wakeup)
      : root_(std::move(root)),
        enter_(std::move(enter)),
        inotify_(std::move(inotify)),
        wakeup_(std::move(wakeup)) {}

  // Watches the folder `rel` and every folder below it that is to be
  // entered. With `report`, whatever is found is reported as created: it
  // arrived before the watch that would have told.
  Result<void> addTree(const std::string& rel, std::vector<FsEvent>* report) {
    const std::string abs = rel.empty() ? root_ : root_ + "/" + rel;
    const int wd = sys::calls().inotify_add_watch(inotify_.get(), abs.c_str(), watchMask);
    if (wd < 0) {
      if (errno == ENOSPC) return outOfWatches();
      if (rel.empty()) return fail(ErrorKind::unavailable, "inotify: " + systemMessage(errno));
      // Gone again, or closed to us: the tree leaves such a folder out too.
      return {};
    }
    paths_[wd] = rel;
    auto entries = listFolder(abs);
    if (!entries) return {};
    for (const DirEntry& entry : *entries) {
      const std::string path = childPath(rel, entry.name);
      const bool folder = entry.kind == EntryKind::folder;
      if (report) report->push_back({FsEvent::Kind::created, path, folder, 0});
      if (folder && enter_(entry.name)) {
        if (auto added = addTree(path, report); !added) return added;
      }
    }
    return {};
  }

  Result<void> wait(std::chrono::milliseconds timeout, std::vector<FsEvent>& out) override {
    if (failed_) return outOfWatches();
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready <= 0) return {};
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wakeup_.get(), &count, sizeof count);
    }
    if (fds[0].revents & POLLIN) return readEvents(out);
    return {};
  }

  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wakeup_.get(), &one, sizeof one);
  }

 private:
  Result<void> readEvents(std::vector<FsEvent>& out) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (auto handled = handle(*event, out); !handled) {
          failed_ = true;
          return handled;
        }
      }
      // A folder's move out of the tree is known only once the buffer holds
      // no move into it: the system reports both halves of a move together.
      for (const auto& [cookie, from] : movedFolders_) forget(from);
      movedFolders_.clear();
    }
    return {};
  }

  Result<void> handle(const inotify_event& event, std::vector<FsEvent>& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      out.push_back({FsEvent::Kind::overflow, "", false, 0});
      // Folders made or renamed while events were lost: a folder watched
      // already keeps its watch, and takes its present path.
      return addTree("", nullptr);
    }
    auto found = paths_.find(event.wd);
    if (found == paths_.end()) return {};
    if (event.mask & IN_IGNORED) {
      paths_.erase(found);
      return {};
    }
    if (event.len == 0) return {};  // about the watched folder itself
    const std::string_view name(event.name);
    const std::string path = childPath(found->second, name);
    const bool dir = event.mask & IN_ISDIR;
    if (event.mask & IN_CREATE) {
      out.push_back({FsEvent::Kind::created, path, dir, 0});
      if (dir && enter_(name)) return addTree(path, &out);
    } else if (event.mask & IN_DELETE) {
      out.push_back({FsEvent::Kind::deleted, path, dir, 0});
    } else if (event.mask & IN_MOVED_FROM) {
      out.push_back({FsEvent::Kind::movedFrom, path, dir, event.cookie});
      if (dir) movedFolders_[event.cookie] = path;
    } else if (event.mask & IN_MOVED_TO) {
      out.push_back({FsEvent::Kind::movedTo, path, dir, event.cookie});
      if (dir) return movedIn(event.cookie, path, name, out);
    } else if (!dir) {
      out.push_back({FsEvent::Kind::changed, path, false, 0});
    }
    return {};
  }

  // A folder that arrived by a move: renamed within the tree, its watches
  // stay and only their paths change; from elsewhere, it is new to us.
  Result<void> movedIn(std::uint32_t cookie, const std::string& path, std::string_view name,
                       std::vector<FsEvent>& out) {
    auto from = movedFolders_.find(cookie);
    bool renamed = false;
    if (from != movedFolders_.end()) {
      if (enter_(name)) renamed = rename(from->second, path);
      if (!renamed) forget(from->second);
      movedFolders_.erase(from);
    }
    if (!renamed && enter_(name)) return addTree(path, &out);
    return {};
  }

  // Moves the watches below `from` to `to`; false when `from` had none.
  bool rename(const std::string& from, const std::string& to) {
    bool watched = false;
    for (auto& [wd, path] : paths_) {
      if (!below(path, from)) continue;
      watched = watched || path == from;
      path = to + path.substr(from.size());
    }
    return watched;
  }

  void forget(const std::string& folder) {
    for (auto it = paths_.begin(); it != paths_.end();) {
      if (below(it->second, folder)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::string root_;
  EnterFolder enter_;
  sys::FileHandle inotify_;
  sys::FileHandle wakeup_;
  std::unordered_map<int, std::string> paths_;  // watch descriptor → folder, "" the root
  std::unordered_map<std::uint32_t, std::string> movedFolders_;
  bool failed_ = false;
};

}  // namespace

Result<std::unique_ptr<FsNotifier>> notifyChanges(const std::string& root, EnterFolder enter) {
  sys::FileHandle inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return fail(ErrorKind::unavailable, "inotify: " + systemMessage(errno));
  sys::FileHandle wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeup) return fail(ErrorKind::unavailable, "eventfd: " + systemMessage(errno));
  auto notifier = std::make_unique<InotifyNotifier>(root, std::move(enter), std::move(inotify),
                                                    std::move(wakeup));
  if (auto added = notifier->addTree("", nullptr); !added) return std::move(added).takeError();
  return std::unique_ptr<FsNotifier>(std::move(notifier));
}

bool notificationsUnreliable(const std::string& root) {
  struct statfs fs {};
  if (::statfs(root.c_str(), &fs) != 0) return false;
  // File systems whose files other machines change behind the kernel's back
  // (NFS, SMB/CIFS, FUSE such as sshfs, 9p as in WSL 2, AFS, Coda, NCP).
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:
    case 0x517BUL:
    case 0xFF534D42UL:
    case 0xFE534D42UL:
    case 0x65735546UL:
    case 0x01021997UL:
    case 0x5346414FUL:
    case 0x73757245UL:
    case 0x564CUL:
      return true;
    default:
      return false;
  }
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{
      S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(st.st_ino)};
}

std::chrono::nanoseconds processCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace twk
