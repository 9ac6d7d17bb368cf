// asset-server: a stand-in for the game's asset server, on loopback.
//
// Usage: asset-server [--host 127.0.0.1] [--port 47380] [--root DIR]
//                     [--tls-cert CERT.pem --tls-key KEY.pem]
//
// --port 0 picks a free port. Once listening, the first line on standard output is
//   asset-server listening on http://HOST:PORT      (https:// with --tls-cert)
// SIGINT/SIGTERM stop it.
//
// What it serves from --root (built next to the executable; see CMakeLists.txt):
//   GET /freeweekend/free-weekend-<build>.zip   a small but real game build for each
//       build the launcher offers: 38, 38_no_maps, 37, 36, 34, 25. Each holds an
//       executable subrosa.x64 at its top level (it prints one line and exits) and a
//       few data files.
//   GET /img/default/freeweekend.png, /img/default/subrosa.png   default server pictures
//   These files are served as a static file server does: a strong ETag and a Last-Modified
//   from the file, Accept-Ranges: bytes, one byte range ("bytes=S-E", "bytes=S-", "bytes=-N")
//   answered 206 when If-Range is absent or names the current tag or date (otherwise the
//   whole file, 200), 416 past the end, and 304 for If-None-Match / If-Modified-Since.
//   Anything else: 404 with a short HTML page and a declared length.
//
// Test controls (all bodies are the repeating letters a..z, so byte i is 'a' + i % 26):
//   GET /test/body            parameters:
//       size=N           bytes in the body (default 100)
//       length=declared  Content-Length: N (default)
//             =none      no length: chunked transfer encoding
//             =close     no length: the body ends when the connection closes
//       chunks=A,B,C     write the body in pieces of these sizes; the last size repeats
//                        (default 65536)
//       break_after=K    drop the connection after K bytes of the body
//       head_delay_ms=D  wait before sending the head
//       delay_ms=D       wait before each piece after the first
//       gate=NAME        before piece k (k >= 1) wait until NAME has been released k
//                        times (see /test/release); gives up after 60 s
//       status=C         answer with status C (default 200)
//   GET /test/release?gate=NAME   releases one more piece of bodies waiting on NAME;
//       answers "released; waiting W, gave up G": how many bodies were waiting on NAME
//       at that moment, and how many waits on it had already given up
//   GET /test/redirect/N[?to=PATH&code=C]   N >= 1 redirect answers in a row (status C,
//       default 302): /test/redirect/N -> /test/redirect/N-1 ... /test/redirect/1 -> PATH
//       (default /test/body?size=64)
//   GET /test/headers        the request line and headers as received, as the body
//   GET /test/sized/N/<any path>   a body of N bytes with a declared length; with a base
//       URL of http://HOST:PORT/test/sized/N every build address yields N bytes
//   A request in proxy form (GET http://host/path) is answered with the body
//   "proxied http://host/path", so a test can tell that a client went through a proxy.
//
// Resumable downloads: a named resource set up once, then fetched (and re-fetched)
// at a fixed address, so it can stand behind any base URL:
//   GET /test/resumable-setup?name=NAME&...   (re)defines NAME and zeroes its counters:
//       file=REL         serve this file under --root (default: the letter pattern)
//       size=N           pattern bytes (default 100)
//       validator=etag|modified|both|weak|weak_and_modified|none
//                        what the answers carry (default etag; weak: W/"..." only)
//       ranges=ignore    answer every request 200 with the whole body, no ranges
//       if_range=ignore  honour ranges whatever If-Range says (a careless proxy)
//       range_status=N   answer every range request with status N and a short text body
//       change=each      the content and its validators change with every request
//                        (pattern only: byte i is 'a' + (i + request number) % 26)
//       break_after=K    drop the connection once body byte K is reached ...
//       breaks=M         ... in the first M requests (default 1)
//       parts=chunked    partial answers (206) come without a length, chunked; where they
//                        would break they end cleanly instead, short of the range
//       chunk=B          write size (default 65536)
//       rate=R           send at most R body bytes per second
//   GET /test/resumable/NAME[/anything]   the resource: Range ("bytes=S-" or "bytes=S-E")
//       answered 206 with Content-Range, If-Range honoured (a validator that is not the
//       current one gets the whole body with 200), a start past the end 416.
//   GET /test/resumable-count?name=NAME   JSON: requests, body bytes sent, and per request
//       the status and the Range and If-Range headers it carried ("" when absent).

#include <httplib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "params.hpp"
#include "resumables.hpp"
#include "static_files.hpp"

#ifndef ASSET_SERVER_DEFAULT_ROOT
#define ASSET_SERVER_DEFAULT_ROOT "."
#endif

