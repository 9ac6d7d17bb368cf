/*
 * Decompresses one ZIP entry per call by dispatching on its method to a stored copy, ISA-L
 * inflate, the local Deflate64 inflater, bzip2, liblzma (LZMA and XZ) or zstd. decode() routes all
 * output through a CheckedSink, which stops at the declared size, keeps a running CRC-32, and
 * compares size and checksum once the decoder returns. decode_to_buffer() decodes Deflate entries
 * that fits_in_buffer() accepts in one libdeflate call into a pre-sized Buffer. Every other entry
 * grows the Buffer through a BufferSink under the same CheckedSink. The per-thread Decoders::State
 * holds lazily created contexts and one scratch chunk that the streaming decoders fill and pass to
 * the sink.
 */
#include "zip/codec.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "zip/deflate64.hpp"

namespace vorn::zip {

namespace {
// Size of the scratch chunk that streaming decoders fill per call, and of each piece stored()
// passes on; a sink sees a view of the chunk, which is overwritten by the next call.
constexpr std::size_t kChunk = 256 * 1024;
// Deflate cannot expand data by more than about 1032:1.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
// Upper bound on decoder memory that an archive may ask for.
constexpr std::uint64_t kLzmaMaxDictionary = 256ULL << 20;
// Passed to lzma_stream_decoder; a stream whose dictionary needs more fails with
// LZMA_MEMLIMIT_ERROR, which run_lzma reports as unsupported rather than corrupt.
constexpr std::uint64_t kXzMemoryLimit = 320ULL << 20;
}  // namespace

// Grows to the next power of two at or above `n`, starting from 4096: for example, n = 5000 gives
// 8192.
void Buffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Powers of two, so that a recycled buffer usually fits the next entry as it is.
  std::size_t grown = 4096;
  while (grown < n) grown *= 2;
  std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[grown]);
  // Only the first size_ bytes are carried over; the rest of the new block is left uninitialised.
  if (size_ != 0) std::memcpy(fresh.get(), data_.get(), size_);
  data_ = std::move(fresh);
  capacity_ = grown;
}

// size_ + bytes.size() is checked through reserve(), so repeated appends reuse capacity and double
// it only when it runs out.
void Buffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(size_ + bytes.size());
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Created once per Decoders; the libdeflate and zstd contexts start null and are created on the
// first entry that needs them, then reused until the destructor frees them.
struct Decoders::State {
  libdeflate_decompressor* deflate = nullptr;
  ZSTD_DCtx* zstd = nullptr;
  // Scratch output shared by the deflate, bzip2, LZMA, XZ and zstd paths; Deflate64 uses its own
  // thread window instead.
  std::unique_ptr<std::uint8_t[]> chunk{new std::uint8_t[kChunk]};
  ~State() {
    if (deflate != nullptr) libdeflate_free_decompressor(deflate);
    if (zstd != nullptr) ZSTD_freeDCtx(zstd);
  }
};

Decoders::Decoders() : state_(std::make_unique<State>()) {}
Decoders::~Decoders() = default;

// libdeflate_crc32 continues from `crc`, so feeding pieces in order gives the same result as one
// call over the whole data.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

namespace {

// Counts and checksums what passes through, and refuses anything past the declared size.
class CheckedSink final : public Sink {
 public:
  // `limit` is the entry's declared uncompressed size; written_ never exceeds it because write()
  // refuses first.
  CheckedSink(Sink& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}
  Status write(std::span<const std::uint8_t> bytes) override {
    // limit_ - written_ is the room left: with limit 100 and 90 written, a 20-byte piece is
    // refused before anything reaches the inner sink.
    if (bytes.size() > limit_ - written_) return Status::invalid(kTooLarge);
    crc_ = crc32(crc_, bytes);
    written_ += bytes.size();
    return inner_.write(bytes);
  }
  // Checks size before checksum, so a short stream reports kTooSmall even though its CRC would
  // also differ.
  Status finish(const Entry& entry) const {
    if (written_ != entry.uncompressed_size) return Status::invalid(kTooSmall);
    if (crc_ != entry.crc32) return Status::io(kBadChecksum);
    return {};
  }

