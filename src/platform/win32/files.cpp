#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/internal_saving.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/random.h"
#include "platform/win32/internal_syscalls.h"
#include "platform/win32/win32.h"

namespace twk {

namespace {

using win32::failure;
using win32::Handle;
using win32::widen;

// The system takes a path up to its first NUL character, so a path holding
// one would name a different file. Such a path names nothing.
bool nameable(const std::string& path) { return path.find('\0') == std::string::npos; }

// Errors that mean the path names nothing at all.
bool namesNothing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return true;
    default:
      return false;
  }
}

// What a save carries over from the file it replaces.
constexpr DWORD keptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool isLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

std::time_t unixTime(FILETIME t) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = t.dwLowDateTime;
  ticks.HighPart = t.dwHighDateTime;
  // 100-nanosecond ticks since 1601-01-01.
  constexpr std::uint64_t epochOffset = 116444736000000000ULL;
  if (ticks.QuadPart < epochOffset) return 0;
  return static_cast<std::time_t>((ticks.QuadPart - epochOffset) / 10000000ULL);
}

// A search of a folder's entries, which FindClose ends, not CloseHandle.
struct SearchTraits : win32::HandleTraits {
  static DWORD close(HANDLE h) { return FindClose(h) ? 0 : GetLastError(); }
};

// Opens an existing file or folder to read or query it, letting others read,
// write and rename it meanwhile, as editors and sync tools expect.
Handle openExisting(const std::string& path, DWORD access) {
  return Handle(CreateFileW(widen(path).c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// What refuses a pipe or a device where only a regular file will do.
Error notRegular(std::string_view op, std::string_view path) {
  return fail(ErrorKind::badRequest, std::string(op) + " " + std::string(path) +
                                         ": no es un archivo normal (es un dispositivo, una "
                                         "tubería o un socket)");
}

// An open handle that may be read as a whole file: a folder or a device is
// turned away with the operation's error.
Result<void> checkReadable(const Handle& file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return failure("stat", path, GetLastError());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return fail("read " + path + ": es una carpeta");
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return notRegular("read", path);
  return {};
}

// Reads up to `size` bytes at `data`; the count read, 0 at the end.
Result<std::size_t> readSome(const Handle& file, const std::string& path, char* data,
                             std::size_t size) {
  DWORD n = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(file.get(), data, ask, &n, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
    return failure("read", path, error);
  }
  return std::size_t{n};
}

// The rest of an open file, from where it stands to its end.
Result<std::string> readRest(const Handle& file, const std::string& path) {
  std::string content;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buf[65536];
  while (true) {
    auto n = readSome(file, path, buf, sizeof buf);
    if (!n) return std::move(n).takeError();
    if (*n == 0) break;
    content.append(buf, *n);
  }
  return content;
}

DWORD writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    if (!winsys::calls().WriteFile(file, content.data(), ask, &n, nullptr)) return GetLastError();
    content.remove_prefix(n);
  }
  return 0;
}

// What a failed call of a save means to the user.
saving::Fault saveFault(DWORD error) {
  using saving::Cause;
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {Cause::diskFull, {}};
    case ERROR_ACCESS_DENIED:
      return {Cause::denied, {}};
    case ERROR_WRITE_PROTECT:
      return {Cause::readOnlyDisk, {}};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {Cause::inUse, {}};
    case ERROR_FILE_TOO_LARGE:
      return {Cause::tooLarge, {}};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {Cause::noFolder, {}};
    case ERROR_FILENAME_EXCED_RANGE:
      return {Cause::nameTooLong, {}};
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return {Cause::badName, {}};
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
      return {Cause::diskError, {}};
    default:
      return {Cause::other, "código " + std::to_string(error)};
  }
}

// A failed save with what became of the file: a failed save never changes
// it, nor makes a new one.
Error saveFailure(DWORD error, bool existed) { return saving::failure(saveFault(error), existed); }

