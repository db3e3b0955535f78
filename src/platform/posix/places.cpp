#include "platform/places.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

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
  std::string home = environmentValue("HOME");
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

std::string homeFolder() { return environmentValue("HOME"); }

std::string settingsBaseFolder() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string localDataBaseFolder() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

// One tree holds every file system here: its root is the only place to offer.
std::vector<std::string> drives() { return {"/"}; }

}  // namespace twk
