/*
 * Creates the file a download is written into and keeps track of which file that is.
 * create_archive_file tries names until an exclusive open succeeds, and the ArchiveFile it returns
 * records the device and inode of that file. reopen and at_its_name compare against those two
 * numbers, so a closed file is reopened, or believed to be at its name, only while the name still
 * leads to that same inode. free_space and no_room_message let callers check for room before
 * writing.
 */
#include "instance_manager/download/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

namespace vorn::download {
namespace {

std::string random_archive_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread from random_device; a name that collides is simply tried again by
  // create_archive_file.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = "vorn-download-";
  // Gives names such as "vorn-download-" followed by 12 characters from the 36 above, then ".zip".
  for (int i = 0; i < 12; ++i) name += alphabet[pick(generator)];
  return name + ".zip";
}

std::string size_text(std::uint64_t bytes) {
  char text[64];
  // Decimal units: 1'500'000 bytes gives "1.50 MB", 999 gives "999 bytes".
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1'000) {
    std::snprintf(text, sizeof text, "%.2f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

}  // namespace

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder,
                                        const std::function<std::string()>& next_name) {
  // Taken names are skipped; this many in a row means something else is wrong.
  constexpr int attempts = 100;
  for (int i = 0; i < attempts; ++i) {
    // next_name is called once per attempt, so a taken name moves on to a fresh one.
    std::filesystem::path path = folder / next_name();
    // O_EXCL refuses any existing entry, a symbolic link included, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name is retried; any other failure, such as a missing folder, ends the loop
      // at once.
      if (errno == EEXIST) continue;
      return std::unexpected(Error::io(errno));
    }
    ArchiveFile file(std::move(path), fd);
    // The constructor closes the handle when fstat fails, so errno here is the one fstat left.
    if (!file.is_open()) return std::unexpected(Error::io(errno));
    // Exactly 0600 whatever the file-creation mask took away.
    if (::fchmod(fd, 0600) != 0) return std::unexpected(Error::io(errno));
    return file;
  }
  // A hundred taken names in a row are reported as EEXIST.
  return std::unexpected(Error::io(EEXIST));
}

Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder) {
  return create_archive_file(folder, random_archive_name);
}

Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::unexpected(Error::io(errno));
  // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4'096'000.
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

std::string no_room_message(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t free) {
  return "Not enough free space in " + folder.string() + " for the download: it needs " + size_text(needed) + ", " +
         size_text(free) + (free == 1 ? " is free" : " are free");
}

ArchiveFile::ArchiveFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) {
    // Without a device and inode there is nothing to compare against later, so the file is treated
    // as closed.
    fd_.reset();
    return;
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

bool ArchiveFile::reopen() {
  if (is_open()) return true;
  // No O_TRUNC: opening whatever else may sit at the name changes nothing in it.
  io::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat info {};
  // The new handle is closed on return when the name leads to anything but the recorded regular
  // file.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_) {
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

bool ArchiveFile::at_its_name() const {
  struct stat named {};
  // lstat, so a link at the name does not count even when it points at this file.
  return is_open() && ::lstat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

}  // namespace vorn::download
