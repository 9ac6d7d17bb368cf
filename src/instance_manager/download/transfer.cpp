#include "instance_manager/download/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>
#include <vector>

namespace vorn::download {
namespace {

// "bytes FIRST-LAST/COMPLETE" names exactly the rest of the archive we hold the start of.
bool range_continues(std::string_view content_range, std::uint64_t written, std::uint64_t total) {
  const std::string expected = "bytes " + std::to_string(written) + "-" + std::to_string(total - 1) + "/";
  if (!content_range.starts_with(expected)) return false;
  const auto complete = content_range.substr(expected.size());
  return complete == "*" || complete == std::to_string(total);
}

std::string status_text(long status) {
  static const std::map<long, const char*> reasons = {
      {400, "Bad Request"},           {401, "Unauthorized"},       {403, "Forbidden"},
      {404, "Not Found"},             {408, "Request Timeout"},    {410, "Gone"},
      {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},  {500, "Internal Server Error"},
      {502, "Bad Gateway"},           {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  const auto found = reasons.find(status);
  return std::to_string(status) + (found != reasons.end() ? std::string(" ") + found->second : std::string());
}

// If-Range takes a strong entity tag or a date; a weak tag would never match.
std::string validator_of(const http::ResponseHead& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
  return head.last_modified;
}

}  // namespace

// How an answer is taken: a first download takes any answer with a length; a retry only
// the rest of the same file (206) or the whole file again (200).
enum class Taking {
  First,    // nothing is held yet
  Rest,     // a range request for the bytes after those held
  Restart,  // a plain request that replaces what is held
};

// Streams one answer into the transfer's archive file, one progress event per chunk.
class TransferReceiver final : public http::ResponseReceiver {
 public:
  TransferReceiver(Transfer& transfer, const ProgressSink& on_progress, const FetchOptions& options, Taking taking)
      : transfer_(transfer), on_progress_(on_progress), options_(options), taking_(taking) {}

  Result<void> on_head(const http::ResponseHead& head) override {
    if (options_.expected_validator) {
      if (head.status != 200 && head.status != 206) {
        return std::unexpected(
            Error::http("the server answered " + status_text(head.status) + " for url (" + transfer_.url_ + ")"));
      }
      if (validator_of(head) != *options_.expected_validator) {
        return std::unexpected(Error::http(std::string(kOtherValidator)));
      }
    }
    if (taking_ == Taking::First) return start_file(head);
    if (taking_ == Taking::Rest && head.status == 206) {
      // Other bytes, or bytes of another version of the file, are never stitched on.
      if (!range_continues(head.content_range, transfer_.written_, transfer_.total_) ||
          validator_of(head) != transfer_.validator_) {
        whole_wanted_ = true;
        return std::unexpected(Error::http("error decoding response body"));
      }
      return continue_file();
    }
    if (head.status == 200) return start_file(head);
    // An error page is not the archive: what is held stays as it was for another retry.
    return std::unexpected(
        Error::http("the server answered " + status_text(head.status) + " for url (" + transfer_.url_ + ")"));
  }

  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    if (chunk.empty()) return {};
    // `written_` counts what reached the file even when a later write fails, so a retry knows
    // exactly where the archive ends.
    if (int failed = io::write_all(transfer_.file_->fd(), chunk, &transfer_.written_); failed != 0) {
      return std::unexpected(Error::io(failed));
    }
    emit({.total_size = transfer_.total_, .packets = std::min(transfer_.written_, transfer_.total_)});
    return {};
  }

  // The answer was a part that does not continue the file: the whole file is wanted.
  [[nodiscard]] bool whole_wanted() const { return whole_wanted_; }

 private:
  Result<void> check_room(std::uint64_t needed) {
    if (!options_.free_space || needed == 0) return {};
    const auto folder = temporary_folder();
    // A folder that cannot be asked fails soon enough when the file is created.
    const auto free = options_.free_space(folder);
    if (free && needed > *free) return std::unexpected(Error::io_message(no_room_message(folder, needed, *free)));
    return {};
  }

  Result<void> start_file(const http::ResponseHead& head) {
    // A first download does not look at the status: whatever comes with a length is taken as the archive.
    if (!head.content_length) return std::unexpected(Error::http("failed to get content length"));
    // Starting over reuses the transfer's own file, whose bytes make room as it is cut back.
    const bool reuse = transfer_.file_ && transfer_.file_->at_its_name();
    std::uint64_t freed = 0;
    if (reuse) {
      struct stat held {};
      if (::fstat(transfer_.file_->fd(), &held) == 0) freed = static_cast<std::uint64_t>(held.st_size);
    }
    const std::uint64_t needed = *head.content_length > freed ? *head.content_length - freed : 0;
    if (auto room = check_room(needed); !room) return room;
    if (reuse) {
      if (::ftruncate(transfer_.file_->fd(), 0) != 0 || ::lseek(transfer_.file_->fd(), 0, SEEK_SET) < 0) {
        return std::unexpected(Error::io(errno));
      }
    } else {
      // Whatever now sits at the old name is not ours: it is left alone.
      auto file = create_archive_file(temporary_folder());
      if (!file) return std::unexpected(std::move(file.error()));
      transfer_.file_.reset();
      transfer_.file_.emplace(std::move(*file));
    }
    transfer_.total_ = *head.content_length;
    transfer_.written_ = 0;
    transfer_.validator_ = validator_of(head);
    return {};
  }

  Result<void> continue_file() {
    if (auto room = check_room(transfer_.total_ - transfer_.written_); !room) return room;
    const int fd = transfer_.file_->fd();
    // Only bytes counted as written are kept; the rest follows them.
    if (::ftruncate(fd, static_cast<off_t>(transfer_.written_)) != 0 ||
        ::lseek(fd, static_cast<off_t>(transfer_.written_), SEEK_SET) < 0) {
      return std::unexpected(Error::io(errno));
    }
    return {};
  }

  // Progress is a courtesy to the window: a listener that fails (the window has
  // gone, say) does not stop the download.
  void emit(const DownloadPacket& packet) noexcept {
    if (!on_progress_) return;
    try {
      on_progress_(packet);
    } catch (...) {
    }
  }

  Transfer& transfer_;
  const ProgressSink& on_progress_;
  const FetchOptions& options_;
  Taking taking_;
  bool whole_wanted_ = false;
};

Result<void> Transfer::run(const ProgressSink& on_progress, const FetchOptions& options) {
  // A held transfer's file was closed when it was put aside; a file that is no longer ours stays shut.
  if (file_ && !file_->is_open()) static_cast<void>(file_->reopen());
  // All bytes arrived before the failure: nothing is left to fetch.
  if (file_ && total_ > 0 && written_ >= total_ && file_still_there()) return {};
  // A client of its own for every attempt; nothing is shared between downloads.
  auto client = http::Client::create(options.client);
  if (!client) return std::unexpected(Error::http(client.error().message() + " for url (" + url_ + ")"));

  const bool resuming = file_ && written_ > 0 && !validator_.empty() && file_still_there();
  const Taking taking = !file_ ? Taking::First : resuming ? Taking::Rest : Taking::Restart;
  std::vector<std::string> headers;
  if (resuming) headers = {"Range: bytes=" + std::to_string(written_) + "-", "If-Range: " + validator_};
  TransferReceiver receiver(*this, on_progress, options, taking);
  auto fetched = client->get(url_, receiver, headers);
  if (!fetched && receiver.whole_wanted()) {
    // Some other part came back: ask for the whole file again, plainly.
    TransferReceiver whole(*this, on_progress, options, Taking::Restart);
    fetched = client->get(url_, whole);
  }
  if (!fetched) return fetched;
  if (!file_) return std::unexpected(Error::http("failed to get content length"));
  // A partial answer without a length holds the client to nothing: one that ends early
  // is a broken body, kept for another retry, not a finished archive.
  if (written_ < total_) return std::unexpected(Error::http("error decoding response body"));
  return {};
}

bool Transfer::file_still_there() const {
  // The extraction opens the archive by its name: bytes added to a file that was
  // removed or replaced meanwhile (a cleaner of the temporary folder, say) would be lost.
  struct stat held {};
  return file_->at_its_name() && ::fstat(file_->fd(), &held) == 0 &&
         static_cast<std::uint64_t>(held.st_size) >= written_;
}

Result<ArchiveFile> fetch_archive(const std::string& url, const ProgressSink& on_progress,
                                  const http::ClientOptions& client_options) {
  Transfer transfer(url);
  if (auto fetched = transfer.run(on_progress, {.client = client_options}); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  return std::move(*transfer.file());
}

}  // namespace vorn::download
