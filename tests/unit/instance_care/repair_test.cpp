// Install from a real HTTP server, damage the instance, and repair it: exactly the damage is
// mended, the player's files stay, and a build changed on the server is refused before any
// write.
#include "instance_care/repair.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "care_support.hpp"
#include "instance_care/verify.hpp"
#include "instance_manager/download.hpp"
#include "support/refusing_port.hpp"
#include "unit/download/support.hpp"

namespace care_test {
namespace {

using vorn::care::Damage;
using vorn::care::Manifest;
using vorn::care::Problem;
using vorn::care::RepairOptions;
using vorn::zip::test::read_file;
using vorn::zip::test::write_file;

// Each test runs a local asset server over root/freeweekend, with downloads going to a temporary
// folder and manifests to base. Each test installs from that server, then damages and repairs the
// instance.
class Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "root/freeweekend");
    // Published before the server starts, so the first request already finds edition 1.
    publish(1);
    server_ =
        std::make_unique<download_test::AssetServer>(std::vector<std::string>{"--root", (dir_ / "root").string()});
    ASSERT_FALSE(server_->base_url().empty());
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "base");
    // TMPDIR points into the test folder, where the install leaves its archive; the first test
    // checks the archive's folder.
    tmpdir_ = std::make_unique<download_test::ScopedEnv>("TMPDIR", (dir_ / "tmp").string());
    proxy_ = std::make_unique<download_test::ScopedEnv>("ALL_PROXY", std::nullopt);
  }

  // Puts an edition of the build on the server, dated apart from the one before, as a
  // rebuilt file is.
  void publish(unsigned edition) {
    const fs::path file = dir_ / "root/freeweekend/free-weekend-38.zip";
    write_file(file, build_archive(edition));
    // Each edition's time is moved forward by its number in hours, so edition 2 is dated after
    // edition 1 even when both are written within one second.
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(edition));
  }

  [[nodiscard]] fs::path target() const { return dir_ / "instances/Main"; }

  // Installs as the launcher does, then reads the manifest the download stored under base. Any
  // failure is recorded and gives an empty manifest.
  Manifest install_from_server() {
    vorn::Instance instance{.name = "Main", .version = 38, .is_free_weekend = true, .path = target().string()};
    auto installed = vorn::download::download_instance(
        instance, {}, {.base_url = server_->base_url(), .client = {}, .manifest_base = dir_ / "base"});
    EXPECT_TRUE(installed) << installed.error().message();
    auto manifest = vorn::care::read_manifest(dir_ / "base", target().string());
    EXPECT_TRUE(manifest && *manifest);
    return manifest && *manifest ? **manifest : Manifest{};
  }

  // Three files gone, one byte flipped, a link in a file's place, and the player's own files.
  void damage() {
    fs::remove(target() / "readme.txt");
    fs::remove(target() / "maps/one.map");
    fs::remove(target() / "latest.map");
    std::string big = read_file(target() / "data/big.pak");
    // Flips the lowest bit of the byte at 123,456 in the 1,500,000-byte pak.
    big[123'456] ^= 1;
    write_file(target() / "data/big.pak", big);
    write_file(dir_ / "outside/sounds.pak", "not the game's");
    fs::remove(target() / "data/sounds.pak");
    // The link points outside the instance, so a repair that wrote through it would change
    // dir_/outside, which RepairFrom compares before and after.
    fs::create_symlink(dir_ / "outside/sounds.pak", target() / "data/sounds.pak");
    write_file(target() / "saves/slot1.sav", "my save");
    write_file(target() / "maps/custom.map", "my map");
  }

  // Returns only the damaged paths, in the report's order.
  std::vector<std::string> verify_names(const Manifest& manifest) {
    auto report = vorn::care::verify_instance(target().string(), manifest);
    EXPECT_TRUE(report) << report.error().message();
    std::vector<std::string> names;
    if (report) {
      for (const auto& d : report->damaged) names.push_back(d.path);
    }
    return names;
  }

  RepairOptions options(const std::string& base_url) const {
    // No held-downloads record and no progress callback; tests set these on the returned copy when
    // needed.
    return {.base_url = base_url, .client = {}, .held = nullptr, .progress = {}};
  }

  TempDir dir_;
  std::unique_ptr<download_test::AssetServer> server_;
  std::unique_ptr<download_test::ScopedEnv> tmpdir_;
  std::unique_ptr<download_test::ScopedEnv> proxy_;
};

