/*
 * Writes, finds and removes the desktop entries that start an instance through --launch. Each
 * entry's file name comes only from the instance's trimmed path: a slug of its folder name plus an
 * FNV-1a digest. This way create, remove, has and rename all reach the same file for one path. The
 * Exec line is first quoted argument by argument with exec_argument and then escaped as a whole
 * with entry_value. The result is written through store::replace_file.
 */
#include "desktop/shortcut.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "store/store_file.hpp"

namespace vorn::desktop {
namespace {

// These characters force an Exec argument into double quotes; an empty argument is quoted as well.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

std::string digest(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // Keeps the first 12 of the 16 hex digits, that is the top 48 bits of the hash.
  return std::string(hex, 12);
}

// The path without trailing slashes, so "/g/a/" and "/g/a" are one instance.
std::string_view trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop stops at one character, so "/" stays "/" instead of becoming empty.
  return path;
}

Result<void> make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // An existing folder is no error for create_directories; any other failure becomes an Io error
  // with its errno value.
  if (error) return std::unexpected(Error::io(error.value()));
  return {};
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string quoted;
  // For example, "/g/my game" holds a space and becomes "\"/g/my game\"", while "/g/a" stays bare.
  const bool needs_quotes = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  if (needs_quotes) quoted.push_back('"');
  for (const char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    // '%' is doubled whether or not the argument is quoted, because the Exec line gives '%' a
    // meaning of its own.
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  if (needs_quotes) quoted.push_back('"');
  return quoted;
}

std::string entry_value(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else if (c == '\t') {
      value += "\\t";
    } else if (c == '\r') {
      value += "\\r";
    } else if (c == ' ' && i == 0) {
      value += "\\s";
    } else {
      value.push_back(c);
    }
  }
  return value;
}

std::string shortcut_file_name(std::string_view instance_path) {
  const std::string_view path = trimmed(instance_path);
  const auto slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string slug;
  for (const char c : folder) {
    // The slug is capped at 40 characters, and any trailing '-' is trimmed only after that cap.
    if (slug.size() >= 40) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // A folder name with no ASCII letters or digits falls back to "instance"; the digest of the
  // whole trimmed path still follows it in the name.
  if (slug.empty()) slug = "instance";
  // The digest uses the trimmed path, so "/g/a/" and "/g/a" give the same file name.
  return "vorn-launcher-" + slug + "-" + digest(path) + ".desktop";
}

Result<std::filesystem::path> applications_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is absolute; an unset, empty or relative value falls back to
  // HOME.
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home) / "applications";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(Error::io_message("neither XDG_DATA_HOME nor HOME names a folder for the shortcut"));
  }
  return std::filesystem::path(home) / ".local" / "share" / "applications";
}

std::string shortcut_entry(const Instance& instance, const std::string& program) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Version=1.4\n";
  entry += "Name=" + entry_value(instance.name) + "\n";
  entry += "Comment=" + entry_value("Sub Rosa: " + instance.name) + "\n";
  entry += "Icon=io.vorn.launcher\n";
  // Quoting runs before value escaping, so a '$' in the path becomes \$ in the argument and \\$ in
  // the file.
  entry += "Exec=" + entry_value(exec_argument(program) + " --launch " + exec_argument(trimmed(instance.path))) + "\n";
  entry += "Terminal=false\n";
  entry += "Categories=Game;\n";
  return entry;
}

Result<void> create_shortcut(const Instance& instance, const std::string& program) {
  auto folder = applications_folder();
  if (!folder) return std::unexpected(folder.error());
  if (auto made = make_folders(*folder); !made) return made;
  return store::replace_file((*folder / shortcut_file_name(instance.path)).string(), shortcut_entry(instance, program));
}

Result<void> remove_shortcut(std::string_view instance_path) {
  auto folder = applications_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto file = *folder / shortcut_file_name(instance_path);
  // A file that is already gone counts as removed; any other unlink failure is returned with its
  // errno.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  return {};
}

bool has_shortcut(std::string_view instance_path) {
  auto folder = applications_folder();
  if (!folder) return false;
  struct stat about {};
  // lstat does not follow links, so a symlink or a folder at the shortcut's name does not count as
  // a shortcut.
  return ::lstat((*folder / shortcut_file_name(instance_path)).c_str(), &about) == 0 && S_ISREG(about.st_mode);
}

Result<void> rename_shortcut(const Instance& instance, const std::string& program) {
  // Only an existing regular shortcut file is rewritten. Its file name stays the same, since it
  // depends on the path, and its Name, Comment and Exec take the current values.
  if (!has_shortcut(instance.path)) return {};
  return create_shortcut(instance, program);
}

std::string own_program() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // When /proc/self/exe cannot be read, Exec falls back to the bare program name, which the
  // desktop looks up on PATH.
  return error ? std::string("vorn-launcher") : self.string();
}

}  // namespace vorn::desktop
