#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instance_manager/instance_manager.hpp"
#include "io/fd.hpp"
#include "settings/settings.hpp"

namespace vorn {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, CloseDir>;

constexpr int open_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One open folder of the walk and its name inside its parent.
struct Level {
  DirPtr dir;
  std::string name;
};

Result<DirPtr> as_dir(io::UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::unexpected(Error::io(errno));
  (void)fd.release();  // the folder stream closes it now
  return DirPtr(dir);
}

// Empties the folder open at `root_fd`. Links are removed as
// links; nothing is ever opened through one. The walk keeps its own stack so
// that a deep tree cannot exhaust a worker thread's stack.
Result<void> remove_contents(io::UniqueFd root_fd) {
  auto root = as_dir(std::move(root_fd));
  if (!root) return std::unexpected(root.error());
  std::vector<Level> stack;
  stack.push_back({std::move(*root), {}});

  while (!stack.empty()) {
    DIR* dir = stack.back().dir.get();
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(Error::io(errno));
      // This folder is empty now; remove it from its parent.
      const std::string name = std::move(stack.back().name);
      stack.pop_back();
      if (stack.empty()) break;
      if (::unlinkat(::dirfd(stack.back().dir.get()), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(Error::io(errno));
      }
      continue;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const int parent_fd = ::dirfd(dir);

    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
      io::UniqueFd child_fd(::openat(parent_fd, name, open_folder_flags));
      if (child_fd.valid()) {
        auto child = as_dir(std::move(child_fd));
        if (!child) return std::unexpected(child.error());
        stack.push_back({std::move(*child), name});
        continue;
      }
      if (errno == ENOENT) continue;  // removed by someone else meanwhile
      // Not a folder after all (a file or a link): unlink it below.
      if (errno != ENOTDIR && errno != ELOOP) return std::unexpected(Error::io(errno));
    }
    if (::unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  }
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder `folder` is `place` or one of the folders above it. Walks up from where
// `place` really is, so no spelling of either path (".", "..", links) can hide the relation.
// Path handles need no read right on the folders, only the right to pass through them; when
// even that is missing, or anything else fails, the folder counts as holding `place`: a check
// that cannot be made must not let the removal through.
bool holds(const struct stat& folder, const std::string& place) {
  constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(place.c_str(), flags);
  if (fd < 0) return errno != ENOENT && errno != ENOTDIR;  // nothing there to protect
  io::UniqueFd current(fd);
  struct stat info {};
  if (::fstat(current.get(), &info) != 0) return true;
  for (;;) {
    if (same_file(info, folder)) return true;
    const int up = ::openat(current.get(), "..", flags);
    if (up < 0) return true;
    io::UniqueFd parent(up);
    struct stat parent_info {};
    if (::fstat(parent.get(), &parent_info) != 0) return true;
    if (same_file(parent_info, info)) return false;  // past the root
    current = std::move(parent);
    info = parent_info;
  }
}

// A folder whose removal would take the system, the user's files or the launcher's own
// folder with it is never removed, whatever an instance record says.
std::optional<std::string> protected_by(const struct stat& folder) {
  if (holds(folder, "/")) return "the root folder";
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') homes.emplace_back(home);
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    homes.emplace_back(found->pw_dir);
  }
  for (const std::string& home : homes) {
    if (holds(folder, home)) return "the home folder";
  }
  for (const std::string& home : homes) {
    if (holds(folder, home + "/.vorn_launcher")) return "the launcher's own folder";
  }
  // Every other instance lives there: removing it would take them all.
  if (auto install_location = stored_install_location(); install_location && !install_location->empty()) {
    if (holds(folder, *install_location)) return "the install location";
  }
  for (const std::string& home : homes) {
    if (holds(folder, home + "/.vorn_launcher/instances")) return "the default instances folder";
  }
  return std::nullopt;
}

// "." and ".." name a folder through another one: the walk would empty it, and removing it
// under that name can only fail.
bool ends_in_dots(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return last == "." || last == "..";
}

}  // namespace

Result<void> delete_instance(const Instance& instance) {
  // "link/" would resolve the link; the trailing slashes name nothing of their own.
  // A NUL would cut the path short and remove another folder.
  if (instance.path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  std::string path = instance.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(Error::io(errno));
  if (S_ISLNK(info.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
    return {};
  }

  io::UniqueFd fd(::open(path.c_str(), open_folder_flags));
  if (!fd.valid()) return std::unexpected(Error::io(errno));
  struct stat folder {};
  if (::fstat(fd.get(), &folder) != 0) return std::unexpected(Error::io(errno));
  if (auto kept = protected_by(folder)) {
    return std::unexpected(Error::io_message("Refusing to delete " + instance.path + ": it is or contains " + *kept));
  }
  if (ends_in_dots(path)) {
    return std::unexpected(Error::io_message("Refusing to delete " + instance.path +
                                             ": a path ending in \".\" or \"..\" does not name a folder of its own"));
  }
  if (auto emptied = remove_contents(std::move(fd)); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  return {};
}

}  // namespace vorn