TEST_F(Repair, TheInstallRecordsItsManifestAndAFailedOneForgetsIt) {
  const Manifest manifest = install_from_server();
  EXPECT_EQ(manifest.instance_path, target().string());
  EXPECT_EQ(manifest.version, 38);
  EXPECT_EQ(manifest.url, server_->base_url() + "/freeweekend/free-weekend-38.zip");
  EXPECT_TRUE(manifest.validator.starts_with("\"")) << manifest.validator;
  EXPECT_EQ(fs::path(manifest.archive).parent_path(), dir_ / "tmp");
  auto entries = vorn::care::entries_of_archive(manifest.archive);
  ASSERT_TRUE(entries);
  EXPECT_EQ(manifest.entries, *entries);
  // Nine entries: six files, the link, and the data and saves folders, exactly as the archive
  // lists them. maps and maps/deep appear only inside paths.
  EXPECT_EQ(manifest.entries.size(), 9U);
  // Nothing of the launcher's own in the player's folder.
  EXPECT_FALSE(fs::exists(target() / "manifests"));

  // Installing again at that path and failing: the old record no longer describes the folder.
  fs::remove(dir_ / "root/freeweekend/free-weekend-38.zip");
  vorn::Instance instance{.name = "Main", .version = 38, .is_free_weekend = true, .path = target().string()};
  // With the build removed from the server, reinstalling at the same path fails.
  EXPECT_FALSE(vorn::download::download_instance(
      instance, {}, {.base_url = server_->base_url(), .client = {}, .manifest_base = dir_ / "base"}));
  auto after = vorn::care::read_manifest(dir_ / "base", target().string());
  ASSERT_TRUE(after);
  // The failed reinstall dropped the old record.
  EXPECT_FALSE(*after);
}

// Kept reuses the install's archive. Removed deletes it, so the server is needed. OtherBuild
// leaves edition 2 under the recorded name, so the archive must be told apart from the manifest's
// build and the build fetched again.
struct Source {
  const char* name;
  // What happens to the archive the install left before the repair.
  enum { Kept, Removed, OtherBuild } archive;
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

class RepairFrom : public Repair, public ::testing::WithParamInterface<Source> {};

TEST_P(RepairFrom, RestoresExactlyTheDamageAndLeavesThePlayersFiles) {
  const Manifest manifest = install_from_server();
  const std::string fresh = snapshot(target());
  damage();
  const std::string outside = snapshot(dir_ / "outside");
  const auto names = verify_names(manifest);
  // Five damaged paths in the build's order; the player's save and map are not among them.
  EXPECT_EQ(names,
            (std::vector<std::string>{"data/big.pak", "data/sounds.pak", "maps/one.map", "readme.txt", "latest.map"}));

  std::string base_url = server_->base_url();
  vorn::test::RefusingPort refusing;
  switch (GetParam().archive) {
    case Source::Kept:
      // Nothing is fetched: the server is out of reach.
      base_url = refusing.url();
      break;
    case Source::Removed:
      fs::remove(manifest.archive);
      break;
    case Source::OtherBuild:
      // The server still holds edition 1, so the mismatched local archive must be set aside and
      // the build fetched.
      write_file(manifest.archive, build_archive(2));
      break;
  }
  std::vector<vorn::care::RepairProgress> seen;
  RepairOptions repair_options = options(base_url);
  repair_options.progress = [&](const vorn::care::RepairProgress& p) { seen.push_back(p); };
  auto repaired = vorn::care::repair_instance(target().string(), manifest, names, repair_options);
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(repaired->written, 5U);
  const bool fetched = GetParam().archive != Source::Kept;
  // A fetched build lives in a new archive, so the returned path equals the manifest's only when
  // the kept archive was used.
  EXPECT_EQ(repaired->archive == fs::path(manifest.archive), !fetched);
  ASSERT_FALSE(seen.empty());
  // Download progress comes first only when the server was used, and the last report is the write
  // phase, complete.
  EXPECT_EQ(seen.front().phase == vorn::care::RepairProgress::Phase::Download, fetched);
  EXPECT_EQ(seen.back().phase, vorn::care::RepairProgress::Phase::Write);
  EXPECT_EQ(seen.back().done, seen.back().total);

  EXPECT_TRUE(verify_names(manifest).empty());
  EXPECT_EQ(read_file(target() / "saves/slot1.sav"), "my save");
  EXPECT_EQ(read_file(target() / "maps/custom.map"), "my map");
  // The outside folder is unchanged, so sounds.pak was replaced as a file rather than written
  // through the link.
  EXPECT_EQ(snapshot(dir_ / "outside"), outside);
  // With the player's additions removed and the empty saves folder recreated, the tree must match
  // the fresh install in contents, modes and link targets.
  fs::remove_all(target() / "saves");
  fs::remove(target() / "maps/custom.map");
  fs::create_directory(target() / "saves");
  EXPECT_EQ(snapshot(target()), fresh);
}

INSTANTIATE_TEST_SUITE_P(Sources, RepairFrom,
                         ::testing::Values(Source{"the archive the install left", Source::Kept},
                                           Source{"the server, the archive gone", Source::Removed},
                                           Source{"the server, the archive another build", Source::OtherBuild}),
                         [](const auto& info) {
                           // gtest test names allow only letters, digits and underscores, so each
                           // source gets a fixed name instead of its description.
                           return std::string(info.param.archive == Source::Kept      ? "KeptArchive"
                                              : info.param.archive == Source::Removed ? "RemovedArchive"
                                                                                      : "OtherBuildArchive");
                         });

// Found out from the validator at the first answer, or, when the server sent none, from
// the entries once fetched: either way before anything is written.
TEST_F(Repair, ABuildChangedOnTheServerIsRefusedBeforeAnythingIsWritten) {
  // With the validator kept, the change is caught at the first response. With it cleared, only
  // comparing the fetched entries with the manifest can catch it.
  for (const bool with_validator : {true, false}) {
    fs::remove_all(target());
    publish(1);
    Manifest manifest = install_from_server();
    if (!with_validator) manifest.validator.clear();
    damage();
    const auto names = verify_names(manifest);
    ASSERT_EQ(names.size(), 5U);
    // With no local archive, the repair must go to the server, which now holds edition 2.
    fs::remove(manifest.archive);
    publish(2);
    const std::string before = snapshot(target());
    auto repaired = vorn::care::repair_instance(target().string(), manifest, names, options(server_->base_url()));
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error().message(), vorn::care::kBuildChanged) << with_validator;
    // Identical snapshots show the refusal came before any file was written.
    EXPECT_EQ(snapshot(target()), before) << with_validator;
  }
}

