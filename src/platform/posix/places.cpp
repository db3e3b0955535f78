#include "platform/places.h"

#include <cstdlib>

namespace twk {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string homeFolder() { return environment("HOME"); }

std::string settingsBaseFolder() {
  // The XDG rules ignore a relative value.
  std::string config = environment("XDG_CONFIG_HOME");
  if (config.starts_with('/')) return config;
  std::string home = homeFolder();
  return home.empty() ? "" : home + "/.config";
}

}  // namespace twk
