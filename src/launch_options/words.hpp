#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::launch_options {

// Why a text could not be split into words.
struct SplitRefusal {
  enum class Problem {
    UnclosedSingleQuote,  // a ' with no ' after it
    UnclosedDoubleQuote,  // a " with no " after it
    TrailingBackslash,    // a \ with nothing after it
    NulCharacter,         // a NUL, which no argument can hold
  };
  Problem problem;
  // Where the open quote, the backslash or the NUL stands, counting characters from 1.
  std::size_t position;

  friend bool operator==(const SplitRefusal&, const SplitRefusal&) = default;
};

// Splits a line into words the way a POSIX shell splits a simple command's words, with quote
// removal and nothing else: blanks separate words; '...' keeps everything inside as it is;
// "..." keeps everything but lets a backslash escape ", \, $, ` and a newline; outside quotes a
// backslash keeps the next character as it is (and a backslash-newline joins lines). Variables,
// ~, globs, operators and substitutions are never expanded: $HOME is the five characters.
std::expected<std::vector<std::string>, SplitRefusal> split_words(std::string_view text);

// "unclosed single quote (character 4)".
std::string describe(const SplitRefusal& refusal);

}  // namespace vorn::launch_options
