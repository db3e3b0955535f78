// A child that talks as the PDF export's browser does: it reads messages
// ended by a NUL byte from descriptor 3 and answers on descriptor 4, found as
// Chromium finds them (on Windows through the C runtime's descriptors). The
// process tests start it. It answers "exit N" by ending with status N,
// "descriptors" with the numbers of its open descriptors (Linux),
// and any other message with the same message; it ends when its input does.
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
HANDLE handleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

long readSome(char* buf, unsigned size) {
  DWORD n = 0;
  return ReadFile(handleOf(3), buf, size, &n, nullptr) ? static_cast<long>(n) : 0;
}

bool writeAll(const std::string& bytes) {
  DWORD n = 0;
  return WriteFile(handleOf(4), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
         n == bytes.size();
}
#else
long readSome(char* buf, unsigned size) { return static_cast<long>(::read(3, buf, size)); }

bool writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(4, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The numbers of the open descriptors, in the order the system lists them.
std::string openDescriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == dirfd(dir)) continue;
    list += (list.empty() ? "" : " ") + name;
  }
  closedir(dir);
  return list;
}
#endif

}  // namespace

int main() {
  std::string pending;
  char buf[65536];
  while (true) {
    long n = readSome(buf, sizeof buf);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto nul = pending.find('\0'); nul != std::string::npos; nul = pending.find('\0')) {
      std::string message = pending.substr(0, nul);
      pending.erase(0, nul + 1);
      if (message.rfind("exit ", 0) == 0) return std::atoi(message.c_str() + 5);
#ifndef _WIN32
      if (message == "descriptors") message = openDescriptors();
#endif
      if (!writeAll(message + '\0')) return 1;
    }
  }
}
