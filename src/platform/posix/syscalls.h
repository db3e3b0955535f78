// The system calls behind reading and saving a file, reached through one
// table so a test can put a failing or slow call in place of a real one (a
// disk that fills up half-way through a write, an open that waits) and watch
// what the program does. Only tests change the table, and only while no other
// thread uses it.
#pragma once

#include <sys/types.h>

#include <utility>

namespace twk::sys {

struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*access)(const char* path, int mode);  // with the effective user and group
};

// The table in use; starts out holding the real calls.
Calls& calls();
// The real calls, for a test that wraps one of them.
const Calls& realCalls();

// A descriptor owned by one value at a time. The destructor closes it
// quietly; `close` is the way to learn whether closing failed (on some file
// systems the last write error only shows there).
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor; returns 0 or the errno of the failure.
  int close() {
    if (fd_ < 0) return 0;
    int fd = std::exchange(fd_, -1);
    return calls().close(fd) == 0 ? 0 : errnoValue();
  }

 private:
  static int errnoValue();
  void reset() {
    if (fd_ >= 0) calls().close(std::exchange(fd_, -1));
  }
  int fd_ = -1;
};

}  // namespace twk::sys
