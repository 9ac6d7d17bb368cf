/*
 * Decodes raw Deflate streams for the Deflate64 method; when `enhanced` is set, it accepts 32
 * distance codes and reads length symbol 28 as 3 plus 16 extra bits. Bits reads the input least
 * significant bit first. Huffman builds canonical codes with a 9-bit lookup table and a bit-by-bit
 * fallback. Inflater walks the blocks and writes literals and matches into a per-thread window.
 * flush() passes output to the sink once the window is nearly full and keeps the last 64 KiB so
 * that later distances can still reach back.
 */
#include "zip/deflate64.hpp"

#include <array>
#include <cstring>
#include <memory>

#include "zip/codec.hpp"

namespace vorn::zip {
namespace {

// Longest Huffman code length that Deflate allows.
constexpr int kMaxBits = 15;
// Bytes kept after each flush, so that the largest distance can still reach back.
constexpr std::size_t kWindow = 65536;
// Longest match under the enhanced length code, 3 plus 16 extra bits; it also covers a stored
// block of at most 65535 bytes.
constexpr std::size_t kMaxMatch = 3 + 65535;
// Output gathered past the kept window before it is passed on.
constexpr std::size_t kFlushEvery = 1U << 20;

// Base length and number of extra bits for length symbols 257 to 285, indexed by symbol minus 257.
constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distance and number of extra bits per distance symbol; the last two entries are reached
// only in enhanced mode.
constexpr std::array<std::uint32_t, 32> kDistBase{1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3, 4, 4, 5, 5, 6, 6,
                                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order in which a dynamic header sends the code-length code lengths.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}
  // Reads `n` (at most 16) bits, least significant first; false at the end of input.
  bool take(unsigned n, std::uint32_t& value) {
    while (count_ < n) {
      if (p_ == end_) return false;
      // Bytes are loaded only while fewer than `n` bits are held, so buffer_ never holds more than
      // 23 bits.
      buffer_ |= static_cast<std::uint64_t>(*p_++) << count_;
      count_ += 8;
    }
    value = static_cast<std::uint32_t>(buffer_ & ((1ULL << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return true;
  }
  // Up to `n` of the next bits without consuming them; returns how many there are.
  unsigned peek(unsigned n, std::uint32_t& value) {
    while (count_ < n && p_ != end_) {
      buffer_ |= static_cast<std::uint64_t>(*p_++) << count_;
      count_ += 8;
    }
    value = static_cast<std::uint32_t>(buffer_ & ((1ULL << n) - 1));
    return count_ < n ? count_ : n;
  }
  void skip(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  // Drops the bits left in the current byte, as stored blocks start on a byte boundary.
  void align() {
    buffer_ >>= count_ % 8;
    count_ -= count_ % 8;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code: how many codes of each length, and the symbols in code
// order; short codes are also looked up in one step from the next few bits.
struct Huffman {
  static constexpr unsigned kFastBits = 9;
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 288> symbol{};
  std::array<std::uint16_t, 1U << kFastBits> fast_symbol{};
  std::array<std::uint8_t, 1U << kFastBits> fast_length{};  // 0: not a short code

  // False for an over-subscribed set of lengths. Incomplete sets are accepted;
  // their unused codes fail when met.
  bool build(const std::uint8_t* lengths, std::size_t n) {
    count.fill(0);
    for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 1> offset{};
    // offset[len] is where symbols of that length start in `symbol`, giving canonical order by
    // length and then by symbol.
    for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (std::size_t i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    // Codes arrive most significant bit first, so the table is indexed by reversed codes.
    fast_length.fill(0);
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (unsigned len = 1; len <= kFastBits; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++code, ++index) {
        std::uint32_t reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1U) << (len - 1 - b);
        // Every slot whose low `len` bits equal the reversed code gets the symbol: a 3-bit code
        // fills 512 / 8 = 64 slots.
        for (std::uint32_t slot = reversed; slot < (1U << kFastBits); slot += 1U << len) {
          fast_symbol[slot] = symbol[index];
          fast_length[slot] = static_cast<std::uint8_t>(len);
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 at the end of input or on an unused code.
  int decode(Bits& bits) const {
    std::uint32_t next = 0;
    const unsigned have = bits.peek(kFastBits, next);
    // A table hit counts only if enough real bits were available; otherwise the slow path reads
    // bit by bit and fails cleanly at the end of input.
    if (const unsigned len = fast_length[next]; len != 0 && len <= have) {
      bits.skip(len);
      return fast_symbol[next];
    }
    int code = 0;
    int first = 0;
    int index = 0;
    // Canonical decoding: `first` is the first code of each length, so a code below first +
    // count[len] names symbol index + (code - first).
    for (int len = 1; len <= kMaxBits; ++len) {
      std::uint32_t bit = 0;
      if (!bits.take(1, bit)) return -1;
      code |= static_cast<int>(bit);
      const int n = count[len];
      if (code - n < first) return symbol[index + (code - first)];
      index += n;
      first += n;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
};

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> in, Sink& sink, bool enhanced)
      : bits_(in), sink_(sink), enhanced_(enhanced), window_(thread_window()) {}

  // Blocks are decoded until one with its last bit set; only then is the remainder of the window
  // flushed.
  Status run() {
    std::uint32_t last = 0;
    do {
      std::uint32_t type = 0;
      if (!bits_.take(1, last) || !bits_.take(2, type)) return Status::io(kCorruptData);
      Status s;
      if (type == 0) {
        s = stored();
      } else if (type == 1) {
        s = fixed();
      } else if (type == 2) {
        s = dynamic();
      } else {
        s = Status::io(kCorruptData);
      }
      if (!s.ok()) return s;
    } while (last == 0);
    return flush(true);
  }

 private:
  // Hands finished output to the sink and keeps the last 64 KiB for matches.
  Status flush(bool final) {
    // Flushes only once fewer than kMaxMatch bytes of room remain, so the single match or stored
    // block that follows always fits.
    if (!final && pos_ + kMaxMatch <= kWindow + kFlushEvery) return {};
    if (pos_ > flushed_) {
      if (Status s = sink_.write({window_ + flushed_, pos_ - flushed_}); !s.ok()) return s;
    }
    // Keeps at most 64 KiB, moved to the front of the window; everything before flushed_ has
    // already reached the sink.
    const std::size_t keep = pos_ < kWindow ? pos_ : kWindow;
    std::memmove(window_, window_ + pos_ - keep, keep);
    pos_ = keep;
    flushed_ = keep;
    return {};
  }

  Status stored() {
    bits_.align();
    std::uint32_t len = 0;
    std::uint32_t nlen = 0;
    // The complement must match: for len 0x0005, nlen must be 0xFFFA.
    if (!bits_.take(16, len) || !bits_.take(16, nlen) || len != (~nlen & 0xFFFF)) return Status::io(kCorruptData);
    // A single flush check is enough before copying, as a stored block is no longer than
    // kMaxMatch.
    if (Status s = flush(false); !s.ok()) return s;
    for (std::uint32_t i = 0; i < len; ++i) {
      std::uint32_t byte = 0;
      if (!bits_.take(8, byte)) return Status::io(kCorruptData);
      window_[pos_++] = static_cast<std::uint8_t>(byte);
    }
    return {};
  }

  // Fixed block code lengths; all 32 distance lengths are built, and codes() rejects symbols 30
  // and 31 unless enhanced.
  Status fixed() {
    std::array<std::uint8_t, 288 + 32> lengths{};
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    for (int i = 288; i < 288 + 32; ++i) lengths[i] = 5;
    if (!literal_.build(lengths.data(), 288) || !distance_.build(lengths.data() + 288, 32)) {
      return Status::io(kCorruptData);
    }
    return codes();
  }

  Status dynamic() {
    std::uint32_t nlen = 0;
    std::uint32_t ndist = 0;
    std::uint32_t ncode = 0;
    if (!bits_.take(5, nlen) || !bits_.take(5, ndist) || !bits_.take(4, ncode)) return Status::io(kCorruptData);
    nlen += 257;
    ndist += 1;
    ncode += 4;
    // Up to 286 literal/length codes; 32 distance codes in enhanced mode, otherwise 30.
    if (nlen > 286 || ndist > (enhanced_ ? 32U : 30U)) return Status::io(kCorruptData);

    std::array<std::uint8_t, 19> code_lengths{};
    for (std::uint32_t i = 0; i < ncode; ++i) {
      std::uint32_t len = 0;
      if (!bits_.take(3, len)) return Status::io(kCorruptData);
      // Code lengths that are not sent stay 0.
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Huffman lencode;
    if (!lencode.build(code_lengths.data(), code_lengths.size())) return Status::io(kCorruptData);

    std::array<std::uint8_t, 286 + 32> lengths{};
    std::uint32_t index = 0;
    while (index < nlen + ndist) {
      const int symbol = lencode.decode(bits_);
      if (symbol < 0) return Status::io(kCorruptData);
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      // Symbol 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros; 18 writes 11
      // to 138 zeros.
      if (symbol == 16) {
        if (index == 0 || !bits_.take(2, repeat)) return Status::io(kCorruptData);
        value = lengths[index - 1];
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits_.take(3, repeat)) return Status::io(kCorruptData);
        repeat += 3;
      } else {
        if (!bits_.take(7, repeat)) return Status::io(kCorruptData);
        repeat += 11;
      }
      // A repeat may cross from literal into distance lengths but never past their total.
      if (index + repeat > nlen + ndist) return Status::io(kCorruptData);
      while (repeat-- != 0) lengths[index++] = value;
    }
    // Without a length for symbol 256 the block could never end.
    if (lengths[256] == 0) return Status::io(kCorruptData);  // no end-of-block code
    if (!literal_.build(lengths.data(), nlen) || !distance_.build(lengths.data() + nlen, ndist)) {
      return Status::io(kCorruptData);
    }
    return codes();
  }

  Status codes() {
    for (;;) {
      // Checked once per symbol, so each literal or match starts with at least kMaxMatch bytes of
      // room.
      if (Status s = flush(false); !s.ok()) return s;
      int symbol = literal_.decode(bits_);
      if (symbol < 0) return Status::io(kCorruptData);
      if (symbol < 256) {
        window_[pos_++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      if (symbol == 256) return {};
      symbol -= 257;
      if (symbol >= 29) return Status::io(kCorruptData);
      std::uint32_t extra = 0;
      std::size_t length = kLengthBase[symbol];
      unsigned length_bits = kLengthExtra[symbol];
      // In enhanced mode symbol 28 (code 285) carries 16 extra bits over a base of 3, giving
      // lengths up to 65538.
      if (enhanced_ && symbol == 28) {
        length = 3;
        length_bits = 16;
      }
      if (!bits_.take(length_bits, extra)) return Status::io(kCorruptData);
      length += extra;

      symbol = distance_.decode(bits_);
      if (symbol < 0 || symbol >= (enhanced_ ? 32 : 30)) return Status::io(kCorruptData);
      if (!bits_.take(kDistExtra[symbol], extra)) return Status::io(kCorruptData);
      const std::size_t distance = kDistBase[symbol] + extra;
      // pos_ counts the output held in the window, which includes the kept 64 KiB, so every
      // allowed distance points at real output.
      if (distance > pos_) return Status::io(kCorruptData);  // reaches before the start

      std::uint8_t* out = window_ + pos_;
      const std::uint8_t* from = out - distance;
      // Overlapping matches are copied byte by byte so that they repeat: distance 1 with length 5
      // writes the previous byte five times.
      if (distance >= length) {
        std::memcpy(out, from, length);
      } else {
        for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
      }
      pos_ += length;
    }
  }

  // One window per thread, kept for the next stream: it is large and entries are many.
  static std::uint8_t* thread_window() {
    // Allocated on first use in each thread and kept until the thread ends, so a thread decodes
    // one Deflate64 stream at a time.
    thread_local const std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[kWindow + kFlushEvery + kMaxMatch]);
    return window.get();
  }

  Bits bits_;
  Sink& sink_;
  bool enhanced_;
  std::uint8_t* window_;
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;
  Huffman literal_;
  Huffman distance_;
};

}  // namespace

// Each call gets a fresh inflater, but its window is the calling thread's shared one.
Status inflate64(std::span<const std::uint8_t> input, Sink& sink, bool enhanced) {
  return Inflater(input, sink, enhanced).run();
}

}  // namespace vorn::zip
