// libFuzzer target for the ZIP reader: directory parsing, every decoder, and the
// extraction into a scratch folder (names, links, permission bits).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zip/archive.hpp"
#include "zip/codec.hpp"
#include "zip/deflate64.hpp"
#include "zip/extract.hpp"

namespace {

using namespace vorn::zip;

// Declared output beyond these is skipped: a small input may legitimately declare
// and produce a lot of output, which only slows the search down (and would make
// the short run in the tests time out).
constexpr std::uint64_t kMaxOutput = 8ULL << 20;
constexpr std::uint64_t kMaxTotalOutput = 32ULL << 20;

class LimitedSink final : public Sink {
 public:
  Status write(std::span<const std::uint8_t> bytes) override {
    total_ += bytes.size();
    if (total_ > kMaxOutput) return Status::invalid("fuzz output limit");
    return {};
  }

 private:
  std::uint64_t total_ = 0;
};

const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zip-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  // The raw decoder on its own, both dialects.
  {
    LimitedSink sink;
    (void)inflate64(bytes, sink, true);
    LimitedSink plain;
    (void)inflate64(bytes, plain, false);
  }

  Archive archive;
  if (!Archive::parse(bytes, archive).ok()) return 0;
  static Decoders decoders;
  static Buffer buffer;
  bool small = true;
  std::uint64_t total = 0;
  for (const Entry& entry : archive.entries()) {
    total += std::min(entry.uncompressed_size, kMaxTotalOutput + 1);
    if (entry.uncompressed_size > kMaxOutput || total > kMaxTotalOutput) {
      small = false;
      continue;
    }
    LimitedSink sink;
    (void)decode(entry, archive.data(entry), sink, decoders);
    if (fits_in_buffer(entry)) (void)decode_to_buffer(entry, archive.data(entry), buffer, decoders);
  }
  if (small) {
    const std::filesystem::path out = scratch() / "out";
    // Half the inputs go through the multi-threaded path as well.
    (void)extract_bytes(bytes, out, {.threads = size % 2 == 0 ? 1U : 2U});
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
  }
  return 0;
}
