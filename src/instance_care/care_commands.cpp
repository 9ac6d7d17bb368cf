/*
 * Turns the care operations on an instance into JSON answers and progress events for the command
 * layer. Verify and repair first load the instance's manifest, then register a Run under a key
 * built from the instance path, so that cancel_verify and cancel_repair can find the shared stop
 * flag and set it while the work runs on another thread. Progress callbacks pass through a Pacer
 * before going out through the Emit callback, and send swallows any exception it throws. Repair
 * keeps broken-off fetches in one FailedDownloads for the whole process and, after success,
 * records a newly fetched archive in the manifest.
 */
#include "instance_care/care_commands.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "instance_care/disk_usage.hpp"
#include "instance_care/manifest.hpp"
#include "instance_care/repair.hpp"
#include "instance_care/verify.hpp"
#include "settings/settings.hpp"

namespace vorn::care {
namespace {

using Json = nlohmann::ordered_json;

// Compact, one-line output; invalid UTF-8, say in a path, is replaced instead of throwing, so
// dumping an answer does not fail on odd text.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Verify and repair runs by instance path, so that Cancel finds them. Safe from any thread.
class Running {
 public:
  // Each start makes a fresh flag and overwrites any entry for the same key, so a second run of
  // the same instance takes over Cancel; the earlier run keeps its own flag alive through its
  // shared_ptr.
  std::shared_ptr<std::atomic<bool>> start(const std::string& key) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    runs_[key] = stop;
    return stop;
  }
  // Removes the entry only while it still holds this run's flag: when a later run has replaced it,
  // finishing the earlier one must not unregister the later one.
  void finish(const std::string& key, const std::shared_ptr<std::atomic<bool>>& stop) {
    std::lock_guard lock(mutex_);
    const auto found = runs_.find(key);
    if (found != runs_.end() && found->second == stop) runs_.erase(found);
  }
  // Sets the flag but leaves the entry in place; the run removes it itself when its Run is
  // destroyed.
  bool cancel(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = runs_.find(key);
    if (found == runs_.end()) return false;
    found->second->store(true);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> runs_;
};

// One registry for the process, built on first use; the language makes that first initialisation
// thread-safe.
Running& running() {
  static Running runs;
  return runs;
}

// Registered for as long as it lives.
class Run {
 public:
  // Members are initialised in declaration order, so key_ already holds the moved-in key when
  // start reads it; the parameter itself is moved-from by then.
  explicit Run(std::string key) : key_(std::move(key)), stop_(running().start(key_)) {}
  // A copy would call finish a second time for the same registration.
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { running().finish(key_, stop_); }
  [[nodiscard]] const std::atomic<bool>* stop() const { return stop_.get(); }

 private:
  std::string key_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Repair fetches broken off part-way, kept for the life of the process so that the next
// repair of the same instance continues them.
download::FailedDownloads& held_repairs() {
  static download::FailedDownloads held;
  return held;
}

// The different prefixes let a verify and a repair of the same instance be registered and
// cancelled apart.
std::string verify_key(const Instance& instance) { return "verify:" + instance.path; }
std::string repair_key(const Instance& instance) { return "repair:" + instance.path; }

// Progress at most ten times a second, and always the last step: the page redraws no faster.
class Pacer {
 public:
  // Example: steps at 0, 40 and 120 ms. The first passes because sent_ starts at the clock's
  // epoch, the one at 40 ms is dropped, the one at 120 ms passes. A last step passes regardless
  // and restarts the interval.
  bool due(bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - sent_ < std::chrono::milliseconds(100)) return false;
    sent_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point sent_{};
};

// Being noexcept and catching everything, a throwing emit can neither escape into verify or repair
// nor unwind through them.
void send(const Emit& emit, std::string_view event, std::string payload) noexcept {
  if (!emit) return;
  // A window that has gone does not stop the work.
  try {
    emit(event, std::move(payload));
  } catch (...) {
  }
}

// A read or parse failure passes its own error on; a missing manifest, or one recorded for another
// path, becomes a plain message the player can read.
Result<Manifest> manifest_of(const Instance& instance) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto manifest = read_manifest(*base, instance.path);
  if (!manifest) return std::unexpected(manifest.error());
  if (!*manifest) return std::unexpected(Error::io_message("This instance has no record of its installed files"));
  return std::move(**manifest);
}

}  // namespace

// Unlike manifest_of, a damaged manifest here is an answer, not an error: only a failing base
// folder fails the call.
Result<std::string> verify_status_json(const Instance& instance) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto manifest = read_manifest(*base, instance.path);
  Json answer;
  answer["verifiable"] = manifest && manifest->has_value();
  answer["reason"] = !manifest ? Json("damaged_manifest") : !*manifest ? Json("no_manifest") : Json(nullptr);
  return dump(answer);
}

