#include "platform/watch.h"

#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/win32/win32.h"

namespace twk {

using win32::Handle;
using win32::narrow;
using win32::widen;

namespace {

constexpr DWORD watchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                              FILE_NOTIFY_CHANGE_CREATION;
// The largest buffer a watch over the network accepts.
constexpr DWORD bufferBytes = 64 * 1024;

std::string childPath(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

bool runsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class DirectoryNotifier final : public FsNotifier {
 public:
  DirectoryNotifier(std::string root, EnterFolder enter, Handle folder, Handle done, Handle wakeup)
      : root_(std::move(root)),
        enter_(std::move(enter)),
        folder_(std::move(folder)),
        done_(std::move(done)),
        wakeup_(std::move(wakeup)),
        buffer_(bufferBytes / sizeof(DWORD)) {}

  ~DirectoryNotifier() override {
    if (!reading_) return;
    // The system writes into the buffer until the read is over.
    CancelIoEx(folder_.get(), &overlapped_);
    DWORD bytes = 0;
    GetOverlappedResult(folder_.get(), &overlapped_, &bytes, TRUE);
  }

  Result<void> read() {
    overlapped_ = {};
    overlapped_.hEvent = done_.get();
    if (!ReadDirectoryChangesW(folder_.get(), buffer_.data(), bufferBytes, TRUE, watchFilter,
                               nullptr, &overlapped_, nullptr)) {
      return fail(ErrorKind::unavailable, win32::systemMessage(GetLastError()));
    }
    reading_ = true;
    return {};
  }

  Result<void> wait(std::chrono::milliseconds timeout, std::vector<FsEvent>& out) override {
    if (!reading_) return fail(ErrorKind::unavailable, "la vigilancia de la carpeta se detuvo");
    const HANDLE handles[2] = {done_.get(), wakeup_.get()};
    const DWORD waited = WaitForMultipleObjects(
        2, handles, FALSE,
        static_cast<DWORD>(std::min<std::int64_t>(timeout.count(), INFINITE - 1)));
    if (waited != WAIT_OBJECT_0) return {};
    DWORD bytes = 0;
    reading_ = false;
    if (!GetOverlappedResult(folder_.get(), &overlapped_, &bytes, FALSE)) {
      const DWORD error = GetLastError();
      // Too much at once for the buffer: the same as none told at all.
      if (error != ERROR_NOTIFY_ENUM_DIR) {
        return fail(ErrorKind::unavailable, win32::systemMessage(error));
      }
      bytes = 0;
    }
    if (bytes == 0) {
      out.push_back({FsEvent::Kind::overflow, "", false, 0});
    } else {
      parse(bytes, out);
    }
    return read();
  }

  void wake() override { SetEvent(wakeup_.get()); }

  bool complete() const override { return !runsUnderWine(); }

 private:
  void parse(DWORD bytes, std::vector<FsEvent>& out) {
    const auto* base = reinterpret_cast<const char*>(buffer_.data());
    std::string movedFrom;
    for (DWORD at = 0; at < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
      std::string path = narrow({info->FileName, info->FileNameLength / sizeof(WCHAR)});
      std::replace(path.begin(), path.end(), '\\', '/');
      handle(info->Action, std::move(path), movedFrom, out);
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  bool isFolder(const std::string& path) const {
    const DWORD attributes = GetFileAttributesW(widen(absolute(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  std::string absolute(std::string path) const {
    std::replace(path.begin(), path.end(), '/', '\\');
    return winpath::join(root_, path);
  }

  // The old name of a rename comes right before its new name; what is gone
  // can no longer say whether it was a folder.
  void handle(DWORD action, std::string path, std::string& movedFrom, std::vector<FsEvent>& out) {
    switch (action) {
      case FILE_ACTION_ADDED: {
        const bool dir = isFolder(path);
        out.push_back({FsEvent::Kind::created, path, dir, 0});
        if (dir) reportInside(path, out);
        break;
      }
      case FILE_ACTION_REMOVED:
        out.push_back({FsEvent::Kind::deleted, std::move(path), false, 0});
        break;
      case FILE_ACTION_MODIFIED:
        if (!isFolder(path)) out.push_back({FsEvent::Kind::changed, std::move(path), false, 0});
        break;
      case FILE_ACTION_RENAMED_OLD_NAME:
        ++cookie_;
        movedFrom = path;
        out.push_back({FsEvent::Kind::movedFrom, std::move(path), false, cookie_});
        break;
      case FILE_ACTION_RENAMED_NEW_NAME: {
        const bool dir = isFolder(path);
        const bool paired = !movedFrom.empty();
        out.push_back({FsEvent::Kind::movedTo, path, dir, paired ? cookie_ : 0});
        if (dir && !paired) reportInside(path, out);
        movedFrom.clear();
        break;
      }
      default:
        break;
    }
  }

  // What a folder brought along when it arrived.
  void reportInside(const std::string& folder, std::vector<FsEvent>& out) const {
    const std::string name = winpath::base(absolute(folder));
    if (!enter_(name)) return;
    auto entries = listFolder(absolute(folder));
    if (!entries) return;
    for (const DirEntry& entry : *entries) {
      const std::string path = childPath(folder, entry.name);
      const bool dir = entry.kind == EntryKind::folder;
      out.push_back({FsEvent::Kind::created, path, dir, 0});
      if (dir) reportInside(path, out);
    }
  }

  std::string root_;
  EnterFolder enter_;
  Handle folder_;
  Handle done_;
  Handle wakeup_;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the system requires
  OVERLAPPED overlapped_{};
  bool reading_ = false;
  std::uint32_t cookie_ = 0;
};

}  // namespace

Result<std::unique_ptr<FsNotifier>> notifyChanges(const std::string& root, EnterFolder enter) {
  Handle folder(CreateFileW(widen(root).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                            nullptr));
  if (!folder) return fail(ErrorKind::unavailable, win32::systemMessage(GetLastError()));
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle wakeup(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!done || !wakeup) return fail(ErrorKind::unavailable, win32::systemMessage(GetLastError()));
  auto notifier = std::make_unique<DirectoryNotifier>(root, std::move(enter), std::move(folder),
                                                      std::move(done), std::move(wakeup));
  if (auto started = notifier->read(); !started) return std::move(started).takeError();
  return std::unique_ptr<FsNotifier>(std::move(notifier));
}

bool notificationsUnreliable(const std::string& root) {
  const std::string_view volume = winpath::volumeName(root);
  // UNC paths: shares of other machines, and WSL's (\\wsl.localhost\…, \\wsl$\…).
  if (volume.size() > 2 && winpath::isSep(volume[0]) && winpath::isSep(volume[1])) return true;
  if (volume.empty()) return false;
  return GetDriveTypeW(widen(std::string(volume) + "\\").c_str()) == DRIVE_REMOTE;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  const std::uint64_t written = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
  const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return FileStamp{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                   static_cast<std::int64_t>(size), static_cast<std::int64_t>(written * 100), 0};
}

std::chrono::nanoseconds processCpuTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

}  // namespace twk
