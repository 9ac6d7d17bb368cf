// The whole road: download from the stand-in server, extract, make the game runnable.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "fixture.hpp"

namespace download_test {
namespace {

using vorn::DownloadPacket;
using vorn::Error;
using vorn::Instance;

class InstallFlow : public DownloadTest {
 protected:
  vorn::Result<void> download(std::uint8_t version, const std::filesystem::path& target, ProgressLog& log,
                              const std::string& base_path = "") {
    Instance instance{.name = target.filename(), .version = version, .is_free_weekend = true, .path = target};
    return vorn::download::download_instance(instance, log.sink(), {.base_url = url(base_path), .client = {}});
  }
};

struct BuildCase {
  std::uint8_t version;
  const char* build;
  bool with_maps;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << "build " << c.build; }

class InstallBuild : public InstallFlow, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(InstallBuild, EndsInARunnableGameFolder) {
  const auto& c = GetParam();
  const auto target = scratch_.path() / "instances" / "nested" / "My Game";  // parents do not exist yet
  ProgressLog log;
  auto result = download(c.version, target, log);
  ASSERT_TRUE(result) << result.error().message();

  const auto game = target / "subrosa.x64";
  struct stat st {};
  ASSERT_EQ(stat(game.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_EQ(read_file(target / "version.txt"), std::string(c.build) + "\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(target / "data/game.cfg"));
  EXPECT_EQ(std::filesystem::exists(target / "data/maps/round.map"), c.with_maps);

  const auto output = run_capture({game.string()});
  ASSERT_TRUE(output) << "the extracted game did not run";
  EXPECT_NE(output->find(std::string("stand-in build ") + c.build + ":"), std::string::npos) << *output;

  // The last event says all bytes are there; the archive stays in the temporary folder.
  const auto archive_size = std::filesystem::file_size(asset_root() / "freeweekend" /
                                                       (std::string("free-weekend-") + c.build + ".zip"));
  ASSERT_FALSE(log.packets.empty());
  EXPECT_EQ(log.packets.back(), (DownloadPacket{archive_size, archive_size}));
  const auto left = list_folder(tmp_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(tmp_ / left.front()), archive_size);
}

INSTANTIATE_TEST_SUITE_P(Builds, InstallBuild,
                         ::testing::Values(BuildCase{38, "38", true}, BuildCase{99, "38_no_maps", false},
                                           BuildCase{37, "37", true}, BuildCase{25, "25", true}));

TEST_F(InstallFlow, ErrorPageIsDownloadedThenRefusedAsAnArchive) {
  const auto target = scratch_.path() / "unknown-build";
  ProgressLog log;
  auto result = download(200, target, log);  // no such build: a 404 page with a length
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Archive) << result.error().message();
  EXPECT_TRUE(result.error().message().starts_with("invalid Zip archive: ")) << result.error().message();
  ASSERT_FALSE(log.packets.empty());
  EXPECT_EQ(log.packets.back().packets, log.packets.back().total_size);
  EXPECT_FALSE(std::filesystem::exists(target / "subrosa.x64"));
}

TEST_F(InstallFlow, EmptyBodySendsNoEventAndFailsAtExtraction) {
  ProgressLog log;
  auto result = download(38, scratch_.path() / "empty", log, "/test/sized/0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Archive) << result.error().message();
  EXPECT_TRUE(log.packets.empty());
  EXPECT_EQ(list_folder(tmp_).size(), 1u);
}

TEST_F(InstallFlow, DownloadFailureStopsBeforeExtraction) {
  const auto target = scratch_.path() / "never";
  ProgressLog log;
  auto result = download(38, target, log, "/test/redirect/10?to=");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::Http);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A disk that fills up while unpacking (here: a file-size limit that lets the archive
// through but not the larger game) gives the extraction's own text, and such a
// failure is not held for a retry: the archive is whole and would fail the same way.
TEST_F(InstallFlow, WriteFailureWhileUnpackingGivesTheExtractionText) {
  const auto archive_size = std::filesystem::file_size(asset_root() / "freeweekend/free-weekend-38.zip");
  vorn::download::FailedDownloads failed;
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = archive_size;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Instance instance{.name = "full", .version = 38, .is_free_weekend = true,
                          .path = (scratch_.path() / "full").string()};
  auto result = vorn::download::download_instance(instance, {}, {.base_url = url(""), .client = {}, .failed = &failed});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::archive("i/o error: " + vorn::os_error_text(EFBIG)));
  EXPECT_FALSE(failed.holds(vorn::download::retry_key(instance)));
  const auto left = list_folder(tmp_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(tmp_ / left.front()), archive_size);
}

// A NUL would make the system cut the path short and extract into another folder
// (here "a", next to the intended one): refused before anything is fetched or created.
TEST_F(InstallFlow, NulInTheTargetPathIsRefusedBeforeAnythingHappens) {
  const auto parent = scratch_.path() / "games";
  std::filesystem::create_directory(parent);
  ProgressLog log;
  Instance instance{.name = "a", .version = 38, .is_free_weekend = true,
                    .path = (parent / "a").string() + std::string(1, '\0') + "b"};
  auto result = vorn::download::download_instance(instance, log.sink(), {.base_url = url(""), .client = {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::io_message("file name contained an unexpected NUL byte"));
  EXPECT_TRUE(log.packets.empty());
  EXPECT_TRUE(list_folder(tmp_).empty());
  EXPECT_TRUE(list_folder(parent).empty());
}

}  // namespace
}  // namespace download_test
