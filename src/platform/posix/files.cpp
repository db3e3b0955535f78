#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/internal_saving.h"
#include "platform/path.h"
#include "platform/places.h"
#include "platform/posix/internal_syscalls.h"
#include "platform/random.h"

namespace twk {

namespace sys {

namespace {

const Calls real = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::write,
    ::fsync,
    ::close,
    ::rename,
    ::unlink,
    [](const char* path, int mode) { return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS); },
    ::fchown,
    ::fsetxattr,
    ::inotify_add_watch,
};

Calls current = real;

}  // namespace

Calls& calls() { return current; }
const Calls& realCalls() { return real; }
int DescriptorTraits::close(int fd) { return calls().close(fd) == 0 ? 0 : errno; }

}  // namespace sys

namespace {

Error failure(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(err);
  return fail(std::move(message));
}

// What refuses a named pipe, a device or a socket where only a regular file
// will do: reading one may block or never end, and writing one reaches
// whatever is behind it.
Error notRegular(std::string_view op, std::string_view path) {
  return fail(ErrorKind::badRequest, std::string(op) + " " + std::string(path) +
                                         ": no es un archivo normal (es un dispositivo, una "
                                         "tubería o un socket)");
}

// The system takes a path up to its first NUL byte, so a path holding one
// would name a different file, a folder above it (".." followed by NUL) among
// them. Such a path names nothing.
bool nameable(const std::string& path) { return path.find('\0') == std::string::npos; }

EntryKind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

EntryKind kindOfEntry(DIR* dir, const dirent& e) {
  switch (e.d_type) {
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::link;
    case DT_REG:
      return EntryKind::file;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::other;
  }
  // Some file systems leave the type to a separate query.
  struct stat st;
  if (fstatat(dirfd(dir), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  return kindOfMode(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Writes all of `content`, resuming after short writes and interruptions.
int writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = sys::calls().write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// What a failed call of a save means to the user.
saving::Fault saveFault(int err) {
  using saving::Cause;
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return {Cause::diskFull, {}};
    case EACCES:
    case EPERM:
      return {Cause::denied, {}};
    case EROFS:
      return {Cause::readOnlyDisk, {}};
    case ETXTBSY:
      return {Cause::inUse, {}};
    case EFBIG:
      return {Cause::tooLarge, {}};
    case EISDIR:
      return {Cause::isFolder, {}};
    case ENOENT:
    case ENOTDIR:
      return {Cause::noFolder, {}};
    case ENAMETOOLONG:
      return {Cause::nameTooLong, {}};
    case EINVAL:
      return {Cause::badName, {}};
    case EIO:
      return {Cause::diskError, {}};
    default: {
      const char* name = strerrorname_np(err);
      return {Cause::other, name ? std::string(name) : std::to_string(err)};
    }
  }
}

// A failed save with what became of the file: a failed save never changes
// it, nor makes a new one.
Error saveFailure(int err, bool existed) { return saving::failure(saveFault(err), existed); }

// Writes all of `content` from the start of the file and cuts what lies
// beyond; returns 0 or the errno of the failure.
int overwrite(int fd, std::string_view content) {
  if (lseek(fd, 0, SEEK_SET) != 0) return errno;
  if (int err = writeAll(fd, content)) return err;
  if (ftruncate(fd, static_cast<off_t>(content.size())) != 0) return errno;
  return sys::calls().fsync(fd) == 0 ? 0 : errno;
}

// The whole content of an open file, read from its start.
Result<std::string> contentAt(int fd, const std::string& path, off_t size) {
  std::string content(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("read", path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

// Writing in place cannot be undone by the system: should the disk fill up
// or fail half-way, the old content would be gone. So the room for the new
// content is reserved first, where the file system can, and the old content
// is kept aside while the new one goes in.
Result<void> guardedOverwrite(int fd, const std::string& path, off_t oldSize,
                              std::string_view content) {
  if (static_cast<off_t>(content.size()) > oldSize &&
      fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    return saveFailure(errno, true);
  }
  auto old = contentAt(fd, path, oldSize);
  if (!old) return std::move(old).takeError();
  return saving::guardedOverwrite(posixpath::base(path), *old, content,
                                  [fd](std::string_view text) -> std::optional<saving::Fault> {
                                    if (int err = overwrite(fd, text)) return saveFault(err);
                                    return std::nullopt;
                                  });
}

Result<void> writeInPlace(const std::string& path, std::string_view content, bool exists) {
  // Not blocking: a named pipe without a reader fails at once instead of
  // holding the request for good. Regular files ignore the flag. Nothing is
  // truncated on opening: the old content stays until the new one is in.
  sys::FileHandle file(
      sys::calls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!file) return errno == ENXIO ? notRegular("write", path) : saveFailure(errno, exists);
  // What was opened counts, whatever the path named when the save looked.
  struct stat st;
  if (fstat(file.get(), &st) != 0) return saveFailure(errno, true);
  if (!S_ISREG(st.st_mode)) return notRegular("write", path);
  if (auto written = guardedOverwrite(file.get(), path, st.st_size, content); !written) {
    return written;
  }
  if (int err = file.close()) return saveFailure(err, true);
  return {};
}

// The file a chain of symbolic links ends at, which may not exist yet. The
// link texts are not cleaned: ".." after a linked folder must mean what the
// system takes it to mean.
std::string linkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buf[PATH_MAX];
    ssize_t n = readlink(current.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) break;
    std::string link(buf, static_cast<std::size_t>(n));
    if (link.front() == '/') {
      current = std::move(link);
    } else {
      std::size_t slash = current.rfind('/');
      current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
  }
  return current;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the new file every extended attribute of the old one: its access
// lists, its security label, what other programs keep in user.*. False when
// one of them cannot be read or set (a label only the administrator may
// give, say), for the save to write in place rather than drop it.
bool copyAttributes(const std::string& from, int to) {
  ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = listxattr(from.c_str(), names.data(), names.size());
  if (size < 0) return false;
  names.resize(static_cast<std::size_t>(size));
  std::string value;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length));
    length = getxattr(from.c_str(), name, value.data(), value.size());
    if (length < 0) return false;
    if (sys::calls().fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
      return false;
    }
  }
  return true;
}

struct TempFile {
  sys::FileHandle file;
  std::string path;
};

// Opens a new file beside the target; returns 0 or the errno of the failure.
// Its name begins with "." so that listings of the workspace pass over it
// while it exists; O_EXCL keeps it from being anything but a new file.
int createTemp(const std::string& folder, mode_t mode, TempFile& out) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = folder + "/.tarnwick-" + std::to_string(getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    std::string path = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    int fd = sys::calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      out = TempFile{sys::FileHandle(fd), std::move(path)};
      return 0;
    }
    // A name left behind by an earlier process that died mid-save.
    if (errno != EEXIST || attempt == 100) return errno;
  }
}

// The folder may be gone with the power as well as the file: ask for the
// rename to be made durable too. Nothing is lost if this fails.
void syncFolder(const std::string& folder) {
  sys::FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)sys::calls().fsync(dir.get());
}

}  // namespace

