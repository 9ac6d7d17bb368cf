/*
 * Decides what a window may do. A grant applies to each window it lists, allowing its named
 * commands and any URL that matches one of its '*' patterns.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <cctype>

namespace shell {

// Only '*' is special and it matches any run, even an empty one. On a mismatch after a star, the
// star absorbs one more character and matching resumes: for "a*c" against "abbc", the star takes
// "b", then "bb", before 'c' matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: linear enough for short patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
bool grant_covers(const Acl::Grant& grant, std::string_view window) {
  return std::ranges::find(grant.windows, window) != grant.windows.end();
}
}  // namespace

bool Acl::allows(std::string_view window, std::string_view command) const {
  return std::ranges::any_of(
      grants_, [&](const Grant& grant) { return grant_covers(grant, window) && grant.commands.contains(command); });
}

bool Acl::url_in_scope(std::string_view window, std::string_view url) const {
  std::string normalized(url);
  if (std::size_t colon = normalized.find(':'); colon != std::string::npos) {
    std::transform(normalized.begin(), normalized.begin() + static_cast<std::ptrdiff_t>(colon), normalized.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return std::ranges::any_of(grants_, [&](const Grant& grant) {
    return grant_covers(grant, window) && std::ranges::any_of(grant.url_scope, [&](const std::string& pattern) {
             return glob_match(pattern, normalized);
           });
  });
}

}  // namespace shell
