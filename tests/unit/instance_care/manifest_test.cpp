// The install manifest: what it records of an archive, its strict reading, and its store
// under the base folder keyed by the instance path.
#include <gtest/gtest.h>

#include "care_support.hpp"
#include "zip/codec.hpp"

namespace care_test {
namespace {

using vorn::care::EntryType;
using vorn::care::Manifest;
using vorn::care::ManifestEntry;
using vorn::zip::test::crc_of;
using vorn::zip::test::RawEntry;
using vorn::zip::test::write_file;
using vorn::zip::test::ZipWriter;

TEST(Manifest, RecordsEntriesAsTheExtractionLeavesThem) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::file("subrosa.x64", "game", 8, 0100644));
  // This name normalises to data/a.pak. Its entry keeps this first position in the list, while the
  // later data/a.pak entry supplies the size, CRC and mode.
  writer.add(ZipWriter::file("./data//old/../a.pak", "first", 0, 0100600));
  writer.add(ZipWriter::folder("data/"));
  writer.add(ZipWriter::file("no-mode.txt", "plain", 8));
  writer.add(ZipWriter::symlink("link", "data/a.pak"));
  writer.add(ZipWriter::file("data/a.pak", "second", 8, 0100640));  // a later entry wins, in place
  write_file(dir / "a.zip", writer.finish());

