#pragma once

// The user's languages, read from the environment the way gettext reads them, and a service that
// hands them to the page (which cannot read the environment itself).

#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// Looks up one environment variable; null when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The languages the user wants, most wanted first, as language tags ("de-DE", "pt-BR").
// The locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG; when that is the C or POSIX
// locale (or none is set) the list is empty, whatever LANGUAGE says, as with gettext. Otherwise
// a non-empty LANGUAGE (a colon-separated list) wins over the locale. Codesets and modifiers
// ("de_DE.UTF-8@euro") are dropped; entries that are no language tag are left out.
std::vector<std::string> preferred_languages(const EnvironmentLookup& lookup);
std::vector<std::string> preferred_languages();

// The script that defines the page's read-only `__SHELL_LANGUAGES__`, a frozen array of tags.
std::string languages_script(const std::vector<std::string>& languages);

// Injects the languages of this process's environment into every page of the application.
Service locale_service();

}  // namespace shell
