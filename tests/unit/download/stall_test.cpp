// A connection that goes quiet: the stall limit and TCP keep-alive. There is no limit
// on the request as a whole, so a slow but steady body still arrives.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "fixture.hpp"

namespace download_test {
namespace {

using vorn::DownloadPacket;
using vorn::Error;
using vorn::download::fetch_archive;
using namespace std::chrono_literals;

vorn::http::ClientOptions stall_after(std::chrono::milliseconds limit) {
  vorn::http::ClientOptions options;
  options.stall_limit = limit;
  return options;
}

TEST(StallDefaults, ClientGivesUpOnlyAfterAMinuteOfSilence) {
  EXPECT_EQ(vorn::http::ClientOptions{}.stall_limit, 60s);
}

// The head never comes: the request has not been answered, so it is a sending error.
TEST_F(DownloadTest, SilenceBeforeTheHeadIsASendingError) {
  const std::string target = url("/test/body?size=100&head_delay_ms=4000");
  ProgressLog log;
  // Had the client waited for the head, the download would have succeeded.
  auto archive = fetch_archive(target, log.sink(), stall_after(1s));
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), Error::http("error sending request for url (" + target + ")"));
  EXPECT_TRUE(log.packets.empty());
  EXPECT_TRUE(list_folder(tmp_).empty());
}

// The body stops after its first piece and the connection stays open.
TEST_F(DownloadTest, SilenceInTheBodyIsADecodingErrorAndKeepsWhatArrived) {
  const std::string gate = gate_name();  // never released: the server holds the rest back
  ProgressLog log;
  auto archive = fetch_archive(url("/test/body?size=1000&chunks=300&gate=" + gate), log.sink(), stall_after(1s));
  // The server itself gives up on the gate after 60 s and closes the connection; the
  // client must have left before that, while the server was still holding the body back.
  const auto seen = server_->release(gate);  // also lets the server's thread go
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->gave_up, 0u) << "the client waited until the server gave up";
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), Error::http("error decoding response body"));
  EXPECT_EQ(log.packets, (std::vector<DownloadPacket>{{1000, 300}}));
  const auto files = list_folder(tmp_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(tmp_ / files.front()), pattern(300));
}

// Each piece comes well inside the limit, the whole body takes far longer than it.
TEST_F(DownloadTest, SlowButSteadyBodyIsNotCutOff) {
  ProgressLog log;
  // Ten pieces 300 ms apart: the body takes well over the limit to arrive, and all of it must.
  auto archive = fetch_archive(url("/test/body?size=1000&chunks=100&delay_ms=300"), log.sink(), stall_after(1s));
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(read_file(archive->path()), pattern(1000));
  EXPECT_EQ(log.packets.size(), 10u);
}

// The socket of this process that is connected to `port`, or -1.
int socket_connected_to(int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == port) {
      found = fd;
      break;
    }
  }
  closedir(fds);
  return found;
}

// Looked at from inside the download, while its connection is open.
TEST_F(DownloadTest, ConnectionHasTcpKeepAliveOn) {
  int keepalive = -1;
  int idle = -1;
  ProgressLog log;
  log.also = [&](const DownloadPacket&) {
    if (keepalive != -1) return;
    const int fd = socket_connected_to(server_->port());
    if (fd < 0) return;
    socklen_t size = sizeof keepalive;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size);
    size = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
  };
  auto archive = fetch_archive(url("/test/body?size=200&chunks=100&delay_ms=50"), log.sink(), {});
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(keepalive, 1);
  EXPECT_EQ(idle, vorn::http::keepalive_idle_seconds);
}

}  // namespace
}  // namespace download_test
