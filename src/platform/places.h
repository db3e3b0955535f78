// The user's folders, by the platform's conventions.
#pragma once

#include <string>

namespace twk {

// The user's home folder; "" when it cannot be determined.
std::string homeFolder();

// The folder that holds per-user program settings (the roaming application
// data on Windows, the XDG configuration folder elsewhere); "" when it cannot
// be determined.
std::string settingsBaseFolder();

// The folder that holds per-user program data kept on this machine (the
// local application data on Windows, the XDG data folder elsewhere); "" when
// it cannot be determined.
std::string localDataBaseFolder();

}  // namespace twk
