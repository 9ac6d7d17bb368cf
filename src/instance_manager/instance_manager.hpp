#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "error.hpp"
#include "games/supervisor.hpp"
#include "records/instance.hpp"

namespace vorn {

// Whether `path` holds the game executable.
bool is_instance(const std::string& path);
// Starts the game of `instance` and does not wait for it. The game is followed until it ends
// and `emit` hears about it (game_running, game_start_failed, game_ended); a failure to start
// is also reported on stderr.
void open_instance(const Instance& instance, const games::Emit& emit = {});
// Gives the instance's game program its owner's execute bit, and no other: for an imported
// folder whose program lost it. Refused for a link, or for a program that already has the bit.
Result<void> make_game_executable(const Instance& instance);
// Shows `path` with the desktop's default application and waits for its report.
Result<void> open_path(const std::string& path);
// Removes the instance folder tree without following symbolic links.
Result<void> delete_instance(const Instance& instance);

// Payload of the download_progress event.
struct DownloadPacket {
  std::uint64_t total_size = 0;
  std::uint64_t packets = 0;
  friend bool operator==(const DownloadPacket&, const DownloadPacket&) = default;
};
// {"totalSize":N,"packets":M}
std::string to_json(const DownloadPacket& packet);

using ProgressSink = std::function<void(const DownloadPacket&)>;

// Fetches the build selected by instance.version, then installs it into instance.path.
Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress);

// Continues a download of `instance` that failed before extraction, from the bytes
// already there when the server can send the rest of the same file, otherwise from
// the start; then installs it. Nothing held (another process, say): starts over.
Result<void> retry_download(const Instance& instance, const ProgressSink& on_progress);
// Whether a failed download of `instance` is held for a retry.
bool can_retry_download(const Instance& instance);
// Stops the download (or retry) of `instance` while it is still receiving; it then fails with
// "download cancelled" and is held for a retry like a broken one. False when none is
// receiving: none runs, or its extraction has begun, which is never stopped.
bool cancel_download(const Instance& instance);

// Extracts a downloaded archive into `target` and makes target/subrosa.x64 runnable.
Result<void> install_archive(const std::filesystem::path& archive, const std::string& target);

}  // namespace vorn
