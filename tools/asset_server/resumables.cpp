/*
 * Keeps named test resources that a client fetches again and again to exercise resumed downloads.
 * setup turns query parameters into a ResumablePlan and stores a fresh Resumable under a name,
 * replacing any earlier one. serve looks the name up from the path match, counts the attempt, sets
 * validators, decides between a whole, partial, 416 or forced-status answer, logs it, and streams
 * bytes through a provider that can pace, cap and cut off the body. count reports the counters and
 * the log as JSON. mutex_ guards the map, the counters and the log; a plan is only read after
 * setup stores it.
 */
#include "resumables.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "params.hpp"

// How one resource answers. setup fills it once and serve only reads it.
struct ResumablePlan {
  std::string file;  // under the root; empty: the pattern
  std::size_t size = 100;
  bool etag = true;
  bool weak = false;  // the tag is sent as W/"...", which If-Range cannot use
  bool last_modified = false;
  bool ignore_ranges = false;
  bool ignore_if_range = false;
  int range_status = 0;  // not 0: every range request gets this status and a short text
  // Each request gets its own generation, which changes the tag, the Last-Modified date and the
  // pattern bytes.
  bool change_each = false;
  bool chunked_parts = false;  // 206 answers without a length, ending cleanly at a break
  // An absolute offset in the resource, not in the body: sending stops before this byte on the
  // first `breaks` requests.
  std::optional<std::size_t> break_after;
  std::size_t breaks = 1;
  // Most bytes handed over per provider call; setup keeps it at least 1.
  std::size_t chunk = 65536;
  // Bytes per second; 0 sends unpaced.
  std::size_t rate = 0;
};

// One entry per answered request: the status given and the raw Range and If-Range headers, which
// are empty when absent.
struct ResumableLog {
  int status = 0;
  std::string range;
  std::string if_range;
};

// requests counts every serve call that found the name; bytes_sent counts bytes handed to the
// sink, less writes that failed.
struct Resumable {
  ResumablePlan plan;
  std::size_t requests = 0;
  std::uint64_t bytes_sent = 0;
  std::vector<ResumableLog> log;
};

namespace {

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void Resumables::setup(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.get_param_value("name");
  if (name.empty()) {
    res.status = 400;
    return;
  }
  ResumablePlan plan;
  plan.file = req.get_param_value("file");
  if (!plan.file.empty()) {
    // Any file containing "..", even as part of a name such as "a..b", gets a 400.
    if (plan.file.find("..") != std::string::npos) {
      res.status = 400;
      return;
    }
    // Opened at the end so tellg gives the size; a missing file gets a 404.
    std::ifstream in(root_ + "/" + plan.file, std::ios::binary | std::ios::ate);
    if (!in) {
      res.status = 404;
      return;
    }
    plan.size = static_cast<std::size_t>(in.tellg());
  } else {
    plan.size = size_param(req, "size", 100);
  }
  // "etag" (the default) and "both" send a strong tag, values starting with "weak" send W/ tags,
  // and "modified", "both" and "weak_and_modified" send Last-Modified; any other value sends no
  // validator.
  const std::string validator = req.has_param("validator") ? req.get_param_value("validator") : "etag";
  plan.weak = validator.starts_with("weak");
  plan.etag = validator == "etag" || validator == "both" || plan.weak;
  plan.last_modified = validator == "modified" || validator == "both" || validator == "weak_and_modified";
  plan.ignore_ranges = req.get_param_value("ranges") == "ignore";
  plan.ignore_if_range = req.get_param_value("if_range") == "ignore";
  plan.range_status = static_cast<int>(size_param(req, "range_status", 0));
  plan.change_each = req.get_param_value("change") == "each";
  plan.chunked_parts = req.get_param_value("parts") == "chunked";
  // Set only when the parameter is present; an unparsable value becomes 0, so every broken attempt
  // sends nothing.
  if (req.has_param("break_after")) plan.break_after = size_param(req, "break_after", 0);
  plan.breaks = size_param(req, "breaks", 1);
  plan.chunk = std::max<std::size_t>(1, size_param(req, "chunk", 65536));
  plan.rate = size_param(req, "rate", 0);
  {
    std::lock_guard lock(mutex_);
    auto resource = std::make_shared<Resumable>();
    resource->plan = plan;
    // A name set up again starts with zero counters and an empty log; running transfers keep the
    // old resource through their shared_ptr.
    resources_[name] = std::move(resource);
  }
  res.set_content("ready " + std::to_string(plan.size) + "\n", "text/plain");
}

// Builds JSON such as {"requests":2,"bytes":150,"size":100,"log":[...]} under the lock, so the
// counters and log agree with each other.
void Resumables::count(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const auto found = resources_.find(req.get_param_value("name"));
  if (found == resources_.end()) {
    res.status = 404;
    return;
  }
  const Resumable& r = *found->second;
  std::string text = "{\"requests\":" + std::to_string(r.requests) + ",\"bytes\":" + std::to_string(r.bytes_sent) +
                     ",\"size\":" + std::to_string(r.plan.size) + ",\"log\":[";
  for (std::size_t i = 0; i < r.log.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"status\":" + std::to_string(r.log[i].status) + ",\"range\":" + json_text(r.log[i].range) +
            ",\"if_range\":" + json_text(r.log[i].if_range) + "}";
  }
  res.set_content(text + "]}\n", "application/json");
}

void Resumables::serve(const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<Resumable> resource;
  std::size_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = resources_.find(req.matches[1].str());
    if (found == resources_.end()) {
      res.status = 404;
      return;
    }
    resource = found->second;
    // Zero-based attempt number, read and incremented under the lock so concurrent requests get
    // distinct numbers.
    attempt = resource->requests++;
  }
  const ResumablePlan& plan = resource->plan;
  // The whole answer is ours to shape: the library would otherwise cut the body to
  // the requested range itself, ignoring If-Range and the ignore-ranges mode.
  const_cast<httplib::Request&>(req).ranges.clear();