 private:
  Sink& inner_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
};

// Appends every piece to the Buffer; the size bound comes from the CheckedSink wrapped around it.
class BufferSink final : public Sink {
 public:
  explicit BufferSink(Buffer& out) : out_(out) {}
  Status write(std::span<const std::uint8_t> bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  Buffer& out_;
};

Status corrupt() { return Status::io(kCorruptData); }

// Entries with method 0 are copied as they are, piece by piece through the sink, so the
// CheckedSink still enforces size and CRC.
Status stored(std::span<const std::uint8_t> in, Sink& sink) {
  while (!in.empty()) {
    // Small pieces: each is still in the cache when it is copied out after its checksum.
    const std::size_t n = std::min(in.size(), kChunk);
    if (Status s = sink.write(in.first(n)); !s.ok()) return s;
    in = in.subspan(n);
  }
  return {};
}

// Streamed through ISA-L's inflater, which decodes deflate about twice as fast as zlib here (see
// bench/RESULTS.md); the caller still checks every entry's CRC-32 and size.
Status deflate(std::span<const std::uint8_t> in, Sink& sink, std::uint8_t* chunk) {
  // A fresh inflate state per entry; ISAL_DEFLATE makes it expect no gzip or zlib wrapper.
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;  // a raw stream, as ZIP stores it
  for (;;) {
    if (state->avail_in == 0 && !in.empty()) {
      // avail_in is 32 bits wide, so input is handed over in pieces of at most 1 GiB.
      const std::size_t n = std::min<std::size_t>(in.size(), 1U << 30);
      state->next_in = const_cast<std::uint8_t*>(in.data());
      state->avail_in = static_cast<std::uint32_t>(n);
      in = in.subspan(n);
    }
    state->next_out = chunk;
    state->avail_out = kChunk;
    // Any result other than ISAL_DECOMP_OK counts as corrupt data.
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return corrupt();
    const std::size_t produced = kChunk - state->avail_out;
    if (produced != 0) {
      if (Status s = sink.write({chunk, produced}); !s.ok()) return s;
    }
    // Reaching the final block ends decoding even if input bytes remain after it.
    if (state->block_state == ISAL_BLOCK_FINISH) return {};
    // All input taken and nothing more came out: the stream ended before its last block.
    if (produced == 0 && state->avail_in == 0 && in.empty()) return corrupt();
  }
}

Status bzip2(std::span<const std::uint8_t> in, Sink& sink, std::uint8_t* chunk) {
  // Some writers concatenate several bzip2 streams; read them all.
  while (!in.empty()) {
    bz_stream bs{};
    // An initialisation failure is treated as an allocation failure.
    if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) throw std::bad_alloc();
    // Ends each bzip2 stream on every return path, including an error inside the loop.
    struct End {
      bz_stream* bs;
      ~End() { BZ2_bzDecompressEnd(bs); }
    } end{&bs};
    bool done = false;
    while (!done) {
      if (bs.avail_in == 0 && !in.empty()) {
        const std::size_t n = std::min<std::size_t>(in.size(), 1U << 30);
        bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        bs.avail_in = static_cast<unsigned>(n);
        in = in.subspan(n);
      }
      // Taken before decompressing: if no input was left and this call produced nothing, the
      // stream is truncated, and returning corrupt stops an endless loop.
      const bool no_more_input = bs.avail_in == 0 && in.empty();
      bs.next_out = reinterpret_cast<char*>(chunk);
      bs.avail_out = kChunk;
      const int ret = BZ2_bzDecompress(&bs);
      const std::size_t produced = kChunk - bs.avail_out;
      if (produced != 0) {
        if (Status s = sink.write({chunk, produced}); !s.ok()) return s;
      }
      if (ret == BZ_STREAM_END) {
        done = true;
      } else if (ret == BZ_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (ret != BZ_OK || (no_more_input && produced == 0)) {
        return corrupt();
      }
    }
    // Give back input that the finished stream did not consume.
    in = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bs.next_in), bs.avail_in + in.size());
    // Another stream starts only where the remaining bytes begin with the bzip2 magic; any other
    // trailing bytes are ignored and the entry succeeds.
    if (in.size() < 3 || std::memcmp(in.data(), "BZh", 3) != 0) break;
  }
  return {};
}

