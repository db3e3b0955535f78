// File access on behalf of the workspace: whole-file reads, saves that never
// lose a document, folder listings and status queries. Failures carry the
// system's message behind the operation and the path, as in
// "open /home/ana/notas/a.md: No such file or directory".
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace twk {

// What a listing reports for an entry. A symbolic link is a `link` whatever
// it points to; the caller decides whether to look through it.
enum class EntryKind : std::uint8_t { file, folder, link, other };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
};

// The entries of a folder in the order the system lists them, without "."
// and "..".
Result<std::vector<DirEntry>> listFolder(const std::string& path);

// Whether the last element of `path` is itself a symbolic link or, on
// Windows, a junction (whatever it leads to, if anything); false for a path
// that names nothing.
bool isLink(const std::string& path);

// The failure the system reports for `op` on a path that names nothing, as
// in "open /home/ana/notas/a.md: No such file or directory", of the kind
// not found: for a path that must look missing to whoever asked for it.
Error noSuchFile(std::string_view op, const std::string& path);

// What a path names once links are followed. A path that names nothing
// (missing, a file standing where a folder should be, a name too long for the
// system or one holding a NUL byte) is `missing`; only a failure to find out,
// such as a folder that may not be searched, is an error.
enum class FileKind : std::uint8_t { missing, file, folder, other };

struct FileStatus {
  FileKind kind = FileKind::missing;
  std::int64_t size = 0;
  std::time_t modTime = 0;
};

Result<FileStatus> fileStatus(const std::string& path);

// What tells one state of a file from the next, as precisely as the system
// records it: the size, the modification time in the system's own ticks
// (nanoseconds since 1970 on POSIX, 100-nanosecond ticks since 1601 on
// Windows) and the file's identity (device and inode; volume serial and file
// index), so that a file replaced by another of the same size and time still
// counts as changed. Links are followed.
struct FileVersion {
  bool exists = false;  // false for a path that names nothing; the rest is 0
  std::int64_t size = 0;
  std::int64_t modTicks = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the file at `path`. What `fileStatus` calls missing exists
// not; only a failure to find out is an error.
Result<FileVersion> fileVersion(const std::string& path);

// The whole content of a regular file. A folder, a named pipe, a socket or a
// device is an error, and so is a path holding a NUL byte (as in every call
// here); the open never waits for a pipe's writer, and what was opened is
// what is checked. Pipes, sockets and devices fail as bad requests, "no es un
// archivo normal".
Result<std::string> readFile(const std::string& path);

// The whole content of a regular file into `buffer`, whose memory is reused
// from one call to the next, when it holds at most `maxBytes` bytes. A larger
// file is an error, and no more than one byte past the limit is read, so a
// file that grows while it is read cannot fill the memory either. What
// `readFile` refuses, this refuses too.
Result<void> readFileUpTo(const std::string& path, std::string& buffer, std::size_t maxBytes);

// A regular file held open to be read in slices, the way a file server reads
// what it sends, so memory never grows with the file. Its size and time are
// the ones it had when opened.
class ReadableFile {
 public:
  ReadableFile(ReadableFile&&) noexcept;
  ReadableFile& operator=(ReadableFile&&) noexcept;
  ~ReadableFile();

  std::int64_t size() const { return size_; }
  std::time_t modTime() const { return modTime_; }
  // Up to `n` bytes from `offset` into `buf`; fewer only at the end of the file.
  Result<std::size_t> readAt(std::int64_t offset, char* buf, std::size_t n) const;

 private:
  struct Handle;
  ReadableFile(std::unique_ptr<Handle> handle, std::string path, std::int64_t size,
               std::time_t modTime);
  friend Result<ReadableFile> openForReading(const std::string& path);

  std::unique_ptr<Handle> handle_;
  std::string path_;
  std::int64_t size_ = 0;
  std::time_t modTime_ = 0;
};

// Opens a regular file for reading in slices. A file the user may not read
// fails as forbidden with "sin permiso para leer el archivo", which names no
// path: the message may go to whoever asked for the file. Other failures
// are as for `readFile`.
Result<ReadableFile> openForReading(const std::string& path);

// The first `maxBytes` bytes of a regular file, or all of it when it is
// shorter. What `readFile` refuses, this refuses too.
Result<std::string> readFileHead(const std::string& path, std::size_t maxBytes);

// Who may read a file that a save creates.
enum class Readers : std::uint8_t { everyone, owner };

// Makes `content` the whole content of the file at `path` (created with the
// permission bits 0644 when missing) so that a failure at any point leaves the
// old content whole: the bytes go to a fresh file in the same folder, which
// takes over the target's permission bits, owner and group and extended
// attributes (access lists, security labels, user.*; on Windows,
// ReplaceFileW keeps them), is flushed and then renamed over the target. A
// symbolic link is followed and its target replaced, so the link stays a
// link. A named pipe, a socket or a device is refused as `readFile` refuses
// it, and never written. Written in place instead: a file with several hard
// links, whose other names must keep seeing the new content; a folder that
// admits no new file; a file whose owner and group, or one of whose
// attributes, the new file cannot be given (someone else's shared file), or
// that a sticky folder does not let the saver replace. In place, the room for
// the new content is reserved first where the file system allows, and the
// old content is copied to a private folder of the user's data folder
// ("tarnwick/saving") and written back if the write fails.
// A failure says why in Spanish and that the file was left as it was, as
// in "no hay espacio en el disco; el archivo no se ha modificado".
// A file created for `Readers::owner` gets the bits 0600 instead.
Result<void> saveFile(const std::string& path, std::string_view content,
                      Readers readers = Readers::everyone);

// Creates a folder and every missing folder above it, with the permission
// bits 0755. A folder that already exists is no error; on a failure the
// folders made so far stay.
Result<void> makeFolders(const std::string& path);

// Creates a folder that only this user may enter (permission bits 0700; on
// Windows, folders below the user's profile are closed to others already),
// with every missing folder above it as `makeFolders` makes them. A folder
// that already exists is no error and keeps its bits.
Result<void> makePrivateFolder(const std::string& path);

// Deletes a file. One that is not there is no error: it is gone either way.
Result<void> removeFile(const std::string& path);

// A new, empty folder in the system's temporary folder, named `prefix` and a
// random suffix, that only this user may enter.
Result<std::string> makeTempFolder(std::string_view prefix);

// Writes `content` to a new file in `folder`, named `prefix`, a random part
// and `suffix`, that only this user may read: permission bits 0600 (on
// Windows the user's own temporary folder is closed to others). Never opens
// a file or link that was there before. Returns the file's path.
Result<std::string> writePrivateFile(const std::string& folder, std::string_view prefix,
                                     std::string_view suffix, std::string_view content);

// Deletes a folder and everything below it, as far as it can; for throw-away
// folders, so failures are not reported.
void removeTree(const std::string& path);

}  // namespace twk