// Writes all of `content` from the start of the file and cuts what lies
// beyond, flushed; 0 or the error of the failure.
DWORD overwrite(HANDLE file, std::string_view content) {
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return GetLastError();
  if (DWORD error = writeAll(file, content)) return error;
  if (!SetEndOfFile(file)) return GetLastError();
  return FlushFileBuffers(file) ? 0 : GetLastError();
}

// Asks the file system for room for `size` bytes without changing the end of
// the file, so that a full disk shows before anything is written; 0 or the
// error. File systems that cannot reserve room are written all the same.
DWORD reserve(HANDLE file, std::uint64_t size) {
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room)) return 0;
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    // What Wine answers: it has no reservations to make.
    case ERROR_CALL_NOT_IMPLEMENTED:
      return 0;
    default:
      return error;
  }
}

// Writing in place cannot be undone by the system: should the disk fill up
// or fail half-way, the old content would be gone. Nothing is cut on opening
// nor before the new content is in: the room for it is reserved first, and
// the old content is kept aside while it goes in.
Result<void> writeInPlace(const std::string& path, std::string_view content, bool exists) {
  // Opened without truncation: creating "always" would fail on a hidden or
  // system file, which the user may well keep documents in.
  Handle file(winsys::calls().CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return saveFailure(GetLastError(), exists);
  // What was opened counts, whatever the path named when the save looked.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return notRegular("write", path);
  auto old = readRest(file, path);
  if (!old) return std::move(old).takeError();
  if (content.size() > old->size()) {
    if (DWORD error = reserve(file.get(), content.size())) return saveFailure(error, true);
  }
  const HANDLE handle = file.get();
  auto written =
      saving::guardedOverwrite(winpath::base(path), *old, content,
                               [handle](std::string_view text) -> std::optional<saving::Fault> {
                                 if (DWORD error = overwrite(handle, text)) return saveFault(error);
                                 return std::nullopt;
                               });
  if (!written) return written;
  if (DWORD error = file.close()) return saveFailure(error, true);
  return {};
}

// The file a chain of links ends at, as the system resolves it; the path
// itself when it names nothing yet or cannot be resolved.
std::string linkTarget(const std::string& path) {
  Handle file = openExisting(path, 0);
  if (!file) return path;
  std::wstring buf(512, L'\0');
  while (true) {
    DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return path;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);
  }
  // The answer comes in the "\\?\" form, which the rest of the program does
  // not speak: drive paths lose the prefix, shares get their "\\" back.
  std::wstring_view final(buf);
  if (final.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win32::narrow(final.substr(8));
  if (final.starts_with(L"\\\\?\\")) return win32::narrow(final.substr(4));
  return win32::narrow(final);
}

struct TempFile {
  Handle file;
  std::string path;
};

// A new file beside the target; 0 or the error of the failure. Its name
// begins with "." so that listings of the workspace pass over it while it
// exists.
DWORD createTemp(const std::string& folder, TempFile& out) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix =
      winpath::join(folder, ".tarnwick-" + std::to_string(GetCurrentProcessId()) + "-");
  for (int attempt = 0;; ++attempt) {
    std::string path = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    Handle file(winsys::calls().CreateFileW(widen(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      out = TempFile{std::move(file), std::move(path)};
      return 0;
    }
    // A name left behind by an earlier process that died mid-save.
    DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      return error;
    }
  }
}

}  // namespace

Result<std::vector<DirEntry>> listFolder(const std::string& path) {
  if (!nameable(path)) return failure("open", path, ERROR_INVALID_NAME);
  WIN32_FIND_DATAW data;
  const Owned<SearchTraits> found(FindFirstFileExW(widen(winpath::join(path, "*")).c_str(),
                                                   FindExInfoBasic, &data, FindExSearchNameMatch,
                                                   nullptr, FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirEntry> entries;
  if (!found) {
    DWORD error = GetLastError();
    // Only an empty drive root has not even "." to show; anything else that
    // matches nothing is no folder.
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return entries;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = ERROR_DIRECTORY;
    }
    return failure("open", path, error);
  }
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    EntryKind kind = EntryKind::file;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(data.dwReserved0)) {
      kind = EntryKind::link;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      kind = EntryKind::folder;
    }
    entries.push_back({win32::narrow(name), kind});
  } while (FindNextFileW(found.get(), &data));
  if (DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
    return failure("readdirent", path, error);
  }
  return entries;
}

