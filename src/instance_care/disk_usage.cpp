#include "instance_care/disk_usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "io/fd.hpp"

namespace vorn::care {
namespace {

// The kernel's own record; readdir's buffer of 32 KiB costs more system calls on big folders.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr std::size_t kListSize = 64 << 10;

class Counter {
 public:
  explicit Counter(const std::atomic<bool>* stop) : stop_(stop) {}

  Result<std::uint64_t> run(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::io(errno));
    device_ = st.st_dev;
    add(st);
    if (!S_ISDIR(st.st_mode)) return total_;
    const io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(Error::io(errno));
    list(fd.get(), 0);
    if (stopped()) return std::unexpected(Error::io_message("size cancelled"));
    return total_;
  }

 private:
  [[nodiscard]] bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  void add(const struct stat& st) {
    // A file with several names is counted at the first one met.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !seen_.emplace(st.st_dev, st.st_ino).second) return;
    total_ += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }

  // Depth first, one listing buffer per level; a folder too deep to hold open is skipped
  // (its own blocks are counted).
  void list(int dir, std::size_t depth) {
    if (depth == buffers_.size()) buffers_.emplace_back(new char[kListSize]);
    char* buffer = buffers_[depth].get();
    for (;;) {
      if (stopped()) return;
      const long got = ::syscall(SYS_getdents64, dir, buffer, kListSize);
      if (got <= 0) return;
      for (long at = 0; at < got;) {
        const auto* item = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += item->d_reclen;
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_dev != device_) continue;  // a mount point: another file system's
        add(st);
        if (!S_ISDIR(st.st_mode)) continue;
        const io::UniqueFd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.valid()) list(child.get(), depth + 1);
      }
    }
  }

  const std::atomic<bool>* stop_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  dev_t device_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

Result<std::uint64_t> disk_usage(const std::string& path, const std::atomic<bool>* stop) {
  Counter counter(stop);
  return counter.run(path);
}

}  // namespace vorn::care
