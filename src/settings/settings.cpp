#include "settings/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/opener.hpp"
#include "io/fd.hpp"
#include "json/records.hpp"
#include "json/utf8.hpp"
#include "store/store_file.hpp"

namespace vorn {
namespace {

constexpr const char* base_dir_name = ".vorn_launcher";
constexpr const char* settings_file_name = "settings.json";

// The folder at `path` exists afterwards, unless something else is there; only
// one level is created.
Result<void> ensure_folder(const std::string& path) {
  // The system would stop reading the name at the NUL and act on another path.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return {};
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(Error::io(errno));
  return {};
}

}  // namespace

Result<std::filesystem::path> locate_base_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return std::unexpected(
        Error::io_message("the HOME environment variable is not set, so the settings folder cannot be located"));
  }
  if (!json::is_valid_utf8(home)) {
    return std::unexpected(Error::io_message(
        "the HOME environment variable is not valid UTF-8 text, so the settings folder cannot be located"));
  }
  std::string base = home;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  base += base_dir_name;
  return std::filesystem::path(base);
}

Result<std::filesystem::path> get_base_dir() {
  auto base = locate_base_dir();
  if (!base) return base;
  if (auto made = ensure_folder(base->string()); !made) return std::unexpected(made.error());
  return base;
}

Result<Settings> get_settings() {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  {
    const std::string path = (*base / settings_file_name).string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return std::unexpected(Error::io(errno));
      auto again = get_base_dir();
      if (!again) return std::unexpected(again.error());
      Settings defaults{.install_location = (*again / "instances").string(),
                        .instances = {},
                        .last_played = std::nullopt,
                        .settings_version = 1};
      if (auto saved = save_settings(std::move(defaults)); !saved) return std::unexpected(saved.error());
    }
  }
  auto base_again = get_base_dir();
  if (!base_again) return std::unexpected(base_again.error());
  auto text = store::read_text_file((*base_again / settings_file_name).string());
  if (!text) return std::unexpected(text.error());
  // A broken file stays as it is: only a save replaces it.
  return json::parse_settings_file(*text);
}

std::optional<std::string> stored_install_location() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::string path = home;
  if (path.back() != '/') path.push_back('/');
  path += std::string(base_dir_name) + "/" + settings_file_name;
  auto text = store::read_text_file(path);
  if (!text) return std::nullopt;
  auto settings = json::parse_settings_file(*text);
  if (!settings) return std::nullopt;
  return settings->install_location;
}

Result<void> save_settings(Settings settings) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());

  // Rendering can fail only on a path that is not UTF-8; that failure is
  // reported after the install location and the "Saving" line.
  auto text = json::settings_to_pretty_json(settings);

  if (auto made = ensure_folder(settings.install_location); !made) return made;

  // Our output may be a pipe that games' output keeps full and nobody reads: the line is
  // left out then, rather than holding the save (and the window) until someone reads.
  constexpr std::string_view saving = "Saving\n";
  io::write_within(STDOUT_FILENO, std::span(saving.data(), saving.size()), 100);

  if (!text) return std::unexpected(text.error());
  return store::replace_file((*base / settings_file_name).string(), *text);
}

Result<void> open_settings_command() {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  return desktop::open_with_default_application(base->string());
}

}  // namespace vorn
