/*
 * Checks how preferred_languages turns locale environment variables into tags such as "de-DE",
 * following gettext's order of precedence. It also checks that languages_script exposes the result
 * to the page as a frozen array. The environment is supplied through a lookup function, so the
 * tests never read or change the real one.
 */
#include "shell/locale.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct LanguageCase {
  const char* what;
  std::map<std::string, std::string> environment;
  std::vector<std::string> expected;
};

// The lookup returns nullptr for absent names. The c_str pointers stay valid because the map
// outlives the call.
std::vector<std::string> languages_of(const std::map<std::string, std::string>& environment) {
  return shell::preferred_languages([&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
}

TEST(PreferredLanguages, FollowsTheGettextPrecedence) {
  // Precedence in these cases runs LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, with empty values
  // treated as unset. LANGUAGE is used only when a locale is set and it is not C, C.UTF-8 or
  // POSIX. Codeset and modifier are dropped, "_" becomes "-", and empty and repeated entries are
  // skipped. Anything not shaped like a language tag is left out, and a LANGUAGE with nothing
  // usable falls back to the locale.
  const std::vector<LanguageCase> cases = {
      {"nothing set", {}, {}},
      {"LANG alone", {{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {"LC_ALL over LC_MESSAGES",
       {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "es_ES.UTF-8"}},
       {"es-ES"}},
      {"an empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "pl_PL.UTF-8"}}, {"pl-PL"}},
      {"LANGUAGE over the locale", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "pt_BR:pt:en"}}, {"pt-BR", "pt", "en"}},
      {"LANGUAGE over LC_ALL", {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "ru"}}, {"ru"}},
      {"LANGUAGE is ignored in the C locale", {{"LANG", "C"}, {"LANGUAGE", "de"}}, {}},
      {"LANGUAGE is ignored in C.UTF-8", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}}, {}},
      {"POSIX is the C locale", {{"LANG", "POSIX"}}, {}},
      {"LANGUAGE is ignored without a locale", {{"LANGUAGE", "de"}}, {}},
      {"an empty LANGUAGE counts as unset", {{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", ""}}, {"ru-RU"}},
      {"codeset and modifier dropped", {{"LANG", "de_DE.ISO-8859-15@euro"}}, {"de-DE"}},
      {"modifier without codeset", {{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
      {"empty and repeated LANGUAGE entries", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "::fr:fr_FR:fr::"}}, {"fr", "fr-FR"}},
      {"no language tag is passed on",
       {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "x:\"de\":../de:d3:de_DE_:de"}},
       {"de"}},
      {"LANGUAGE of nothing usable falls back to the locale", {{"LANG", "pl_PL.UTF-8"}, {"LANGUAGE", "\"):"}}, {"pl-PL"}},
      {"an unusable locale gives nothing", {{"LANG", "</script>"}}, {}},
  };
  for (const LanguageCase& c : cases) {
    EXPECT_EQ(languages_of(c.environment), c.expected) << c.what;
  }
}

TEST(PreferredLanguages, ScriptDefinesAFrozenList) {
  EXPECT_EQ(shell::languages_script({"de-DE", "de"}),
            "Object.defineProperty(window, \"__SHELL_LANGUAGES__\", { value: Object.freeze([\"de-DE\",\"de\"]) });");
  EXPECT_EQ(shell::languages_script({}),
            "Object.defineProperty(window, \"__SHELL_LANGUAGES__\", { value: Object.freeze([]) });");
}

}  // namespace
