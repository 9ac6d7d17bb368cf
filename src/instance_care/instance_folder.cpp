/*
 * Opens an instance folder once and reaches subfolders with openat from its descriptor, one part
 * at a time with O_NOFOLLOW, so no link inside the instance is crossed. parent caches the
 * descriptor of the last folder it resolved, keyed by its joined path, so files in the same folder
 * reuse one descriptor; open drops that cache.
 */
#include "instance_care/instance_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::care {

int InstanceFolder::open(const std::string& path) {
  cached_.reset();
  cached_key_.clear();
  root_ = io::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return root_.valid() ? 0 : errno;
}

int InstanceFolder::parent(const zip::NameParts& parts, bool create, int& fd) {
  // No parts or one part lives in the root. Example: parts {"a","b","f"} give count 2 and key
  // "a/b/".
  const std::size_t count = parts.empty() ? 0 : parts.size() - 1;
  if (count == 0) {
    fd = root_.get();
    return 0;
  }
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key.append(parts[i]).push_back('/');
  if (key == cached_key_ && cached_.valid()) {
    fd = cached_.get();
    return 0;
  }
  cached_.reset();
  cached_key_.clear();
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int current = root_.get();
  io::UniqueFd held;
  for (std::size_t i = 0; i < count; ++i) {
    int next = ::openat(current, parts[i].c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because an entry may appear between openat and mkdirat; the second
      // openat then decides, failing if what stands there is not a folder.
      if (::mkdirat(current, parts[i].c_str(), 0777) != 0 && errno != EEXIST) return errno;
      next = ::openat(current, parts[i].c_str(), kFlags);
    }
    if (next < 0) return errno;
    struct stat st {};
    // Only when writing, and only if the owner lacks some of rwx: 0700 is added to the bits
    // already there.
    if (create && ::fstat(next, &st) == 0 && (st.st_mode & 0700) != 0700) {
      const int failed = ::fchmod(next, (st.st_mode & 07777) | 0700) == 0 ? 0 : errno;
      if (failed != 0) {
        ::close(next);
        return failed;
      }
    }
    // Reassigning held closes the level above, so at most two descriptors are open during the
    // walk; the deepest becomes the cache.
    held = io::UniqueFd(next);
    current = next;
  }
  cached_ = std::move(held);
  cached_key_ = std::move(key);
  fd = cached_.get();
  return 0;
}

}  // namespace vorn::care
