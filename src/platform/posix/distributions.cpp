#include "platform/distributions.h"

namespace twk {

// WSL runs Linux under Windows: there is nothing of it to find here.
std::vector<std::string> registeredDistroNames() { return {}; }

std::string wslDistroName(std::string_view) { return {}; }

std::string wslDefaultDistro() { return {}; }

}  // namespace twk
