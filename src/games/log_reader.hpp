#pragma once

// Reads the newest log of an instance a piece at a time, for the window's log view, which
// follows it while the game writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace vorn::games {

struct LogPiece {
  std::string path;
  // Names the file itself: a new run puts a new file at the same path.
  std::string file;
  std::uint64_t size = 0;
  // The bytes [from, to) of the file; `text` is them as UTF-8, with the zeros of a left-out
  // middle dropped.
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string text;
  // The piece does not go on from where the caller stopped: the file is new, or was cut.
  bool restarted = false;
};

inline constexpr std::size_t log_piece_most = 256 * 1024;

// Where an earlier piece ended: its `file` and `to`.
struct LogPosition {
  std::string file;
  std::uint64_t to = 0;
};

// The piece after `after`, or the end of the file when there is no earlier piece or the file is
// another one now. At most `most` bytes, ending at a line end where the piece stops before the
// file's end, and never inside a character.
Result<LogPiece> read_log_piece(const std::filesystem::path& path, const std::optional<LogPosition>& after,
                                std::size_t most = log_piece_most);

// The same for the newest log of the instance.
Result<LogPiece> read_newest_log(const std::filesystem::path& base, const std::string& instance_name,
                                 const std::optional<LogPosition>& after);

}  // namespace vorn::games
