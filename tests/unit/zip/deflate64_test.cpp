// Our inflater read against zlib's deflate output (plain mode) and against
// corrupt input; real Deflate64 archives come from 7z in extract_test.
#include <gtest/gtest.h>
#include <zlib.h>

#include "support.hpp"
#include "zip/codec.hpp"
#include "zip/deflate64.hpp"

namespace vorn::zip::test {
namespace {

class StringSink final : public Sink {
 public:
  Status write(std::span<const std::uint8_t> bytes) override {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::string out;
};

Status inflate_string(const std::string& in, StringSink& sink, bool enhanced) {
  return inflate64({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}, sink, enhanced);
}

TEST(Inflate64, ReadsWhatZlibWritesInEveryBlockKind) {
  const std::vector<std::string> inputs{"", "a", sample_data(3'000, 1), sample_data(2'500'000, 2),
                                        random_data(150'000, 3), std::string(300'000, 'z')};
  const std::vector<std::pair<int, int>> settings{
      {0, Z_DEFAULT_STRATEGY},  // stored blocks
      {1, Z_DEFAULT_STRATEGY},  {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {6, Z_HUFFMAN_ONLY}, {6, Z_RLE}};
  for (const auto& input : inputs) {
    for (const auto& [level, strategy] : settings) {
      StringSink sink;
      const Status status = inflate_string(deflate_raw(input, level, strategy), sink, false);
      ASSERT_TRUE(status.ok()) << status.message() << " level " << level << " strategy " << strategy;
      EXPECT_TRUE(sink.out == input) << "size " << input.size() << " level " << level << " strategy " << strategy;
    }
  }
}

TEST(Inflate64, CorruptOrCutInputFails) {
  const std::string good = deflate_raw(sample_data(50'000, 4), 9, Z_DEFAULT_STRATEGY);
  std::vector<std::string> bad{
      "",
      good.substr(0, good.size() / 2),
      good.substr(0, good.size() - 1),
      std::string("\x07", 1),          // block type 3
      std::string("\x01\x05\x00\x00\x00", 5),  // stored block whose length check fails
  };
  std::string flipped = good;
  for (std::size_t i = 10; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
  bad.push_back(flipped);
  for (const auto& input : bad) {
    StringSink sink;
    EXPECT_EQ(inflate_string(input, sink, true).message(), "i/o error: Corrupt compressed data") << input.size();
  }
}

// A stream that copies from 40000 bytes back: legal in Deflate64, not in deflate.
TEST(Inflate64, LongDistancesAreOnlyAcceptedInEnhancedMode) {
  // Fixed-Huffman block: 40001 literals would be long; instead use a stored block
  // of 40001 bytes, then a fixed block with one match of distance 40001.
  std::string data = random_data(40'001, 5);
  std::string stream;
  stream.push_back(0x00);  // not final, stored
  stream.push_back(static_cast<char>(40'001 & 0xFF));
  stream.push_back(static_cast<char>(40'001 >> 8));
  stream.push_back(static_cast<char>(~40'001 & 0xFF));
  stream.push_back(static_cast<char>((~40'001 >> 8) & 0xFF));
  stream += data;
  // Bits, least significant first: final=1, type=01 (fixed); length code 257 (3 bytes):
  // 7-bit code 0000001; distance code 30 (5 bits 11110) + 14 extra bits (40001-32769).
  std::uint64_t bits = 0;
  int n = 0;
  auto put = [&](std::uint64_t value, int count) {
    bits |= value << n;
    n += count;
  };
  auto put_code = [&](std::uint32_t code, int count) {  // Huffman codes go most significant bit first
    for (int i = count - 1; i >= 0; --i) put((code >> i) & 1, 1);
  };
  put(1, 1);
  put(1, 2);
  put_code(0b0000001, 7);
  put_code(30, 5);
  put(40'001 - 32'769, 14);
  put_code(0, 7);  // end of block
  for (int i = 0; i < n; i += 8) stream.push_back(static_cast<char>((bits >> i) & 0xFF));

  StringSink enhanced;
  ASSERT_TRUE(inflate_string(stream, enhanced, true).ok());
  EXPECT_EQ(enhanced.out, data + data.substr(0, 3));
  StringSink plain;
  EXPECT_EQ(inflate_string(stream, plain, false).message(), "i/o error: Corrupt compressed data");
}

}  // namespace
}  // namespace vorn::zip::test