  // With change_each, the third request (attempt 2) gets the tag "name-g2", the time 00:00:02 and
  // a pattern shifted by 2.
  const std::size_t generation = plan.change_each ? attempt : 0;
  const std::string etag = "\"" + req.matches[1].str() + "-g" + std::to_string(generation) + "\"";
  char modified[64];
  // Generation 61 gives 00:01:01; minutes wrap after 59, so generation 3600 repeats generation 0's
  // date.
  std::snprintf(modified, sizeof modified, "Wed, 01 Jan 2025 00:%02zu:%02zu GMT", (generation / 60) % 60,
                generation % 60);
  if (plan.etag) res.set_header("ETag", plan.weak ? "W/" + etag : etag);
  if (plan.last_modified) res.set_header("Last-Modified", modified);
  res.set_header("Accept-Ranges", plan.ignore_ranges ? "none" : "bytes");

  ResumableLog entry{
      .status = 200, .range = req.get_header_value("Range"), .if_range = req.get_header_value("If-Range")};
  // Any request carrying Range gets the forced status and a text body, before If-Range is even
  // looked at.
  if (plan.range_status != 0 && !entry.range.empty()) {
    entry.status = plan.range_status;
    res.status = plan.range_status;
    res.set_content("not the archive\n", "text/plain");
    std::lock_guard lock(mutex_);
    resource->log.push_back(entry);
    return;
  }
  std::size_t start = 0;
  std::size_t end = plan.size;  // one past the last byte sent
  if (!plan.ignore_ranges && !entry.range.empty()) {
    // A weak tag never counts as current, so a client sending it back in If-Range gets the whole
    // body with 200.
    const bool current = entry.if_range.empty() || plan.ignore_if_range ||
                         (plan.etag && !plan.weak && entry.if_range == etag) ||
                         (plan.last_modified && entry.if_range == modified);
    std::string_view ranges = entry.range;
    // Several ranges or another unit fall through to the whole body with 200.
    if (current && ranges.starts_with("bytes=") && ranges.find(',') == std::string_view::npos) {
      ranges.remove_prefix(6);
      const auto dash = ranges.find('-');
      // A suffix form "bytes=-N" has an empty first number, so it also gets the whole body here.
      const auto first = dash == std::string_view::npos ? std::nullopt : to_size(ranges.substr(0, dash));
      const auto last_text = dash == std::string_view::npos ? std::string_view() : ranges.substr(dash + 1);
      // "bytes=40-" runs to the last byte.
      const auto last = last_text.empty() ? std::optional<std::size_t>(plan.size - 1) : to_size(last_text);
      // Unparsable numbers or first > last leave the whole body.
      if (first && last && *first <= *last) {
        if (*first >= plan.size) {
          entry.status = 416;
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(plan.size));
          res.set_content("", "application/octet-stream");
          std::lock_guard lock(mutex_);
          resource->log.push_back(entry);
          return;
        }
        start = *first;
        // Size 100 and "bytes=40-199" give start 40, end 100 and "bytes 40-99/100".
        end = std::min(*last + 1, plan.size);
        entry.status = 206;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
                                            std::to_string(plan.size));
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    resource->log.push_back(entry);
  }
  // Only 206 and 200 reach this point; the 416 and forced-status answers have already returned.
  if (res.status != 206) res.status = 200;
  std::optional<std::size_t> stop;
  // With break_after 50 and breaks 1, the first request stops before byte 50 and later ones run to
  // the end.
  if (plan.break_after && attempt < plan.breaks) stop = *plan.break_after;
  if (end == start) {
    res.set_content("", "application/octet-stream");
    return;
  }

