#pragma once

// Where a downloaded archive is written: a new file of its own in the temporary folder, and
// whether that folder has room for it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "error.hpp"
#include "io/fd.hpp"

namespace vorn::download {

// TMPDIR when set and not empty, otherwise /tmp.
std::filesystem::path temporary_folder();

// A downloaded (or partly downloaded) archive: the file is never removed, only closed.
class ArchiveFile {
 public:
  ArchiveFile(std::filesystem::path path, int fd);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // -1 while closed.
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] bool is_open() const { return fd_.valid(); }
  // Closes the handle; the file stays where it is.
  void close() { fd_.reset(); }
  // Opens the file at its name for writing again, only when that is still the very file
  // this one created: never a link, never another file put there meanwhile.
  [[nodiscard]] bool reopen();
  // Whether the name still leads to the file this one created (and holds open).
  [[nodiscard]] bool at_its_name() const;

 private:
  std::filesystem::path path_;
  io::UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Creates a new file for writing, bits 0600, in `folder`, trying the names that
// `next_name` gives until one is free. Whatever already sits at a name (file,
// link, dangling link) is skipped, never opened or followed.
Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder,
                                        const std::function<std::string()>& next_name);
// The same with fresh random names.
Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder);

// Bytes that the user may still write in `folder` (statvfs).
Result<std::uint64_t> free_space(const std::filesystem::path& folder);
using FreeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// "Not enough free space in FOLDER for the download: it needs 1.20 GB, 512.00 MB are free"
std::string no_room_message(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t free);

}  // namespace vorn::download