// Drives an initialised liblzma stream over all of `in`.
Status run_lzma(lzma_stream& ls, std::span<const std::uint8_t> in, Sink& sink, std::uint8_t* chunk) {
  // liblzma's avail_in is a size_t, so all of `in` is passed at once.
  ls.next_in = in.data();
  ls.avail_in = in.size();
  for (;;) {
    ls.next_out = chunk;
    ls.avail_out = kChunk;
    // LZMA_FINISH tells liblzma that no more input follows, so a truncated stream ends in an error
    // rather than a wait.
    const lzma_ret ret = lzma_code(&ls, LZMA_FINISH);
    if (const std::size_t produced = kChunk - ls.avail_out; produced != 0) {
      if (Status s = sink.write({chunk, produced}); !s.ok()) return s;
    }
    if (ret == LZMA_STREAM_END) return {};
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret == LZMA_MEMLIMIT_ERROR) return Status::unsupported("Compressed data needs more memory than allowed");
    if (ret == LZMA_OPTIONS_ERROR) return Status::unsupported(kMethodUnsupported);
    if (ret != LZMA_OK) return corrupt();
  }
}

struct LzmaEnd {
  lzma_stream* ls;
  ~LzmaEnd() { lzma_end(ls); }
};

constexpr std::uint16_t kFlagLzmaEndMarker = 1U << 1;
constexpr std::size_t kLzmaPropsSize = 5;

Status lzma(const Entry& entry, std::span<const std::uint8_t> in, Sink& sink, std::uint8_t* chunk) {
  // ZIP's LZMA header: version (2 bytes), size of the properties (2 bytes), properties.
  if (in.size() < 4) return corrupt();
  // The properties size is a little-endian 16-bit value after the two version bytes; only 5 is
  // accepted.
  const std::size_t props_size = in[2] | (in[3] << 8);
  if (props_size != kLzmaPropsSize || in.size() - 4 < props_size) return corrupt();
  // LZMA1EXT lets the raw decoder accept an uncompressed size and an end marker through ext_size
  // and ext_flags.
  lzma_filter filters[2]{{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, in.data() + 4, props_size) != LZMA_OK) return corrupt();
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // lzma_properties_decode allocates the options with malloc; this frees them on every return.
  struct FreeOptions {
    void* p;
    ~FreeOptions() { free(p); }
  } free_options{options};
  // The dictionary never needs to exceed the output; cap it so a forged header
  // cannot make us reserve gigabytes.
  options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      {options->dict_size, std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, entry.uncompressed_size), kLzmaMaxDictionary}));
  // An end marker is allowed even when a size is given, so streams written either way decode.
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // With the end-marker flag the size is set to all ones, which liblzma takes as unknown;
  // otherwise the declared size ends the stream.
  if ((entry.flags & kFlagLzmaEndMarker) != 0) {
    options->ext_size_low = UINT32_MAX;
    options->ext_size_high = UINT32_MAX;
  } else {
    options->ext_size_low = static_cast<std::uint32_t>(entry.uncompressed_size);
    options->ext_size_high = static_cast<std::uint32_t>(entry.uncompressed_size >> 32);
  }
  lzma_stream ls = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&ls, filters);
  // Guards the stream from here on, so lzma_end runs even when initialisation failed.
  LzmaEnd end{&ls};
  if (init == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (init != LZMA_OK) return Status::unsupported(kMethodUnsupported);
  return run_lzma(ls, in.subspan(4 + props_size), sink, chunk);
}

