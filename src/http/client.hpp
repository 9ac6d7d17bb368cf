#pragma once

// A thin RAII layer over libcurl (OpenSSL flavour) for one streamed GET.
//
// The client follows redirects itself rather than letting libcurl do it, so that
// each hop picks its proxy from the environment by its own scheme and the limit
// and the failing address are ours to report.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace vorn::http {

// Redirect answers followed in a row; the next one fails the request.
inline constexpr int max_redirects = 9;

// How much libcurl reads from the socket at once. It still hands the body over in
// pieces of at most 16 KiB, so this does not change the number of progress events;
// larger reads only save system calls. 1 MiB was the fastest in the loopback
// download benchmark (bench/RESULTS.md) and costs about 1 MiB of memory per download.
inline constexpr long default_receive_buffer = 1024 * 1024;

// How long a request may go without receiving a single byte.
inline constexpr std::chrono::milliseconds default_stall_limit{60'000};

// Idle seconds before TCP keep-alive probes start, and seconds between probes.
inline constexpr long keepalive_idle_seconds = 30;
inline constexpr long keepalive_interval_seconds = 15;

struct ClientOptions {
  // Trusted certificates in PEM form instead of the system's. Tests hand in their
  // own test authority here; the program never sets it. Verification stays on.
  std::filesystem::path ca_file;
  // Size of libcurl's receive buffer.
  long receive_buffer = default_receive_buffer;
  // A request that receives no byte at all for this long fails; zero turns the check
  // off. There is no limit on the request as a whole: a slow download may take as
  // long as it takes, but a peer that vanished without closing must not hang it.
  std::chrono::milliseconds stall_limit = default_stall_limit;
  // Set from any thread to stop the request: no further byte is asked for, and `get`
  // fails with `stopped_message`. Looked at for every piece of the body and about once a
  // second while nothing arrives. Null: the request cannot be stopped.
  const std::atomic<bool>* stop = nullptr;
};

// What a request stopped through ClientOptions::stop fails with.
inline constexpr const char* stopped_message = "download cancelled";

struct ResponseHead {
  long status = 0;
  // The declared body length; absent for chunked or connection-delimited bodies.
  std::optional<std::uint64_t> content_length;
  // The address that gave this answer (after any redirects).
  std::string url;
  // Validators and the range of a partial answer, as sent; empty when absent.
  std::string etag;
  std::string last_modified;
  std::string content_range;
};

// Gets the parts of one response as they arrive. A failure returned from either
// function ends the request and is what `Client::get` returns.
class ResponseReceiver {
 public:
  virtual ~ResponseReceiver() = default;
  // Once, when the head of the final (non-redirect) answer is complete, before any body byte.
  virtual Result<void> on_head(const ResponseHead& head) = 0;
  // Each piece of the body in order, as the connection delivers it. The next piece
  // is not read before this returns.
  virtual Result<void> on_chunk(std::span<const std::byte> chunk) = 0;
};

class Client {
 public:
  // A new client with default settings: no headers of its own, no time-out on the
  // request (only the stall limit above), TCP keep-alive on, proxies from the
  // environment, TLS verified against the system's certificates.
  // Fails with the text "error building client".
  static Result<Client> create(const ClientOptions& options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends one GET for `url` and streams the final answer into `receiver`. The status
  // code is not examined. Failures: "error sending request for url (URL)" before the
  // head, "error following redirect for url (URL)" for one redirect too many,
  // "error decoding response body" once the body has begun, or the receiver's own.
  // A stall fails the same way: the sending error before the head, the decoding error after.
  // `headers` ("Name: value") are added to the request; a first download sends none.
  Result<void> get(const std::string& url, ResponseReceiver& receiver, const std::vector<std::string>& headers = {});

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The proxy for `url` taken from the environment: <scheme>_proxy, for https also
// HTTPS_PROXY, for http also HTTP_PROXY (unless running as a CGI script, where that
// name can be set by a request header), then all_proxy / ALL_PROXY. Empty: none.
// NO_PROXY / no_proxy are applied by libcurl on top of this.
std::string proxy_from_environment(const std::string& url);

}  // namespace vorn::http
