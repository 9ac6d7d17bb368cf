/*
 * Wraps one reused libcurl easy handle as a streaming HTTP GET client. create configures the
 * handle once; get runs one transfer per hop and follows redirects itself. For each hop, a Hop
 * object receives libcurl's header, body and progress callbacks, parses the status and a few
 * headers, and skips interim and redirect answers. It passes the final answer's head and body
 * chunks to the caller's ResponseReceiver. Failures raised inside callbacks are stored on the hop
 * and take precedence over libcurl's code. A shared stop flag and a stall limit can abort a
 * transfer from the progress callback.
 */
#include "http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vorn::http {
namespace {

// curl_global_init runs once per process, however many clients are built; its result is
// remembered, so a failure is not retried.
bool global_init_ok() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// ASCII case-insensitive equality for header names and tokens; chars go through unsigned char so
// that bytes above 127 are valid input to tolower.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces, tabs, CR and LF from both ends; header lines arrive with their CRLF.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Checks a comma-separated list, so "gzip, Chunked" contains "chunked"; an empty list contains
// nothing.
bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (iequals(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The answers that send the client elsewhere; other 3xx codes are final answers.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An unset variable and one set to empty both read as empty, so an empty lower-case variable falls
// through to the upper-case one.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

Error sending_error(const std::string& url) { return Error::http("error sending request for url (" + url + ")"); }

}  // namespace

std::string proxy_from_environment(const std::string& url) {
  std::string scheme = url.substr(0, url.find("://"));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string proxy;
  if (scheme == "http") {
    proxy = env("http_proxy");
    // A CGI script gets HTTP_PROXY from the request's "Proxy:" header, so it is not trusted there.
    if (proxy.empty() && std::getenv("REQUEST_METHOD") == nullptr) proxy = env("HTTP_PROXY");
  } else if (scheme == "https") {
    proxy = env("https_proxy");
    if (proxy.empty()) proxy = env("HTTPS_PROXY");
  }
  if (proxy.empty()) proxy = env("all_proxy");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  return proxy;
}

// Owns the easy handle across requests. stop is borrowed and may be null, and a stall limit of
// zero turns the stall check off.
struct Client::Impl {
  EasyHandle handle;
  std::chrono::milliseconds stall_limit{0};
  const std::atomic<bool>* stop = nullptr;

  // State of one hop (one request/answer pair).
  struct Hop {
    // receiver and handle are borrowed from get for the length of one transfer.
    ResponseReceiver* receiver = nullptr;
    CURL* handle = nullptr;
    // Zero until a status line is parsed.
    long status = 0;
    bool has_location = false;
    bool chunked = false;
    std::optional<std::uint64_t> content_length;
    std::string etag;
    std::string last_modified;
    std::string content_range;
    bool redirect = false;       // this answer sends us elsewhere; its body is dropped
    bool head_delivered = false; // the final answer's head went to the receiver
    std::optional<Error> failure;
    // When a byte last arrived (or the hop began), for the stall check.
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    std::chrono::milliseconds stall_limit{0};
    const std::atomic<bool>* stop = nullptr;

    // Whether the request was asked to stop; the failure says so.
    bool stopping() {
      // Records the stop as the hop's failure, so get reports it instead of libcurl's abort code.
      if (stop == nullptr || !stop->load()) return false;
      failure = Error::http(stopped_message);
      return true;
    }

    void heard_from_peer() { last_byte = std::chrono::steady_clock::now(); }
    // With a positive limit, a hop stalls once no header or body bytes have arrived for that long.
    [[nodiscard]] bool stalled() const {
      return stall_limit.count() > 0 && std::chrono::steady_clock::now() - last_byte >= stall_limit;
    }

    Result<void> deliver_head() {
      head_delivered = true;
      ResponseHead head;
      head.status = status;
      // A chunked answer reports no length, even if Content-Length was also sent.
      if (!chunked) head.content_length = content_length;
      head.etag = etag;
      head.last_modified = last_modified;
      head.content_range = content_range;
      char* effective = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) head.url = effective;
      // Falls back to libcurl's code when no status line could be parsed.
      if (head.status == 0) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
      return receiver->on_head(head);
    }

    // One header line, CRLF included. Returns false to end the request.
    bool header_line(std::string_view line) {
      heard_from_peer();
      // Once the final head is out, further header lines are trailers of a chunked body.
      if (head_delivered) return true;  // trailers after a chunked body: skipped
      if (line.starts_with("HTTP/")) {
        // A new status line starts a new answer, e.g. the real one after an interim 100, so
        // everything gathered for the previous answer is cleared.
        status = 0;
        has_location = chunked = false;
        content_length.reset();
        etag.clear();
        last_modified.clear();
        content_range.clear();
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
          // Takes the three characters after the first space, so "HTTP/1.1 404 Not Found" gives
          // 404; a code that cannot be parsed leaves status at 0.
          const auto code = line.substr(space + 1, 3);
          std::from_chars(code.data(), code.data() + code.size(), status);
        }
        return true;
      }
      const auto body = trim(line);
      // The blank line ends each answer's head.
      if (body.empty()) return end_of_head();
      const auto colon = body.find(':');
      if (colon == std::string_view::npos) return true;
      const auto name = trim(body.substr(0, colon));
      const auto value = trim(body.substr(colon + 1));
      if (iequals(name, "location")) {
        has_location = !value.empty();
      } else if (iequals(name, "transfer-encoding")) {
        // Several Transfer-Encoding lines accumulate: once chunked is seen, it stays set.
        chunked = chunked || contains_token(value, "chunked");
      } else if (iequals(name, "etag")) {
        etag = value;
      } else if (iequals(name, "last-modified")) {
        last_modified = value;
      } else if (iequals(name, "content-range")) {
        content_range = value;
      } else if (iequals(name, "content-length")) {
        // The last Content-Length line wins. A value with anything after its digits, e.g. "12
        // bytes", clears the length.
        std::uint64_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size()) {
          content_length = length;
        } else {
          content_length.reset();
        }
      }
      return true;
    }

