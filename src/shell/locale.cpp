/*
 * Works out the user's languages from environment variables and hands them to every page as a
 * script. The locale comes from the first non-empty of LC_ALL, LC_MESSAGES and LANG, and a C or
 * POSIX locale ends the search with an empty list. Otherwise each colon-separated LANGUAGE entry
 * is cut down to a language tag by to_tag, and repeated tags are skipped. The locale itself counts
 * only when LANGUAGE gave nothing usable. locale_service reads the process environment once and
 * freezes the result into the page script it builds.
 */
#include "shell/locale.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

namespace shell {
namespace {

std::string_view value_of(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

// An empty value means no variable was set, and "C.UTF-8" counts as the C locale as well.
bool is_c_locale(std::string_view locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// "pt_BR.UTF-8@euro" -> "pt-BR"; empty when what is left is no language tag
// (a 2-8 letter language, then subtags of 1-8 letters or digits).
std::string to_tag(std::string_view entry) {
  entry = entry.substr(0, entry.find_first_of(".@"));
  std::string tag;
  std::size_t subtag_length = 0;
  bool first = true;
  for (char c : entry) {
    if (c == '_' || c == '-') {
      // A separator must follow a subtag, and the first subtag needs at least two letters: "_DE"
      // and "e_DE" both give an empty tag.
      if (subtag_length == 0 || (first && subtag_length < 2)) return {};
      tag += '-';
      subtag_length = 0;
      first = false;
      continue;
    }
    if (first ? !is_alpha(c) : !is_alnum(c)) return {};
    if (++subtag_length > 8) return {};
    tag += c;
  }
  // The last subtag is checked the same way, so "de_" and "x" are refused.
  if (subtag_length == 0 || (first && subtag_length < 2)) return {};
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvironmentLookup& lookup) {
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = value_of(lookup, name);
    if (!locale.empty()) break;
  }
  // This check comes before LANGUAGE is read, so LANG=C with LANGUAGE=de gives an empty list.
  if (is_c_locale(locale)) return {};
  std::vector<std::string> languages;
  auto add = [&](std::string_view entry) {
    std::string tag = to_tag(entry);
    if (tag.empty()) return;
    for (const std::string& known : languages) {
      if (known == tag) return;
    }
    languages.push_back(std::move(tag));
  };
  std::string_view list = value_of(lookup, "LANGUAGE");
  // Empty entries, as in "de::fr", give an empty tag and add nothing. A list without a colon is
  // read as its single entry.
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    add(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  // For example, with LANGUAGE unset and LANG="de_DE.UTF-8", the result is ["de-DE"].
  if (languages.empty()) add(locale);
  return languages;
}

std::vector<std::string> preferred_languages() {
  return preferred_languages([](const char* name) { return std::getenv(name); });
}

std::string languages_script(const std::vector<std::string>& languages) {
  // The tags are plain ASCII by construction; JSON text is a valid script expression.
  std::string list = nlohmann::json(languages).dump();
  return "Object.defineProperty(window, \"__SHELL_LANGUAGES__\", { value: Object.freeze(" + list + ") });";
}

Service locale_service() {
  Service service;
  service.name = "locale";
  // The environment is read once, when the service is made; later changes do not reach the page.
  service.page_script = languages_script(preferred_languages());
  return service;
}

}  // namespace shell
