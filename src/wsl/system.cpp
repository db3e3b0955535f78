// What the WSL helpers read from the machine: the registered distributions
// and, to map a Linux path, the default one and the working folder.
#include "platform/distributions.h"
#include "platform/path.h"
#include "platform/places.h"
#include "wsl/internal.h"
#include "wsl/wsl.h"

namespace twk {

std::string wslArg(std::string_view arg) {
  // Outside Windows a Linux path is already native. There, only a
  // Linux-style path needs the registry read.
  if (nativeFlavour != PathFlavour::windows || !arg.starts_with('/')) return std::string(arg);
  return wslMapArg(arg, currentFolder(), wslDefaultDistro());
}

std::vector<wslDistro> wslDistros() { return wslDistroList(registeredDistroNames()); }

}  // namespace twk