// The manifest is read before the Run is registered, so a call that fails on it never becomes
// visible to Cancel.
Result<std::string> verify_json(const Instance& instance, const Emit& emit) {
  auto manifest = manifest_of(instance);
  if (!manifest) return std::unexpected(manifest.error());
  Run run(verify_key(instance));
  Pacer pacer;
  VerifyOptions options{.stop = run.stop(), .progress = [&](const VerifyProgress& p) {
                          // The last step, where files_done reaches files_total, bypasses the
                          // pacer so the page ends on the final count.
                          if (!pacer.due(p.files_done == p.files_total)) return;
                          Json payload;
                          payload["path"] = instance.path;
                          payload["files"] = p.files_done;
                          payload["totalFiles"] = p.files_total;
                          payload["bytes"] = p.bytes_done;
                          payload["totalBytes"] = p.bytes_total;
                          send(emit, "verify_progress", dump(payload));
                        }};
  // Run's destructor unregisters the flag on every return path below, error or not.
  auto report = verify_instance(instance.path, *manifest, options);
  if (!report) return std::unexpected(report.error());
  // An array even when nothing is damaged, so the answer always carries a list.
  Json damaged = Json::array();
  for (const auto& damage : report->damaged) {
    Json item;
    item["path"] = damage.path;
    item["problem"] = problem_name(damage.problem);
    damaged.push_back(std::move(item));
  }
  Json answer;
  answer["files"] = report->files;
  answer["bytes"] = report->bytes;
  answer["added"] = report->added;
  answer["damaged"] = std::move(damaged);
  return dump(answer);
}

bool cancel_verify(const Instance& instance) { return running().cancel(verify_key(instance)); }

// The base folder is needed here as well as inside manifest_of, because the manifest may be
// written back below.
Result<std::string> repair_json(const Instance& instance, const std::vector<std::string>& paths, const Emit& emit) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto manifest = manifest_of(instance);
  if (!manifest) return std::unexpected(manifest.error());
  Run run(repair_key(instance));
  Pacer pacer;
  RepairOptions options{.base_url = build_config::asset_base_url,
                        .client = {},
                        .held = &held_repairs(),
                        .progress = [&](const RepairProgress& p) {
                          if (!pacer.due(p.done == p.total)) return;
                          Json payload;
                          payload["path"] = instance.path;
                          // done equal to total ends a phase; that step is always sent, in either
                          // phase.
                          payload["phase"] = p.phase == RepairProgress::Phase::Download ? "download" : "write";
                          payload["done"] = p.done;
                          payload["total"] = p.total;
                          send(emit, "repair_progress", dump(payload));
                        }};
  // The run's flag reaches the HTTP client through options.client, so a Cancel also stops a fetch
  // in progress as ClientOptions::stop describes.
  options.client.stop = run.stop();
  auto report = repair_instance(instance.path, *manifest, paths, options);
  if (!report) return std::unexpected(report.error());
  // A build fetched anew is the one the next repair can use without fetching.
  if (!report->archive.empty() && report->archive.string() != manifest->archive) {
    manifest->archive = report->archive.string();
    if (auto kept = write_manifest(*base, *manifest); !kept) {
      std::fprintf(stderr, "Could not note the repaired build's archive for %s: %s\n", instance.path.c_str(),
                   kept.error().message().c_str());
    }
  }
  Json answer;
  answer["written"] = report->written;
  return dump(answer);
}

bool cancel_repair(const Instance& instance) { return running().cancel(repair_key(instance)); }

// An instance path that is a link counts as the link, as Delete removes only the link.
Result<std::uint64_t> instance_size(const Instance& instance) { return disk_usage(instance.path); }

void forget_deleted_instance(const Instance& instance) {
  auto base = get_base_dir();
  // A missing base folder takes the same path to standard error as a failed unlink.
  auto forgotten = base ? forget_manifest(*base, instance.path) : Result<void>(std::unexpected(base.error()));
  if (!forgotten) {
    std::fprintf(stderr, "Could not forget the installed files of %s: %s\n", instance.path.c_str(),
                 forgotten.error().message().c_str());
  }
}

}  // namespace vorn::care