  // State shared by every call of the providers; the shared_ptr keeps the resource and stream
  // alive as long as the library keeps the lambdas.
  struct Sender {
    std::shared_ptr<Resumable> resource;
    std::mutex* mutex;
    std::unique_ptr<std::ifstream> file;
    std::size_t start;
    std::size_t generation;
    std::optional<std::size_t> stop;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
  };
  auto sender = std::make_shared<Sender>(Sender{
      .resource = resource, .mutex = &mutex_, .file = nullptr, .start = start, .generation = generation, .stop = stop});
  if (!plan.file.empty()) {
    // Each request opens its own stream, so seeks of concurrent transfers do not mix.
    sender->file = std::make_unique<std::ifstream>(root_ + "/" + plan.file, std::ios::binary);
  }
  // offset counts from the start of the body, at from the start of the resource.
  auto provide = [sender](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    const ResumablePlan& plan = sender->resource->plan;
    const std::size_t at = sender->start + offset;
    // Returning false at the break point ends the transfer; with a fixed length the client sees a
    // short body.
    if (sender->stop && at >= *sender->stop) return false;
    std::size_t count = std::min(length, plan.chunk);
    // Trimmed so the last byte sent is the one before stop.
    if (sender->stop) count = std::min(count, *sender->stop - at);
    if (plan.rate > 0) {
      // Paced by what has gone out so far, so the average holds.
      const auto due = sender->began + std::chrono::microseconds((sender->sent + count) * 1'000'000 / plan.rate);
      std::this_thread::sleep_until(due);
    }
    std::string piece(count, '\0');
    if (sender->file) {
      sender->file->seekg(static_cast<std::streamoff>(at));
      sender->file->read(piece.data(), static_cast<std::streamsize>(count));
      // A file shorter than its planned size ends the transfer.
      if (sender->file->gcount() != static_cast<std::streamsize>(count)) return false;
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        // Byte at 27 is 'b' in generation 0 and 'c' in generation 1.
        piece[i] = static_cast<char>('a' + (at + i + sender->generation) % alphabet.size());
      }
    }
    // Counted before the write: a client that has read the last
    // byte may ask for the count before the write call returns.
    sender->sent += count;
    {
      std::lock_guard lock(*sender->mutex);
      sender->resource->bytes_sent += count;
    }
    if (sink.write(piece.data(), piece.size())) return true;
    // A failed write takes its bytes back out of the counter.
    std::lock_guard lock(*sender->mutex);
    sender->resource->bytes_sent -= count;
    return false;
  };
  if (res.status == 206 && plan.chunked_parts) {
    // No length to hold the client to: a break is a clean end of the chunked body.
    const std::size_t total = end - start;
    res.set_chunked_content_provider("application/octet-stream",
                                     [sender, provide, total](std::size_t offset, httplib::DataSink& sink) {
                                       const std::size_t at = sender->start + offset;
                                       // done() at the end of the range or at the break point ends
                                       // the chunked body cleanly, even though Content-Range names
                                       // more bytes.
                                       if (offset >= total || (sender->stop && at >= *sender->stop)) {
                                         sink.done();
                                         return true;
                                       }
                                       // Passes the remaining length, so provide never sends past
                                       // the range.
                                       return provide(offset, total - offset, sink);
                                     });
    return;
  }
  // Fixed length end - start; a break closes the connection short of it.
  res.set_content_provider(end - start, "application/octet-stream", provide);
}
