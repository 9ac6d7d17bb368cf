/*
 * Owns a read-only private mapping of one file: moves hand the pointer over and null the source,
 * and the destructor or move assignment unmaps whatever is held. open checks that the path is a
 * regular file before mapping it, and its descriptor closes on return while the mapping stays
 * usable.
 */
#include "zip/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "io/fd.hpp"

namespace vorn::zip {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

Status MappedFile::open(const std::filesystem::path& path, MappedFile& out, bool no_follow) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW | O_NONBLOCK : 0));
  if (fd < 0) return Status::os(errno);
  io::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::os(errno);
  if (!S_ISREG(st.st_mode)) return Status::os(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Cleared first, so an empty file or a failed mmap leaves out with no bytes; mmap refuses a zero
  // length, hence the early return.
  out = MappedFile();
  if (st.st_size == 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return Status::os(errno);
  out.data_ = data;
  out.size_ = size;
  return {};
}

}  // namespace vorn::zip
