// The language the window checks spelling in.
#pragma once

#include <functional>
#include <string>

namespace twk {

// The user's language as the locale variables name it ("es_AR.UTF-8" and
// "es_AR@euro" give "es_AR"), read with `variable` in the C library's order
// for messages: LC_ALL, LC_MESSAGES, LANG, the first that is set. "" when
// none is, or when it names the C locale, which is no language.
std::string localeLanguage(const std::function<std::string(const char*)>& variable);

// The first of `user`, "es_ES" and "en_US" that `hasDictionary` finds a
// dictionary for; `user` (or "es_ES" when it is "") when none has one, as
// the spell checker may still find one where we do not look.
std::string spellingLanguage(const std::string& user,
                             const std::function<bool(const std::string&)>& hasDictionary);

// Whether the system holds a Hunspell dictionary for `language`, where
// Debian's dictionary packages (hunspell-es, hunspell-en-us…) put them.
bool hunspellDictionary(const std::string& language);

}  // namespace twk
