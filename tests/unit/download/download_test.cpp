// The download against the real stand-in asset server on loopback.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "fixture.hpp"
#include "support/refusing_port.hpp"

namespace download_test {
namespace {

using vorn::DownloadPacket;
using vorn::Error;
using vorn::download::fetch_archive;

// lstat reports a link's own bits instead of its target's. On failure it returns ~0u, which never
// equals a permission value such as 0600. The mask keeps only the permission bits and the special
// bits.
unsigned permission_bits(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

// ---- Choosing the address ------------------------------------------------

struct BuildCase {
  // Held in uint8_t, so versions run from 0 to 255.
  std::uint8_t version;
  const char* path;
};

// Names each parameter by its version in test output.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << "version " << int{c.version}; }

class BuildSelection : public ::testing::TestWithParam<BuildCase> {};

// As the cases show, version 99 maps to the "38_no_maps" file, and every other version N maps to
// free-weekend-N.zip under /freeweekend.
TEST_P(BuildSelection, AppendsTheBuildPathToTheBaseUrl) {
  const auto& c = GetParam();
  EXPECT_EQ(vorn::download::archive_url("https://assets.example.org", c.version),
            std::string("https://assets.example.org") + c.path);
}

// The cases cover both ends of the uint8_t range and the neighbours on either side of 99.
INSTANTIATE_TEST_SUITE_P(Versions, BuildSelection,
                         ::testing::Values(BuildCase{99, "/freeweekend/free-weekend-38_no_maps.zip"},
                                           BuildCase{38, "/freeweekend/free-weekend-38.zip"},
                                           BuildCase{0, "/freeweekend/free-weekend-0.zip"},
                                           BuildCase{5, "/freeweekend/free-weekend-5.zip"},
                                           BuildCase{98, "/freeweekend/free-weekend-98.zip"},
                                           BuildCase{100, "/freeweekend/free-weekend-100.zip"},
                                           BuildCase{255, "/freeweekend/free-weekend-255.zip"}));

// Every build the page offers is on the stand-in server, byte for byte.
TEST_F(DownloadTest, EveryOfferedBuildArrivesWhole) {
  // Version 99 selects the no-maps variant of build 38.
  const std::pair<std::uint8_t, const char*> offered[] = {{38, "free-weekend-38.zip"}, {99, "free-weekend-38_no_maps.zip"},
                                                          {37, "free-weekend-37.zip"}, {36, "free-weekend-36.zip"},
                                                          {34, "free-weekend-34.zip"}, {25, "free-weekend-25.zip"}};
  for (const auto& [version, file] : offered) {
    SCOPED_TRACE(file);
    ProgressLog log;
    // An empty third argument means no extra options.
    auto archive = fetch_archive(vorn::download::archive_url(server_->base_url(), version), log.sink(), {});
    ASSERT_TRUE(archive) << archive.error().message();
    // The expected bytes must be non-empty for the comparison to prove anything.
    const std::string expected = read_file(asset_root() / "freeweekend" / file);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_file(archive->path()), expected);
    ASSERT_FALSE(log.packets.empty());
    // The last packet reports the total size and the received size, both equal to the file size.
    EXPECT_EQ(log.packets.back(), (DownloadPacket{expected.size(), expected.size()}));
  }
}

// ---- Progress --------------------------------------------------------------

// The server holds each piece back until the previous one has been reported, so
// the three pieces reach the client as three chunks.
TEST_F(DownloadTest, ReportsEachChunkAsBytesSoFar) {
  // The server holds each piece behind a uniquely named gate. Releasing the gate from the progress
  // callback lets the next piece out only after the previous one was reported.
  const std::string gate = gate_name();
  ProgressLog log;
  log.also = [&](const DownloadPacket&) { server_->release(gate); };
  auto archive = fetch_archive(url("/test/body?size=100&chunks=40,40,20&gate=" + gate), log.sink(), {});
  ASSERT_TRUE(archive) << archive.error().message();
  // Each packet is {total, bytes so far}; the pieces 40, 40 and 20 give 40, 80 and 100 out of 100.
  EXPECT_EQ(log.packets, (std::vector<DownloadPacket>{{100, 40}, {100, 80}, {100, 100}}));
  EXPECT_EQ(read_file(archive->path()), pattern(100));
}

TEST_F(DownloadTest, PacketsNeverPassTheTotalAndTheTotalNeverChanges) {
  ProgressLog log;
  // Uneven chunk sizes of 1000, 7 and 65536 exercise the reads. Every packet must then rise
  // strictly, keep the same total, and never pass that total.
  auto archive = fetch_archive(url("/test/body?size=300000&chunks=1000,7,65536"), log.sink(), {});
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_FALSE(log.packets.empty());
  std::uint64_t previous = 0;
  for (const auto& packet : log.packets) {
    EXPECT_EQ(packet.total_size, 300000u);
    EXPECT_GT(packet.packets, previous);
    EXPECT_LE(packet.packets, packet.total_size);
    previous = packet.packets;
  }
  EXPECT_EQ(log.packets.back().packets, 300000u);
  EXPECT_EQ(read_file(archive->path()), pattern(300000));
}

TEST_F(DownloadTest, EmptyBodyWithDeclaredLengthGivesAnEmptyArchiveAndNoEvent) {
  ProgressLog log;
  // A body of size 0 produces no packet, yet an empty archive file is still created.
  auto archive = fetch_archive(url("/test/body?size=0"), log.sink(), {});
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_TRUE(log.packets.empty());
  EXPECT_EQ(std::filesystem::file_size(archive->path()), 0u);
}

// The status code is not examined: an error page with a length is saved like an archive.
TEST_F(DownloadTest, ErrorPageWithLengthIsSavedWithProgress) {
  ProgressLog log;
  // Build 200 is not on the server, so its 404 page comes back and is saved.
  auto archive = fetch_archive(url("/freeweekend/free-weekend-200.zip"), log.sink(), {});
  ASSERT_TRUE(archive) << archive.error().message();
  const std::string page = read_file(archive->path());
  EXPECT_NE(page.find("404 Not Found"), std::string::npos);
  ASSERT_FALSE(log.packets.empty());
  // Progress is still reported up to the page's full length.
  EXPECT_EQ(log.packets.back(), (DownloadPacket{page.size(), page.size()}));
}

// ---- A declared length is required ----------------------------------------

class MissingLength : public DownloadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingLength, FailsBeforeAnyFileOrEvent) {
  ProgressLog log;
  // "none" and "close" send the body without a declared length. The download fails before any file
  // is created in tmp_ and before any event.
  auto archive = fetch_archive(url(std::string("/test/body?size=5000&chunks=100&length=") + GetParam()), log.sink(), {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().message(), "failed to get content length");
  EXPECT_TRUE(log.packets.empty());
  EXPECT_TRUE(list_folder(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(BodyForms, MissingLength, ::testing::Values("none", "close"));

// ---- Redirects -------------------------------------------------------------

struct RedirectCase {
  int hops;
  int code;
  bool followed;
};

// Names each case by its number of hops and its status code.
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.hops << " answers of " << c.code; }

class Redirects : public DownloadTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(Redirects, NineInARowAreFollowedTheTenthIsRefused) {
  const auto& c = GetParam();
  ProgressLog log;
  // The server answers with c.hops redirects in a row, each with code c.code. At most nine are
  // followed.
  auto archive = fetch_archive(
      url("/test/redirect/" + std::to_string(c.hops) + "?code=" + std::to_string(c.code)), log.sink(), {});
  if (c.followed) {
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(read_file(archive->path()), pattern(64));
  } else {
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().kind(), Error::Kind::Http);
    // The tenth answer in a row names the address that is not followed.
    const int left = c.hops - 10;
    const std::string refused = left == 0 ? url("/test/body?size=64")
                                          : url("/test/redirect/" + std::to_string(left) + "?code=" +
                                                std::to_string(c.code));
    EXPECT_EQ(archive.error().message(), "error following redirect for url (" + refused + ")");
    // A refused chain leaves no file and no event.
    EXPECT_TRUE(log.packets.empty());
    EXPECT_TRUE(list_folder(tmp_).empty());
  }
}

// Every one of the five redirect codes is followed when nine come in a row.
INSTANTIATE_TEST_SUITE_P(Chains, Redirects,
                         ::testing::Values(RedirectCase{1, 302, true}, RedirectCase{9, 302, true},
                                           RedirectCase{9, 301, true}, RedirectCase{9, 303, true},
                                           RedirectCase{9, 307, true}, RedirectCase{9, 308, true},
                                           RedirectCase{10, 302, false}, RedirectCase{10, 308, false},
                                           RedirectCase{12, 302, false}));

TEST_F(DownloadTest, RedirectChainCanEndInARealBuild) {
  ProgressLog log;
  // "to" sets the final target of the chain to a real build.
  auto archive = fetch_archive(url("/test/redirect/4?to=/freeweekend/free-weekend-37.zip"), log.sink(), {});
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(read_file(archive->path()), read_file(asset_root() / "freeweekend/free-weekend-37.zip"));
}

// ---- Failures ---------------------------------------------------------------

class BrokenBody : public DownloadTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BrokenBody, KeepsThePartialArchiveAndReportsADecodingError) {
  // The number of bytes sent before the connection breaks: nothing at all, one 40-byte chunk, or
  // thirteen of them (520 bytes).
  const std::size_t kept = GetParam();
  ProgressLog log;
  auto archive = fetch_archive(url("/test/body?size=1000&chunks=40&break_after=" + std::to_string(kept)),
                               log.sink(), {});
  ASSERT_FALSE(archive);
  // A broken body is an Http error with fixed text.
  EXPECT_EQ(archive.error(), Error::http("error decoding response body"));
  const auto files = list_folder(tmp_);
  // The partial archive stays in tmp_ and holds exactly the bytes that arrived.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(tmp_ / files.front()), pattern(kept));
  // With nothing received there is no packet; otherwise the last packet reports {1000, kept}.
  if (kept == 0) {
    EXPECT_TRUE(log.packets.empty());
  } else {
    ASSERT_FALSE(log.packets.empty());
    EXPECT_EQ(log.packets.back(), (DownloadPacket{1000, kept}));
  }
}

INSTANTIATE_TEST_SUITE_P(BreakPoints, BrokenBody, ::testing::Values(0u, 40u, 520u));

TEST_F(DownloadTest, NoServerIsASendingError) {
  // Its URL points at a port that refuses connections.
  const vorn::test::RefusingPort server;
  const std::string target = server.url() + "/freeweekend/free-weekend-38.zip";
  ProgressLog log;
  auto archive = fetch_archive(target, log.sink(), {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), Error::http("error sending request for url (" + target + ")"));
  // When nothing is received, no file is created.
  EXPECT_TRUE(list_folder(tmp_).empty());
}

TEST_F(DownloadTest, WriteFailureIsAnIoErrorAndKeepsWhatWasWritten) {
  // The file-size limit makes the second chunk's write fail with EFBIG.
  const std::string gate = gate_name();
  // The old limit is saved so it can be restored afterwards.
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, exceeding the limit makes the write fail with EFBIG instead of killing
  // the process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  // With a 50-byte limit, the first 40-byte chunk fits. The second write stores the 10 bytes that
  // still fit, and the next write fails, which is why the file ends up holding 50 bytes.
  limit.rlim_cur = 50;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  ProgressLog log;
  log.also = [&](const DownloadPacket&) { server_->release(gate); };
  auto archive = fetch_archive(url("/test/body?size=100&chunks=40&gate=" + gate), log.sink(), {});
  // Restored before any assertion, so a failing check cannot leave the limit or the signal setting
  // in place.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  // Released once more, so the server is not left waiting at the gate.
  server_->release(gate);

  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), Error::io(EFBIG));
  // Only the first chunk was reported.
  EXPECT_EQ(log.packets, (std::vector<DownloadPacket>{{100, 40}}));
  const auto files = list_folder(tmp_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(tmp_ / files.front()), pattern(50));
}

