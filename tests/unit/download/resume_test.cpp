// Retrying a download that failed part-way, against the stand-in server's resumable
// resources (/test/resumable/NAME), whose byte counter shows what was sent again.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fixture.hpp"

namespace download_test {
namespace {

using vorn::DownloadPacket;
using vorn::Error;
using vorn::Instance;
using vorn::download::FailedDownloads;
using vorn::download::Transfer;

class Resume : public DownloadTest {
 protected:
  // A resource of this test's own name, so tests never share counters.
  std::string resource(const std::string& query) {
    name_ = gate_name();
    EXPECT_TRUE(server_->setup_resumable(name_, query)) << query;
    return url("/test/resumable/" + name_);
  }
  nlohmann::json count() const { return nlohmann::json::parse(server_->resumable_count(name_)); }

  // Builds come from this test's resource, or with `base_path` from elsewhere on the server.
  vorn::download::DownloadOptions options(const std::optional<std::string>& base_path = std::nullopt) {
    return {.base_url = url(base_path.value_or("/test/resumable/" + name_)), .client = {}, .failed = &failed_};
  }

  Instance instance(const std::string& folder) {
    return {.name = folder, .version = 38, .is_free_weekend = true, .path = (scratch_.path() / folder).string()};
  }

  std::string name_;
  FailedDownloads failed_;
};

// `packets` never goes back and `totalSize` never changes across attempts.
void expect_steady(const std::vector<DownloadPacket>& packets, std::uint64_t total) {
  std::uint64_t previous = 0;
  for (const auto& packet : packets) {
    EXPECT_EQ(packet.total_size, total);
    EXPECT_GE(packet.packets, previous);
    EXPECT_LE(packet.packets, total);
    previous = packet.packets;
  }
}

// The pattern of a changed resource: byte i of request r is 'a' + (i + r) % 26.
std::string shifted_pattern(std::size_t size, std::size_t shift) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i + shift) % 26);
  return text;
}

// Every regular file under `root` by relative path, with its content and bits.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto relative = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      files[relative + "/"] = "";
    } else {
      const auto bits = static_cast<unsigned>(entry.status().permissions());
      files[relative] = std::to_string(bits) + ":" + read_file(entry.path());
    }
  }
  return files;
}

// ---- Resume -------------------------------------------------------------------

struct ValidatorCase {
  const char* validator;
  bool by_tag;  // the retry must send the entity tag; otherwise the date
};

void PrintTo(const ValidatorCase& c, std::ostream* os) { *os << c.validator; }

class ResumeWith : public Resume, public ::testing::WithParamInterface<ValidatorCase> {};

TEST_P(ResumeWith, RetryFetchesOnlyTheRestAndInstallsTheSameTree) {
  const auto& c = GetParam();
  const std::string build = read_file(asset_root() / "freeweekend/free-weekend-38.zip");
  ASSERT_GT(build.size(), 2000u);
  const std::size_t broken_at = build.size() * 6 / 10;
  resource(std::string("file=freeweekend/free-weekend-38.zip&chunk=1000&validator=") + c.validator +
           "&break_after=" + std::to_string(broken_at));
  const Instance target = instance("resumed");
  ProgressLog log;

  auto first = vorn::download::download_instance(target, log.sink(), options());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), Error::http("error decoding response body"));
  EXPECT_TRUE(failed_.holds(vorn::download::retry_key(target)));
  ASSERT_FALSE(log.packets.empty());
  EXPECT_EQ(log.packets.back(), (DownloadPacket{build.size(), broken_at}));
  const std::size_t events_before = log.packets.size();

  auto second = vorn::download::retry_download(target, log.sink(), options());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(failed_.holds(vorn::download::retry_key(target)));

  // Only the missing 40 % went over the wire again, asked for by range and validator.
  const auto counted = count();
  EXPECT_EQ(counted["bytes"], build.size());
  ASSERT_EQ(counted["log"].size(), 2u);
  EXPECT_EQ(counted["log"][0]["range"], "");
  EXPECT_EQ(counted["log"][0]["if_range"], "");
  EXPECT_EQ(counted["log"][1]["status"], 206);
  EXPECT_EQ(counted["log"][1]["range"], "bytes=" + std::to_string(broken_at) + "-");
  EXPECT_EQ(counted["log"][1]["if_range"], c.by_tag ? "\"" + name_ + "-g0\"" : "Wed, 01 Jan 2025 00:00:00 GMT");

  // The events go on from where they stopped and end at the whole size.
  ASSERT_GT(log.packets.size(), events_before);
  EXPECT_GT(log.packets[events_before].packets, broken_at);
  EXPECT_EQ(log.packets.back(), (DownloadPacket{build.size(), build.size()}));
  expect_steady(log.packets, build.size());

  // One archive, the very bytes of the build, extracted like an unbroken download.
  const auto archives = list_folder(tmp_);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(read_file(tmp_ / archives.front()), build);
  const Instance clean = instance("clean");
  ASSERT_TRUE(vorn::download::download_instance(clean, {}, options("")));  // the plain build address
  EXPECT_EQ(tree(target.path), tree(clean.path));
  EXPECT_TRUE(run_capture({target.path + "/subrosa.x64"}).has_value());
}

