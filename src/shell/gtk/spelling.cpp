#include "shell/gtk/internal_spelling.h"

#include "platform/files.h"

namespace twk {

std::string localeLanguage(const std::function<std::string(const char*)>& variable) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = variable(name);
    if (value.empty()) continue;
    std::string language = value.substr(0, value.find_first_of(".@"));
    return language == "C" || language == "POSIX" ? "" : language;
  }
  return "";
}

std::string spellingLanguage(const std::string& user,
                             const std::function<bool(const std::string&)>& hasDictionary) {
  for (const std::string& language : {user, std::string("es_ES"), std::string("en_US")}) {
    if (!language.empty() && hasDictionary(language)) return language;
  }
  return user.empty() ? "es_ES" : user;
}

bool hunspellDictionary(const std::string& language) {
  auto found = fileStatus("/usr/share/hunspell/" + language + ".dic");
  return found && found->kind == FileKind::file;
}

}  // namespace twk