Status xz(std::span<const std::uint8_t> in, Sink& sink, std::uint8_t* chunk) {
  lzma_stream ls = LZMA_STREAM_INIT;
  // LZMA_CONCATENATED reads several XZ streams back to back as one entry.
  const lzma_ret init = lzma_stream_decoder(&ls, kXzMemoryLimit, LZMA_CONCATENATED);
  LzmaEnd end{&ls};
  if (init == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (init != LZMA_OK) return corrupt();
  return run_lzma(ls, in, sink, chunk);
}

// The zstd context is created on first use and reused; a context that cannot be created is treated
// as an allocation failure.
Status zstd(std::span<const std::uint8_t> in, Sink& sink, Decoders::State& state) {
  if (state.zstd == nullptr) {
    state.zstd = ZSTD_createDCtx();
    if (state.zstd == nullptr) throw std::bad_alloc();
  }
  // Clears the previous entry's session and parameters so that nothing carries over between
  // entries.
  ZSTD_DCtx_reset(state.zstd, ZSTD_reset_session_and_parameters);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::size_t last = 0;
  while (input.pos < input.size) {
    ZSTD_outBuffer output{state.chunk.get(), kChunk, 0};
    last = ZSTD_decompressStream(state.zstd, &output, &input);
    if (ZSTD_isError(last) != 0U) {
      if (ZSTD_getErrorCode(last) == ZSTD_error_frameParameter_windowTooLarge) {
        return Status::unsupported("Compressed data needs more memory than allowed");
      }
      return corrupt();
    }
    if (output.pos != 0) {
      if (Status s = sink.write({state.chunk.get(), output.pos}); !s.ok()) return s;
    }
  }
  // Flush what the decoder still holds for the last frame.
  while (last != 0) {
    ZSTD_outBuffer output{state.chunk.get(), kChunk, 0};
    last = ZSTD_decompressStream(state.zstd, &output, &input);
    if (ZSTD_isError(last) != 0U) return corrupt();
    // No input left and no output produced means the data stopped inside a frame.
    if (output.pos == 0) return corrupt();  // input ended inside a frame
    if (Status s = sink.write({state.chunk.get(), output.pos}); !s.ok()) return s;
  }
  return {};
}

// Method 9 goes to inflate64 without the chunk, since that inflater keeps its own window.
Status decode_into(const Entry& entry, std::span<const std::uint8_t> data, Sink& sink, Decoders::State& state) {
  switch (entry.method) {
    case kStored:
      return stored(data, sink);
    case kDeflate:
      return deflate(data, sink, state.chunk.get());
    case kDeflate64:
      return inflate64(data, sink);
    case kBzip2:
      return bzip2(data, sink, state.chunk.get());
    case kLzma:
      return lzma(entry, data, sink, state.chunk.get());
    case kZstd:
      return zstd(data, sink, state);
    case kXz:
      return xz(data, sink, state.chunk.get());
    default:
      return Status::unsupported(kMethodUnsupported);
  }
}

}  // namespace

// Entries above 2 MiB are streamed. For Deflate the declared size must also fit the ratio bound:
// 1000 compressed bytes allow at most 1000 * 1032 + 1024 = 1,033,024.
bool fits_in_buffer(const Entry& entry) {
  if (entry.uncompressed_size > kBufferedEntryLimit) return false;
  if (entry.method == kDeflate) {
    // This buffer is sized from the declared size up front, so it must be believable.
    return entry.uncompressed_size <= entry.compressed_size * kDeflateMaxRatio + 1024;
  }
  return true;
}

// Unsupported entries fail before any output reaches `sink`.
Status decode(const Entry& entry, std::span<const std::uint8_t> data, Sink& sink, Decoders& decoders) {
  if (Status s = check_supported(entry); !s.ok()) return s;
  CheckedSink checked(sink, entry.uncompressed_size);
  if (Status s = decode_into(entry, data, checked, decoders.state()); !s.ok()) return s;
  return checked.finish(entry);
}

// out is emptied before the support check, so it is empty when the entry is refused.
Status decode_to_buffer(const Entry& entry, std::span<const std::uint8_t> data, Buffer& out, Decoders& decoders) {
  out.clear();
  if (Status s = check_supported(entry); !s.ok()) return s;
  auto& state = decoders.state();
  // Only Deflate gets the one-shot path, and only when its declared size is small and plausible;
  // everything else is streamed into `out`.
  if (entry.method == kDeflate && fits_in_buffer(entry)) {
    if (state.deflate == nullptr) {
      state.deflate = libdeflate_alloc_decompressor();
      if (state.deflate == nullptr) throw std::bad_alloc();
    }
    // fits_in_buffer() limits the declared size to 2 MiB, so the cast cannot truncate.
    const auto declared = static_cast<std::size_t>(entry.uncompressed_size);
    out.reserve(declared);
    std::size_t actual = 0;
    const libdeflate_result ret =
        libdeflate_deflate_decompress(state.deflate, data.data(), data.size(), out.data(), declared, &actual);
    // More output than the declared size is reported as too large, matching what CheckedSink
    // reports on the streamed path.
    if (ret == LIBDEFLATE_INSUFFICIENT_SPACE) return Status::invalid(kTooLarge);
    if (ret != LIBDEFLATE_SUCCESS) return corrupt();
    out.resize(actual);
    // The size actually produced is kept in `out` before the size and CRC are compared.
    if (actual != declared) return Status::invalid(kTooSmall);
    if (crc32(0, out.bytes()) != entry.crc32) return Status::io(kBadChecksum);
    return {};
  }
  // Grows with the real output; the declared size only bounds it.
  BufferSink sink(out);
  // The declared size bounds the growth of `out`; memory grows only as real output arrives.
  CheckedSink checked(sink, entry.uncompressed_size);
  if (Status s = decode_into(entry, data, checked, state); !s.ok()) return s;
  return checked.finish(entry);
}

}  // namespace vorn::zip