INSTANTIATE_TEST_SUITE_P(Validators, ResumeWith,
                         ::testing::Values(ValidatorCase{"etag", true}, ValidatorCase{"modified", false},
                                           ValidatorCase{"both", true}, ValidatorCase{"weak_and_modified", false}));

// A second break is taken up again from the new end.
TEST_F(Resume, TwoBreaksTwoRetries) {
  const std::string url = resource("size=1000&chunk=100&break_after=300&breaks=2");
  Transfer transfer(url);
  ProgressLog log;
  EXPECT_FALSE(transfer.run(log.sink(), {}));
  EXPECT_EQ(transfer.written(), 300u);
  // The second request breaks at the same byte: it sends nothing new.
  EXPECT_FALSE(transfer.run(log.sink(), {}));
  EXPECT_EQ(transfer.written(), 300u);
  ASSERT_TRUE(transfer.run(log.sink(), {}));
  EXPECT_EQ(read_file(transfer.file()->path()), pattern(1000));
  EXPECT_EQ(count()["bytes"], 1000);
  expect_steady(log.packets, 1000);
  EXPECT_EQ(list_folder(tmp_).size(), 1u);
}

// A retry answered in chunks that end before the range does has not finished the archive.
TEST_F(Resume, PartialAnswerThatEndsEarlyIsABrokenBody) {
  const std::string url = resource("size=1000&chunk=100&break_after=300&breaks=2&parts=chunked");
  Transfer transfer(url);
  ProgressLog log;
  ASSERT_FALSE(transfer.run(log.sink(), {}));
  EXPECT_EQ(transfer.written(), 300u);
  // The second answer is a 206 that ends cleanly at the same byte: nothing new, not done.
  auto short_part = transfer.run(log.sink(), {});
  ASSERT_FALSE(short_part);
  EXPECT_EQ(short_part.error().message(), "error decoding response body");
  ASSERT_TRUE(transfer.run(log.sink(), {}));
  EXPECT_EQ(read_file(transfer.file()->path()), pattern(1000));
  expect_steady(log.packets, 1000);
}

// ---- Starting over ----------------------------------------------------------------

struct RestartCase {
  const char* label;
  const char* query;
  bool sends_range;      // whether the retry asks for a range at all
  std::size_t shift;     // the pattern's shift in the whole answer
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.label; }

class RestartWhen : public Resume, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartWhen, RetryStartsOverInItsOwnArchiveFile) {
  const auto& c = GetParam();
  // Paced, so that the pieces reach the client one by one and each is shown.
  const std::string url = resource(std::string("size=1000&chunk=100&rate=1000&break_after=400&") + c.query);
  Transfer transfer(url);
  ProgressLog log;
  ASSERT_FALSE(transfer.run(log.sink(), {}));
  const auto partial = transfer.file()->path();
  const std::size_t events_before = log.packets.size();

  ASSERT_TRUE(transfer.run(log.sink(), {}));
  // The partial file is cut back and filled anew: no second copy is left behind, and
  // nothing of the old bytes is stitched to the new ones.
  EXPECT_EQ(transfer.file()->path(), partial);
  EXPECT_EQ(read_file(partial), shifted_pattern(1000, c.shift));
  EXPECT_EQ(list_folder(tmp_).size(), 1u);

