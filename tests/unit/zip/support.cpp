/*
 * Test helpers for ZIP extraction: a temporary folder that removes itself, a way to run the
 * archiving tools and capture their output, file and mode helpers, repeatable sample data, tree
 * snapshots, one-call compressors over the codec libraries, and an archive writer that works at
 * the byte level. ZipWriter keeps two buffers. add() appends a local header and data to body_ and
 * mirrors the entry into directory_ through add_record(), which can also be called alone to point
 * more records at an existing offset. finish() joins body_ and directory_ and appends the end
 * records, so it comes after every add. Every multi-byte field goes through put16, put32 or put64,
 * which write little-endian.
 */
#include "support.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "zip/codec.hpp"

extern char** environ;

namespace vorn::zip::test {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used when set and non-empty, else /tmp; mkdtemp fills in the XXXXXX in place, so the
  // pattern string itself becomes the path.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zip-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Give back owner access everywhere first: tests make read-only folders.
  std::error_code ec;
  // Error-code overloads keep the destructor from throwing, and folders that cannot be read are
  // skipped instead of ending the walk.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Only real folders are opened up: chmod follows links and would otherwise change a folder the
    // tree merely points at.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

int run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // stdout and stderr share one log descriptor, so their output stays interleaved; stdin is
  // /dev/null, so a tool that prompts reads end of file.
  char log_path[] = "/tmp/zip-test-log-XXXXXX";
  const int log_fd = ::mkstemp(log_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0], and the file actions run in the child in order, so the
  // folder change applies before the tool starts.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  ::close(log_fd);
  if (log != nullptr) *log = read_file(log_path);
  ::unlink(log_path);
  // 127 when the tool could not be started, 128 when it ended without exiting normally (for
  // example by a signal), else its own exit status.
  if (rc != 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void run_ok(const std::vector<std::string>& argv, const fs::path& cwd) {
  std::string log;
  const int status = run(argv, cwd, &log);
  std::string line;
  for (const auto& a : argv) line += a + " ";
  // ASSERT here fails the test but returns only from this helper; the message carries the command
  // line and the tool's output.
  ASSERT_EQ(status, 0) << line << "\n" << log;
}

void write_file(const fs::path& path, const std::string& content, mode_t mode) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so chmod runs on the
  // finished file, even when the mode is read-only.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat gives a link its own bits; on failure every bit is set, which matches no mode a test
  // expects.
  if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

std::string sample_data(std::size_t size, unsigned seed) {
  static const char* words[] = {"vertex ", "shader ", "player ", "round ",  "map ",   "texture\n",
                                "0.5 ",    "1024 ",   "spawn ",  "vehicle ", "team\t", "{ }\n"};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    // Far repeats start only after 70000 bytes, so from is at least 10002 and the 200-byte copy
    // stays inside; at size 80000, from falls between 20001 and 40000.
    if (out.size() > 70000 && rng() % 7 == 0) {
      // Repeat something from far back, beyond deflate's 32 KiB window.
      const std::size_t from = out.size() - 40000 - rng() % 20000;
      out.append(out, from, 200);
    } else {
      out += words[rng() % std::size(words)];
    }
  }
  // Words and repeats can overshoot, so the result is cut to exactly size bytes; one seed always
  // yields the same data.
  out.resize(size);
  return out;
}

std::string random_data(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string snapshot(const fs::path& root, bool with_modes) {
  std::vector<std::string> lines;
  // symlink_status counts a dangling link at root as present; a missing root gives a marker unlike
  // an empty tree's output, which has no lines.
  if (!fs::exists(fs::symlink_status(root))) return "(missing)";
  // The iterator does not descend through links, so each link is listed once, with its target.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::ostringstream line;
    line << fs::relative(p, root).string() << " ";
    if (with_modes) line << std::oct << mode_of(p) << " ";
    if (it->is_symlink()) {
      line << "link:" << fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      line << "dir";
    } else {
      const std::string content = read_file(p);
      // std::dec undoes the std::oct left on the stream by the mode, so the size prints in decimal
      // before the hex CRC.
      line << "file:" << std::dec << content.size() << ":" << std::hex << crc_of(content);
    }
    lines.push_back(line.str());
  }
  // Sorting removes the iterator's unspecified order, so equal trees give equal text.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string deflate_raw(const std::string& data, int level, int strategy) {
  z_stream zs{};
  // Negative window bits make zlib write raw deflate with no header or trailer.
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  // deflateBound plus slack lets a single Z_FINISH call finish the whole stream; total_out then
  // gives its length.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

std::string xz_compress(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                          data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

std::string lzma_zip_compress(const std::string& data) {
  // Known size, so no end marker: the form 7-Zip and Python do not write.
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  options.ext_flags = 0;
  options.ext_size_low = static_cast<std::uint32_t>(data.size());
  options.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32);
  lzma_filter filters[2]{{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5]{};
  lzma_filter plain{LZMA_FILTER_LZMA1, &options};
  // The five property bytes come from the plain LZMA1 filter with the same options; the raw stream
  // itself is written with the EXT filter.
  lzma_properties_encode(&plain, props);
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<const char*>(props), 5) + out;
}

std::string bzip2_compress(const std::string& data) {
  // len goes in as the buffer's capacity and comes back as the compressed length; block size 9, no
  // messages, default work factor.
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  auto len = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                           0, 0);
  out.resize(len);
  return out;
}

std::uint32_t crc_of(const std::string& data) {
  // Seeded with 0, so this is the CRC of data alone; the writer stores it and snapshot prints it.
  return zip::crc32(0, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

namespace {
// put16(s, 0x1234) appends 0x34 then 0x12; put32 and put64 write their low half first the same
// way.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t clamp32(std::uint64_t v, bool zip64) {
  // Example: 5 with zip64 false stays 5; with zip64 true it becomes 0xFFFFFFFF, and the real value
  // goes in the extra field.
  return zip64 || v >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(v);
}
}  // namespace

RawEntry ZipWriter::file(const std::string& name, const std::string& content, std::uint16_t method,
                         std::optional<std::uint32_t> unix_mode) {
  RawEntry e;
  e.name = name;
  e.method = method;
  // CRC and declared size describe the uncompressed content, whatever the method.
  e.crc = crc_of(content);
  e.size = content.size();
  e.unix_mode = unix_mode;
  switch (method) {
    case 0:
      e.data = content;
      break;
    case 8:
      e.data = deflate_raw(content);
      break;
    case 12:
      e.data = bzip2_compress(content);
      break;
    case 14:
      e.data = lzma_zip_compress(content);
      break;
    case 93:
      e.data = zstd_compress(content);
      break;
    case 95:
      e.data = xz_compress(content);
      break;
    default:
      // Any other method number stores the content unchanged, so a test can label plain bytes with
      // any method.
      e.data = content;
  }
  return e;
}

RawEntry ZipWriter::folder(const std::string& name, std::uint32_t mode) {
  RawEntry e;
  e.name = name;
  e.unix_mode = mode;
  return e;
}

RawEntry ZipWriter::symlink(const std::string& name, const std::string& target) {
  // A link is a stored entry whose content is its target; 0120777 puts the link type into the
  // st_mode bits.
  RawEntry e = file(name, target, 0, 0120777);
  return e;
}

std::uint64_t ZipWriter::add(const RawEntry& e) {
  // Taken before the header is written, so the offset points at the header's first byte.
  const std::uint64_t offset = body_.size();
  std::string extra;
  // The local Zip64 extra holds the uncompressed size, then the compressed size (16 bytes); the
  // central one also holds the offset.
  if (e.zip64) {
    put16(extra, 1);
    put16(extra, 16);
    put64(extra, e.size);
    put64(extra, e.data.size());
  }
  put32(body_, 0x04034b50);
  put16(body_, e.zip64 ? 45 : 20);
  put16(body_, e.flags);
  put16(body_, e.method);
  // Time and date are fixed at zero, so equal entries always give equal bytes.
  put32(body_, 0);  // time, date
  put32(body_, e.crc);
  put32(body_, clamp32(e.data.size(), e.zip64));
  put32(body_, clamp32(e.size, e.zip64));
  put16(body_, static_cast<std::uint32_t>(e.name.size()));
  put16(body_, static_cast<std::uint32_t>(extra.size()));
  body_ += e.name;
  body_ += extra;
  body_ += e.data;
  add_record(e, offset);
  return offset;
}

void ZipWriter::add_record(const RawEntry& e, std::uint64_t offset) {
  std::string extra;
  if (e.zip64) {
    put16(extra, 1);
    put16(extra, 24);
    put64(extra, e.size);
    put64(extra, e.data.size());
    put64(extra, offset);
  }
  std::string& d = directory_;
  put32(d, 0x02014b50);
  // The host goes in the high byte; a mode with no host gives (3 << 8) | 63 = 831.
  put16(d, (static_cast<std::uint32_t>(e.host.value_or(e.unix_mode ? 3 : 0)) << 8) | 63);
  put16(d, e.zip64 ? 45 : 20);
  put16(d, e.flags);
  put16(d, e.method);
  put32(d, 0);
  put32(d, e.crc);
  put32(d, clamp32(e.data.size(), e.zip64));
  put32(d, clamp32(e.size, e.zip64));
  put16(d, static_cast<std::uint32_t>(e.name.size()));
  put16(d, static_cast<std::uint32_t>(extra.size()));
  put16(d, 0);  // comment
  put16(d, 0);  // disk
  put16(d, 0);  // internal attributes
  // The mode fills the high 16 bits, so folder mode 040755 becomes 040755 << 16, with
  // dos_attributes in the low byte.
  put32(d, (e.unix_mode ? *e.unix_mode << 16 : 0) | e.dos_attributes);
  put32(d, clamp32(offset, e.zip64));
  d += e.name;
  d += extra;
  // count_ counts central records, including ones added alone for overlapping entries, and feeds
  // the end records.
  ++count_;
}

std::string ZipWriter::finish(bool zip64_end, const std::string& comment) {
  std::string out = body_ + directory_;
  // The directory begins right after the last entry's data, so its offset is body_'s size.
  const std::uint64_t cd_offset = body_.size();
  const std::uint64_t cd_size = directory_.size();
  // The Zip64 end record and its locator come before the classic end record; the locator points
  // back at the record's own offset.
  if (zip64_end) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count_);
    put64(out, count_);
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // With Zip64 end records, these classic fields hold all-ones values, so a reader turns to the
  // Zip64 record.
  put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count_));
  put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count_));
  put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_size));
  put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace vorn::zip::test
