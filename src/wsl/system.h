// What the WSL subsystem asks of the system it runs on: one file per
// platform answers it (posix/, win32/).
#pragma once

#include <string>
#include <vector>

namespace twk {

// The names of the registered distributions in registration order, "" for a
// registration without a name.
std::vector<std::string> registeredDistroNames();

}  // namespace twk
