// The user's folders, by the platform's conventions, and the roots of the
// file systems.
#pragma once

#include <string>
#include <vector>

namespace twk {

// A variable of the process's environment as UTF-8 text; "" when unset.
std::string environmentValue(const char* name);

// The process's current folder; "" when it cannot be read (it was removed).
std::string currentFolder();

// The system's folder for temporary files.
std::string tempFolder();

// Where this user's programs keep files of one session that others must not
// read: XDG_RUNTIME_DIR when it names a folder by its absolute path, else the
// temporary folder (on Windows the user's own, always).
std::string runtimeFolder();

// The user's home folder: HOME, else (on POSIX) the folder the password
// database gives the user; "" when neither says.
std::string homeFolder();

// The folder that holds per-user program settings (the roaming application
// data on Windows, the XDG configuration folder elsewhere); "" when it cannot
// be determined.
std::string settingsBaseFolder();

// The folder that holds per-user program data kept on this machine (the
// local application data on Windows, the XDG data folder elsewhere); "" when
// it cannot be determined.
std::string localDataBaseFolder();

// The folder that holds per-user state kept on this machine between runs,
// worth keeping yet not worth a backup (the local application data on
// Windows, the XDG state folder elsewhere); "" when it cannot be determined.
std::string stateBaseFolder();

// The roots the folder picker offers as places: the drive roots that exist
// on Windows ("C:\"…, in letter order), "/" elsewhere.
std::vector<std::string> drives();

}  // namespace twk
