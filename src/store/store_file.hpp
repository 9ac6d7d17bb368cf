#pragma once

// One way to read and write the small per-user files beside settings.json (the settings
// themselves, time played, launch options): read strictly, replace atomically.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace vorn::store {

// Far beyond any real store file, yet small enough to read into memory without harm.
inline constexpr std::size_t max_file_size = 64U << 20;

// The whole file as UTF-8 text. Refuses anything but a regular file, a file over
// max_file_size, and text that is not UTF-8; never blocks on a FIFO put in its place.
Result<std::string> read_text_file(const std::string& path);
// As read_text_file, but a file that is not there is no error: it gives nothing.
Result<std::optional<std::string>> read_text_file_if_present(const std::string& path);

// Replaces the file at `path` with `text` so that at every moment it holds either the old
// text or the new one: the text goes to a temporary file beside it (".<name>.tmp-<pid>-<n>"),
// reaches the disk, and is renamed over the old file. A symbolic link at `path` is kept and
// its target replaced; the old file's permission bits are kept. Temporary files left by a
// process that died mid-save are removed on the way.
Result<void> replace_file(const std::string& path, std::string_view text);

}  // namespace vorn::store