  const auto counted = count();
  EXPECT_EQ(counted["bytes"], 1400);
  ASSERT_EQ(counted["log"].size(), 2u);
  EXPECT_EQ(counted["log"][1]["status"], 200);
  EXPECT_EQ(counted["log"][1]["range"] != "", c.sends_range);
  // Starting over is a new progress run: from the first new chunk to the end, never back.
  const std::vector<DownloadPacket> restarted(log.packets.begin() + static_cast<std::ptrdiff_t>(events_before),
                                              log.packets.end());
  ASSERT_FALSE(restarted.empty());
  // Counted from 0 again, not held at the 400 bytes of the broken attempt.
  EXPECT_LT(restarted.front().packets, 400u);
  expect_steady(restarted, 1000);
  EXPECT_EQ(restarted.back(), (DownloadPacket{1000, 1000}));
}

INSTANTIATE_TEST_SUITE_P(Servers, RestartWhen,
                         ::testing::Values(RestartCase{"the file changed", "change=each", true, 1},
                                           RestartCase{"ranges are ignored", "ranges=ignore", true, 0},
                                           RestartCase{"no validator", "validator=none", false, 0},
                                           RestartCase{"only a weak tag", "validator=weak", false, 0}));

// The partial archive was removed or cut short between the attempts: the rest alone
// would be lost or misplaced, so the retry starts over into a new file.
TEST_F(Resume, PartialArchiveGoneOrShortenedStartsOver) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "shortened");
    const std::string url = resource("size=1000&chunk=100&break_after=400");
    Transfer transfer(url);
    ASSERT_FALSE(transfer.run({}, {}));
    const auto partial = transfer.file()->path();
    if (remove) {
      std::filesystem::remove(partial);
    } else {
      std::filesystem::resize_file(partial, 100);
    }
    ASSERT_TRUE(transfer.run({}, {}));
    // A file that is still ours is reused; one that is gone is replaced by a new one.
    EXPECT_EQ(transfer.file()->path() != partial, remove);
    EXPECT_EQ(read_file(transfer.file()->path()), pattern(1000));
    EXPECT_EQ(list_folder(tmp_).size(), 1u);
    const auto counted = count();
    ASSERT_EQ(counted["log"].size(), 2u);
    EXPECT_EQ(counted["log"][1]["range"], "");
    for (const auto& name : list_folder(tmp_)) std::filesystem::remove(tmp_ / name);
  }
}

// A partial answer that is not the rest of our file (here the resource grew under the
// same tag) is not stitched either: the whole file is fetched again.
TEST_F(Resume, PartialAnswerForOtherBytesStartsOver) {
  const std::string url = resource("size=1000&chunk=100&break_after=400");
  Transfer transfer(url);
  ASSERT_FALSE(transfer.run({}, {}));
  ASSERT_TRUE(server_->setup_resumable(name_, "size=2000&chunk=100"));
  ProgressLog log;
  ASSERT_TRUE(transfer.run(log.sink(), {}));
  EXPECT_EQ(read_file(transfer.file()->path()), pattern(2000));
  EXPECT_EQ(transfer.total(), 2000u);
  const auto counted = count();
  ASSERT_EQ(counted["log"].size(), 2u);
  EXPECT_EQ(counted["log"][0]["status"], 206);
  EXPECT_EQ(counted["log"][1]["range"], "");
  EXPECT_EQ(counted["log"][1]["status"], 200);
  ASSERT_FALSE(log.packets.empty());
  EXPECT_EQ(log.packets.back(), (DownloadPacket{2000, 2000}));
}

// After a restart of the launcher nothing is held: Retry is a plain new download.
TEST_F(Resume, RetryWithNothingHeldIsAPlainDownload) {
  resource("file=freeweekend/free-weekend-37.zip");
  const Instance target = instance("fresh");
  ProgressLog log;
  ASSERT_TRUE(vorn::download::retry_download(target, log.sink(), options()));
  EXPECT_EQ(read_file(target.path + "/version.txt"), "37\n");
  const auto counted = count();
  ASSERT_EQ(counted["log"].size(), 1u);
  EXPECT_EQ(counted["log"][0]["range"], "");
}

