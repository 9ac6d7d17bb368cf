#include "zip/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "io/fd.hpp"
#include "zip/archive.hpp"
#include "zip/codec.hpp"
#include "zip/mapped_file.hpp"
#include "zip/names.hpp"

namespace vorn::zip {
namespace {

using io::UniqueFd;

using Parts = NameParts;

// Gives the owner full access to a folder so that extraction can always write into it.
Status widen(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::os(errno);
  if ((st.st_mode & 0700) == 0700) return {};
  if (::fchmod(fd, (st.st_mode & 07777) | 0700) != 0) return Status::os(errno);
  return {};
}

// The target folder and the folders beneath it, opened without following links.
class OutputTree {
 public:
  explicit OutputTree(std::filesystem::path target) : target_(std::move(target)) {}

  // The target folder itself, created with its missing parents on first use. Its
  // own path is the user's and may go through links.
  Status root(int& fd) {
    if (!root_.valid()) {
      int opened = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (opened < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(target_, ec);
        if (ec) return Status::os(ec.value());
        opened = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) {
          root_ = UniqueFd(opened);
          if (Status s = widen(opened); !s.ok()) return s;
        }
      } else if (opened >= 0) {
        root_ = UniqueFd(opened);
      }
      if (opened < 0) return Status::os(errno);
    }
    fd = root_.get();
    return {};
  }

  // The folder `parts[0..count)` beneath the target, creating what is missing.
  // The descriptor stays valid until the next call.
  Status folder(const Parts& parts, std::size_t count, bool widen_leaf, int& fd) {
    int current = -1;
    if (Status s = root(current); !s.ok()) return s;
    if (count == 0) {
      fd = current;
      return widen_leaf ? widen(current) : Status{};
    }
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key.append(parts[i]).push_back('/');
    if (key == cached_key_ && cached_.valid()) {
      fd = cached_.get();
      return widen_leaf ? widen(fd) : Status{};
    }
    cached_.reset();
    cached_key_.clear();
    UniqueFd held;
    for (std::size_t i = 0; i < count; ++i) {
      const char* part = parts[i].c_str();
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = ::openat(current, part, kFlags);
      bool created = false;
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(current, part, 0777) == 0) {
          created = true;
          if (created_ != nullptr) created_->emplace_back(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else if (errno != EEXIST) {
          return Status::os(errno);
        }
        next = ::openat(current, part, kFlags);
      }
      if (next < 0) {
        // A link where a folder should be: writing through it could leave the target.
        if (errno == ELOOP || (errno == ENOTDIR && is_link(current, part))) return Status::invalid(kInvalidPath);
        return Status::os(errno);
      }
      held = UniqueFd(next);
      if (created || (widen_leaf && i + 1 == count)) {
        if (Status s = widen(next); !s.ok()) return s;
      }
      current = next;
    }
    cached_ = std::move(held);
    cached_key_ = std::move(key);
    fd = cached_.get();
    return {};
  }

  // While set, folders created are recorded there.
  void record_created(std::vector<Parts>* created) { created_ = created; }

  // Removes a file or an empty folder this extraction created; nothing is followed.
  void remove(const Parts& parts, bool folder) {
    int dir = -1;
    if (parts.empty() || !this->folder(parts, parts.size() - 1, false, dir).ok()) return;
    ::unlinkat(dir, parts.back().c_str(), folder ? AT_REMOVEDIR : 0);
  }

 private:
  std::vector<Parts>* created_ = nullptr;

  static bool is_link(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  std::filesystem::path target_;
  UniqueFd root_;
  std::string cached_key_;
  UniqueFd cached_;
};

class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(std::span<const std::uint8_t> bytes) override {
    if (int failed = io::write_all(fd_, std::as_bytes(bytes)); failed != 0) return Status::os(failed);
    return {};
  }