namespace {

// A block of the repeating pattern, a whole number of alphabets long, so any piece
// of any body can be cut from it at offset % 26.
const std::string& pattern_block() {
  static const std::string block = [] {
    std::string text;
    const std::size_t repeats = (1 << 20) / alphabet.size() + 1;
    text.reserve(repeats * alphabet.size());
    for (std::size_t i = 0; i < repeats; ++i) text += alphabet;
    return text;
  }();
  return block;
}

// Writes `count` pattern bytes that start at body offset `offset`.
bool write_pattern(httplib::DataSink& sink, std::size_t offset, std::size_t count) {
  const std::string& block = pattern_block();
  while (count > 0) {
    const std::size_t start = offset % alphabet.size();
    const std::size_t piece = std::min(count, block.size() - start);
    if (!sink.write(block.data() + start, piece)) return false;
    offset += piece;
    count -= piece;
  }
  return true;
}

// Release counters for gated bodies, and who is waiting on them, so a test can tell
// whether its client left before the server stopped waiting.
class Gates {
 public:
  struct Seen {
    std::size_t waiting = 0;
    std::size_t gave_up = 0;
  };

  // What the gate looked like just before this release.
  Seen release(const std::string& name) {
    Seen seen;
    {
      std::lock_guard lock(mutex_);
      Gate& gate = gates_[name];
      seen = gate.seen;
      ++gate.released;
    }
    changed_.notify_all();
    return seen;
  }
  bool wait(const std::string& name, std::size_t count) {
    std::unique_lock lock(mutex_);
    Gate& gate = gates_[name];  // std::map: stays where it is while others are added
    ++gate.seen.waiting;
    const bool released = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return gate.released >= count; });
    --gate.seen.waiting;
    if (!released) ++gate.seen.gave_up;
    return released;
  }

 private:
  struct Gate {
    std::size_t released = 0;
    Seen seen;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Gate> gates_;
};

struct BodyPlan {
  std::size_t size = 100;
  std::vector<std::size_t> chunks{65536};
  std::optional<std::size_t> break_after;
  std::chrono::milliseconds delay{0};
  std::string gate;

  std::size_t piece_size(std::size_t index) const {
    const std::size_t size = chunks[std::min(index, chunks.size() - 1)];
    return size == 0 ? 1 : size;
  }
};

// Content provider state shared by the three length modes.
struct BodyWriter {
  BodyPlan plan;
  Gates* gates = nullptr;
  std::size_t index = 0;

  // Writes the next piece starting at `offset`; false ends (or breaks) the body.
  bool next(std::size_t offset, httplib::DataSink& sink) {
    if (offset >= plan.size) return false;
    if (plan.break_after && offset >= *plan.break_after) return false;
    if (index > 0) {
      if (plan.delay.count() > 0) std::this_thread::sleep_for(plan.delay);
      if (!plan.gate.empty() && !gates->wait(plan.gate, index)) return false;
    }
    std::size_t count = std::min(plan.piece_size(index), plan.size - offset);
    if (plan.break_after) count = std::min(count, *plan.break_after - offset);
    ++index;
    return write_pattern(sink, offset, count);
  }
};

void serve_test_body(const httplib::Request& req, httplib::Response& res, Gates& gates) {
  auto writer = std::make_shared<BodyWriter>();
  writer->gates = &gates;
  BodyPlan& plan = writer->plan;
  plan.size = size_param(req, "size", 100);
  if (req.has_param("chunks")) {
    plan.chunks.clear();
    const std::string list = req.get_param_value("chunks");
    std::string_view rest = list;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (auto size = to_size(rest.substr(0, comma))) plan.chunks.push_back(*size);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (plan.chunks.empty()) plan.chunks.push_back(65536);
  }
  if (req.has_param("break_after")) plan.break_after = size_param(req, "break_after", 0);
  plan.delay = std::chrono::milliseconds(size_param(req, "delay_ms", 0));
  plan.gate = req.get_param_value("gate");
  res.status = static_cast<int>(size_param(req, "status", 200));

  if (const auto head_delay = size_param(req, "head_delay_ms", 0); head_delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(head_delay));
  }

  const std::string length = req.has_param("length") ? req.get_param_value("length") : "declared";
  const char* type = "application/octet-stream";
  if (length == "none" || length == "close") {
    auto provide = [writer](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= writer->plan.size) {
        sink.done();
        return true;
      }
      return writer->next(offset, sink);
    };
    if (length == "none") {
      res.set_chunked_content_provider(type, provide);
    } else {
      res.set_content_provider(type, provide);
    }
  } else if (plan.size == 0) {
    // cpp-httplib takes a provider of length 0 for one without a length.
    res.set_content("", type);
  } else {
    res.set_content_provider(plan.size, type, [writer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return writer->next(offset, sink);
    });
  }
}

