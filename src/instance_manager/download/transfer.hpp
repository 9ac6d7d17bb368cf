#pragma once

// Fetching one archive over HTTP into an archive file, and the rules that let a transfer
// that failed part-way continue where it stopped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http/client.hpp"
#include "instance_manager/download/archive_file.hpp"
#include "instance_manager/instance_manager.hpp"

namespace vorn::download {

struct FetchOptions {
  // Its `stop` flag, when set, stops the transfer.
  http::ClientOptions client;
  // Where the room check gets its figure; tests hand in their own.
  FreeSpace free_space = download::free_space;
  // When set, only the very file that carried this validator is taken: an answer with another
  // (or none), or with a status other than 200 or 206, fails before a byte is written. A
  // repair fetches this way the build its instance was installed from.
  std::optional<std::string> expected_validator = std::nullopt;
};

// The failure of a fetch whose answer carried another validator than the one expected.
inline constexpr std::string_view kOtherValidator = "the file on the server is not the one expected";

// One archive download that can be continued after it failed part-way.
//
// The first run sends a plain GET and, as a first download always has, takes whatever
// answer comes with a length. A later run asks for the rest with a range request guarded
// by the first answer's validator (If-Range) and accepts only two answers: a 206 for
// exactly the missing bytes under the same validator, which continues the file, or a 200,
// which starts over. A 206 for other bytes or of another version of the file starts over
// with a plain GET. Any other status fails and leaves the transfer and its file as they
// were, for another retry. Starting over reuses the transfer's own archive file, cut back
// to nothing, so no second copy is left behind. Within one run `packets` only grows; a
// run that starts over counts from 0 again.
class Transfer {
 public:
  explicit Transfer(std::string url) : url_(std::move(url)) {}

  // Runs (or continues) the transfer until the body has ended or a failure.
  Result<void> run(const ProgressSink& on_progress, const FetchOptions& options);

  [[nodiscard]] const std::string& url() const { return url_; }
  // The archive file (absent until an answer with a length came).
  [[nodiscard]] const std::optional<ArchiveFile>& file() const { return file_; }
  std::optional<ArchiveFile>& file() { return file_; }
  // Body bytes in the archive file, from its first byte on.
  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] std::uint64_t total() const { return total_; }
  // What a range request would be guarded with; empty: a retry starts over.
  [[nodiscard]] const std::string& validator() const { return validator_; }

 private:
  friend class TransferReceiver;
  // Whether the archive file is still at its name, with the bytes counted as written.
  [[nodiscard]] bool file_still_there() const;
  std::string url_;
  std::optional<ArchiveFile> file_;
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  std::string validator_;
};

// GETs `url` into a new archive file in the temporary folder, reporting each chunk.
Result<ArchiveFile> fetch_archive(const std::string& url, const ProgressSink& on_progress,
                                  const http::ClientOptions& client_options);

}  // namespace vorn::download
