#pragma once

// The ZIP reader reports failures with its own small status type instead of the
// core's Result, so that it builds with any C++ compiler (the fuzzer uses clang,
// whose standard library support lags behind std::expected).

#include <string>
#include <string_view>
#include <utility>

namespace vorn::zip {

class [[nodiscard]] Status {
 public:
  Status() = default;

  // "invalid Zip archive: <detail>": the archive's structure or a name is wrong.
  static Status invalid(std::string_view detail) { return Status(std::string("invalid Zip archive: ").append(detail)); }
  // "unsupported Zip archive: <detail>": a valid archive using a feature we lack.
  static Status unsupported(std::string_view detail) {
    return Status(std::string("unsupported Zip archive: ").append(detail));
  }
  // "i/o error: <detail>": reading or writing content failed.
  static Status io(std::string_view detail) { return Status(std::string("i/o error: ").append(detail)); }
  // "i/o error: No such file or directory (os error 2)".
  static Status os(int errnum);

  [[nodiscard]] bool ok() const { return message_.empty(); }
  // Empty when ok().
  [[nodiscard]] const std::string& message() const { return message_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

// Detail texts that callers and tests rely on.
inline constexpr std::string_view kNoEocd = "Could not find EOCD";
inline constexpr std::string_view kInvalidPath = "Invalid file path";
inline constexpr std::string_view kBadChecksum = "Invalid checksum";
inline constexpr std::string_view kMethodUnsupported = "Compression method not supported";
inline constexpr std::string_view kPasswordRequired = "Password required to decrypt file";
inline constexpr std::string_view kTooLarge = "Entry is larger than its declared size";
inline constexpr std::string_view kTooSmall = "Entry is smaller than its declared size";
inline constexpr std::string_view kCorruptData = "Corrupt compressed data";

}  // namespace vorn::zip