    bool end_of_head() {
      if (status >= 100 && status < 200) return true;  // interim answer; the real one follows
      // A redirect status without a Location header is delivered as a final answer. With one, the
      // hop's body is skipped and get follows the target.
      if (is_redirect_status(status) && has_location) {
        redirect = true;
        return true;
      }
      if (auto delivered = deliver_head(); !delivered) {
        failure = std::move(delivered.error());
        return false;
      }
      return true;
    }

    bool body_chunk(const char* data, std::size_t size) {
      heard_from_peer();
      // The stop flag is checked on every chunk as well as in the progress callback.
      if (stopping()) return false;
      if (redirect) return true;
      // Normally end_of_head has already delivered the head; this covers body bytes that arrive
      // before it has.
      if (!head_delivered) {
        if (auto delivered = deliver_head(); !delivered) {
          failure = std::move(delivered.error());
          return false;
        }
      }
      // Returning false makes on_body return 0, which libcurl treats as a write error, ending the
      // transfer.
      auto written = receiver->on_chunk(std::span(reinterpret_cast<const std::byte*>(data), size));
      if (!written) {
        failure = std::move(written.error());
        return false;
      }
      return true;
    }
  };

  // libcurl calls these from inside curl_easy_perform; nothing may be thrown through it.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    // libcurl expects the full byte count back; returning anything else, here 0, aborts the
    // transfer.
    const std::size_t length = size * count;
    try {
      return hop->header_line(std::string_view(data, length)) ? length : 0;
    } catch (const std::bad_alloc&) {
      hop->failure = Error::io(ENOMEM);
    } catch (...) {
      hop->failure = Error::http("error decoding response body");
    }
    return 0;
  }

  // Called by libcurl about once a second even while nothing arrives; a non-zero
  // answer aborts the transfer, which get() then reports by how far it had come.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    // hop is null between transfers, because get unhooks it after each one.
    return hop != nullptr && (hop->stopping() || hop->stalled()) ? 1 : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t length = size * count;
    try {
      return hop->body_chunk(data, length) ? length : 0;
    } catch (const std::bad_alloc&) {
      hop->failure = Error::io(ENOMEM);
    } catch (...) {
      hop->failure = Error::http("error decoding response body");
    }
    return 0;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(const ClientOptions& options) {
  const auto failed = [] { return std::unexpected(Error::http("error building client")); };
  if (!global_init_ok()) return failed();
  EasyHandle handle(curl_easy_init());
  if (!handle) return failed();
  CURL* h = handle.get();

  // Every option goes through set, and set stops calling libcurl after the first rejected option;
  // any rejection gives the same build error.
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM-based name lookups
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // followed in get(), hop by hop
  // libcurl always limits connecting (300 s unless told); its largest setting stands for none.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  set(CURLOPT_BUFFERSIZE, options.receive_buffer);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    set(CURLOPT_CAINFO, options.ca_file.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // only the handed-in authority
  }
  // A peer that vanishes without closing (dropped Wi-Fi, a NAT that forgot the flow)
  // is found by keep-alive probes; the stall check catches the rest.
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, keepalive_idle_seconds);
  set(CURLOPT_TCP_KEEPINTVL, keepalive_interval_seconds);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy tunnel's own answer is not the server's
  set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
  set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
  if (!ok) return failed();

  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  impl->stall_limit = options.stall_limit;
  impl->stop = options.stop;
  return Client(std::move(impl));
}

