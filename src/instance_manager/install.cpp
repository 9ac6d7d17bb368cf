// Unpacking a downloaded build into its instance folder and making the game runnable.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "instance_manager/instance_manager.hpp"
#include "io/fd.hpp"
#include "zip/extract.hpp"

namespace vorn {
namespace {

constexpr const char* kExecutable = "subrosa.x64";
constexpr mode_t kExecutableMode = 0775;

// Opens the executable for reading. A link there is followed only while it stays
// inside the instance folder, so the permission change below cannot reach a file
// elsewhere.
int open_executable(const std::filesystem::path& target) {
  io::UniqueFd folder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, folder.get(), kExecutable, &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) fd = ::openat(folder.get(), kExecutable, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);  // before 5.6
  return static_cast<int>(fd);  // closing the folder keeps errno
}

}  // namespace

Result<void> install_archive(const std::filesystem::path& archive, const std::string& target) {
  if (zip::Status extracted = zip::extract(archive, target); !extracted.ok()) {
    return std::unexpected(Error::archive(extracted.message()));
  }
  const io::UniqueFd executable(open_executable(target));
  if (executable.get() < 0) return std::unexpected(Error::io(errno));
  struct stat st {};
  if (::fstat(executable.get(), &st) != 0) return std::unexpected(Error::io(errno));
  if (::fchmod(executable.get(), kExecutableMode) != 0) return std::unexpected(Error::io(errno));
  return {};
}

}  // namespace vorn
