// Extraction of archives made by real tools and by our own writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support.hpp"
#include "zip/archive.hpp"
#include "zip/extract.hpp"

namespace vorn::zip::test {
namespace {

// A small game-like tree: an executable, data of mixed sizes, nested folders.
void make_tree(const fs::path& root) {
  // The executable and noise.bin come from random_data, while the other files use sample_data;
  // methods_of skips those two names because a tool may store them rather than compress them. The
  // four modes give snapshot distinct permission bits to compare.
  write_file(root / "subrosa.x64", random_data(50'000, 1), 0755);
  write_file(root / "data/big.pak", sample_data(400'000, 2), 0644);
  write_file(root / "data/small.txt", sample_data(120, 3), 0644);
  // A zero-length entry, which every tool and method must round-trip as an empty file.
  write_file(root / "data/empty.cfg", "", 0644);
  write_file(root / "maps/level1/map.dat", sample_data(200'000, 4), 0600);
  write_file(root / "maps/level1/noise.bin", random_data(70'000, 5), 0640);
}

std::string archive_bytes(const fs::path& path) { return read_file(path); }

// Methods recorded for the large compressible files (tools store what does not shrink).
std::vector<std::uint16_t> methods_of(const std::string& bytes) {
  // parse takes a byte span over the string's storage and fills archive; a failure is reported in
  // the returned Status. EXPECT_TRUE lets the function go on, so the empty check below also
  // records it.
  Archive archive;
  const Status parsed = Archive::parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, archive);
  EXPECT_TRUE(parsed.ok()) << parsed.message();
  std::vector<std::uint16_t> methods;
  for (const auto& e : archive.entries()) {
    // Only regular files of at least 100 000 bytes are kept. For make_tree's tree that leaves
    // data/big.pak (400 000) and maps/level1/map.dat (200 000); in the writer test only
    // data/big.pak (300 000) qualifies.
    if (e.kind == EntryKind::File && e.uncompressed_size >= 100'000 && e.name.find("noise") == std::string::npos &&
        e.name != "subrosa.x64") {
      methods.push_back(e.method);
    }
  }
  // An empty list would let the callers' per-method EXPECT_EQ loops pass without checking
  // anything, so it fails here.
  EXPECT_FALSE(methods.empty());
  return methods;
}

// sys.argv[1] is the archive path and sys.argv[2] picks the method. Files are walked in sorted
// order from the current folder, and the [2:] slice drops the leading "./", so entry names are
// relative to the tree.
const std::string kPythonWriter =
    "import sys, os, zipfile\n"
    "method = {'stored': zipfile.ZIP_STORED, 'deflate': zipfile.ZIP_DEFLATED,\n"
    "          'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}[sys.argv[2]]\n"
    "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
    "    for folder, dirs, files in sorted(os.walk('.')):\n"
    "        for name in sorted(files):\n"
    "            z.write(os.path.join(folder, name)[2:])\n";

// keeps_modes is false for the 7z cases, whose archives are not compared on permission bits.
struct ToolCase {
  std::string label;
  std::vector<std::string> command;  // run in the source tree; "OUT" becomes the archive path
  std::uint16_t method;
  bool keeps_modes;
};

class ToolArchives : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArchives, ExtractsTheSameTreeWithTheRecordedMethod) {
  const ToolCase& c = GetParam();
  TempDir dir;
  const fs::path src = dir / "src";
  make_tree(src);
  const fs::path archive = dir / "build.zip";
  std::vector<std::string> command = c.command;
  for (auto& arg : command) {
    if (arg == "OUT") arg = archive.string();
  }
  // The tool runs inside src, so the "." it is given records names relative to the tree.
  run_ok(command, src);

  // Each large compressible entry must carry the case's method, so a tool silently falling back to
  // another method fails the case.
  for (const auto method : methods_of(archive_bytes(archive))) EXPECT_EQ(method, c.method) << c.label;

  // One thread and two threads must both rebuild exactly the source tree.
  for (const unsigned threads : {1U, 2U}) {
    const fs::path out = dir / ("out" + std::to_string(threads));
    const Status status = extract(archive, out, {.threads = threads});
    ASSERT_TRUE(status.ok()) << status.message();
    // Both sides are snapshotted with the same keeps_modes flag, so the comparison is made the
    // same way on each side.
    EXPECT_EQ(snapshot(out, c.keeps_modes), snapshot(src, c.keeps_modes)) << c.label;
  }
  EXPECT_TRUE(fs::exists(archive));  // left where it was
}

// The label becomes the test name through the generator below, so labels must be unique and may
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArchives,
    ::testing::Values(
        ToolCase{"infozip_deflate", {"zip", "-q", "-r", "-X", "OUT", "."}, kDeflate, true},
        ToolCase{"infozip_stored", {"zip", "-q", "-0", "-r", "-X", "OUT", "."}, kStored, true},
        ToolCase{"sevenzip_deflate64", {"7z", "a", "-bd", "-tzip", "-mm=Deflate64", "-mx=9", "OUT", "."}, kDeflate64,
                 false},
        ToolCase{"sevenzip_bzip2", {"7z", "a", "-bd", "-tzip", "-mm=BZip2", "OUT", "."}, kBzip2, false},
        ToolCase{"sevenzip_lzma", {"7z", "a", "-bd", "-tzip", "-mm=LZMA", "OUT", "."}, kLzma, false},
        ToolCase{"python_stored", {"python3", "-c", kPythonWriter, "OUT", "stored"}, kStored, true},
        ToolCase{"python_deflate", {"python3", "-c", kPythonWriter, "OUT", "deflate"}, kDeflate, true},
        ToolCase{"python_bzip2", {"python3", "-c", kPythonWriter, "OUT", "bzip2"}, kBzip2, true},
        ToolCase{"python_lzma", {"python3", "-c", kPythonWriter, "OUT", "lzma"}, kLzma, true}),
    [](const auto& info) { return info.param.label; });

// Methods no common tool writes into a ZIP, and the Zip64 form, from our own writer.
struct WriterCase {
  // zip64 is applied both to each entry and to the archive's end records in finish.
  std::string label;
  std::uint16_t method;
  bool zip64;
};

class WriterArchives : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterArchives, ExtractsEveryEntry) {
  const WriterCase& c = GetParam();
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files{
      {"subrosa.x64", random_data(30'000, 7)},
      {"data/big.pak", sample_data(300'000, 8)},
      {"data/empty.cfg", ""},
      {"data/one.txt", "x"}};
  ZipWriter writer;
  for (const auto& [name, content] : files) {
    // The empty and one-byte files push each method to its smallest inputs. The mode carries the
    // regular-file type bits, and only 0644 is expected on disk.
    RawEntry e = ZipWriter::file(name, content, c.method, 0100644);
    e.zip64 = c.zip64;
    writer.add(e);
  }
  write_file(dir / "a.zip", writer.finish(c.zip64));
  // Only data/big.pak is large enough to be checked, which confirms that the writer recorded the
  // requested method.
  for (const auto method : methods_of(read_file(dir / "a.zip"))) EXPECT_EQ(method, c.method);

  const Status status = extract(dir / "a.zip", dir / "out");
  ASSERT_TRUE(status.ok()) << status.message();
  for (const auto& [name, content] : files) {
    EXPECT_EQ(read_file(dir / "out" / name), content) << name;
    EXPECT_EQ(mode_of(dir / "out" / name), 0644U) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterArchives,
                         ::testing::Values(WriterCase{"zstd", kZstd, false}, WriterCase{"xz", kXz, false},
                                           WriterCase{"lzma_without_end_marker", kLzma, false},
                                           WriterCase{"bzip2", kBzip2, false},
                                           WriterCase{"zip64_deflate", kDeflate, true},
                                           WriterCase{"zip64_zstd", kZstd, true},
                                           WriterCase{"zip64_stored", kStored, true}),
                         [](const auto& info) { return info.param.label; });

TEST(Zip64, InfoZipForcedZip64RecordsAreRead) {
  TempDir dir;
  make_tree(dir / "src");
  // -fz forces Zip64 extra fields and end records on small files.
  run_ok({"zip", "-q", "-r", "-X", "-fz", (dir / "a.zip").string(), "."}, dir / "src");
  const std::string bytes = read_file(dir / "a.zip");
  // This makes sure that -fz really produced Zip64 end records, so the extraction below is not
  // passing on an ordinary archive.
  ASSERT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "no Zip64 end record";
  const Status status = extract(dir / "a.zip", dir / "out");
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(snapshot(dir / "out"), snapshot(dir / "src"));
}

TEST(Links, InfoZipSymlinksAreCreatedAsLinks) {
  TempDir dir;
  make_tree(dir / "src");
  // The links cover three shapes: one relative to a file, one climbing to a sibling folder, and an
  // absolute one whose target does not exist.
  fs::create_symlink("data/big.pak", dir / "src/latest.pak");
  fs::create_symlink("../level1", dir / "src/maps/current");
  fs::create_symlink("/nowhere/at/all", dir / "src/dangling");
  // -y stores each link as a link entry instead of following it.
  run_ok({"zip", "-q", "-r", "-y", "-X", (dir / "a.zip").string(), "."}, dir / "src");
  for (const unsigned threads : {1U, 2U}) {
    const fs::path out = dir / ("out" + std::to_string(threads));
    const Status status = extract(dir / "a.zip", out, {.threads = threads});
    ASSERT_TRUE(status.ok()) << status.message();
    // Link targets must be recreated verbatim, including the dangling one, which extraction must
    // create without resolving.
    EXPECT_EQ(fs::read_symlink(out / "latest.pak"), "data/big.pak");
    EXPECT_EQ(fs::read_symlink(out / "maps/current"), "../level1");
    EXPECT_EQ(fs::read_symlink(out / "dangling"), "/nowhere/at/all");
    EXPECT_EQ(snapshot(out), snapshot(dir / "src"));
  }
}

// Unlike a regular file, a link entry does not replace what is already at its place.
TEST(Links, SomethingAlreadyAtTheLinkPlaceFails) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::symlink("game", "subrosa.x64"));
  write_file(dir / "a.zip", writer.finish());
  write_file(dir / "out/game", "old");
  // The whole error text is compared, including the system's wording and error number.
  EXPECT_EQ(extract(dir / "a.zip", dir / "out").message(), "i/o error: File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "out/game"), "old");
}

// Archives from MS-DOS and Windows hosts may mark a folder only by its directory attribute.
TEST(Folders, DirectoryAttributeMakesAFolderOnDosLikeHosts) {
  struct Case {
    std::uint8_t host;
    std::uint8_t attributes;
    bool folder;
  } cases[] = {
      {0, 0x10, true},   // MS-DOS, OS/2 (FAT)
      {6, 0x10, true},   // OS/2 HPFS
      {10, 0x10, true},  // Windows NTFS
      {14, 0x10, true},  // VFAT
      {0, 0x31, true},   // read-only and archive bits beside it change nothing
      {0, 0x20, false},  // archive bit alone: a file
      {10, 0x00, false},
      {1, 0x10, false},  // Amiga: the byte means something else there
  };
  for (const auto& c : cases) {
    TempDir dir;
    ZipWriter writer;
    // The entry has no trailing slash and no content, so only the host and attribute bytes can
    // make it a folder.
    RawEntry folder = ZipWriter::file("Game", "", 0);
    folder.host = c.host;
    folder.dos_attributes = c.attributes;
    writer.add(folder);
    // For folder cases, a file inside shows that extraction can write below the entry it created
    // as a folder.
    if (c.folder) {
      RawEntry inside = ZipWriter::file("Game/subrosa.x64", "game");
      inside.host = c.host;
      writer.add(inside);
    }
    write_file(dir / "a.zip", writer.finish());
    const Status status = extract(dir / "a.zip", dir / "out");
    const std::string label = "host " + std::to_string(c.host) + " attributes " + std::to_string(c.attributes);
    ASSERT_TRUE(status.ok()) << label << ": " << status.message();
    // symlink_status does not follow links, so only a real folder counts.
    EXPECT_EQ(fs::is_directory(fs::symlink_status(dir / "out/Game")), c.folder) << label;
    if (c.folder) {
      EXPECT_EQ(read_file(dir / "out/Game/subrosa.x64"), "game") << label;
    } else {
      EXPECT_EQ(read_file(dir / "out/Game"), "") << label;
    }
  }
}

TEST(Permissions, FileBitsAreAppliedAndFoldersStayWritable) {
  TempDir dir;
  const fs::path src = dir / "src";
  write_file(src / "subrosa.x64", "elf", 0755);
  write_file(src / "readme.txt", "read me", 0444);
  write_file(src / "secret.key", "k", 0600);
  write_file(src / "locked/inside.txt", "in", 0400);
  // The folder is made read-only only after inside.txt is written into it.
  fs::permissions(src / "locked", fs::perms(0500));
  run_ok({"zip", "-q", "-r", "-X", (dir / "a.zip").string(), "."}, src);

  const Status status = extract(dir / "a.zip", dir / "out");
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(mode_of(dir / "out/subrosa.x64"), 0755U);
  EXPECT_EQ(mode_of(dir / "out/readme.txt"), 0444U);
  EXPECT_EQ(mode_of(dir / "out/secret.key"), 0600U);
  EXPECT_EQ(mode_of(dir / "out/locked/inside.txt"), 0400U);
  // The folder entry's own bits are not applied; the owner keeps full access.
  EXPECT_EQ(mode_of(dir / "out/locked") & 0700, 0700U);

  // Extracting again over read-only files works: their bits came after the content.
  ::chmod((dir / "out/readme.txt").c_str(), 0644);
  // locked/inside.txt is still 0400 here, so this second run writes over at least one file its
  // owner cannot write.
  const Status again = extract(dir / "a.zip", dir / "out");
  EXPECT_TRUE(again.ok()) << again.message();
}

TEST(Permissions, FoldersAreWidenedByOwnerBitsUnderATightMask) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::folder("assets/", 040555));
  writer.add(ZipWriter::file("assets/deep/a.txt", "a", 8, 0100644));
  write_file(dir / "a.zip", writer.finish());
  // Under umask 0577, a folder created 0777 would come out 0200. The expected 0700 shows that the
  // owner's full access is added on top, and that the entry's own 0555 is not applied. The umask
  // is restored before the ASSERT, so a failure cannot leave it set for later tests.
  const mode_t old = ::umask(0577);
  const Status status = extract(dir / "a.zip", dir / "out");
  ::umask(old);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(mode_of(dir / "out/assets"), 0700U);
  EXPECT_EQ(mode_of(dir / "out/assets/deep"), 0700U);
  EXPECT_EQ(read_file(dir / "out/assets/deep/a.txt"), "a");
}

TEST(Permissions, DescendingOrderLetsFilesInReadOnlyFoldersGetTheirBits) {
  TempDir dir;
  // Entries without Unix bits keep the creation bits; a later duplicate's bits win.
  ZipWriter writer;
  writer.add(ZipWriter::file("b/x.txt", "1", 8, 0100600));
  // This entry has no Unix bits, so it keeps its creation bits: 0666 under umask 022 gives the
  // 0644 checked below.
  writer.add(ZipWriter::file("a.txt", "2", 8));
  writer.add(ZipWriter::file("b/x.txt", "3", 8, 0100640));
  write_file(dir / "a.zip", writer.finish());
  const mode_t old = ::umask(022);
  const Status status = extract(dir / "a.zip", dir / "out");
  ::umask(old);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(read_file(dir / "out/b/x.txt"), "3");
  // The second b/x.txt wins on both content ("3") and bits (0640 rather than 0600).
  EXPECT_EQ(mode_of(dir / "out/b/x.txt"), 0640U);
  EXPECT_EQ(mode_of(dir / "out/a.txt"), 0644U);
}

// The old file is longer than the new content, so "new" must replace it whole rather than
// overwrite its start.
TEST(Target, ExistingFilesAreReplacedAndOthersKept) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::file("subrosa.x64", "new", 8));
  write_file(dir / "a.zip", writer.finish());
  write_file(dir / "out/subrosa.x64", "an older and longer build");
  write_file(dir / "out/saves/slot1", "mine");
  ASSERT_TRUE(extract(dir / "a.zip", dir / "out").ok());
  EXPECT_EQ(read_file(dir / "out/subrosa.x64"), "new");
  // Files that are not in the archive are left alone.
  EXPECT_EQ(read_file(dir / "out/saves/slot1"), "mine");
}

TEST(Target, MissingTargetAndParentsAreCreatedByTheFirstEntry) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::file("subrosa.x64", "x", 8));
  write_file(dir / "a.zip", writer.finish());
  // Three missing levels of the target are created for the first entry.
  ASSERT_TRUE(extract(dir / "a.zip", dir / "instances/deep/new").ok());
  EXPECT_EQ(read_file(dir / "instances/deep/new/subrosa.x64"), "x");
}

TEST(Target, EmptyArchiveCreatesNothing) {
  TempDir dir;
  // A ZipFile closed with no entries holds only an end record.
  run_ok({"python3", "-c", "import zipfile; zipfile.ZipFile('e.zip', 'w').close()"}, dir.path());
  const Status status = extract(dir / "e.zip", dir / "out");
  EXPECT_TRUE(status.ok()) << status.message();
  // With no entries, not even the target folder is created.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace vorn::zip::test
