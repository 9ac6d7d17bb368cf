#include "games/log_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "games/game_log.hpp"
#include "io/fd.hpp"

namespace vorn::games {
namespace {

// How many bytes at the end of `text` begin a character that is not complete yet.
std::size_t unfinished_character(std::string_view text) {
  const std::size_t look = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0U ? 4 : byte >= 0xE0U ? 3 : byte >= 0xC0U ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

Result<LogPiece> read_log_piece(const std::filesystem::path& path, const std::optional<LogPosition>& after,
                                std::size_t most) {
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(Error::io(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(Error::io(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io_message(path.string() + " is not a regular file"));

  LogPiece piece;
  piece.path = path.string();
  piece.file = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  // An inode number can be given again to a later file; its birth tells the two apart.
  struct statx born {};
  if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME) != 0) {
    piece.file += ":" + std::to_string(born.stx_btime.tv_sec) + "." + std::to_string(born.stx_btime.tv_nsec);
  }
  piece.size = static_cast<std::uint64_t>(info.st_size);
  // A log cut from the middle is shorter than where we were: start again from its end.
  piece.restarted = !after || after->file != piece.file || after->to > piece.size;
  const std::uint64_t start = piece.restarted ? (piece.size > most ? piece.size - most : 0) : after->to;
  const std::uint64_t end = std::min<std::uint64_t>(piece.size, start + most);

  std::string bytes(static_cast<std::size_t>(end - start), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::io(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);

  std::size_t skip = 0;
  if (piece.restarted && start > 0) {
    // Begin at a line's start rather than inside one.
    const auto line_end = bytes.find('\n');
    if (line_end != std::string::npos) skip = line_end + 1;
  }
  std::size_t keep = bytes.size();
  if (start + bytes.size() < piece.size) {
    // More follows: stop after the last whole line, where there is one.
    const auto line_end = bytes.rfind('\n');
    if (line_end != std::string::npos && line_end >= skip) keep = line_end + 1;
  }
  keep -= unfinished_character(std::string_view(bytes).substr(skip, keep - skip));

  piece.from = start + skip;
  piece.to = start + keep;
  piece.text.reserve(keep - skip);
  for (std::size_t i = skip; i < keep; ++i) {
    if (bytes[i] != '\0') piece.text.push_back(bytes[i]);
  }
  return piece;
}

Result<LogPiece> read_newest_log(const std::filesystem::path& base, const std::string& instance_name,
                                 const std::optional<LogPosition>& after) {
  auto path = newest_log(base, instance_name);
  if (!path) return std::unexpected(path.error());
  return read_log_piece(*path, after);
}

}  // namespace vorn::games
