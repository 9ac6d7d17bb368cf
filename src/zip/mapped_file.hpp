#pragma once

// An archive file mapped read-only into memory for as long as this lives.

#include <cstdint>
#include <filesystem>
#include <span>

#include "zip/status.hpp"

namespace vorn::zip {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  // Maps the regular file at `path` (an empty file maps to no bytes). With `no_follow`, a
  // link at the last part of `path` is refused rather than followed.
  static Status open(const std::filesystem::path& path, MappedFile& out, bool no_follow = false);

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vorn::zip
