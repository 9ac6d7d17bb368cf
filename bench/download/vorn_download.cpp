// vorn_download_bench BASE_URL TARGET [BUFFER_BYTES]
//
// Downloads build 38 from BASE_URL with download_instance, into TMPDIR, with a
// progress listener that formats and counts every event as the window's emitter
// would. A body that is no ZIP archive fails at extraction, which is expected here:
// the download itself succeeded if the last event covered the declared length.
// Without BUFFER_BYTES the shipped receive-buffer size is used.
// Prints one line: receive_buffer=B events=N bytes=M largest_chunk=K json_bytes=J result=<text>.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instance_manager/download.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s BASE_URL TARGET [BUFFER_BYTES]\n", argv[0]);
    return 2;
  }
  vorn::download::DownloadOptions options{.base_url = argv[1], .client = {}};
  if (argc == 4) options.client.receive_buffer = std::strtol(argv[3], nullptr, 10);

  std::uint64_t events = 0;
  std::uint64_t json_bytes = 0;
  std::uint64_t largest = 0;
  vorn::DownloadPacket last;
  const vorn::ProgressSink count = [&](const vorn::DownloadPacket& packet) {
    ++events;
    json_bytes += vorn::to_json(packet).size();
    largest = std::max(largest, packet.packets - last.packets);
    last = packet;
  };
  const vorn::Instance instance{.name = "bench", .version = 38, .is_free_weekend = true, .path = argv[2]};
  const auto result = vorn::download::download_instance(instance, count, options);
  std::printf("receive_buffer=%ld events=%llu bytes=%llu largest_chunk=%llu json_bytes=%llu result=%s\n",
              options.client.receive_buffer,
              static_cast<unsigned long long>(events), static_cast<unsigned long long>(last.packets),
              static_cast<unsigned long long>(largest), static_cast<unsigned long long>(json_bytes),
              result ? "ok" : result.error().message().c_str());
  const bool complete = last.total_size > 0 && last.packets == last.total_size;
  return complete ? 0 : 1;
}
