// The page's preferences: one flat map of text to text in a small JSON file,
// read afresh by every request.
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/escapes.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/places.h"
#include "workspace/settings.h"

namespace twk {

namespace {

// Held by every settings request from start to reply, so one request's
// read-merge-write never interleaves with another's.
std::mutex settingsLock;

// A file that is missing, unreadable or not a JSON object counts as empty;
// members whose values are not text are passed over.
Settings readSettings(const std::string& file) {
  Settings settings;
  auto text = readFile(file);
  if (!text) return settings;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return settings;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) settings[key] = value.get<std::string>();
  }
  return settings;
}

// One member a line, indented by two spaces, keys in byte order, no line
// feed after the closing brace; "{}" when empty.
std::string encodeSettings(const Settings& settings) {
  if (settings.empty()) return "{}";
  std::string out = "{\n";
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (it != settings.begin()) out += ",\n";
    out += "  " + quoteJSON(it->first) + ": " + quoteJSON(it->second);
  }
  out += "\n}";
  return out;
}

}  // namespace

Result<std::string> settingsFile() {
  const std::string base = settingsBaseFolder();
  // A folder every user shares is no place for them: another user could put
  // a link there for the next save to write through.
  if (base.empty()) {
    return fail(ErrorKind::unavailable,
                "no se pueden guardar las preferencias: no se sabe cuál es tu carpeta personal "
                "(falta la variable HOME y tu usuario no figura en el sistema)");
  }
  return nativepath::join(nativepath::join(base, "tarnwick"), "settings.json");
}

Settings storedSettings() {
  std::lock_guard lock(settingsLock);
  const auto file = settingsFile();
  return file ? readSettings(*file) : Settings{};
}

Result<Settings> updateSettings(Settings posted) {
  std::lock_guard lock(settingsLock);
  auto located = settingsFile();
  if (!located) return std::move(located).takeError();
  const std::string& file = *located;
  Settings settings = readSettings(file);
  for (auto& [key, value] : posted) settings[key] = std::move(value);
  // A folder that cannot be made shows in the save's own message.
  (void)makeFolders(nativepath::dir(file));
  // The page may not say which file its preferences live in: the message does.
  if (auto saved = saveFile(file, encodeSettings(settings)); !saved) {
    Error error = std::move(saved).takeError();
    error.message = "no se pudieron guardar las preferencias en " + file + ": " + error.message;
    return error;
  }
  return settings;
}

}  // namespace twk
