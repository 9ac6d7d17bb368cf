/*
 * Gives each test its own HOME. The constructor makes a unique folder under TMPDIR (or under /tmp
 * when TMPDIR is unset or empty), points HOME at a home subfolder inside it, and the destructor
 * puts the old HOME back before removing the whole tree. root() is scratch space beside that home,
 * while base() and settings_file() only spell paths under it and create nothing.
 */
#pragma once

// A fresh temporary folder used as HOME for one test, removed afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace vorn::test {

class TempHome {
 public:
  TempHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    home_ = root_ + "/home";
    std::filesystem::create_directory(home_);
    // Saved only if HOME was set, so that the destructor unsets HOME rather than setting it to an
    // empty string.
    if (const char* old = std::getenv("HOME")) saved_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  // Copying is refused because two owners would each restore HOME and remove the same tree.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // Errors here are dropped, so cleanup never throws from the destructor.
    std::error_code ignored;
    // Undo permission changes a test made so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      // Only real folders are opened up, since chmod on a link would act on its target, which may
      // lie outside the scratch folder.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ignored);
  }

  // A scratch folder outside HOME.
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::string& home() const { return home_; }
  [[nodiscard]] std::string base() const { return home_ + "/.vorn_launcher"; }
  [[nodiscard]] std::string settings_file() const { return base() + "/settings.json"; }

 private:
  std::string root_;
  std::string home_;
  std::optional<std::string> saved_home_;
};

// A missing or unreadable file reads as an empty string.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The folder must already exist, and a failed open is not reported.
inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vorn::test
