#include "pdf/internal.h"

namespace twk {

// Edge and Chrome keep their sandbox for any user on Windows.
std::vector<std::string> platformBrowserArguments() { return {}; }

}  // namespace twk
