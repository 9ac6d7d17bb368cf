#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vorn {

// The core's one error type. Its message is exactly the text the page receives.
class Error {
 public:
  enum class Kind { Archive, Io, Json, Http };

  // An operating-system failure: the system's description + " (os error N)".
  static Error io(int errnum);
  // An I/O failure that carries its own message (for example from the desktop opener).
  static Error io_message(std::string message) { return {Kind::Io, std::move(message)}; }
  static Error json(std::string message) { return {Kind::Json, std::move(message)}; }
  static Error http(std::string message) { return {Kind::Http, std::move(message)}; }
  static Error archive(std::string message) { return {Kind::Archive, std::move(message)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const char* what() const { return message_.c_str(); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace vorn
