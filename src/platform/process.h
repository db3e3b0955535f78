// Child processes, always started from an argument list and never through a
// shell, so no argument can change what runs.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace twk {

// Starts `argv[0]` (looked up on the program search path) with the rest as its
// arguments, standard input from the null device, and does not wait for it.
// The child is reaped in the background.
Result<void> startDetached(const std::vector<std::string>& argv);

}  // namespace twk
