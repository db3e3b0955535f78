// WSL integration: Linux-style paths typed by the user, and the distributions.
#pragma once

#include <string>
#include <string_view>

namespace twk {

// Maps a path the user typed to the path the program opens. On Windows,
// Linux-style paths become paths inside a WSL distribution; elsewhere there
// is nothing to map and the text comes back unchanged.
std::string wslArg(std::string_view arg);

}  // namespace twk