TEST_F(DownloadTest, MissingTemporaryFolderIsAnIoErrorAfterTheHead) {
  // TMPDIR names a missing folder. The response head arrives, then creating the file fails with
  // ENOENT, before any progress is reported.
  set_env("TMPDIR", (tmp_ / "gone").string());
  ProgressLog log;
  auto archive = fetch_archive(url("/test/body?size=100"), log.sink(), {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), Error::io(ENOENT));
  EXPECT_TRUE(log.packets.empty());
}

// ---- The progress listener cannot hurt the download --------------------------

TEST_F(DownloadTest, ListenerThatThrowsOrIsMissingDoesNotStopTheDownload) {
  // Counts how many times the throwing sinks were called.
  int calls = 0;
  // Three listeners: an empty sink, one that always throws runtime_error, and one that throws an
  // int on its first call only.
  const vorn::ProgressSink sinks[] = {
      vorn::ProgressSink{},
      [&](const DownloadPacket&) {
        ++calls;
        throw std::runtime_error("window is gone");
      },
      [&](const DownloadPacket&) {
        if (++calls == 1) throw 42;
      },
  };
  for (const auto& sink : sinks) {
    calls = 0;
    auto archive = fetch_archive(url("/test/body?size=200000&chunks=30000"), sink, {});
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(read_file(archive->path()), pattern(200000));
    // An empty sink is never called; each callable sink must have been called at least once.
    if (sink) {
      EXPECT_GE(calls, 1);
    }
  }
}