 private:
  int fd_;
};

// Decompresses small file entries ahead of the writer on worker threads, and streams
// large ones into files the writer has already created. Only the calling thread creates
// anything or looks up a path, in directory order, and it receives
// exactly the bytes (and the failure) that decoding on its own would have given,
// so the outcome does not depend on how many threads help. Every job is an entry
// small enough to be decoded whole, and the bytes waiting for the writer are
// bounded, so memory stays bounded.
class Prefetcher {
 public:
  Prefetcher(const Archive& archive, std::vector<std::size_t> entries, unsigned threads)
      : archive_(archive), entries_(std::move(entries)), jobs_(entries_.size()) {
    // The calling thread writes; the others decode. A helper the system will not start is
    // simply missing: the writer decodes whatever no helper has taken.
    if (threads < 2) return;
    workers_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;
  ~Prefetcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  [[nodiscard]] bool enabled() const { return !workers_.empty(); }

  // Hands the decoded bytes of the next job, which must be the one for `entry`, to
  // `sink`, and returns how decoding ended. A job no worker has started yet is decoded
  // right here, with the caller's `decoders` and `buffer`.
  Status take(std::size_t entry, Sink& sink, Decoders& decoders, Buffer& buffer) {
    std::unique_lock lock(mutex_);
    const std::size_t index = consumed_;
    if (index >= entries_.size() || entries_[index] != entry) std::terminate();  // jobs follow directory order
    if (next_ == index) {
      ++next_;
      lock.unlock();
      Status decoded = decode_whole(index, buffer, decoders);
      lock.lock();
      ++consumed_;
      lock.unlock();
      changed_.notify_all();
      if (Status s = sink.write(buffer.bytes()); !s.ok()) return s;
      return decoded;
    }
    Job& job = jobs_[index];
    for (;;) {
      changed_.wait(lock, [&] { return job.done || can_take_ahead(); });
      if (job.done) break;
      // Rather than wait, decode an entry further on that no helper has started: with
      // few cores the writer's idle time is a large share of the whole.
      take_ahead(lock, decoders);
    }
    Buffer output = std::move(job.output);
    Status decoded = std::move(job.status);
    in_flight_ -= cost(index);
    ++consumed_;
    lock.unlock();
    changed_.notify_all();
    // Written even when it failed its checks, as a streamed entry would have been.
    Status written = sink.write(output.bytes());
    lock.lock();
    give_back(std::move(output));
    if (!written.ok()) return written;  // the extraction ends here; the destructor stops the workers
    return decoded;
  }

 private:
  // Decoded bytes, and entries, allowed to wait for the writer. Bytes decoded far
  // ahead are cold by the time they are written, which costs the kernel more.
  static constexpr std::uint64_t kMaxInFlight = 24ULL << 20;
  static constexpr std::size_t kMaxJobsAhead = 32;
  static constexpr std::size_t kMaxSpare = 2 * kMaxJobsAhead;

  struct Job {
    Buffer output;
    Status status;
    bool done = false;
  };

  // Whether the next job no one has started may be decoded now within the limits.
  [[nodiscard]] bool can_take_ahead() const {
    return next_ < entries_.size() && next_ < consumed_ + kMaxJobsAhead && in_flight_ + cost(next_) <= kMaxInFlight;
  }

  // Decodes the next job no one has started, on the writer's thread; `lock` is held on
  // entry and on return.
  void take_ahead(std::unique_lock<std::mutex>& lock, Decoders& decoders) {
    const std::size_t index = next_++;
    in_flight_ += cost(index);
    Buffer output = take_spare(cost(index));
    lock.unlock();
    Status status = decode_whole(index, output, decoders);
    lock.lock();
    finish_job(index, std::move(output), std::move(status));
  }

  Status decode_whole(std::size_t index, Buffer& output, Decoders& decoders) {
    const Entry& entry = archive_.entries()[entries_[index]];
    try {
      return decode_to_buffer(entry, archive_.data(entry), output, decoders);
    } catch (const std::bad_alloc&) {
      return Status::os(ENOMEM);
    }
  }

  // Hands a finished job to the writer; `mutex_` is held.
  void finish_job(std::size_t index, Buffer output, Status status) {
    jobs_[index].output = std::move(output);
    jobs_[index].status = std::move(status);
    jobs_[index].done = true;
    changed_.notify_all();
  }

  [[nodiscard]] std::uint64_t cost(std::size_t index) const {
    return archive_.entries()[entries_[index]].uncompressed_size;
  }

  // A recycled buffer that fits `size` without wasting much, or a new one. Fresh
  // memory is costly (the kernel hands out and clears every page), so buffers are
  // kept and reused for the whole extraction.
  Buffer take_spare(std::uint64_t size) {
    auto it = spare_.lower_bound(size);
    if (it == spare_.end() || it->first > 4 * size + 65536) return {};
    Buffer buffer = std::move(it->second);
    spare_.erase(it);
    return buffer;
  }
  void give_back(Buffer buffer) {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    spare_.emplace(buffer.capacity(), std::move(buffer));
    if (spare_.size() > kMaxSpare) spare_.erase(spare_.begin());
  }

  // Whether a helper may start the next small job no one has started: the one the writer
  // waits for always may, so this cannot stall.
  [[nodiscard]] bool small_ready() const {
    return next_ < entries_.size() &&
           (next_ == consumed_ || (in_flight_ + cost(next_) <= kMaxInFlight && next_ < consumed_ + kMaxJobsAhead));
  }

  void work() {
    Decoders decoders;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !large_.empty() || small_ready(); });
      if (stopping_) return;
      if (!large_.empty()) {
        run_large(lock, decoders);
        continue;
      }
      const std::size_t index = next_++;
      const std::uint64_t size = cost(index);
      in_flight_ += size;
      Buffer output = take_spare(size);
      lock.unlock();
      Status status = decode_whole(index, output, decoders);
      lock.lock();
      finish_job(index, std::move(output), std::move(status));
    }
  }

  // Streams the oldest waiting large entry into its file; `lock` is held on entry and on return.
  void run_large(std::unique_lock<std::mutex>& lock, Decoders& decoders) {
    LargeJob job = std::move(large_.front());
    large_.pop_front();
    ++large_running_;
    lock.unlock();
    const Entry& entry = archive_.entries()[job.entry];
    Status status;
    try {
      FdSink sink(job.fd.get());
      status = decode(entry, archive_.data(entry), sink, decoders);
    } catch (const std::bad_alloc&) {
      status = Status::os(ENOMEM);
    }
    job.fd.reset();
    lock.lock();
    --large_running_;
    if (!status.ok()) {
      large_failures_.emplace(job.entry, std::move(status));
      large_failed_ = true;
    }
    changed_.notify_all();
  }

 public:
  // Large entries: the writer creates and opens the file, with all its checks, then hands the
  // open descriptor over and goes on; a helper (or the writer, when it has to wait anyway)
  // inflates the entry into it. Entries are kept apart by path, and failures are reported by
  // the earliest entry that failed, so the outcome is the one the writer alone would give.
  void hand_over(std::size_t entry, UniqueFd fd, Decoders& decoders) {
    std::unique_lock lock(mutex_);
    // Bounds the open descriptors and the work queued behind the helpers.
    wait_large(lock, decoders, [&] { return large_.size() + large_running_ < kMaxLarge; });
    large_.push_back(LargeJob{entry, std::move(fd)});
    changed_.notify_all();
  }

  // Whether a large entry handed over may still fail, or already has: until it is known to
  // have succeeded, whatever the writer creates must be something the rollback can take back.
  [[nodiscard]] bool large_unsettled() {
    std::lock_guard lock(mutex_);
    return !large_.empty() || large_running_ != 0 || large_failed_;
  }

  [[nodiscard]] bool large_failed() {
    std::lock_guard lock(mutex_);
    return large_failed_;
  }

  // Waits for every large entry handed over and returns the failure of the earliest one that failed.
  Status finish_large(Decoders& decoders, std::size_t& entry) {
    std::unique_lock lock(mutex_);
    wait_large(lock, decoders, [&] { return large_.empty() && large_running_ == 0; });
    if (large_failures_.empty()) return {};
    entry = large_failures_.begin()->first;
    return large_failures_.begin()->second;
  }

 private:
  template <typename Done>
  void wait_large(std::unique_lock<std::mutex>& lock, Decoders& decoders, Done done) {
    while (!done()) {
      if (!large_.empty()) {
        run_large(lock, decoders);
      } else {
        changed_.wait(lock);
      }
    }
  }

  static constexpr std::size_t kMaxLarge = 4;

  struct LargeJob {
    std::size_t entry;
    UniqueFd fd;
  };
  std::deque<LargeJob> large_;
  std::size_t large_running_ = 0;
  std::map<std::size_t, Status> large_failures_;
  bool large_failed_ = false;

  const Archive& archive_;
  std::vector<std::size_t> entries_;
  std::vector<Job> jobs_;
  std::multimap<std::size_t, Buffer> spare_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stopping_ = false;
};

