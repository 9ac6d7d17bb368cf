#include "instance_care/verify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>

#include "instance_care/instance_folder.hpp"
#include "io/fd.hpp"
#include "zip/codec.hpp"
#include "zip/names.hpp"

namespace vorn::care {
namespace {

// Big enough that the system call cost vanishes, small enough to stay in the cache.
constexpr std::size_t kReadSize = 256 << 10;
// A file that keeps changing under the reader is judged on what the last try saw.
constexpr int kTries = 3;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class Verifier {
 public:
  Verifier(const Manifest& manifest, const VerifyOptions& options)
      : manifest_(manifest), options_(options), buffer_(new std::uint8_t[kReadSize]) {
    for (const auto& entry : manifest_.entries) {
      if (entry.type == EntryType::Folder) continue;
      ++progress_.files_total;
      if (entry.type == EntryType::File) progress_.bytes_total += entry.size;
    }
  }

  Result<VerifyReport> run(const std::string& instance_path) {
    if (int failed = folder_.open(instance_path); failed != 0) return std::unexpected(Error::io(failed));
    report_.files = progress_.files_total;
    report_.bytes = progress_.bytes_total;
    for (const auto& entry : manifest_.entries) {
      if (entry.type == EntryType::Folder) continue;
      if (stopped()) return std::unexpected(Error::io_message(std::string(kVerifyCancelled)));
      const std::uint64_t bytes_before = progress_.bytes_done;
      const auto problem = entry.type == EntryType::File ? check_file(entry) : check_link(entry);
      if (problem) report_.damaged.push_back({entry.path, *problem});
      // Whatever was read of it, the file now counts whole.
      if (entry.type == EntryType::File) progress_.bytes_done = bytes_before + entry.size;
      ++progress_.files_done;
      tell();
    }
    if (stopped()) return std::unexpected(Error::io_message(std::string(kVerifyCancelled)));
    count_added();
    return std::move(report_);
  }

 private:
  [[nodiscard]] bool stopped() const { return options_.stop != nullptr && options_.stop->load(); }
  void tell() {
    if (options_.progress) options_.progress(progress_);
  }

  // Opens the folder holding the entry; nullopt with `problem` set when it cannot be reached.
  std::optional<int> parent_of(const ManifestEntry& entry, std::optional<Problem>& problem) {
    if (!zip::split_name(entry.path, parts_).ok() || parts_.empty()) {
      problem = Problem::Missing;
      return std::nullopt;
    }
    int dir = -1;
    const int failed = folder_.parent(parts_, false, dir);
    if (failed == 0) return dir;
    // A link or a file where a folder was leaves the entry without its place.
    problem = failed == EACCES ? Problem::Unreadable : Problem::Missing;
    return std::nullopt;
  }

  std::optional<Problem> check_file(const ManifestEntry& entry) {
    std::optional<Problem> problem;
    const auto dir = parent_of(entry, problem);
    if (!dir) return problem;
    const char* name = parts_.back().c_str();
    const std::uint64_t bytes_before = progress_.bytes_done;
    for (int attempt = 1;; ++attempt) {
      progress_.bytes_done = bytes_before;
      struct stat before {};
      bool steady = true;
      problem = read_file(entry, *dir, name, before, steady);
      if (steady || attempt == kTries) {
        if (!steady) return Problem::Changed;
        return problem;
      }
    }
  }

  // One read of the file at `name`; `steady` says whether the file stayed the one at that
  // name, unchanged, from the first byte read to the last.
  std::optional<Problem> read_file(const ManifestEntry& entry, int dir, const char* name, struct stat& before,
                                   bool& steady) {
    // Only a regular file is opened: opening a device put in a file's place could do
    // something. The type is checked again on the open file, which may have been swapped in.
    struct stat named {};
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? Problem::Missing : Problem::Unreadable;
    }
    if (!S_ISREG(named.st_mode)) return Problem::NotAFile;
    // O_NONBLOCK: never hang on a FIFO put in a file's place.
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Problem::Missing;
      if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return Problem::NotAFile;
      return Problem::Unreadable;
    }
    io::UniqueFd file(fd);
    if (::fstat(fd, &before) != 0) return Problem::Unreadable;
    if (!S_ISREG(before.st_mode)) return Problem::NotAFile;
    std::optional<Problem> problem;
    if (static_cast<std::uint64_t>(before.st_size) != entry.size) {
      problem = Problem::Changed;
    } else {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      std::uint32_t crc = 0;
      std::uint64_t total = 0;
      for (;;) {
        if (stopped()) return std::nullopt;
        const ssize_t got = ::read(fd, buffer_.get(), kReadSize);
        if (got < 0) {
          if (errno == EINTR) continue;
          return Problem::Unreadable;
        }
        if (got == 0) break;
        crc = zip::crc32(crc, {buffer_.get(), static_cast<std::size_t>(got)});
        total += static_cast<std::uint64_t>(got);
        if (total > entry.size) break;
        progress_.bytes_done += static_cast<std::uint64_t>(got);
        if (total < entry.size) tell();
      }
      if (total != entry.size || crc != entry.crc32) problem = Problem::Changed;
    }
    // Judged on the file now at the name: one replaced or written to meanwhile is read again.
    struct stat after {};
    steady = ::fstat(fd, &after) == 0 && same_file(before, after) &&
             ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(before, named);
    if (!problem && entry.path == kExecutable && (before.st_mode & S_IXUSR) == 0) problem = Problem::NotExecutable;
    return problem;
  }