Result<std::vector<DirEntry>> listFolder(const std::string& path) {
  if (!nameable(path)) return failure("open", path, EINVAL);
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return failure("open", path, errno);
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (!e) {
      if (errno != 0) return failure("readdirent", path, errno);
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    entries.push_back({name, kindOfEntry(dir.get(), *e)});
  }
  return entries;
}

namespace {

// What stat() says of a path, or nothing when the path names nothing.
Result<std::optional<struct stat>> statNamed(const std::string& path) {
  if (!nameable(path)) return std::optional<struct stat>{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
      return std::optional<struct stat>{};
    }
    return failure("stat", path, errno);
  }
  return std::optional<struct stat>{st};
}

}  // namespace

bool isLink(const std::string& path) {
  struct stat st;
  return nameable(path) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Error noSuchFile(std::string_view op, const std::string& path) {
  Error error = failure(op, path, ENOENT);
  error.kind = ErrorKind::notFound;
  return error;
}

Result<FileStatus> fileStatus(const std::string& path) {
  auto found = statNamed(path);
  if (!found) return std::move(found).takeError();
  if (!*found) return FileStatus{};
  const struct stat& st = **found;
  FileStatus status;
  status.kind = S_ISDIR(st.st_mode)   ? FileKind::folder
                : S_ISREG(st.st_mode) ? FileKind::file
                                      : FileKind::other;
  status.size = st.st_size;
  status.modTime = st.st_mtim.tv_sec;
  return status;
}

Result<FileVersion> fileVersion(const std::string& path) {
  auto found = statNamed(path);
  if (!found) return std::move(found).takeError();
  if (!*found) return FileVersion{};
  const struct stat& st = **found;
  FileVersion version;
  version.exists = true;
  version.size = st.st_size;
  version.modTicks = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  version.volume = st.st_dev;
  version.index = st.st_ino;
  return version;
}

namespace {

// Opens a file to be read whole, and gives its size. Only a regular file has
// a whole content: a named pipe would hold the reader until some writer came,
// and a device (/dev/zero behind a link) may never end. The open does not
// block, so a pipe is turned away before it can hold anything; regular files
// ignore the flag.
// A file the user may not read fails as forbidden.
Result<sys::FileHandle> openWhole(const std::string& path, struct stat& st) {
  if (!nameable(path)) return failure("open", path, EINVAL);
  sys::FileHandle file(sys::calls().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
  if (!file) {
    const int err = errno;
    // A socket cannot be opened at all.
    if (err == ENXIO) return notRegular("read", path);
    Error error = failure("open", path, err);
    if (err == EACCES || err == EPERM) error.kind = ErrorKind::forbidden;
    return error;
  }
  if (fstat(file.get(), &st) != 0) return failure("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return failure("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return notRegular("read", path);
  return file;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  struct stat st;
  auto opened = openWhole(path, st);
  if (!opened) return std::move(opened).takeError();
  const sys::FileHandle file = std::move(*opened);
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("read", path, errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

struct ReadableFile::Handle {
  explicit Handle(sys::FileHandle opened) : fd(std::move(opened)) {}
  sys::FileHandle fd;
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
    ssize_t r = ::pread(handle_->fd.get(), buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return failure("read", path_, errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<ReadableFile> openForReading(const std::string& path) {
  struct stat st;
  auto opened = openWhole(path, st);
  if (!opened) {
    if (opened.kind() == ErrorKind::forbidden) {
      return fail(ErrorKind::forbidden, "sin permiso para leer el archivo");
    }
    return std::move(opened).takeError();
  }
  auto handle = std::make_unique<ReadableFile::Handle>(std::move(*opened));
  return ReadableFile(std::move(handle), path, st.st_size, st.st_mtim.tv_sec);
}

Result<void> readFileUpTo(const std::string& path, std::string& buffer, std::size_t maxBytes) {
  struct stat st;
  auto opened = openWhole(path, st);
  if (!opened) return std::move(opened).takeError();
  const sys::FileHandle file = std::move(*opened);
  const off_t size = st.st_size;
  if (size > 0 && static_cast<std::uint64_t>(size) > maxBytes) {
    return failure("read", path, EFBIG);
  }
  // One byte more than the size, to see the end in the same call; more as
  // the file turns out longer, up to one past the limit.
  buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(size), maxBytes) + 1);
  std::size_t length = 0;
  while (true) {
    if (length == buffer.size()) {
      if (length > maxBytes) return failure("read", path, EFBIG);
      buffer.resize(std::min(std::max<std::size_t>(length * 2, 65536), maxBytes + 1));
    }
    ssize_t n = ::read(file.get(), buffer.data() + length, buffer.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("read", path, errno);
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  buffer.resize(length);
  return {};
}

Result<std::string> readFileHead(const std::string& path, std::size_t maxBytes) {
  struct stat st;
  auto opened = openWhole(path, st);
  if (!opened) return std::move(opened).takeError();
  const sys::FileHandle file = std::move(*opened);
  std::string head(maxBytes, '\0');
  std::size_t length = 0;
  while (length < head.size()) {
    ssize_t n = ::read(file.get(), head.data() + length, head.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("read", path, errno);
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  head.resize(length);
  return head;
}

Result<void> saveFile(const std::string& path, std::string_view content, Readers readers) {
  if (!nameable(path)) return saveFailure(EINVAL, false);
  const std::string target = linkTarget(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // Only a regular file holds a document: a device or a pipe behind a link
  // would take the bytes somewhere else entirely.
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return notRegular("write", path);
  if (exists && S_ISDIR(st.st_mode)) return saveFailure(EISDIR, true);
  // In place is the only way all names of a hard-linked file see the change,
  // and the way a file the user may not write stays unwritten: replacing it
  // would get round its permission bits.
  if (exists && (st.st_nlink > 1 || sys::calls().access(target.c_str(), W_OK) != 0)) {
    return writeInPlace(path, content, exists);
  }

  const std::string folder = folderOf(target);
  TempFile temp;
  if (int err = createTemp(folder, exists || readers == Readers::owner ? 0600 : 0644, temp)) {
    // A folder that admits no new name may still hold a writable file.
    if (err == EACCES || err == EPERM) return writeInPlace(path, content, exists);
    return saveFailure(err, exists);
  }

  auto dropTemp = [&] {
    temp.file = sys::FileHandle();
    sys::calls().unlink(temp.path.c_str());
  };
  auto discard = [&](int err) {
    dropTemp();
    return saveFailure(err, exists);
  };
  // What the new file cannot be given as the old one has it: written in
  // place instead, which keeps all of it.
  auto inPlace = [&] {
    dropTemp();
    return writeInPlace(path, content, exists);
  };
  const int fd = temp.file.get();
  if (exists) {
    // Owner first: changing it clears the set-user-ID bits that the mode
    // below puts back, and the attributes that go with them. A process that
    // may not give the new file the old owner and group (someone else's
    // shared file) writes in place: replacing the file would hand it to the
    // saver.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      if (sys::calls().fchown(fd, st.st_uid, st.st_gid) != 0) return inPlace();
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) return discard(errno);
    // After the mode: an access list sets the group bits of its own.
    if (!copyAttributes(target, fd)) return inPlace();
  }
  if (int err = writeAll(fd, content)) return discard(err);
  if (sys::calls().fsync(fd) != 0) return discard(errno);
  if (int err = temp.file.close()) return discard(err);
  if (sys::calls().rename(temp.path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    // A sticky folder lets only a file's owner replace it; its content may
    // still be ours to write.
    if (exists && (err == EPERM || err == EACCES)) return inPlace();
    return discard(err);
  }
  syncFolder(folder);
  return {};
}

Result<void> makeFolders(const std::string& path) {
  if (!nameable(path)) return failure("mkdir", path, EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failure("mkdir", path, ENOTDIR);
  }
  std::string parent = folderOf(path);
  if (parent != path && parent != ".") {
    if (auto made = makeFolders(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return failure("mkdir", path, errno);
  return {};
}

Result<void> makePrivateFolder(const std::string& path) {
  if (!nameable(path)) return failure("mkdir", path, EINVAL);
  if (auto made = makeFolders(folderOf(path)); !made) return made;
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const int err = errno;
  struct stat st;
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return failure("mkdir", path, err == EEXIST ? ENOTDIR : err);
}

Result<void> removeFile(const std::string& path) {
  if (!nameable(path)) return failure("unlink", path, EINVAL);
  if (sys::calls().unlink(path.c_str()) != 0 && errno != ENOENT) {
    return failure("unlink", path, errno);
  }
  return {};
}

Result<std::string> makeTempFolder(std::string_view prefix) {
  std::string name = tempFolder() + "/" + std::string(prefix) + "XXXXXX";
  if (!mkdtemp(name.data())) return failure("mkdir", name, errno);
  return name;
}

Result<std::string> writePrivateFile(const std::string& folder, std::string_view prefix,
                                     std::string_view suffix, std::string_view content) {
  for (int attempt = 0;; ++attempt) {
    auto random = randomHex(8);
    if (!random) return std::move(random).takeError();
    std::string path = folder + "/" + std::string(prefix) + *random + std::string(suffix);
    // A shared temporary folder may hold anything under any name: only a file
    // made here and now is written.
    sys::FileHandle file(sys::calls().open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      if (errno == EEXIST && attempt < 100) continue;
      return failure("open", path, errno);
    }
    // Flushed: a copy kept against a failing save must outlive a crash.
    int err = writeAll(file.get(), content);
    if (!err && sys::calls().fsync(file.get()) != 0) err = errno;
    if (!err) err = file.close();
    if (err) {
      sys::calls().unlink(path.c_str());
      return failure("write", path, err);
    }
    return path;
  }
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace twk