void serve_redirect(const httplib::Request& req, httplib::Response& res) {
  const auto hops = to_size(req.matches[1].str()).value_or(0);
  if (hops == 0) {
    res.status = 404;
    return;
  }
  const int code = static_cast<int>(size_param(req, "code", 302));
  if (hops == 1) {
    res.set_redirect(req.has_param("to") ? req.get_param_value("to") : "/test/body?size=64", code);
    return;
  }
  const auto query = req.target.find('?');
  res.set_redirect("/test/redirect/" + std::to_string(hops - 1) +
                       (query == std::string::npos ? std::string() : req.target.substr(query)),
                   code);
}

void serve_sized(const httplib::Request& req, httplib::Response& res) {
  const auto size = to_size(req.matches[1].str());
  if (!size) {
    res.status = 400;
    return;
  }
  if (*size == 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  res.set_content_provider(*size, "application/octet-stream",
                           [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return write_pattern(sink, offset, std::min<std::size_t>(length, 1 << 20));
                           });
}

std::string describe_request(const httplib::Request& req) {
  std::string text = req.method + " " + req.target + " " + req.version + "\r\n";
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds these itself; they did not come from the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    text += name + ": " + value + "\r\n";
  }
  return text;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

void add_routes(httplib::Server& server, Gates& gates, Resumables& resumables) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.target.starts_with("http://") || req.target.starts_with("https://")) {
      res.set_content("proxied " + req.target, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/test/body",
             [&gates](const httplib::Request& req, httplib::Response& res) { serve_test_body(req, res, gates); });
  server.Get("/test/release", [&gates](const httplib::Request& req, httplib::Response& res) {
    const auto seen = gates.release(req.get_param_value("gate"));
    res.set_content(
        "released; waiting " + std::to_string(seen.waiting) + ", gave up " + std::to_string(seen.gave_up) + "\n",
        "text/plain");
  });
  server.Get(R"(/test/redirect/(\d+))", serve_redirect);
  server.Get("/test/resumable-setup",
             [&resumables](const httplib::Request& req, httplib::Response& res) { resumables.setup(req, res); });
  server.Get("/test/resumable-count",
             [&resumables](const httplib::Request& req, httplib::Response& res) { resumables.count(req, res); });
  server.Get(R"(/test/resumable/([^/]+)(/.*)?)",
             [&resumables](const httplib::Request& req, httplib::Response& res) { resumables.serve(req, res); });
  server.Get(R"(/test/sized/(\d+)/.*)", serve_sized);
  server.Get("/test/headers", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(describe_request(req), "text/plain");
  });
  // Spelled out: a lambda alone would match both overloads.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // Bodies chosen by a test control are left as they are.
    if (res.content_provider_ || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const std::string title = std::to_string(res.status) + " " + reason_phrase(res.status);
    res.set_content("<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body><h1>" + title +
                        "</h1><p>The asset server has nothing at this address.</p></body></html>\n",
                    "text/html");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 47380;
  std::string root = ASSET_SERVER_DEFAULT_ROOT;
  std::string tls_cert;
  std::string tls_key;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "asset-server: %s\nusage: asset-server [--host HOST] [--port PORT] [--root DIR] "
               "[--tls-cert CERT.pem --tls-key KEY.pem]\n",
               message);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") usage("serves stand-in game builds and pictures");
    if (i + 1 >= argc) usage("missing value after an option");
    const char* value = argv[++i];
    if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port") {
      const auto port = to_size(value);
      if (!port || *port > 65535) usage("--port takes a number from 0 to 65535");
      options.port = static_cast<int>(*port);
    } else if (arg == "--root") {
      options.root = value;
    } else if (arg == "--tls-cert") {
      options.tls_cert = value;
    } else if (arg == "--tls-key") {
      options.tls_key = value;
    } else {
      usage("unknown option");
    }
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) usage("--tls-cert and --tls-key go together");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  // Signals are taken by one thread with sigwait, which may then stop the server safely.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const bool tls = !options.tls_cert.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "asset-server: cannot use the certificate %s and key %s\n", options.tls_cert.c_str(),
                 options.tls_key.c_str());
    return 1;
  }

  Gates gates;
  Resumables resumables(options.root);
  add_routes(*server, gates, resumables);
  // Last: every other path is a file under the root.
  const StaticFiles files(options.root);
  if (!files.valid()) {
    std::fprintf(stderr, "asset-server: %s is not a folder\n", options.root.c_str());
    return 1;
  }
  server->Get(R"(/.*)", [&files](const httplib::Request& req, httplib::Response& res) { files.serve(req, res); });

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "asset-server: cannot listen on %s:%d: %s\n", options.host.c_str(), options.port,
                 std::strerror(errno));
    return 1;
  }
  std::printf("asset-server listening on %s://%s:%d\n", tls ? "https" : "http", options.host.c_str(), port);
  std::fflush(stdout);

  std::atomic<bool> finished{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // A signal that comes before listening has begun finds nothing to stop yet; keep
    // asking until the server has really ended.
    while (!finished) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const bool ok = server->listen_after_bind();
  finished = true;
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper if no signal came
  stopper.join();
  return ok ? 0 : 1;
}