class Extraction {
 public:
  Extraction(const Archive& archive, std::filesystem::path target) : archive_(archive), tree_(std::move(target)) {}

  Status run(unsigned threads) {
    std::vector<std::size_t> jobs;
    const auto& entries = archive_.entries();
    for (std::size_t i = 0; i < entries.size() && threads > 1; ++i) {
      if (prefetched(entries[i])) jobs.push_back(i);
    }
    Prefetcher prefetcher(archive_, std::move(jobs), threads);
    prefetcher_ = &prefetcher;

    Status failed;
    for (std::size_t i = 0; i < entries.size() && failed.ok(); ++i) {
      if (prefetcher.enabled() && prefetcher.large_failed()) break;
      failed = entry(i);
    }
    // Every large entry still being written came before the one that failed here, if any.
    if (prefetcher.enabled()) {
      std::size_t at = 0;
      if (Status s = prefetcher.finish_large(decoders_, at); !s.ok()) {
        undo_after(at);
        return s;
      }
    }
    if (!failed.ok()) return failed;
    return apply_modes();
  }

 private:
  // Stored entries need no decoding; the writer copies them straight from the archive.
  // Large entries are not decoded ahead: whoever inflates one also writes it, from a
  // small buffer (handing their output over from another thread in big pieces doubled
  // the kernel's cost of writing it, more than the helper saved).
  static bool prefetched(const Entry& entry) {
    return entry.kind == EntryKind::File && entry.method != kStored && fits_in_buffer(entry) &&
           check_supported(entry).ok();
  }