Result<void> Client::get(const std::string& url, ResponseReceiver& receiver, const std::vector<std::string>& headers) {
  CURL* h = impl_->handle.get();
  HeaderList header_list;
  // curl_slist_append returns the head of the longer list. Ownership moves to that pointer, so the
  // old pointer is released rather than freed. If an append fails, the list built so far is still
  // owned and is freed on return.
  for (const auto& header : headers) {
    curl_slist* longer = curl_slist_append(header_list.get(), header.c_str());
    if (longer == nullptr) return std::unexpected(sending_error(url));
    static_cast<void>(header_list.release());
    header_list.reset(longer);
  }
  // Set (or cleared) on every request: the handle may have served another before.
  if (curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()) != CURLE_OK) return std::unexpected(sending_error(url));
  // Declared after header_list, so it is destroyed first: on every return path, the handle stops
  // pointing at the header list before that list is freed.
  struct Unhook {
    CURL* handle;
    ~Unhook() { curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)); }
  } unhook{h};
  // current is the URL being sent on this hop; it becomes each redirect target in turn.
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    // A stop raised between hops ends the request before a new transfer starts.
    if (impl_->stop != nullptr && impl_->stop->load()) return std::unexpected(Error::http(stopped_message));
    // A fresh hop for each transfer, so no status or header state carries over from a redirect
    // answer to the next one.
    Impl::Hop hop;
    hop.receiver = &receiver;
    hop.handle = h;
    hop.stall_limit = impl_->stall_limit;
    hop.stop = impl_->stop;
    // The proxy is chosen for each hop, because a redirect may switch between http and https;
    // HTTPGET sets the method back to GET each time.
    const std::string proxy = proxy_from_environment(current);
    // An empty proxy string tells libcurl not to look for one itself.
    if (curl_easy_setopt(h, CURLOPT_URL, current.c_str()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop) != CURLE_OK) {
      return std::unexpected(sending_error(current));
    }
    // The callbacks run inside this call, with the hop as their user data.
    const CURLcode code = curl_easy_perform(h);
    // Unhook the hop before it goes out of scope.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);

    // A failure recorded by a callback, such as a stop or the receiver's own error, is reported in
    // preference to libcurl's code.
    if (hop.failure) return std::unexpected(std::move(*hop.failure));
    // A stall abort records no failure and lands here: once the head has reached the receiver it
    // reads as a body error, before that as a sending error.
    if (code != CURLE_OK) {
      if (hop.head_delivered) return std::unexpected(Error::http("error decoding response body"));
      return std::unexpected(sending_error(current));
    }
    if (!hop.redirect) {
      // Makes sure the receiver gets the head even when the transfer ended without delivering it.
      if (!hop.head_delivered) {
        if (auto delivered = hop.deliver_head(); !delivered) return delivered;
      }
      return {};
    }
    char* next = nullptr;
    // Even with automatic following off, libcurl gives the absolute URL that the Location header
    // points to.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    const std::string target = next ? std::string(next) : current;
    // At most max_redirects redirects are followed, and the next redirect answer fails. A redirect
    // for which libcurl gives no target also fails, naming the current URL.
    if (redirects + 1 > max_redirects || !next) {
      return std::unexpected(Error::http("error following redirect for url (" + target + ")"));
    }
    current = target;
  }
}

}  // namespace vorn::http
