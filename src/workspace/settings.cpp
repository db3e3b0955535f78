// The page's preferences: one flat map of text to text in a small JSON file,
// read afresh by every request.
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/places.h"
#include "workspace/workspace.h"

namespace twk {

namespace {

using Settings = std::map<std::string, std::string>;  // keys in byte order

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

// The body as a map of text to text: the first JSON value, which must be an
// object whose members are all text (null counting as empty text).
Result<Settings> decodeSettings(std::string_view body) {
  auto read = readFirstValue(body);
  if (!read) return std::move(read).takeError();
  const nlohmann::json& doc = *read;
  Settings posted;
  if (doc.is_null()) return posted;
  if (!doc.is_object())
    return fail(std::string("cannot read JSON ") + doc.type_name() + " as an object");
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) {
      posted[key] = "";
    } else if (value.is_string()) {
      posted[key] = value.get<std::string>();
    } else {
      return fail(std::string("cannot read JSON ") + value.type_name() + " as the text of \"" +
                  key + "\"");
    }
  }
  return posted;
}

// One member a line, indented by two spaces, keys in byte order, no line
// feed after the closing brace; "{}" when empty.
std::string encodeSettings(const Settings& settings) {
  if (settings.empty()) return "{}";
  std::string out = "{\n";
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (it != settings.begin()) out += ",\n";
    out += "  " + JsonWriter().string(it->first).take() + ": " +
           JsonWriter().string(it->second).take();
  }
  out += "\n}";
  return out;
}

Reply settingsReply(const Settings& settings) {
  JsonWriter w;
  w.beginObject();
  for (const auto& [key, value] : settings) w.key(key).string(value);
  w.endObject();
  return writeJSON(std::move(w));
}

}  // namespace

std::string settingsFile() {
  std::string base = settingsBaseFolder();
  if (base.empty()) base = tempFolder();
  return nativepath::join(nativepath::join(base, "tarnwick"), "settings.json");
}

Reply handleSettings(const Request& r) {
  std::lock_guard lock(settingsLock);
  const std::string file = settingsFile();
  Settings settings = readSettings(file);
  if (r.method != "POST") return settingsReply(settings);

  auto posted = decodeSettings(r.body);
  if (!posted) return httpErr(400, posted.error());
  for (auto& [key, value] : *posted) settings[key] = std::move(value);
  // A folder that cannot be made shows in the save's own message.
  (void)makeFolders(nativepath::dir(file));
  if (auto saved = saveFile(file, encodeSettings(settings)); !saved) {
    return httpErr(500, saved.error());
  }
  return settingsReply(settings);
}

}  // namespace twk