// ---- The request itself ---------------------------------------------------------

TEST_F(DownloadTest, RequestIsAPlainGetWithTheClientsDefaultHeaders) {
  // This endpoint echoes the request it received as the body, so the request can be read back from
  // the saved archive.
  auto archive = fetch_archive(url("/test/headers"), {}, {});
  ASSERT_TRUE(archive) << archive.error().message();
  const std::string request = read_file(archive->path());
  EXPECT_TRUE(request.starts_with("GET /test/headers HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Accept: */*\r\n"), std::string::npos) << request;
  // Nothing of our own: no agent string, no compression that would change the byte counts.
  EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
  EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
}

// ---- The archive file -------------------------------------------------------------

TEST_F(DownloadTest, ArchiveGoesToTmpdirWithOwnerOnlyBits) {
  // With a zero mask, any group or other bits set at creation would show.
  const mode_t old_mask = umask(0);  // bits must not depend on the creation mask
  auto archive = fetch_archive(url("/test/body?size=10"), {}, {});
  umask(old_mask);
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(archive->path().parent_path(), tmp_);
  // Only the owner may read and write the archive.
  EXPECT_EQ(permission_bits(archive->path()), 0600u);
}

TEST_F(DownloadTest, WithoutTmpdirTheArchiveGoesToTmp) {
  // Both an unset TMPDIR and an empty TMPDIR fall back to /tmp.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    set_env("TMPDIR", value);
    auto archive = fetch_archive(url("/test/body?size=10"), {}, {});
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(archive->path().parent_path(), "/tmp");
    EXPECT_EQ(read_file(archive->path()), pattern(10));
    // Removed here, because /tmp is outside tmp_.
    std::filesystem::remove(archive->path());
  }
}