  auto entries = vorn::care::entries_of_archive(dir / "a.zip");
  ASSERT_TRUE(entries) << entries.error().message();
  // The game, stored at 0100644, is recorded as 0775. The folder loses its trailing slash and has
  // no mode, and an entry stored without a mode records nullopt. The link records the length and
  // CRC of its target text: "data/a.pak" is 10 bytes.
  const std::vector<ManifestEntry> expected{
      {"subrosa.x64", EntryType::File, 4, crc_of("game"), 0775},
      {"data/a.pak", EntryType::File, 6, crc_of("second"), 0640},
      {"data", EntryType::Folder, 0, 0, std::nullopt},
      {"no-mode.txt", EntryType::File, 5, crc_of("plain"), std::nullopt},
      {"link", EntryType::Link, 10, crc_of("data/a.pak"), std::nullopt},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(Manifest, AnArchiveThatCannotBeReadGivesNoEntries) {
  TempDir dir;
  // A body that is not a ZIP, as an error page would be, and an absent file must both give an
  // error.
  write_file(dir / "not.zip", "<html>404</html>");
  EXPECT_FALSE(vorn::care::entries_of_archive(dir / "not.zip"));
  EXPECT_FALSE(vorn::care::entries_of_archive(dir / "absent.zip"));
}

// Exercises escaping and edge values: quotes in the path and validator, a non-ASCII name, the
// largest 32-bit CRC, a zero size, and each entry type.
Manifest sample() {
  return {.instance_path = "/home/p/.vorn_launcher/instances/Main \"1\"",
          .version = 99,
          .url = "https://assets.example/freeweekend/free-weekend-38_no_maps.zip",
          .validator = "\"5f1-abc\"",
          .archive = "/tmp/vorn-download-x.zip",
          .entries = {{"subrosa.x64", EntryType::File, 20, 0xFFFFFFFFU, 0775},
                      {"maps", EntryType::Folder, 0, 0, std::nullopt},
                      {"maps/été.map", EntryType::File, 0, 0, 0644},
                      {"latest", EntryType::Link, 12, 7, std::nullopt}}};
}

TEST(Manifest, WrittenTextReadsBackTheSame) {
  const Manifest manifest = sample();
  auto back = vorn::care::parse_manifest(vorn::care::manifest_to_json(manifest));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, manifest);
  // A manifest with no entries must round-trip as well.
  Manifest empty = manifest;
  empty.entries.clear();
  auto empty_back = vorn::care::parse_manifest(vorn::care::manifest_to_json(empty));
  ASSERT_TRUE(empty_back) << empty_back.error().message();
  EXPECT_EQ(*empty_back, empty);
}

TEST(Manifest, ReadingIsStrict) {
  const std::string good_entry = R"({"path":"a","type":"file","size":1,"crc32":2,"mode":420})";
  // Wraps an entries list and a version text in an otherwise valid manifest, so each bad case
  // differs from the valid whole in one thing.
  auto with_entries = [](const std::string& entries, const std::string& version = "38") {
    return R"({"path":"/i","version":)" + version + R"(,"url":"u","validator":"v","archive":"a","entries":[)" +
           entries + "]}";
  };
  // The baseline must parse; otherwise every rejection below would prove nothing.
  ASSERT_TRUE(vorn::care::parse_manifest(with_entries(good_entry)));
  // Version must fit 0 to 255, a CRC 32 bits, and a mode the accepted width, which 65535 exceeds.
  // The mode key must be present even though null is allowed. Entry paths must be relative,
  // non-empty and plain, with no empty, "." or ".." parts, and no path may appear twice.
  const std::vector<std::pair<const char*, std::string>> bad{
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"no path", R"({"version":1,"url":"","validator":"","archive":"","entries":[]})"},
      {"version past a byte", with_entries(good_entry, "256")},
      {"negative version", with_entries(good_entry, "-1")},
      {"entries not a list", R"({"path":"/i","version":1,"url":"","validator":"","archive":"","entries":{}})"},
      {"validator not text", R"({"path":"/i","version":1,"url":"","validator":5,"archive":"","entries":[]})"},
      {"climbs out", with_entries(R"({"path":"../a","type":"file","size":1,"crc32":2,"mode":null})")},
      {"absolute", with_entries(R"({"path":"/etc/passwd","type":"file","size":1,"crc32":2,"mode":null})")},
      {"not plain", with_entries(R"({"path":"a//b","type":"file","size":1,"crc32":2,"mode":null})")},
      {"dot part", with_entries(R"({"path":"a/./b","type":"file","size":1,"crc32":2,"mode":null})")},
      {"empty path", with_entries(R"({"path":"","type":"file","size":1,"crc32":2,"mode":null})")},
      {"twice", with_entries(good_entry + "," + good_entry)},
      {"unknown type", with_entries(R"({"path":"a","type":"dir","size":1,"crc32":2,"mode":null})")},
      {"CRC past 32 bits", with_entries(R"({"path":"a","type":"file","size":1,"crc32":4294967296,"mode":null})")},
      {"negative size", with_entries(R"({"path":"a","type":"file","size":-1,"crc32":2,"mode":null})")},
      {"mode not bits", with_entries(R"({"path":"a","type":"file","size":1,"crc32":2,"mode":"rw"})")},
      {"mode too wide", with_entries(R"({"path":"a","type":"file","size":1,"crc32":2,"mode":65535})")},
      {"mode left out", with_entries(R"({"path":"a","type":"file","size":1,"crc32":2})")},
  };
  for (const auto& [name, text] : bad) {
    auto parsed = vorn::care::parse_manifest(text);
    EXPECT_FALSE(parsed) << name;
    if (!parsed) {
      // Every rejection carries the "manifest: " prefix, which the damaged-store test also checks.
      EXPECT_TRUE(parsed.error().message().starts_with("manifest: ")) << name;
    }
  }
}

TEST(Manifest, KeptUnderTheBaseFolderByInstancePathAndForgotten) {
  TempDir dir;
  const fs::path base = dir / "base";
  fs::create_directory(base);
  Manifest manifest = sample();
  manifest.instance_path = (dir / "instances/Main").string();
  fs::create_directories(manifest.instance_path);
  ASSERT_TRUE(vorn::care::write_manifest(base, manifest));

  // The store file is named from the instance path and kept in base/manifests, never inside the
  // instance.
  EXPECT_EQ(vorn::care::manifest_file(base, manifest.instance_path).parent_path(), base / "manifests");
  EXPECT_TRUE(fs::is_empty(manifest.instance_path));  // the instance folder is the player's
  auto read = vorn::care::read_manifest(base, manifest.instance_path);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, manifest);
  // Another path, even one naming the same folder, has none of its own.
  for (const std::string& other : {manifest.instance_path + "/", (dir / "instances/Other").string()}) {
    auto none = vorn::care::read_manifest(base, other);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << other;
  }
  // A second instance does not disturb the first.
  Manifest second = sample();
  second.instance_path = (dir / "instances/Second").string();
  ASSERT_TRUE(vorn::care::write_manifest(base, second));
  ASSERT_TRUE(vorn::care::forget_manifest(base, second.instance_path));
  // Forgetting a record that is already gone still succeeds.
  ASSERT_TRUE(vorn::care::forget_manifest(base, second.instance_path));  // twice is fine
  auto still = vorn::care::read_manifest(base, manifest.instance_path);
  ASSERT_TRUE(still && *still);
  EXPECT_EQ(**still, manifest);
  auto gone = vorn::care::read_manifest(base, second.instance_path);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST(Manifest, ADamagedStoreFileIsAnErrorNotAnEmptyManifest) {
  TempDir dir;
  const fs::path base = dir / "base";
  const std::string path = (dir / "instances/Main").string();
  fs::create_directories(base / "manifests");
  // A record cut short: a valid start with no closing brace and most fields missing.
  write_file(vorn::care::manifest_file(base, path), R"({"path": ")" + path + R"(", "version": 38)");
  auto read = vorn::care::read_manifest(base, path);
  // Reading must fail rather than report no manifest, so a damaged record is never taken for an
  // instance that has none.
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("manifest: "));
}

}  // namespace
}  // namespace care_test
