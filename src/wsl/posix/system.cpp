#include "wsl/system.h"
#include "wsl/wsl.h"

namespace twk {

// Outside Windows there are no distributions: a Linux path is already native.
std::string wslArg(std::string_view arg) { return std::string(arg); }

std::vector<std::string> registeredDistroNames() { return {}; }

std::string wslDistroName(std::string_view) { return {}; }

std::string wslDefaultDistro() { return {}; }

}  // namespace twk