TEST_F(DownloadTest, TwoDownloadsLeaveTwoArchives) {
  auto first = fetch_archive(url("/test/body?size=10"), {}, {});
  auto second = fetch_archive(url("/test/body?size=20"), {}, {});
  ASSERT_TRUE(first && second);
  // Each download gets its own file name.
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(read_file(first->path()), pattern(10));
  EXPECT_EQ(read_file(second->path()), pattern(20));
  // Both archives remain in tmp_.
  EXPECT_EQ(list_folder(tmp_).size(), 2u);
}

// Whatever sits at a candidate name is skipped: nothing is opened through a link.
TEST_F(DownloadTest, PlantedEntriesAreNeverOpenedOrFollowed) {
  // The victim lives outside tmp_, where a followed link would reach it.
  const auto victim = scratch_.path() / "victim";
  { std::ofstream(victim) << "precious"; }
  std::filesystem::create_symlink(victim, tmp_ / "link-to-file.zip");
  std::filesystem::create_symlink(scratch_.path() / "would-be-created", tmp_ / "dangling.zip");
  { std::ofstream(tmp_ / "taken.zip") << "someone else's"; }
  std::filesystem::create_directory(tmp_ / "folder.zip");

  // The namer hands out these names in order. The first four are taken by a link to a file, a
  // dangling link, a regular file and a folder; only "fresh.zip" is free. names.at would throw if
  // more than five names were asked for.
  std::vector<std::string> names{"link-to-file.zip", "dangling.zip", "taken.zip", "folder.zip", "fresh.zip"};
  std::size_t next = 0;
  // 0377 masks everything but owner read. The file still ends up 0600 and open for writing, so its
  // mode does not depend on the creation mask.
  const mode_t old_mask = umask(0377);
  auto file = vorn::download::create_archive_file(tmp_, [&] { return names.at(next++); });
  umask(old_mask);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->path(), tmp_ / "fresh.zip");
  EXPECT_EQ(permission_bits(file->path()), 0600u);
  ASSERT_EQ(write(file->fd(), "zip", 3), 3);

  EXPECT_EQ(read_file(victim), "precious");
  // The dangling link's target was not created, so creation did not follow the link.
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "would-be-created"));
  // The occupied file was neither opened nor truncated.
  EXPECT_EQ(read_file(tmp_ / "taken.zip"), "someone else's");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp_ / "link-to-file.zip"));
  EXPECT_EQ(read_file(tmp_ / "fresh.zip"), "zip");
}

// Twenty links to the victim are planted in tmp_.
TEST_F(DownloadTest, PlantedLinksInTmpdirAreLeftAlone) {
  const auto victim = scratch_.path() / "victim";
  { std::ofstream(victim) << "precious"; }
  for (int i = 0; i < 20; ++i) {
    std::filesystem::create_symlink(victim, tmp_ / ("vorn-download-planted" + std::to_string(i) + ".zip"));
  }
  auto archive = fetch_archive(url("/test/body?size=100"), {}, {});
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_FALSE(std::filesystem::is_symlink(archive->path()));
  EXPECT_EQ(read_file(victim), "precious");
  // The twenty links plus the one new archive make 21 entries.
  EXPECT_EQ(list_folder(tmp_).size(), 21u);
}

TEST_F(DownloadTest, FolderFullOfTakenNamesIsAnIoError) {
  // The namer always returns ".", which always exists. Creation gives up and reports EEXIST.
  auto file = vorn::download::create_archive_file(tmp_, [] { return std::string("."); });
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), Error::io(EEXIST));
}

}  // namespace
}  // namespace download_test
