// The WSL distributions registered for the user, as the system records them:
// in the registry on Windows; elsewhere there are none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The names of the registered distributions in registration order, "" for a
// registration without a name.
std::vector<std::string> registeredDistroNames();

// The name of the distribution registered under this key of the WSL
// registration, or "" when there is none.
std::string wslDistroName(std::string_view key);
// The name of the default distribution, or "" when there is none.
std::string wslDefaultDistro();

}  // namespace twk