  // What was created while a large entry before it was still being written: if that entry
  // fails, these go again, so that the outcome is the one of extracting in order.
  struct Created {
    std::size_t entry;
    Parts parts;
    bool folder;
  };

  // Files first, then folders newest first: a file entry's record comes before those of the
  // folders it created for itself, and a folder goes only once it is empty.
  void undo_after(std::size_t failed) {
    tree_.record_created(nullptr);
    for (const bool folders : {false, true}) {
      for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        if (it->entry > failed && it->folder == folders) tree_.remove(it->parts, it->folder);
      }
    }
  }

  // Whether entries are being created ahead of a large entry not yet known to have succeeded.
  // One that has already failed counts too: the failure may land between the writer's check
  // and its next entry, which must then still be created so that it can go again.
  bool ahead() { return prefetcher_->enabled() && prefetcher_->large_unsettled(); }

  Status entry(std::size_t index) {
    const Entry& entry = archive_.entries()[index];
    if (Status s = check_supported(entry); !s.ok()) return s;
    if (Status s = split_name(entry.name, parts_); !s.ok()) return s;
    if (entry.kind == EntryKind::Symlink && ahead()) {
      // Only new files and folders are created ahead; anything else waits for the large entries.
      std::size_t at = 0;
      if (Status s = prefetcher_->finish_large(decoders_, at); !s.ok()) return s;
    }
    std::vector<Parts> folders;
    tree_.record_created(&folders);
    Status result = entry_in_order(index, entry);
    tree_.record_created(nullptr);
    for (auto& folder : folders) created_.push_back({index, std::move(folder), true});
    return result;
  }

  Status entry_in_order(std::size_t index, const Entry& entry) {
    switch (entry.kind) {
      case EntryKind::Folder: {
        int fd = -1;
        if (!ahead()) return tree_.folder(parts_, parts_.size(), true, fd);
        // Ahead of a large entry, a folder that is already there is not changed yet.
        if (Status s = tree_.folder(parts_, parts_.size(), false, fd); !s.ok()) return s;
        struct stat st {};
        if (::fstat(fd, &st) != 0) return Status::os(errno);
        if ((st.st_mode & 0700) == 0700) return {};
        std::size_t at = 0;
        if (Status s = prefetcher_->finish_large(decoders_, at); !s.ok()) return s;
        return tree_.folder(parts_, parts_.size(), true, fd);
      }
      case EntryKind::Symlink:
        return symlink(entry);
      case EntryKind::File:
        return file(index, entry);
    }
    return {};
  }

  Status symlink(const Entry& entry) {
    if (parts_.empty()) return Status::invalid(kInvalidPath);
    if (entry.uncompressed_size >= PATH_MAX) return Status::invalid("Invalid symbolic link target");
    if (Status s = decode_to_buffer(entry, archive_.data(entry), buffer_, decoders_); !s.ok()) return s;
    const std::string link(reinterpret_cast<const char*>(buffer_.bytes().data()), buffer_.size());
    if (link.empty() || link.find('\0') != std::string::npos) return Status::invalid("Invalid symbolic link target");
    int dir = -1;
    if (Status s = tree_.folder(parts_, parts_.size() - 1, false, dir); !s.ok()) return s;
    if (::symlinkat(link.c_str(), dir, parts_.back().c_str()) != 0) return Status::os(errno);
    return {};
  }

  Status file(std::size_t index, const Entry& entry) {
    if (parts_.empty()) return Status::invalid(kInvalidPath);
    int dir = -1;
    if (Status s = tree_.folder(parts_, parts_.size() - 1, false, dir); !s.ok()) return s;
    // O_NOFOLLOW: never write through a link; O_NONBLOCK: never hang on a planted FIFO.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    if (ahead()) {
      // Ahead of a large entry only a new file may be created, one that can go again.
      fd = ::openat(dir, parts_.back().c_str(), kFlags | O_EXCL, 0666);
      if (fd >= 0) {
        created_.push_back({index, parts_, false});
      } else if (errno == EEXIST) {
        std::size_t at = 0;
        if (Status s = prefetcher_->finish_large(decoders_, at); !s.ok()) return s;
        if (Status s = tree_.folder(parts_, parts_.size() - 1, false, dir); !s.ok()) return s;
      } else {
        return errno == ELOOP ? Status::invalid(kInvalidPath) : Status::os(errno);
      }
    }
    if (fd < 0) fd = ::openat(dir, parts_.back().c_str(), kFlags, 0666);
    if (fd < 0) return errno == ELOOP ? Status::invalid(kInvalidPath) : Status::os(errno);
    UniqueFd out(fd);
    if (prefetcher_->enabled() && entry.method != kStored && !fits_in_buffer(entry)) {
      prefetcher_->hand_over(index, std::move(out), decoders_);
      if (entry.unix_mode) modes_[parts_] = *entry.unix_mode & 0777;
      return {};
    }
    FdSink sink(fd);

    Status decoded;
    if (prefetcher_->enabled() && prefetched(entry)) {
      decoded = prefetcher_->take(index, sink, decoders_, buffer_);
    } else if (entry.method != kStored && fits_in_buffer(entry)) {
      // Decoded whole; written even when it failed its checks, as a streamed entry
      // would have been.
      decoded = decode_to_buffer(entry, archive_.data(entry), buffer_, decoders_);
      if (Status s = sink.write(buffer_.bytes()); !s.ok()) return s;
    } else {
      decoded = decode(entry, archive_.data(entry), sink, decoders_);
    }
    if (!decoded.ok()) return decoded;
    if (entry.unix_mode) modes_[parts_] = *entry.unix_mode & 0777;
    return {};
  }

  // Recorded bits go on last, deepest paths first, so that a read-only file or
  // folder never stands in the way of writing another entry.
  Status apply_modes() {
    for (const auto& [parts, mode] : modes_) {
      int dir = -1;
      if (Status s = tree_.folder(parts, parts.size() - 1, false, dir); !s.ok()) return s;
      const int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return errno == ELOOP ? Status::invalid(kInvalidPath) : Status::os(errno);
      UniqueFd held(fd);
      if (::fchmod(fd, mode) != 0) return Status::os(errno);
    }
    return {};
  }

  const Archive& archive_;
  OutputTree tree_;
  Prefetcher* prefetcher_ = nullptr;
  std::vector<Created> created_;
  Decoders decoders_;
  Buffer buffer_;
  Parts parts_;
  // Descending order of path, folder by folder; a later entry for the same path wins.
  std::map<Parts, std::uint32_t, std::greater<>> modes_;
};

}  // namespace

Status extract_bytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& target,
                     const ExtractOptions& options) {
  try {
    Archive archive;
    if (Status s = Archive::parse(bytes, archive); !s.ok()) return s;
    unsigned threads = options.threads;
    // Past a few helpers the single writer is the limit.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    Extraction extraction(archive, target);
    return extraction.run(threads);
  } catch (const std::bad_alloc&) {
    return Status::os(ENOMEM);
  } catch (const std::system_error& e) {  // the C++ runtime's own failures, say of a lock
    return Status::os(e.code().value());
  }
}

Status extract(const std::filesystem::path& archive, const std::filesystem::path& target,
               const ExtractOptions& options) {
  MappedFile mapped;
  if (Status s = MappedFile::open(archive, mapped); !s.ok()) return s;
  return extract_bytes(mapped.bytes(), target, options);
}

}  // namespace vorn::zip