bool isLink(const std::string& path) {
  if (!nameable(path)) return false;
  // Only a listing tells the reparse point's tag: a junction or a link is
  // one, a file kept by a sync service is not.
  WIN32_FIND_DATAW data;
  const Owned<SearchTraits> found(FindFirstFileW(widen(path).c_str(), &data));
  return found && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         isLinkTag(data.dwReserved0);
}

Error noSuchFile(std::string_view op, const std::string& path) {
  Error error = failure(op, path, ERROR_PATH_NOT_FOUND);
  error.kind = ErrorKind::notFound;
  return error;
}

Result<FileStatus> fileStatus(const std::string& path) {
  if (!nameable(path)) return FileStatus{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD error = GetLastError();
    if (namesNothing(error)) return FileStatus{};
    return failure("stat", path, error);
  }
  FileStatus status;
  DWORD attributes = data.dwFileAttributes;
  FILETIME written = data.ftLastWriteTime;
  std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  // The attributes above are the link's own; what it points to counts.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    Handle file = openExisting(path, FILE_READ_ATTRIBUTES);
    if (!file) {
      DWORD error = GetLastError();
      if (namesNothing(error)) return FileStatus{};
      return failure("stat", path, error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) {
      return failure("stat", path, GetLastError());
    }
    attributes = info.dwFileAttributes;
    written = info.ftLastWriteTime;
    size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  status.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::file;
  status.size = static_cast<std::int64_t>(size);
  status.modTime = unixTime(written);
  return status;
}

Result<FileVersion> fileVersion(const std::string& path) {
  if (!nameable(path)) return FileVersion{};
  // Only a handle tells the file's identity; opening through a link reaches
  // what it points to.
  Handle file = openExisting(path, FILE_READ_ATTRIBUTES);
  if (!file) {
    DWORD error = GetLastError();
    if (namesNothing(error)) return FileVersion{};
    return failure("stat", path, error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return failure("stat", path, GetLastError());
  FileVersion version;
  version.exists = true;
  version.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  version.modTicks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  version.volume = info.dwVolumeSerialNumber;
  version.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return version;
}

Result<std::string> readFile(const std::string& path) {
  if (!nameable(path)) return failure("open", path, ERROR_INVALID_NAME);
  Handle file = openExisting(path, GENERIC_READ);
  if (!file) return failure("open", path, GetLastError());
  if (auto readable = checkReadable(file, path); !readable) return std::move(readable).takeError();
  return readRest(file, path);
}

struct ReadableFile::Handle {
  explicit Handle(win32::Handle opened) : file(std::move(opened)) {}
  win32::Handle file;
};

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle, std::string path, std::int64_t size,
                           std::time_t modTime)
    : handle_(std::move(handle)), path_(std::move(path)), size_(size), modTime_(modTime) {}
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;
ReadableFile::~ReadableFile() = default;

Result<std::size_t> ReadableFile::readAt(std::int64_t offset, char* buf, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    // A synchronous handle reads at the offset the OVERLAPPED record names.
    OVERLAPPED at{};
    const auto from = static_cast<std::uint64_t>(offset) + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    if (!ReadFile(handle_->file.get(), buf + got, ask, &read, &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return failure("read", path_, error);
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

Result<ReadableFile> openForReading(const std::string& path) {
  if (!nameable(path)) return failure("open", path, ERROR_INVALID_NAME);
  Handle file = openExisting(path, GENERIC_READ);
  if (!file) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      return fail(ErrorKind::forbidden, "sin permiso para leer el archivo");
    }
    return failure("open", path, error);
  }
  if (auto readable = checkReadable(file, path); !readable) return std::move(readable).takeError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return failure("stat", path, GetLastError());
  const auto size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  auto handle = std::make_unique<ReadableFile::Handle>(std::move(file));
  return ReadableFile(std::move(handle), path, static_cast<std::int64_t>(size),
                      unixTime(info.ftLastWriteTime));
}

Result<void> readFileUpTo(const std::string& path, std::string& buffer, std::size_t maxBytes) {
  if (!nameable(path)) return failure("open", path, ERROR_INVALID_NAME);
  Handle file = openExisting(path, GENERIC_READ);
  if (!file) return failure("open", path, GetLastError());
  if (auto readable = checkReadable(file, path); !readable) return std::move(readable).takeError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return failure("stat", path, GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
    return failure("read", path, ERROR_FILE_TOO_LARGE);
  }
  // One byte more than the size, to see the end in the same call; more as
  // the file turns out longer, up to one past the limit.
  buffer.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t length = 0;
  while (true) {
    if (length == buffer.size()) {
      if (length > maxBytes) return failure("read", path, ERROR_FILE_TOO_LARGE);
      buffer.resize(std::min(std::max<std::size_t>(length * 2, 65536), maxBytes + 1));
    }
    auto n = readSome(file, path, buffer.data() + length, buffer.size() - length);
    if (!n) return std::move(n).takeError();
    if (*n == 0) break;
    length += *n;
  }
  buffer.resize(length);
  return {};
}

Result<std::string> readFileHead(const std::string& path, std::size_t maxBytes) {
  if (!nameable(path)) return failure("open", path, ERROR_INVALID_NAME);
  Handle file = openExisting(path, GENERIC_READ);
  if (!file) return failure("open", path, GetLastError());
  if (auto readable = checkReadable(file, path); !readable) return std::move(readable).takeError();
  std::string head(maxBytes, '\0');
  std::size_t length = 0;
  while (length < head.size()) {
    auto n = readSome(file, path, head.data() + length, head.size() - length);
    if (!n) return std::move(n).takeError();
    if (*n == 0) break;
    length += *n;
  }
  head.resize(length);
  return head;
}

// Files inherit their folder's access list: those we keep for the user alone
// live below the user's profile, which others may not enter.
Result<void> saveFile(const std::string& path, std::string_view content, Readers) {
  if (!nameable(path)) return saveFailure(ERROR_INVALID_NAME, false);
  const std::string target = linkTarget(path);
  const std::wstring wideTarget = widen(target);
  const DWORD attributes = GetFileAttributesW(wideTarget.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return saving::failure({saving::Cause::isFolder, {}}, true);
    }
    // In place is the only way all names of a hard-linked file see the
    // change, and the way a read-only file stays unwritten: replacing it
    // would get round its attribute.
    bool inPlace = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (!inPlace) {
      Handle file = openExisting(target, FILE_READ_ATTRIBUTES);
      BY_HANDLE_FILE_INFORMATION info;
      inPlace = file && GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1;
    }
    if (inPlace) return writeInPlace(path, content, exists);
  }

  TempFile temp;
  if (DWORD error = createTemp(winpath::dir(target), temp)) {
    // A folder that admits no new name may still hold a writable file.
    if (error == ERROR_ACCESS_DENIED) return writeInPlace(path, content, exists);
    return saveFailure(error, exists);
  }
  auto discard = [&](DWORD error) {
    temp.file.reset();
    DeleteFileW(widen(temp.path).c_str());
    return saveFailure(error, exists);
  };
  if (DWORD error = writeAll(temp.file.get(), content)) return discard(error);
  if (!FlushFileBuffers(temp.file.get())) return discard(GetLastError());
  if (DWORD error = temp.file.close()) return discard(error);
  const std::wstring wideTemp = widen(temp.path);
  // The new content takes over the target's attributes (hidden, say) itself,
  // so they hold whichever way it takes the target's place.
  if (const DWORD kept = attributes & keptAttributes;
      exists && kept && !SetFileAttributesW(wideTemp.c_str(), kept)) {
    return discard(GetLastError());
  }
  const winsys::Calls& sys = winsys::calls();
  if (!exists) {
    if (sys.MoveFileExW(wideTemp.c_str(), wideTarget.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    return discard(GetLastError());
  }
  // Replacing keeps what the target carries besides its bytes: attributes,
  // creation time, security, other streams.
  if (sys.ReplaceFileW(wideTarget.c_str(), wideTemp.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return {};
  }
  const DWORD error = GetLastError();
  const auto targetGone = [&] {
    return GetFileAttributesW(wideTarget.c_str()) == INVALID_FILE_ATTRIBUTES;
  };
  // With the target gone the temporary file holds the only copy of the
  // document, which must then not be deleted.
  const auto keepTemp = [&]() -> Result<void> {
    if (sys.MoveFileExW(wideTemp.c_str(), wideTarget.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    return fail(saving::reason(saveFault(GetLastError())) + "; el contenido nuevo quedó en " +
                temp.path);
  };
  // Without a backup name this failure leaves the target gone and the new
  // content under the temporary name.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT && targetGone()) return keepTemp();
  switch (error) {
    // Some file systems cannot replace a file at all (the 9P shares of WSL
    // among them) yet rename over one; a user may be allowed to write a file
    // but not to delete it; another program (a viewer, say) may hold the
    // target open against replacing but not against writing. Renaming over
    // the target comes closest to replacing; failing that, the target is
    // written in place, as the system allows.
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      break;
    default:
      return discard(error);
  }
  if (sys.MoveFileExW(wideTemp.c_str(), wideTarget.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  // Nor may a rename that failed with the target gone lose the only copy.
  if (targetGone()) return keepTemp();
  // Removed first, so that the room it takes is there for the write.
  DeleteFileW(wideTemp.c_str());
  return writeInPlace(path, content, exists);
}

Result<void> makeFolders(const std::string& path) {
  if (!nameable(path)) return failure("mkdir", path, ERROR_INVALID_NAME);
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return failure("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  std::string parent = winpath::dir(path);
  if (parent != path && parent != ".") {
    if (auto made = makeFolders(parent); !made) return made;
  }
  if (!CreateDirectoryW(widen(path).c_str(), nullptr)) {
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return failure("mkdir", path, error);
  }
  return {};
}

// Below the user's profile, where our private folders live, a new folder
// inherits an access list that already keeps other users out.
Result<void> makePrivateFolder(const std::string& path) { return makeFolders(path); }

Result<void> removeFile(const std::string& path) {
  if (!nameable(path)) return failure("unlink", path, ERROR_INVALID_NAME);
  if (!DeleteFileW(widen(path).c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return failure("unlink", path, error);
    }
  }
  return {};
}

Result<std::string> makeTempFolder(std::string_view prefix) {
  // The user's own temporary folder, below the profile, is closed to others.
  const std::string folder = tempFolder();
  for (int attempt = 0;; ++attempt) {
    auto suffix = randomHex(6);
    if (!suffix) return std::move(suffix).takeError();
    std::string name = winpath::join(folder, std::string(prefix) + *suffix);
    if (CreateDirectoryW(widen(name).c_str(), nullptr)) return name;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS || attempt == 100) return failure("mkdir", name, error);
  }
}

Result<std::string> writePrivateFile(const std::string& folder, std::string_view prefix,
                                     std::string_view suffix, std::string_view content) {
  for (int attempt = 0;; ++attempt) {
    auto random = randomHex(8);
    if (!random) return std::move(random).takeError();
    std::string path = winpath::join(folder, std::string(prefix) + *random + std::string(suffix));
    Handle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS && attempt < 100) continue;
      return failure("open", path, error);
    }
    DWORD error = writeAll(file.get(), content);
    if (!error) error = file.close();
    if (error) {
      DeleteFileW(widen(path).c_str());
      return failure("write", path, error);
    }
    return path;
  }
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(widen(path)), ignored);
}

}  // namespace twk
