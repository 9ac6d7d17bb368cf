/*
 * Splits a field into words without any expansion. Blanks separate words, and a backslash takes
 * the next character literally. Single quotes keep everything up to the next single quote. Double
 * quotes keep text but let a backslash escape ", \, $, ` or a newline. A NUL, an unclosed quote or
 * a trailing backslash is refused with a character position counted from 1.
 */
#include "launch_options/words.hpp"

namespace vorn::launch_options {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<std::vector<std::string>, SplitRefusal> split_words(std::string_view text) {
  using Problem = SplitRefusal::Problem;
  std::vector<std::string> words;
  std::string word;
  // A word exists once anything of it was read, even an empty pair of quotes.
  bool in_word = false;
  std::size_t i = 0;
  // Positions count characters, not bytes: a UTF-8 continuation byte starts no character.
  const auto refuse = [text](Problem problem, std::size_t at) {
    std::size_t position = 1;
    for (std::size_t k = 0; k < at; ++k) {
      if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++position;
    }
    return std::unexpected(SplitRefusal{.problem = problem, .position = position});
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\0') return refuse(Problem::NulCharacter, i);
    if (is_blank(c)) {
      // in_word lets `a '' b` give three words, the middle one empty, while runs of blanks give
      // none.
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) return refuse(Problem::TrailingBackslash, i);
      if (text[i + 1] == '\0') return refuse(Problem::NulCharacter, i + 1);
      // A backslash before a newline joins the lines and adds nothing.
      if (text[i + 1] != '\n') {
        word.push_back(text[i + 1]);
        in_word = true;
      }
      i += 2;
      continue;
    }
    if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return refuse(Problem::UnclosedSingleQuote, i);
      const auto inside = text.substr(i + 1, close - i - 1);
      if (const auto nul = inside.find('\0'); nul != std::string_view::npos) {
        return refuse(Problem::NulCharacter, i + 1 + nul);
      }
      word.append(inside);
      in_word = true;
      i = close + 1;
      continue;
    }
    if (c == '"') {
      const std::size_t open = i;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\0') return refuse(Problem::NulCharacter, i);
        if (d == '\\' && i + 1 < text.size()) {
          const char next = text[i + 1];
          // Before any other character the backslash is kept: "a\x" inside double quotes gives
          // a\x.
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            word.push_back(next);
            i += 2;
            continue;
          }
          if (next == '\n') {
            i += 2;
            continue;
          }
        }
        word.push_back(d);
        ++i;
      }
      // An unclosed double quote is reported at its opening quote, not at the end of the text.
      if (!closed) return refuse(Problem::UnclosedDoubleQuote, open);
      in_word = true;
      continue;
    }
    word.push_back(c);
    in_word = true;
    ++i;
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string describe(const SplitRefusal& refusal) {
  std::string what;
  switch (refusal.problem) {
    case SplitRefusal::Problem::UnclosedSingleQuote:
      what = "unclosed single quote";
      break;
    case SplitRefusal::Problem::UnclosedDoubleQuote:
      what = "unclosed double quote";
      break;
    case SplitRefusal::Problem::TrailingBackslash:
      what = "a backslash at the end escapes nothing";
      break;
    case SplitRefusal::Problem::NulCharacter:
      what = "a NUL character cannot be passed to a program";
      break;
  }
  // Split positions start at 1, so the character is always appended here.
  return what + " (character " + std::to_string(refusal.position) + ")";
}

}  // namespace vorn::launch_options
