// The page's preferences, kept for the user across runs.
#pragma once

#include <map>
#include <string>

#include "platform/result.h"

namespace twk {

// Absolute path of the settings file: "tarnwick/settings.json" in the
// per-user settings folder. Fails, as unavailable, when the user has none
// (no HOME nor XDG_CONFIG_HOME, and no entry in the password database):
// the settings are then neither read nor stored.
Result<std::string> settingsFile();

// The page's preferences: text to text, keys in byte order.
using Settings = std::map<std::string, std::string>;

// The stored preferences; a file that is missing, unreadable or not a JSON
// object counts as empty, and members whose values are not text are passed
// over.
Settings storedSettings();

// Merges `posted` into the stored preferences, saves them and returns the
// whole map. One update never interleaves with another.
Result<Settings> updateSettings(Settings posted);

}  // namespace twk