// A new download of the same instance drops what an earlier failure left, and only
// a failure before extraction is held.
TEST_F(Resume, WhatIsHeldAndForHowLong) {
  const std::string build = read_file(asset_root() / "freeweekend/free-weekend-38.zip");
  resource("file=freeweekend/free-weekend-38.zip&break_after=100");
  const Instance target = instance("held");
  const auto key = vorn::download::retry_key(target);
  ASSERT_FALSE(vorn::download::download_instance(target, {}, options()));
  EXPECT_TRUE(failed_.holds(key));
  Instance other_build = target;
  other_build.version = 37;
  EXPECT_FALSE(failed_.holds(vorn::download::retry_key(other_build)));

  ASSERT_TRUE(vorn::download::download_instance(target, {}, options()));
  EXPECT_FALSE(failed_.holds(key));
  EXPECT_EQ(count()["log"][1]["range"], "");

  // Extraction failures are not held: the archive is all there and would fail again.
  auto bad = vorn::download::download_instance(instance("bad"), {}, options("/test/sized/100"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Archive);
  EXPECT_FALSE(failed_.holds(vorn::download::retry_key(instance("bad"))));
}

// ---- Answers a retry does not take ---------------------------------------------------

struct RefusedCase {
  const char* query;
  const char* status;  // as the error names it
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.status; }

class RetryAnsweredWith : public Resume, public ::testing::WithParamInterface<RefusedCase> {};

// An error page that comes with a length is not the rest of the archive, nor a new one: the
// retry fails naming the status, and what is held stays as it was for the next retry.
TEST_P(RetryAnsweredWith, FailsNamingTheStatusAndKeepsWhatIsHeld) {
  const auto& c = GetParam();
  const std::string url = resource(std::string("size=1000&chunk=100&break_after=400&") + c.query);
  Transfer transfer(url);
  ProgressLog log;
  ASSERT_FALSE(transfer.run(log.sink(), {}));
  const auto partial = transfer.file()->path();
  const std::size_t events_before = log.packets.size();

  auto refused = transfer.run(log.sink(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::http(std::string("the server answered ") + c.status + " for url (" + url + ")"));
  EXPECT_EQ(transfer.written(), 400u);
  EXPECT_EQ(transfer.total(), 1000u);
  EXPECT_EQ(transfer.file()->path(), partial);
  EXPECT_EQ(read_file(partial), pattern(400));
  EXPECT_EQ(list_folder(tmp_).size(), 1u);
  EXPECT_EQ(log.packets.size(), events_before);  // the bar does not move, let alone back

  // Once the server answers properly, the retry goes on from byte 400.
  ASSERT_TRUE(server_->setup_resumable(name_, "size=1000&chunk=100"));
  ASSERT_TRUE(transfer.run(log.sink(), {}));
  EXPECT_EQ(read_file(partial), pattern(1000));
  const auto counted = count();
  ASSERT_EQ(counted["log"].size(), 1u);
  EXPECT_EQ(counted["log"][0]["status"], 206);
  EXPECT_EQ(counted["log"][0]["range"], "bytes=400-");
  expect_steady(log.packets, 1000);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RetryAnsweredWith,
                         ::testing::Values(RefusedCase{"range_status=503", "503 Service Unavailable"},
                                           RefusedCase{"range_status=404", "404 Not Found"},
                                           RefusedCase{"range_status=416", "416 Range Not Satisfiable"},
                                           RefusedCase{"range_status=302", "302"},
                                           RefusedCase{"range_status=299", "299"}));

// Through the commands' own road: the failed retry stays held, so Retry stays offered.
TEST_F(Resume, RefusedRetryStaysHeld) {
  resource("size=1000&chunk=100&break_after=400&range_status=503");
  const Instance target = instance("held");
  ASSERT_FALSE(vorn::download::download_instance(target, {}, options()));
  auto refused = vorn::download::retry_download(target, {}, options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("the server answered 503 Service Unavailable for url ("));
  EXPECT_TRUE(failed_.holds(vorn::download::retry_key(target)));
  EXPECT_FALSE(std::filesystem::exists(target.path));
}

// A proxy that honours ranges but not If-Range sends a part of the changed file: its own
// validator gives it away, and the retry starts over instead of stitching two versions.
TEST_F(Resume, PartWithAnotherValidatorStartsOver) {
  for (const char* validator : {"etag", "modified"}) {
    SCOPED_TRACE(validator);
    // Paced, so that the pieces reach the client one by one and each is shown.
    const std::string url =
        resource(std::string("size=1000&chunk=100&rate=1000&break_after=400&change=each&if_range=ignore&validator=") + validator);
    Transfer transfer(url);
    ASSERT_FALSE(transfer.run({}, {}));
    const auto partial = transfer.file()->path();
    ProgressLog log;
    ASSERT_TRUE(transfer.run(log.sink(), {}));
    // Request 1 was the stray part; request 2 the whole changed file, from byte 0.
    EXPECT_EQ(read_file(partial), shifted_pattern(1000, 2));
    const auto counted = count();
    ASSERT_EQ(counted["log"].size(), 3u);
    EXPECT_EQ(counted["log"][1]["status"], 206);
    EXPECT_EQ(counted["log"][2]["status"], 200);
    EXPECT_EQ(counted["log"][2]["range"], "");
    ASSERT_FALSE(log.packets.empty());
    EXPECT_LT(log.packets.front().packets, 400u);
    expect_steady(log.packets, 1000);
    EXPECT_EQ(list_folder(tmp_).size(), 1u);
    for (const auto& name : list_folder(tmp_)) std::filesystem::remove(tmp_ / name);
  }
}

// A held download keeps its archive closed; a file put at its name meanwhile is not ours and
// is left alone: the retry starts over into a new file.
TEST_F(Resume, HeldArchiveIsClosedAndAReplacedOneIsLeftAlone) {
  resource("size=1000&chunk=100&break_after=400&breaks=2");
  const Instance target = instance("replaced");
  const auto key = vorn::download::retry_key(target);
  ASSERT_FALSE(vorn::download::download_instance(target, {}, options()));
  auto held = failed_.take(key);
  ASSERT_TRUE(held && held->file());
  EXPECT_FALSE(held->file()->is_open());
  const auto partial = held->file()->path();
  failed_.keep(key, std::move(held));

  const auto planted = tmp_ / "planted";
  std::ofstream(planted) << "someone else's";
  std::filesystem::rename(planted, partial);
  ProgressLog log;
  ASSERT_FALSE(vorn::download::retry_download(target, log.sink(), options()));  // breaks again at 400...
  EXPECT_EQ(read_file(partial), "someone else's");
  const auto counted = count();
  ASSERT_EQ(counted["log"].size(), 2u);
  EXPECT_EQ(counted["log"][1]["range"], "");  // ...after starting over from byte 0
  EXPECT_EQ(list_folder(tmp_).size(), 2u);
}

// ---- Cancel ---------------------------------------------------------------------------

TEST(RunningDownloads, CancelStopsOnlyWhatIsStillReceiving) {
  vorn::download::RunningDownloads running;
  EXPECT_FALSE(running.cancel("a"));  // nothing runs
  auto a = running.start("a");
  EXPECT_TRUE(running.cancel("a"));
  EXPECT_TRUE(a->stop.load());
  EXPECT_FALSE(running.begin_extraction(*a));  // a cancel before extraction wins
  running.finish("a", a);
  EXPECT_FALSE(running.cancel("a"));

  auto b = running.start("b");
  EXPECT_TRUE(running.begin_extraction(*b));
  EXPECT_FALSE(running.cancel("b"));  // extracting: never stopped
  EXPECT_FALSE(b->stop.load());
  // A newer download of the same key is not forgotten when the older one ends.
  auto newer = running.start("b");
  running.finish("b", b);
  EXPECT_TRUE(running.cancel("b"));
  EXPECT_TRUE(newer->stop.load());
}

// A cancelled download stops asking for bytes, is held like a broken one, and a retry goes
// on from the bytes it has.
TEST_F(Resume, CancelledDownloadStopsAndRetryGoesOn) {
  const std::string build = read_file(asset_root() / "freeweekend/free-weekend-38.zip");
  // Paced to about five seconds, so the cancel comes in the middle.
  resource("file=freeweekend/free-weekend-38.zip&chunk=256&rate=" + std::to_string(build.size() / 5));
  const Instance target = instance("cancelled");
  vorn::download::RunningDownloads running;
  auto opts = options();
  opts.running = &running;
  const auto key = vorn::download::retry_key(target);

  std::atomic<std::uint64_t> seen{0};
  ProgressLog log;
  log.also = [&](const DownloadPacket& packet) { seen = packet.packets; };
  std::promise<vorn::Result<void>> done;
  std::thread worker([&] { done.set_value(vorn::download::download_instance(target, log.sink(), opts)); });
  auto answer = done.get_future();
  for (int i = 0; i < 3000 && seen.load() < build.size() / 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(seen.load(), 0u);
  ASSERT_TRUE(running.cancel(key));
  const auto result = answer.get();
  worker.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::http("download cancelled"));
  EXPECT_FALSE(running.cancel(key));
  EXPECT_FALSE(std::filesystem::exists(target.path));

  // No further byte is asked for: the server's counter stands still.
  const auto sent = count()["bytes"].get<std::uint64_t>();
  EXPECT_LT(sent, build.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(count()["bytes"].get<std::uint64_t>(), sent);

  auto held = failed_.take(key);
  ASSERT_TRUE(held && held->file());
  EXPECT_FALSE(held->file()->is_open());
  const std::uint64_t kept = held->written();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, build.size());
  failed_.keep(key, std::move(held));

  ASSERT_TRUE(vorn::download::retry_download(target, log.sink(), opts));
  const auto counted = count();
  ASSERT_EQ(counted["log"].size(), 2u);
  EXPECT_EQ(counted["log"][1]["range"], "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(counted["log"][1]["status"], 206);
  const auto archives = list_folder(tmp_);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(read_file(tmp_ / archives.front()), build);
  EXPECT_TRUE(run_capture({target.path + "/subrosa.x64"}).has_value());
}

// ---- Room first ---------------------------------------------------------------------

vorn::download::FreeSpace free_bytes(std::uint64_t bytes, std::vector<std::filesystem::path>* asked = nullptr) {
  return [bytes, asked](const std::filesystem::path& folder) -> vorn::Result<std::uint64_t> {
    if (asked) asked->push_back(folder);
    return bytes;
  };
}

TEST_F(Resume, NoRoomFailsBeforeTheFileIsCreated) {
  const std::string url = resource("size=1000");
  std::vector<std::filesystem::path> asked;
  Transfer transfer(url);
  ProgressLog log;
  auto result = transfer.run(log.sink(), {.client = {}, .free_space = free_bytes(999, &asked)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::io_message("Not enough free space in " + tmp_.string() +
                                              " for the download: it needs 1.00 kB, 999 bytes are free"));
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{tmp_});
  EXPECT_TRUE(list_folder(tmp_).empty());
  EXPECT_TRUE(log.packets.empty());
  // Exactly enough room is enough.
  ASSERT_TRUE(transfer.run({}, {.client = {}, .free_space = free_bytes(1000)}));
  EXPECT_EQ(read_file(transfer.file()->path()), pattern(1000));
}

// Without a hook: the real free space of the temporary folder, against a length no disk has.
TEST_F(Resume, RealFreeSpaceRefusesAnImpossibleLength) {
  ProgressLog log;
  auto archive = vorn::download::fetch_archive(url("/test/sized/4000000000000000000/x"), log.sink(), {});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(archive.error().message().starts_with("Not enough free space in " + tmp_.string() +
                                                    " for the download: it needs 4000000000.00 GB, "))
      << archive.error().message();
  EXPECT_TRUE(list_folder(tmp_).empty());
  EXPECT_TRUE(log.packets.empty());
}

// A resumed download needs room only for what is missing.
TEST_F(Resume, RetryNeedsRoomForTheRestOnly) {
  const std::string url = resource("size=1000&chunk=100&break_after=400");
  Transfer transfer(url);
  ASSERT_FALSE(transfer.run({}, {}));
  auto refused = transfer.run({}, {.client = {}, .free_space = free_bytes(599)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not enough free space in " + tmp_.string() +
                                           " for the download: it needs 600 bytes, 599 bytes are free");
  EXPECT_EQ(transfer.written(), 400u);
  ASSERT_TRUE(transfer.run({}, {.client = {}, .free_space = free_bytes(600)}));
  EXPECT_EQ(read_file(transfer.file()->path()), pattern(1000));
  EXPECT_EQ(list_folder(tmp_).size(), 1u);
}

TEST(FreeSpace, AsksTheFileSystemOfTheFolder) {
  auto free = vorn::download::free_space("/");
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0u);
  auto missing = vorn::download::free_space("/no/such/folder/here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::io(ENOENT));
}

}  // namespace
}  // namespace download_test
