#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "instance_manager/instance_manager.hpp"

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

Result<DirPtr> as_dir(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error::io(err));
  }
  return DirPtr(dir);
}

// Empties the folder open at `root_fd` (taken over). Links are removed as
// links; nothing is ever opened through one. The walk keeps its own stack so
// that a deep tree cannot exhaust a worker thread's stack.
Result<void> remove_contents(int root_fd) {
  auto root = as_dir(root_fd);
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
      const int child_fd = ::openat(parent_fd, name, open_folder_flags);
      if (child_fd >= 0) {
        auto child = as_dir(child_fd);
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

  const int fd = ::open(path.c_str(), open_folder_flags);
  if (fd < 0) return std::unexpected(Error::io(errno));
  if (auto emptied = remove_contents(fd); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  return {};
}

}  // namespace vorn
