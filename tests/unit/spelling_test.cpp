// The language the Linux window checks spelling in: the user's, from the
// locale variables, or the nearest one with a dictionary.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "shell/gtk/internal_spelling.h"

namespace twk {
namespace {

TEST(Spelling, TheUsersLanguageComesFromTheLocaleVariablesInTheCLibrarysOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string language;
  };
  const Case cases[] = {
      {{{"LANG", "es_AR.UTF-8"}}, "es_AR"},
      {{{"LANG", "ca_ES@valencia"}}, "ca_ES"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de_DE"},
      {{{"LANG", "pt_BR"}}, "pt_BR"},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "it_IT.UTF-8"}, {"LANG", "es_AR.UTF-8"}},
       "fr_FR"},
      {{{"LC_MESSAGES", "it_IT.UTF-8"}, {"LANG", "es_AR.UTF-8"}}, "it_IT"},
      // An empty variable is not set.
      {{{"LC_ALL", ""}, {"LANG", "es_MX.UTF-8"}}, "es_MX"},
      // The C locale, the first one set, names no language.
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "es_AR.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto variable = [&](const char* name) {
      auto found = c.env.find(name);
      return found == c.env.end() ? std::string() : found->second;
    };
    EXPECT_EQ(localeLanguage(variable), c.language) << c.language;
  }
}

TEST(Spelling, TheFirstLanguageWithADictionaryIsChosen) {
  struct Case {
    std::string user;
    std::vector<std::string> installed;
    std::string chosen;
  };
  const Case cases[] = {
      {"es_AR", {"es_AR", "es_ES", "en_US"}, "es_AR"},
      {"es_AR", {"es_ES", "en_US"}, "es_ES"},
      {"fr_FR", {"en_US"}, "en_US"},
      {"", {"es_ES", "en_US"}, "es_ES"},
      {"", {"en_US"}, "en_US"},
      // Without any, the spell checker gets the user's language, in case it
      // finds a dictionary where we do not look.
      {"fr_FR", {}, "fr_FR"},
      {"", {}, "es_ES"},
  };
  for (const Case& c : cases) {
    auto installed = [&](const std::string& language) {
      return std::find(c.installed.begin(), c.installed.end(), language) != c.installed.end();
    };
    EXPECT_EQ(spellingLanguage(c.user, installed), c.chosen) << c.user;
  }
}

// The build installs hunspell-es, the window's Spanish dictionary.
TEST(Spelling, InstalledDictionariesAreFound) {
  EXPECT_TRUE(hunspellDictionary("es_ES"));
  EXPECT_FALSE(hunspellDictionary("xx_XX"));
}

}  // namespace
}  // namespace twk
#endif
