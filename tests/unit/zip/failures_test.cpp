// Archives that must fail, and how: the message, and what is on disk afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support.hpp"
#include "support/thread_start_faults.hpp"
#include "zip/codec.hpp"
#include "zip/extract.hpp"

namespace vorn::zip::test {
namespace {

using vorn::test::RefuseThreadStarts;

// Reads four little-endian bytes; bytes 01 02 03 04 at at give 0x04030201. No bounds check is
// made, so at + 4 must lie within s.
std::uint32_t read32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}
// Inverse of read32: writes v's low byte first. It needs four bytes of room at at.
void write32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Each call overwrites dir/a.zip. threads is passed through as given, including its default of 0.
Status extract_raw(const TempDir& dir, const std::string& bytes, const fs::path& out, unsigned threads = 0) {
  write_file(dir / "a.zip", bytes);
  return extract(dir / "a.zip", out, {.threads = threads});
}

TEST(NotAnArchive, MissingFileIsAnIoFailure) {
  TempDir dir;
  // The archive is opened before anything is created, so a missing archive leaves no target
  // folder.
  EXPECT_EQ(extract(dir / "absent.zip", dir / "out").message(), "i/o error: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Neither an empty file, nor text, nor a bare signature too short for a full record, nor random
// bytes may be mistaken for an archive.
TEST(NotAnArchive, FilesWithoutAnEndRecordFail) {
  const std::vector<std::string> bodies{
      "",
      "<html><body>404 Not Found</body></html>",
      std::string("PK\x05\x06", 4),  // too short to be an end record
      random_data(100'000, 3),
  };
  for (const auto& body : bodies) {
    TempDir dir;
    EXPECT_EQ(extract_raw(dir, body, dir / "out").message(), "invalid Zip archive: Could not find EOCD");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(NotAnArchive, TruncatedArchivesFailBeforeWritingAnything) {
  TempDir src;
  write_file(src / "subrosa.x64", random_data(20'000, 1));
  write_file(src / "data.pak", sample_data(90'000, 2));
  run_ok({"zip", "-q", "-r", "-X", (src / "a.zip").string(), "subrosa.x64", "data.pak"}, src.path());
  const std::string whole = read_file(src / "a.zip");
  // Each cut removes at least the file's last byte, so the end record is incomplete and the
  // archive reads as having none, leaving the target uncreated.
  for (const std::size_t keep : {whole.size() / 2, whole.size() - 30, whole.size() - 1}) {
    TempDir dir;
    EXPECT_EQ(extract_raw(dir, whole.substr(0, keep), dir / "out").message(), "invalid Zip archive: Could not find EOCD")
        << keep;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(Checksum, MismatchFailsAfterEarlierEntriesAreWritten) {
  // Stored, whole-buffer deflate and streamed zstd paths each check the CRC.
  for (const std::uint16_t method : {0, 8, 93, 95}) {
    for (const unsigned threads : {1U, 2U}) {
      TempDir dir;
      ZipWriter writer;
      writer.add(ZipWriter::file("first.txt", "first", method));
      RawEntry bad = ZipWriter::file("second.pak", sample_data(50'000, 9), method);
      // Flipping one bit of the recorded CRC leaves the data intact, so only the checksum
      // comparison can catch it.
      bad.crc ^= 0x10;
      writer.add(bad);
      writer.add(ZipWriter::file("third.txt", "third", method));
      EXPECT_EQ(extract_raw(dir, writer.finish(), dir / "out", threads).message(), "i/o error: Invalid checksum")
          << method;
      // The entry before the bad one is written and kept.
      EXPECT_EQ(read_file(dir / "out/first.txt"), "first");
      // The content was copied while its checksum was computed; it stays.
      EXPECT_EQ(read_file(dir / "out/second.pak"), sample_data(50'000, 9));
      // Extraction stops at the first failure; with two threads, nothing after the bad entry is
      // left either.
      EXPECT_FALSE(fs::exists(dir / "out/third.txt"));
    }
  }
}

TEST(Checksum, CorruptedBytesInARealArchiveAreCaught) {
  TempDir dir;
  write_file(dir / "src/data.txt", sample_data(10'000, 4));
  // -0 stores the file, so its bytes appear verbatim in the archive and can be found and flipped.
  run_ok({"zip", "-q", "-0", "-X", (dir / "a.zip").string(), "data.txt"}, dir / "src");
  std::string bytes = read_file(dir / "a.zip");
  // A 40-byte slice from the middle of the content locates the stored data inside the archive.
  const std::size_t at = bytes.find(sample_data(10'000, 4).substr(5000, 40));
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x01;
  EXPECT_EQ(extract_raw(dir, bytes, dir / "out").message(), "i/o error: Invalid checksum");
}

TEST(Unsupported, UnknownMethodsAndEncryptionAreRefusedBeforeTheFileIsCreated) {
  struct Case {
    std::uint16_t method;
    std::uint16_t flags;
    std::string message;
  };
  const std::vector<Case> cases{
      {6, 0, "unsupported Zip archive: Compression method not supported"},   // implode
      {98, 0, "unsupported Zip archive: Compression method not supported"},  // PPMd
      {8, 1, "unsupported Zip archive: Password required to decrypt file"},
      {99, 1, "unsupported Zip archive: Password required to decrypt file"},  // AES
  };
  for (const auto& c : cases) {
    TempDir dir;
    ZipWriter writer;
    writer.add(ZipWriter::file("before.txt", "ok"));
    // The entry is built stored, and then its method and flags are overwritten, so the payload
    // stays raw bytes under a method label it does not match. Bit 0 of the flags is the ZIP
    // encryption flag.
    RawEntry odd = ZipWriter::file("odd.bin", "payload", 0);
    odd.method = c.method;
    odd.flags = c.flags;
    writer.add(odd);
    EXPECT_EQ(extract_raw(dir, writer.finish(), dir / "out").message(), c.message);
    EXPECT_EQ(read_file(dir / "out/before.txt"), "ok");
    // The refused entry is rejected before its file exists, while the entry before it stays
    // written.
    EXPECT_FALSE(fs::exists(dir / "out/odd.bin"));
  }
}

TEST(Unsupported, ToolEncryptedArchivesNeedAPassword) {
  const std::vector<std::vector<std::string>> commands{
      {"zip", "-q", "-P", "secret", "OUT", "subrosa.x64"},
      {"7z", "a", "-bd", "-tzip", "-psecret", "-mem=AES256", "OUT", "subrosa.x64"},
  };
  // The command is taken by value, so replacing "OUT" edits a copy of the list.
  for (auto command : commands) {
    TempDir dir;
    write_file(dir / "src/subrosa.x64", "game");
    for (auto& arg : command) {
      if (arg == "OUT") arg = (dir / "a.zip").string();
    }
    run_ok(command, dir / "src");
    EXPECT_EQ(extract(dir / "a.zip", dir / "out").message(),
              "unsupported Zip archive: Password required to decrypt file");
  }
}

TEST(ZipSlip, NamesOutsideTheTargetAreRefusedBeforeWriting) {
  // The names cover climbing with "..", absolute paths, climbing after going down, a name with an
  // embedded NUL (the length argument keeps it), and ".." alone.
  const std::vector<std::string> names{
      "../evil.txt", "/tmp/evil.txt", "a/../../evil.txt", "a/b/../../../evil.txt", "./../evil.txt",
      std::string("evil\0.txt", 9), "..",
  };
  for (const auto& name : names) {
    TempDir dir;
    ZipWriter writer;
    writer.add(ZipWriter::file("before.txt", "ok"));
    writer.add(ZipWriter::file(name, "evil"));
    writer.add(ZipWriter::file("after.txt", "late"));
    // The target sits one level down in t, so escapes to both t/evil.txt and dir/evil.txt can be
    // checked.
    EXPECT_EQ(extract_raw(dir, writer.finish(), dir / "t/out").message(), "invalid Zip archive: Invalid file path")
        << name;
    EXPECT_EQ(read_file(dir / "t/out/before.txt"), "ok");
    // Nothing after the bad name is written, not even a harmless entry.
    EXPECT_FALSE(fs::exists(dir / "t/out/after.txt"));
    EXPECT_FALSE(fs::exists(dir / "t/evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  }
}

TEST(ZipSlip, DotSegmentsThatStayInsideAreFine) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::file("a/../b/./c.txt", "c"));
  writer.add(ZipWriter::file("d//e.txt", "e"));
  const Status status = extract_raw(dir, writer.finish(), dir / "out");
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(read_file(dir / "out/b/c.txt"), "c");
  EXPECT_EQ(read_file(dir / "out/d/e.txt"), "e");
}

// An archive that first plants a link and then writes through it.
TEST(ZipSlip, NothingIsWrittenThroughLinks) {
  struct Case {
    std::string label;
    std::string link_name;
    std::string link_target;  // "OUTSIDE" is replaced by the outside folder
    RawEntry second;
  };
  // "../outside" from out/a resolves to dir/outside, and "." makes a point at out itself, so
  // a/a/evil.txt would go through the link.
  const std::vector<Case> cases{
      {"file_below_absolute_link", "a", "OUTSIDE", ZipWriter::file("a/evil.txt", "evil")},
      {"file_below_relative_link", "a", "../outside", ZipWriter::file("a/evil.txt", "evil")},
      {"file_below_inner_link", "a", ".", ZipWriter::file("a/a/evil.txt", "evil")},
      {"file_onto_link", "a", "OUTSIDE/victim.txt", ZipWriter::file("a", "evil")},
      {"folder_below_link", "a", "OUTSIDE", ZipWriter::folder("a/sub/")},
      {"link_below_link", "a", "OUTSIDE", ZipWriter::symlink("a/l", "/etc/passwd")},
      {"deep_file_below_link", "a", "OUTSIDE", ZipWriter::file("a/x/y/evil.txt", "evil")},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1U, 2U}) {
      TempDir dir;
      const fs::path outside = dir / "outside";
      write_file(outside / "victim.txt", "untouched");
      std::string target = c.link_target;
      // Only the leading "OUTSIDE" (seven characters) is swapped, so a suffix such as
      // "/victim.txt" is kept.
      if (target.starts_with("OUTSIDE")) target = outside.string() + target.substr(7);
      // The snapshot of the outside folder taken before extraction is compared after it, so any
      // write, new file or new folder there shows.
      const std::string before = snapshot(outside);
      ZipWriter writer;
      writer.add(ZipWriter::symlink(c.link_name, target));
      writer.add(c.second);
      EXPECT_EQ(extract_raw(dir, writer.finish(), dir / "out", threads).message(),
                "invalid Zip archive: Invalid file path")
          << c.label;
      // The link itself is created as the archive says.
      EXPECT_EQ(fs::read_symlink(dir / "out" / c.link_name), target) << c.label;
      // The second entry failed on its path, and the outside tree is byte for byte as before.
      EXPECT_EQ(snapshot(outside), before) << c.label;
    }
  }
}

TEST(ZipSlip, InfoZipArchiveWithLinkThenFileThroughIt) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  // Two real archives merged: the first plants the link, the second writes below it.
  write_file(dir / "one/payload/evil.txt", "evil");
  fs::create_symlink(outside, dir / "one/payload2");
  // The first run stores payload2 as a link to the outside folder.
  run_ok({"zip", "-q", "-y", "-X", (dir / "a.zip").string(), "payload2"}, dir / "one");
  // The renames replace the link with a real payload2 folder holding evil.txt, so the second run
  // appends payload2/evil.txt under the same name to the existing archive.
  fs::rename(dir / "one/payload", dir / "one/payload2.d");
  fs::remove(dir / "one/payload2");
  fs::rename(dir / "one/payload2.d", dir / "one/payload2");
  run_ok({"zip", "-q", "-X", (dir / "a.zip").string(), "payload2/evil.txt"}, dir / "one");
  EXPECT_EQ(extract(dir / "a.zip", dir / "out").message(), "invalid Zip archive: Invalid file path");
  // The file must not land in the outside folder through the planted link.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(Hostile, DeclaredSizesAreNotTrusted) {
  const std::string content = sample_data(200'000, 6);
  struct Case {
    std::uint16_t method;
    std::int64_t size_change;
    std::string message;
  };
  std::vector<Case> cases;
  for (const std::uint16_t method : {0, 8, 12, 14, 93, 95}) {  // stored, deflate, bzip2, lzma, zstd, xz
    // LZMA without an end marker stops where the declared size says: a wrong size
    // leaves the stream unfinished or cut, which shows as corrupt data.
    const std::string larger =
        method == 14 ? "i/o error: Corrupt compressed data" : "invalid Zip archive: Entry is larger than its declared size";
    const std::string smaller = method == 14 ? "i/o error: Corrupt compressed data"
                                             : "invalid Zip archive: Entry is smaller than its declared size";
    // Declaring fewer bytes than the data holds (by 1 or by 150 000) reads as a larger entry;
    // declaring more (by 1 or by 2^40) reads as a smaller one.
    cases.push_back({method, -1, larger});
    cases.push_back({method, -150'000, larger});
    cases.push_back({method, +1, smaller});
    cases.push_back({method, std::int64_t{1} << 40, smaller});
  }
  for (const auto& c : cases) {
    TempDir dir;
    ZipWriter writer;
    RawEntry e = ZipWriter::file("data.pak", content, c.method);
    // The arithmetic is done in signed 64-bit, so the negative changes cannot wrap the unsigned
    // size.
    e.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.size) + c.size_change);
    // 200 000 + 2^40 does not fit 32 bits, so that case needs Zip64 fields to record it.
    e.zip64 = e.size > 0xFFFFFFFF;
    writer.add(e);
    EXPECT_EQ(extract_raw(dir, writer.finish(), dir / "out").message(), c.message)
        << c.method << " " << c.size_change;
  }
}

// Entries too large to decode whole are streamed, through another inflater than small ones:
// a broken stream fails there as it does for a small entry, and never passes for a finished one.
TEST(Hostile, BrokenLargeDeflateStreamsFail) {
  // One MiB over kBufferedEntryLimit forces the streamed inflater.
  const std::string content = sample_data(kBufferedEntryLimit + (1 << 20), 13);
  const RawEntry whole = ZipWriter::file("data.pak", content, 8);
  struct Case {
    std::string label;
    std::function<void(RawEntry&)> breaks;
    std::string message;
  };
  // An empty expected message means success; "any failure" is a marker for the case whose outcome
  // depends on where the flip lands.
  const std::vector<Case> cases{
      {"intact", [](RawEntry&) {}, ""},
      {"cut in half", [](RawEntry& e) { e.data.resize(e.data.size() / 2); }, "i/o error: Corrupt compressed data"},
      {"last byte missing", [](RawEntry& e) { e.data.pop_back(); }, "i/o error: Corrupt compressed data"},
      {"garbled", [](RawEntry& e) { for (std::size_t i = 0; i < e.data.size(); i += 7) e.data[i] = '\xFF'; },
       "i/o error: Corrupt compressed data"},
      {"one byte flipped late", [](RawEntry& e) { e.data[e.data.size() * 3 / 4] ^= 0x10; }, "any failure"},
      {"declared a byte short", [](RawEntry& e) { e.size -= 1; },
       "invalid Zip archive: Entry is larger than its declared size"},
      {"declared a byte long", [](RawEntry& e) { e.size += 1; },
       "invalid Zip archive: Entry is smaller than its declared size"},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1U, 2U}) {
      TempDir dir;
      ZipWriter writer;
      RawEntry e = whole;
      c.breaks(e);
      writer.add(e);
      const std::string message = extract_raw(dir, writer.finish(), dir / "out", threads).message();
      if (c.message == "any failure") {
        // A flipped bit breaks the stream, its length or only its bytes, depending on where it lands.
        EXPECT_FALSE(message.empty()) << c.label;
      } else {
        EXPECT_EQ(message, c.message) << c.label << " with " << threads << " threads";
      }
      // Only the intact case checks the written content.
      if (c.message.empty()) {
        EXPECT_TRUE(read_file(dir / "out/data.pak") == content) << c.label;
      }
    }
  }
}

TEST(Hostile, BrokenStructureFailsCleanly) {
  const std::string a = sample_data(5'000, 1);
  struct Case {
    std::string label;
    std::function<std::string()> build;
    std::string message;
  };
  const std::vector<Case> cases{
      {"overlapping_entries",
       [&] {
         ZipWriter w;
         const RawEntry e = ZipWriter::file("a.txt", a);
         // add returns the offset of the local record, and add_record lists a second name pointing
         // at that same local data.
         const auto at = w.add(e);
         RawEntry copy = e;
         copy.name = "b.txt";
         w.add_record(copy, at);
         return w.finish();
       },
       "invalid Zip archive: Overlapping entries"},
      {"local_offset_past_directory",
       [&] {
         ZipWriter w;
         RawEntry e = ZipWriter::file("a.txt", a);
         // The offset points far beyond the end of this small archive.
         w.add_record(e, 1'000'000);
         return w.finish();
       },
       "invalid Zip archive: Invalid local header offset"},
      {"data_past_directory",
       [&] {
         ZipWriter w;
         w.add(ZipWriter::file("a.txt", a));
         std::string bytes = w.finish();
         // The record claims more compressed bytes than lie before the directory.
         const std::uint32_t directory = read32(bytes, bytes.size() - 6);
         write32(bytes, directory + 20, read32(bytes, directory + 20) + 100);
         return bytes;
       },
       "invalid Zip archive: Entry data extends past the end of its space"},
      {"directory_offset_out_of_range",
       [&] {
         ZipWriter w;
         w.add(ZipWriter::file("a.txt", a));
         std::string bytes = w.finish();
         // Setting that byte to 0x7f puts the directory offset far beyond the file.
         bytes[bytes.size() - 3] = '\x7f';  // high byte of the directory offset
         return bytes;
       },
       "invalid Zip archive: Invalid central directory offset"},
      {"more_entries_than_directory",
       [&] {
         ZipWriter w;
         w.add(ZipWriter::file("a.txt", a));
         std::string bytes = w.finish();
         // Both the total count and this disk's count become 65535, while the directory holds one
         // record.
         bytes[bytes.size() - 12] = '\xff';  // total entries
         bytes[bytes.size() - 11] = '\xff';
         bytes[bytes.size() - 14] = '\xff';
         bytes[bytes.size() - 13] = '\xff';
         return bytes;
       },
       "invalid Zip archive: Invalid central directory header"},
      {"zip64_record_missing",
       [&] {
         ZipWriter w;
         RawEntry e = ZipWriter::file("a.txt", a);
         e.zip64 = true;
         w.add(e);
         std::string bytes = w.finish(true);
         // Counting back past the 22-byte end record, the 20-byte Zip64 locator and the 56-byte
         // Zip64 end record lands on that record's first byte.
         bytes[bytes.size() - 22 - 20 - 56] = 'X';  // the Zip64 end record's signature
         return bytes;
       },
       "invalid Zip archive: Invalid Zip64 end of central directory record"},
      {"corrupt_deflate_data",
       [&] {
         ZipWriter w;
         RawEntry e = ZipWriter::file("a.txt", a);
         // Every seventh byte of the deflate stream is overwritten with 0xFF.
         for (std::size_t i = 0; i < e.data.size(); i += 7) e.data[i] = static_cast<char>(0xFF);
         w.add(e);
         return w.finish();
       },
       "i/o error: Corrupt compressed data"},
      {"cut_zstd_data",
       [&] {
         ZipWriter w;
         RawEntry e = ZipWriter::file("a.txt", a, 93);
         // Cutting the zstd data in half leaves an unfinished stream.
         e.data.resize(e.data.size() / 2);
         w.add(e);
         return w.finish();
       },
       "i/o error: Corrupt compressed data"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    EXPECT_EQ(extract_raw(dir, c.build(), dir / "out").message(), c.message) << c.label;
  }
}

TEST(Layout, CommentsAndPrependedDataDoNotHideTheArchive) {
  TempDir dir;
  ZipWriter writer;
  writer.add(ZipWriter::file("subrosa.x64", "game"));
  // A comment holding something that looks like an end record of its own.
  const std::string with_comment = writer.finish(false, std::string("see PK\x05\x06", 8) + std::string(40, 'x'));
  ASSERT_TRUE(extract_raw(dir, with_comment, dir / "one").ok());
  EXPECT_EQ(read_file(dir / "one/subrosa.x64"), "game");
  // A stub put in front after writing shifts every recorded offset.
  const Status shifted = extract_raw(dir, "#!/bin/sh\nexit 0\n" + writer.finish(), dir / "two");
  ASSERT_TRUE(shifted.ok()) << shifted.message();
  EXPECT_EQ(read_file(dir / "two/subrosa.x64"), "game");
}

TEST(Parallel, SameFilesBitsAndFirstFailureWithOneOrManyThreads) {
  TempDir dir;
  ZipWriter writer;
  for (int i = 0; i < 40; ++i) {
    // Every third file gets 0644 and the others 0600, so the snapshots compare mixed bits.
    RawEntry e = ZipWriter::file("f/" + std::to_string(i) + ".dat", sample_data(20'000 + i * 3000, i), 8,
                                 0100600 | (i % 3 == 0 ? 0044 : 0));
    // Only entry 25 is bad, so the one-thread run writes 0 to 25 and stops.
    if (i == 25) e.crc ^= 1;
    writer.add(e);
  }
  const std::string bytes = writer.finish();
  std::vector<std::pair<std::string, std::string>> results;
  for (const unsigned threads : {1U, 2U, 4U}) {
    const fs::path out = dir / ("out" + std::to_string(threads));
    const Status status = extract_raw(dir, bytes, out, threads);
    results.emplace_back(status.message(), snapshot(out));
  }
  // Every thread count must report the same first failure and leave the same tree.
  EXPECT_EQ(results[0].first, "i/o error: Invalid checksum");
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
  // With one thread, the bad entry's content is written and the entry after it is never created.
  EXPECT_TRUE(fs::exists(dir / "out1/f/25.dat"));
  EXPECT_FALSE(fs::exists(dir / "out1/f/26.dat"));
}

// When the system refuses some or all helper threads, the threads that did start (or the
// writer alone) finish the work, with the same outcome.
TEST(Parallel, HelpersThatCannotStartLeaveTheWorkToTheOthers) {
  TempDir dir;
  ZipWriter writer;
  for (int i = 0; i < 12; ++i) writer.add(ZipWriter::file("f/" + std::to_string(i) + ".dat", sample_data(30'000, i), 8));
  const std::string bytes = writer.finish();
  // The single-thread run is the reference tree that each refused run must match.
  ASSERT_TRUE(extract_raw(dir, bytes, dir / "alone", 1).ok());
  const std::string expected = snapshot(dir / "alone");
  for (const int allowed : {0, 1, 2}) {
    const fs::path out = dir / ("out" + std::to_string(allowed));
    Status status;
    int refused = 0;
    {
      // The braces end the refusal before the checks, and refused() is read while it is still
      // active.
      RefuseThreadStarts refuse(allowed);
      status = extract_raw(dir, bytes, out, 4);
      refused = refuse.refused();
    }
    // At least one start must really be refused, or the fallback was not exercised.
    EXPECT_GE(refused, 1) << allowed;
    EXPECT_TRUE(status.ok()) << allowed << ": " << status.message();
    EXPECT_EQ(snapshot(out), expected) << allowed;
  }
}

}  // namespace
}  // namespace vorn::zip::test

namespace vorn::zip::test {
namespace {

// Entries too large to decode whole are inflated into their files while the entries after
// them are created; the same files and the same failure with one thread or more (what was
// created after a large entry that fails goes again, what was there before stays).
TEST(Parallel, LargeEntriesGiveTheSameResultWithOneOrManyThreads) {
  TempDir dir;
  struct Case {
    std::uint16_t method;
    std::string content;
  };
  const std::vector<Case> cases{
      {93, sample_data(kBufferedEntryLimit + (3 << 20), 11)},
      {8, sample_data(kBufferedEntryLimit + (3 << 20), 12)},
  };
  for (const auto& c : cases) {
    for (const bool broken : {false, true}) {
      ZipWriter writer;
      writer.add(ZipWriter::file("small.txt", "small", 8, 0100644));
      RawEntry large = ZipWriter::file("data/large.pak", c.content, c.method, 0100600);
      if (broken) large.crc ^= 1;
      writer.add(large);
      writer.add(ZipWriter::file("after.txt", "after", 8, 0100644));
      writer.add(ZipWriter::folder("later/"));
      writer.add(ZipWriter::folder("kept/"));
      writer.add(ZipWriter::file("later/deep/x.txt", "x", 8, 0100644));
      writer.add(ZipWriter::file("kept/old.txt", "new", 0, 0100644));
      // The same name appears again later with only the first 100 bytes, so a successful run ends
      // with this short version.
      writer.add(ZipWriter::file("data/large.pak", c.content.substr(0, 100), 8, 0100644));
      const std::string bytes = writer.finish();
      std::vector<std::pair<std::string, std::string>> results;
      for (const unsigned threads : {1U, 2U}) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        // kept already exists with an old file, and the folder is left owner read and execute only
        // before extraction.
        fs::create_directories(out / "kept");
        write_file(out / "kept/old.txt", "old");
        fs::permissions(out / "kept", fs::perms::owner_read | fs::perms::owner_exec);
        const Status status = extract_raw(dir, bytes, out, threads);
        results.emplace_back(status.message(), snapshot(out));
        // When the large entry fails, its full content stays and the later short duplicate never
        // lands.
        EXPECT_TRUE(read_file(out / "data/large.pak") == (broken ? c.content : c.content.substr(0, 100)))
            << c.method << " " << c.content.size();
        // kept/old.txt is replaced only when extraction gets past the large entry.
        EXPECT_EQ(read_file(out / "kept/old.txt"), broken ? "old" : "new");
      }
      // Success shows as an empty message; the broken case must report the checksum.
      EXPECT_EQ(results[0].first, broken ? "i/o error: Invalid checksum" : "") << c.method << " " << c.content.size();
      EXPECT_EQ(results[1], results[0]) << c.method << " " << c.content.size();
    }
  }
}

}  // namespace
}  // namespace vorn::zip::test

namespace vorn::zip::test {
namespace {

// A large entry that fails while new folders and files after it are already being created:
// the rollback leaves exactly the tree one thread leaves, whatever the shapes created ahead
// (files inside folders they created themselves, folder entries, nested folders, stored and
// compressed files, a large entry queued behind the failing one), and whether the large
// entry fails at its very end or soon after it starts.
TEST(Parallel, RollbackAfterAFailedLargeEntryLeavesTheTreeOneThreadLeaves) {
  TempDir dir;
  // Six times the buffer limit keeps the large entry streaming long enough for later entries to be
  // started.
  const std::string large = sample_data(kBufferedEntryLimit * 6, 21);
  RawEntry bad_checksum = ZipWriter::file("data/large.pak", large, 8, 0100644);
  bad_checksum.crc ^= 1;
  // A run of set bits early in the stream: no valid deflate block goes on like that.
  RawEntry bad_stream = bad_checksum;
  // Flipping the CRC bit back makes the checksum right again, so only the overwritten stream bytes
  // are broken.
  bad_stream.crc ^= 1;
  bad_stream.data.replace(4096, 64, std::string(64, '\xff'));

  for (const RawEntry& broken : {bad_checksum, bad_stream}) {
    ZipWriter writer;
    writer.add(ZipWriter::file("first.txt", "first", 8, 0100644));
    writer.add(ZipWriter::folder("old/"));
    writer.add(broken);
    writer.add(ZipWriter::file("new/a/b/c.txt", sample_data(3000, 1), 8, 0100644));
    writer.add(ZipWriter::folder("new/d/"));
    writer.add(ZipWriter::folder("other/e/f/"));
    writer.add(ZipWriter::file("other/e/f/g/h.txt", "stored", 0, 0100600));
    writer.add(ZipWriter::file("new/a/b/i.txt", sample_data(5000, 2), 8, 0100644));
    writer.add(ZipWriter::file("old/j/k.txt", sample_data(4000, 3), 8, 0100644));
    writer.add(ZipWriter::file("more/large2.pak", sample_data(kBufferedEntryLimit * 2, 22), 8, 0100644));
    // Forty small entries in separate folders, alternating deflate and stored, give the writer
    // plenty to create before the failure is known.
    for (int i = 0; i < 40; ++i) {
      writer.add(ZipWriter::file("many/" + std::to_string(i) + "/x.dat", sample_data(2000 + i, i), i % 2 == 0 ? 8 : 0,
                                 0100644));
    }
    const std::string bytes = writer.finish();

    // Several rounds: how far the writer gets before the failure is known varies from run to run.
    for (int round = 0; round < 4; ++round) {
      std::vector<std::pair<std::string, std::string>> results;
      for (const unsigned threads : {1U, 2U, 4U}) {
        const fs::path out = dir / ("out" + std::to_string(threads));
        // The target is removed before each run, so nothing from an earlier round or thread count
        // is left behind.
        fs::remove_all(out);
        const Status status = extract_raw(dir, bytes, out, threads);
        results.emplace_back(status.message(), snapshot(out));
      }
      EXPECT_FALSE(results[0].first.empty());
      // One thread stops at the broken entry: old/, listed before it, exists, and new/, listed
      // after it, does not.
      EXPECT_FALSE(fs::exists(dir / "out1/new"));
      EXPECT_TRUE(fs::exists(dir / "out1/old"));
      // Whatever the helpers created after the broken entry must be rolled back to the one-thread
      // tree.
      EXPECT_EQ(results[1], results[0]) << "2 threads, round " << round << ", " << results[0].first;
      EXPECT_EQ(results[2], results[0]) << "4 threads, round " << round << ", " << results[0].first;
    }
  }
}

}  // namespace
}  // namespace vorn::zip::test
