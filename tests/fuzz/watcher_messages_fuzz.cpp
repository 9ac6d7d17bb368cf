// libFuzzer target for what a watcher and a launcher read from each other: the line reader over
// bytes that arrive in any pieces, and every line through the request, message and job readers.
// Whatever a reader accepts must come back unchanged from its writer, and the lines must not
// depend on how the bytes were cut up.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watcher/protocol.hpp"

namespace {

using namespace vorn::watcher;

// What the reader gives back for a stream, and whether it gave up on an over-long line.
struct Lines {
  std::vector<std::string> lines;
  bool overflow = false;
  friend bool operator==(const Lines&, const Lines&) = default;
};

// Feeds `pieces` in turn, taking every whole line after each, as the watcher and launcher do.
Lines read_all(const std::vector<std::string_view>& pieces) {
  LineReader reader;
  Lines got;
  for (const std::string_view piece : pieces) {
    if (!reader.feed(piece)) {
      got.overflow = true;
      break;
    }
    while (auto line = reader.next()) got.lines.push_back(std::move(*line));
  }
  // Taking a line may be what finds the next one too long; the next feed then says so.
  if (!got.overflow && !reader.feed({})) got.overflow = true;
  return got;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// A job's start request has no comparison of its own.
bool same_job(const Job& a, const Job& b) {
  return a.base == b.base && a.instance == b.instance && a.instance_path == b.instance_path && a.run_id == b.run_id &&
         a.request.program == b.request.program && a.request.arguments == b.request.arguments &&
         a.request.environment == b.request.environment && a.request.working_folder == b.request.working_folder;
}

void check_line(std::string_view line) {
  check(line.size() < max_line && line.find('\n') == std::string_view::npos);
  if (auto request = parse_request(line)) {
    const auto again = parse_request(request_line(*request));
    check(again && *again == *request);
    check(request->grace >= std::chrono::milliseconds(0) && request->grace <= longest_grace);
  }
  if (auto message = parse_message(line)) {
    const std::string written = message_line(*message);
    const auto again = parse_message(written);
    check(again && *again == *message);
  }
  if (auto job = parse_job(line)) {
    const auto again = parse_job(job_to_json(*job));
    check(again && same_job(*again, *job));
  }
}

}  // namespace

// The input is the stream itself. Its first byte seeds how it is cut into pieces; the first
// 0xFF 0xFE n stands for (n + 1) * 8 KiB of 'x', so that short inputs also reach lines near and
// beyond the reader's limit. Only once, and behind two bytes the mutations rarely make: each
// such input costs megabytes, which would slow the search down to a crawl.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t cut = data[0] | 1U;
  std::string stream;
  bool expanded = false;
  for (std::size_t i = 1; i < size; ++i) {
    if (!expanded && data[i] == 0xFF && i + 2 < size && data[i + 1] == 0xFE) {
      stream.append((static_cast<std::size_t>(data[i + 2]) + 1) * 8192, 'x');
      expanded = true;
      i += 2;
    } else {
      stream.push_back(static_cast<char>(data[i]));
    }
  }

  const Lines whole = read_all({stream});
  // Long streams go in larger pieces, as from a socket; the reader looks at what it holds anew
  // with every piece.
  const std::size_t longest_piece = stream.size() > 65536 ? 65536 : 97;
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < stream.size();) {
    cut = cut * 1103515245U + 12345U;
    const std::size_t length = std::min<std::size_t>(stream.size() - at, 1 + (cut >> 8) % longest_piece);
    pieces.push_back(std::string_view(stream).substr(at, length));
    at += length;
  }
  const Lines cut_up = read_all(pieces);
  check(whole == cut_up);

  // The lines are exactly the stream's, up to where the reader gave up.
  std::string joined;
  for (const std::string& line : whole.lines) joined += line + "\n";
  check(std::string_view(stream).starts_with(joined));
  if (!whole.overflow) check(stream.find('\n', joined.size()) == std::string::npos);

  for (const std::string& line : whole.lines) check_line(line);
  return 0;
}
