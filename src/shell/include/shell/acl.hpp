#pragma once

// Which shell commands a window's page may call, and which addresses the opener may open.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// "*" matches any run of characters (including none); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

class Acl {
 public:
  struct Grant {
    std::vector<std::string> windows;             // window labels
    std::set<std::string, std::less<>> commands;  // full names, "plugin:dialog|open"
    std::vector<std::string> url_scope;           // patterns for "plugin:opener|open_url"
  };

  Acl() = default;
  explicit Acl(std::vector<Grant> grants) : grants_(std::move(grants)) {}

  [[nodiscard]] bool allows(std::string_view window, std::string_view command) const;
  // The address's scheme is compared without regard to case, the rest as written.
  [[nodiscard]] bool url_in_scope(std::string_view window, std::string_view url) const;

 private:
  std::vector<Grant> grants_;
};

}  // namespace shell
