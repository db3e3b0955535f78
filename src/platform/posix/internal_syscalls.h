// The system calls behind reading and saving a file, reached through one
// table so a test can put a failing or slow call in place of a real one (a
// disk that fills up half-way through a write, an open that waits) and watch
// what the program does. Only tests change the table, and only while no other
// thread uses it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/owned.h"

namespace twk::sys {

struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*access)(const char* path, int mode);  // with the effective user and group
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  // Fails with ENOSPC once the user's watches (max_user_watches) run out.
  int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);
};

// The table in use; starts out holding the real calls.
Calls& calls();
// The real calls, for a test that wraps one of them.
const Calls& realCalls();

// A descriptor (a file's, a pipe's), closed through the table, so a test
// sees every close.
struct DescriptorTraits {
  using Value = int;
  using Error = int;  // errno
  static constexpr int none = -1;
  static bool valid(int fd) { return fd >= 0; }
  static int close(int fd);
};
using FileHandle = Owned<DescriptorTraits>;

}  // namespace twk::sys
