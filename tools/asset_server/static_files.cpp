/*
 * Serves regular files under root_ with validators, conditional requests and single byte ranges.
 * serve maps the request path to a file, opens and checks it, derives the ETag from modification
 * time and size, and answers 304 when If-None-Match or If-Modified-Since matches. It then weighs
 * If-Range and Range to choose 200, 206 or 416, and streams the chosen bytes with pread from a
 * descriptor that OpenFile closes once the last provider copy is gone. valid tells whether the
 * root is a directory.
 */
#include "static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "params.hpp"

namespace {

// A path under the root made only of ordinary names: no "..", ".", empty segment or NUL.
std::optional<std::string> relative_path(std::string_view path) {
  // "/a/b.zip" gives "a/b.zip"; "/", "/a//b", "/a/./b" and "/a/../b" give nothing.
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(path);
}

// Formats the time in GMT with fixed English day and month names, so the text does not depend on
// the locale.
std::string http_date(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// Picks by the text after the last dot, case-sensitively: "x.tar.zip" is a zip, while "X.ZIP" and
// names without a dot are octet-stream.
const char* content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "zip") return "application/zip";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  if (ext == "html") return "text/html";
  return "application/octet-stream";
}

// Whether an If-None-Match list names `etag` (weak comparison, as that header asks).
bool none_match_hits(std::string_view list, std::string_view etag) {
  auto opaque = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // "*" matches any file, and W/ is stripped from both sides, so W/"x" matches "x"; only spaces
    // are trimmed around items.
    if (item == "*" || opaque(item) == opaque(etag)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};

// Whole is sent with 200, Part with 206, and Unsatisfiable with 416.
enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One range of "bytes=S-E", "bytes=S-" or "bytes=-N". Several ranges, or a header this
// server does not understand, get the whole file, as the header may always be ignored.
RangeAnswer parse_range(std::string_view header, std::uint64_t size, ByteRange& range) {
  if (!header.starts_with("bytes=")) return RangeAnswer::Whole;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  const std::string_view first_text = header.substr(0, dash);
  const std::string_view last_text = header.substr(dash + 1);
  if (first_text.empty()) {
    const auto suffix = to_size(last_text);
    if (!suffix) return RangeAnswer::Whole;
    // "bytes=-0", or any suffix on an empty file, cannot be met.
    if (*suffix == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    // Size 100: "bytes=-30" gives 70-99 and "bytes=-500" gives 0-99.
    range = {size - std::min<std::uint64_t>(*suffix, size), size - 1};
    return RangeAnswer::Part;
  }
  const auto first = to_size(first_text);
  // An open end stands for the largest value and is clamped to the last byte below.
  const auto last = last_text.empty() ? std::optional<std::size_t>(SIZE_MAX) : to_size(last_text);
  if (!first || !last || *first > *last) return RangeAnswer::Whole;
  // Size 100: "bytes=100-" gets 416 and "bytes=90-200" gives 90-99.
  if (*first >= size) return RangeAnswer::Unsatisfiable;
  range = {*first, std::min<std::uint64_t>(*last, size - 1)};
  return RangeAnswer::Part;
}

// Owns one descriptor and closes it on destruction; copying is deleted, so sharing goes only
// through the shared_ptr.
struct OpenFile {
  int fd = -1;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool StaticFiles::valid() const {
  struct stat info{};
  return ::stat(root_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void StaticFiles::serve(const httplib::Request& req, httplib::Response& res) const {
  // The library would otherwise cut the body to the asked range itself, blind to If-Range.
  const_cast<httplib::Request&>(req).ranges.clear();
  const auto relative = relative_path(req.path);
  if (!relative) {
    res.status = 404;
    return;
  }
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  const int fd = ::open((root_ + "/" + *relative).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    res.status = 404;
    return;
  }
  // Wrapped at once so every early return below closes it.
  auto file = std::make_shared<OpenFile>(fd);
  struct stat info{};
  // Directories and other non-regular files get a 404.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    res.status = 404;
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Like common servers: modification time and size, so a rebuilt file gets a new tag.
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_mtime),
                static_cast<unsigned long long>(size));
  const std::string etag = tag;
  const std::string modified = http_date(info.st_mtime);
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", modified);
  res.set_header("Accept-Ranges", "bytes");

  const std::string none_match = req.get_header_value("If-None-Match");
  // If-None-Match wins when present; If-Modified-Since counts only when it equals the current
  // Last-Modified text exactly.
  const bool unchanged = !none_match.empty() ? none_match_hits(none_match, etag)
                                             : req.get_header_value("If-Modified-Since") == modified;
  if (unchanged) {
    // A 304 keeps the validator headers but sends no body.
    res.status = 304;
    return;
  }

  std::uint64_t start = 0;
  std::uint64_t end = size;  // one past the last byte sent
  const std::string range_header = req.get_header_value("Range");
  const std::string if_range = req.get_header_value("If-Range");
  // If-Range: a strong tag must be the current one, a date exactly the current Last-Modified;
  // otherwise the file may have changed, and the whole of it is sent.
  const bool same_file = if_range.empty() || if_range == etag || if_range == modified;
  res.status = 200;
  // A Range with a stale If-Range is ignored and the whole file goes out with 200.
  if (!range_header.empty() && same_file) {
    ByteRange range{};
    switch (parse_range(range_header, size, range)) {
      case RangeAnswer::Whole:
        break;
      case RangeAnswer::Unsatisfiable:
        // 416 names the full size and sends no body.
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      case RangeAnswer::Part:
        start = range.first;
        end = range.last + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(size));
        break;
    }
  }
  const char* type = content_type(*relative);
  // Only an empty file gets here, since a Part always holds at least one byte.
  if (end == start) {
    res.set_content("", type);
    return;
  }
  res.set_content_provider(end - start, type,
                           [file, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             char buffer[65536];
                             const std::size_t want = std::min(length, sizeof buffer);
                             // pread reads at an absolute offset and leaves the file position
                             // alone, so copies of the provider share no seek state.
                             const ssize_t got = ::pread(file->fd, buffer, want, static_cast<off_t>(start + offset));
                             // A file cut short while it is sent breaks the answer off.
                             if (got <= 0) return false;
                             // Writes only the bytes actually read, which may be fewer than asked.
                             return sink.write(buffer, static_cast<std::size_t>(got));
                           });
}