TEST_F(Repair, WritesOnlyFilesOfTheBuildAndNeverThroughALink) {
  const Manifest manifest = install_from_server();
  damage();
  const std::string before = snapshot(target());
  // Each list names at least one path that is not a file of the build: a player's save, a folder,
  // a path climbing out, an absolute path, an empty one. The valid readme.txt alongside is not
  // written either, because the whole request is refused.
  for (const std::vector<std::string>& names : {std::vector<std::string>{"readme.txt", "saves/slot1.sav"},
                                                {"maps"},
                                                {"../Main/readme.txt"},
                                                {"/etc/passwd"},
                                                {"readme.txt", ""}}) {
    auto repaired = vorn::care::repair_instance(target().string(), manifest, names, options(server_->base_url()));
    // names.back() tells which list failed.
    ASSERT_FALSE(repaired) << names.back();
    EXPECT_TRUE(repaired.error().message().ends_with(" is not a file of this instance's build"))
        << repaired.error().message();
    EXPECT_EQ(snapshot(target()), before);
  }

  // A folder of the build made a link to somewhere else: nothing is written there.
  fs::create_directories(dir_ / "elsewhere");
  fs::rename(target() / "maps", dir_ / "elsewhere/maps");
  // The instance now reaches maps only through a directory link pointing elsewhere.
  fs::create_directory_symlink(dir_ / "elsewhere/maps", target() / "maps");
  const std::string elsewhere = snapshot(dir_ / "elsewhere");
  auto repaired =
      vorn::care::repair_instance(target().string(), manifest, {"maps/deep/two.map"}, options(server_->base_url()));
  ASSERT_FALSE(repaired);
  // Nothing under the link's target changed, and the link itself is still in place.
  EXPECT_EQ(snapshot(dir_ / "elsewhere"), elsewhere);
  EXPECT_TRUE(fs::is_symlink(target() / "maps"));
}

TEST_F(Repair, ACancelledFetchIsContinuedByTheNextRepair) {
  const Manifest manifest = install_from_server();
  damage();
  const auto names = verify_names(manifest);
  fs::remove(manifest.archive);
  const std::string before = snapshot(target());
  vorn::download::FailedDownloads held;
  // Stop is set from the start, so the fetch is cancelled at once.
  std::atomic<bool> stop{true};
  RepairOptions cancelled = options(server_->base_url());
  cancelled.held = &held;
  cancelled.client.stop = &stop;
  auto first = vorn::care::repair_instance(target().string(), manifest, names, cancelled);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), vorn::care::kRepairCancelled);
  EXPECT_EQ(snapshot(target()), before);
  // The cancelled fetch is held under "repair:" plus the instance path for the next repair to
  // continue.
  EXPECT_TRUE(held.holds("repair:" + target().string()));

  stop = false;
  // Same options, now with stop cleared. The test expects the held record to be used and then
  // dropped.
  auto second = vorn::care::repair_instance(target().string(), manifest, names, cancelled);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->written, 5U);
  EXPECT_FALSE(held.holds("repair:" + target().string()));
  EXPECT_TRUE(verify_names(manifest).empty());
}

}  // namespace
}  // namespace care_test
