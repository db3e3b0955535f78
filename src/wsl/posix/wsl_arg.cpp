#include "wsl/wsl.h"

namespace twk {

// Outside Windows there are no distributions: a Linux path is already native.
std::string wslArg(std::string_view arg) { return std::string(arg); }

}  // namespace twk