  std::optional<Problem> check_link(const ManifestEntry& entry) {
    std::optional<Problem> problem;
    const auto dir = parent_of(entry, problem);
    if (!dir) return problem;
    struct stat st {};
    if (::fstatat(*dir, parts_.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? Problem::Missing : Problem::Unreadable;
    }
    if (!S_ISLNK(st.st_mode)) return Problem::NotAFile;
    std::string target(entry.size + 1, '\0');
    const ssize_t got = ::readlinkat(*dir, parts_.back().c_str(), target.data(), target.size());
    if (got < 0) return Problem::Unreadable;
    if (static_cast<std::uint64_t>(got) != entry.size) return Problem::Changed;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(target.data());
    if (zip::crc32(0, {bytes, static_cast<std::size_t>(got)}) != entry.crc32) return Problem::Changed;
    return std::nullopt;
  }

  // Counts what lies in the folder beyond the build: never followed through links, and not
  // into another file system mounted inside.
  void count_added() {
    std::unordered_set<std::string> listed;
    for (const auto& entry : manifest_.entries) listed.insert(entry.path);
    struct stat root {};
    if (::fstat(folder_.root(), &root) != 0) return;
    const int fd = ::openat(folder_.root(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk(fd, "", root.st_dev, listed);
  }

  void walk(int fd, const std::string& prefix, dev_t device, const std::unordered_set<std::string>& listed) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
    while (const dirent* item = ::readdir(dir)) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = prefix + std::string(name);
      bool folder = item->d_type == DT_DIR;
      if (item->d_type == DT_UNKNOWN) {
        struct stat st {};
        folder = ::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!folder) {
        if (!listed.contains(path)) ++report_.added;
        continue;
      }
      const int child = ::openat(::dirfd(dir), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      struct stat st {};
      if (::fstat(child, &st) != 0 || st.st_dev != device) {
        ::close(child);
        continue;
      }
      walk(child, path + "/", device, listed);
    }
  }

  const Manifest& manifest_;
  const VerifyOptions& options_;
  InstanceFolder folder_;
  zip::NameParts parts_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  VerifyProgress progress_;
  VerifyReport report_;
};

}  // namespace

std::string_view problem_name(Problem problem) {
  switch (problem) {
    case Problem::Missing:
      return "missing";
    case Problem::Changed:
      return "changed";
    case Problem::NotAFile:
      return "not_a_file";
    case Problem::Unreadable:
      return "unreadable";
    case Problem::NotExecutable:
      return "not_executable";
  }
  return "changed";
}

Result<VerifyReport> verify_instance(const std::string& instance_path, const Manifest& manifest,
                                     const VerifyOptions& options) {
  Verifier verifier(manifest, options);
  return verifier.run(instance_path);
}

}  // namespace vorn::care
