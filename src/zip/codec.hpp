#pragma once

// Decompressing one entry, with its declared size and CRC-32 checked. Output goes
// to a Sink as it is produced, or into a Buffer for entries small enough to be
// decoded whole (which lets several entries be decoded at once).

#include <cstdint>
#include <memory>
#include <span>

#include "zip/archive.hpp"
#include "zip/status.hpp"

namespace vorn::zip {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// A growable byte buffer that, unlike std::vector, does not zero what it allocates.
class Buffer {
 public:
  [[nodiscard]] std::uint8_t* data() { return data_.get(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  // Makes room for `n` bytes in total, keeping the current content.
  void reserve(std::size_t n);
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  void append(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Decoder state worth keeping between entries; one per thread.
class Decoders {
 public:
  Decoders();
  ~Decoders();
  Decoders(const Decoders&) = delete;
  Decoders& operator=(const Decoders&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Entries up to this many declared bytes may be decoded into a Buffer: whole-buffer
// inflating is fast, and a buffer this size still stays in the processor's cache
// on its way to the file. Larger entries are streamed in chunks.
inline constexpr std::uint64_t kBufferedEntryLimit = 2ULL << 20;

// Whether `entry` should be decoded with decode_to_buffer(): its declared size is
// small, and plausible for its compressed size.
bool fits_in_buffer(const Entry& entry);

// Decodes `entry` (whose compressed bytes are `data`) into `sink`. Fails when the
// output runs past the declared size, falls short of it, or fails its CRC-32;
// bytes already handed to the sink stay there.
Status decode(const Entry& entry, std::span<const std::uint8_t> data, Sink& sink, Decoders& decoders);

// Same checks as decode(), into `out` (emptied first). On a failure `out` holds
// the output produced before it was found (all of it for a checksum failure).
Status decode_to_buffer(const Entry& entry, std::span<const std::uint8_t> data, Buffer& out, Decoders& decoders);

// CRC-32 as ZIP uses it, continuing from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace vorn::zip
