#include "platform/places.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace twk {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

namespace {

// An XDG base folder: the variable when it holds an absolute path (the rules
// ignore a relative one), else the fallback below the home folder.
std::string xdgFolder(const char* variable, const char* underHome) {
  std::string value = environmentValue(variable);
  if (value.starts_with('/')) return value;
  std::string home = homeFolder();
  return home.empty() ? "" : home + underHome;
}

}  // namespace

std::string currentFolder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

std::string tempFolder() {
  // The system's rule: TMPDIR when it names a folder by its absolute path.
  std::string tmp = environmentValue("TMPDIR");
  if (!tmp.starts_with('/')) return "/tmp";
  if (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return tmp;
}

std::string runtimeFolder() {
  std::string runtime = environmentValue("XDG_RUNTIME_DIR");
  return runtime.starts_with('/') ? runtime : tempFolder();
}

std::string homeFolder() {
  std::string home = environmentValue("HOME");
  if (!home.empty()) return home;
  // Started without HOME (by a service manager, or `env -i`): the password
  // database still knows the user's own folder. Never the temporary folder,
  // which every user shares.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return "";
  }
  return found->pw_dir;
}

std::string settingsBaseFolder() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string localDataBaseFolder() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string stateBaseFolder() { return xdgFolder("XDG_STATE_HOME", "/.local/state"); }

// One tree holds every file system here: its root is the only place to offer.
std::vector<std::string> drives() { return {"/"}; }

}  // namespace twk
