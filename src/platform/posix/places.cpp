#include "platform/places.h"

#include <cstdlib>

namespace twk {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An XDG base folder: the variable when it holds an absolute path (the rules
// ignore a relative one), else the fallback below the home folder.
std::string xdgFolder(const char* variable, const char* underHome) {
  std::string value = environment(variable);
  if (value.starts_with('/')) return value;
  std::string home = environment("HOME");
  return home.empty() ? "" : home + underHome;
}

}  // namespace

std::string homeFolder() { return environment("HOME"); }

std::string settingsBaseFolder() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string localDataBaseFolder() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

}  // namespace twk
