// Stand-in for the maker's web service, on loopback, for the demo run and the tests.
//
//   web-service [--host 127.0.0.1] [--port 47381]     (--port 0 picks a free port)
//
// Prints "listening on http://HOST:PORT" once it accepts connections; stops on SIGINT/SIGTERM.
//
// What the launcher's page calls (every answer carries Access-Control-Allow-Origin: *, so the
// page's fetch from its own custom-scheme origin may read it, and Cache-Control: no-store):
//   GET /api/servers          JSON array of server records. Player counts move with every answer.
//                             One server sits on 127.0.0.1:27999, the address the page hides.
//   GET /api/player/<text>    <text> percent-decoded (so %2F is a "/" inside the name), looked up
//                             in the known players: {"success": true, "players": [...]} or
//                             {"success": false, "error": "No player matches \"<text>\""}.
//   GET /icons/<name>.svg     pictures that some servers name as their icon.
//
// Test controls (no auth: the service is meant for loopback only). POST and PUT need a body or at
// least "Content-Length: 0" (curl -d '', urllib data=b""):
//   PUT    /control/servers   body: a JSON array, served verbatim by /api/servers from now on.
//   DELETE /control/servers   back to the built-in list with moving player counts.
//   PUT    /control/players   body: a JSON array of player records that replaces the known players.
//   DELETE /control/players   back to the built-in players.
//   POST   /control/behaviour?scope=servers|player|all&answer=normal|not-json|slow|silent[&delay_ms=N]
//            normal    answer as usual;
//            not-json  answer 200 with an HTML body;
//            slow      wait delay_ms (default 3000) and then answer as usual;
//            silent    hold the request unanswered until the behaviour is changed (then answer by
//                      the new behaviour) or the service stops; after 10 minutes it answers 503.
//   GET    /control/stats     {"serverRequests": n, "playerRequests": n, "playerLookups": [texts]}
//                             counting /api requests since start or the last reset.
//   POST   /control/reset     all of the above back to the start.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "catalogue.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

enum class Answer { normal, not_json, slow, silent };

struct Behaviour {
  Answer answer = Answer::normal;
  int delay_ms = 3000;
};

std::optional<Answer> parse_answer(const std::string& text) {
  if (text == "normal") return Answer::normal;
  if (text == "not-json") return Answer::not_json;
  if (text == "slow") return Answer::slow;
  if (text == "silent") return Answer::silent;
  return std::nullopt;
}

// Everything the controls change, behind one lock. Handlers run on the server's worker threads.
class ServiceState {
 public:
  // Waits as the behaviour of `which` asks; returns how to answer in the end.
  Answer wait_for_turn(Behaviour ServiceState::*which) {
    std::unique_lock lock(mutex_);
    const auto give_up = std::chrono::steady_clock::now() + 10min;
    while ((this->*which).answer == Answer::silent && !stopping_) {
      if (changed_.wait_until(lock, give_up) == std::cv_status::timeout) return Answer::silent;
    }
    const Behaviour now = this->*which;
    if (now.answer == Answer::slow && !stopping_) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(now.delay_ms);
      changed_.wait_until(lock, until, [this] { return stopping_; });
    }
    return now.answer;
  }

  json next_servers(const std::string& base_url) {
    std::lock_guard lock(mutex_);
    if (fixed_servers_) return *fixed_servers_;
    return web_service::builtin_servers(server_answers_++, base_url);
  }

  json players() {
    std::lock_guard lock(mutex_);
    if (fixed_players_) return *fixed_players_;
    return web_service::builtin_players(std::chrono::system_clock::now());
  }

  void count_server_request() {
    std::lock_guard lock(mutex_);
    ++server_requests_;
  }

  void count_player_request(const std::string& text) {
    std::lock_guard lock(mutex_);
    ++player_requests_;
    player_lookups_.push_back(text);
  }

  json stats() {
    std::lock_guard lock(mutex_);
    return {{"serverRequests", server_requests_},
            {"playerRequests", player_requests_},
            {"playerLookups", player_lookups_}};
  }

  void set_servers(std::optional<json> servers) {
    std::lock_guard lock(mutex_);
    fixed_servers_ = std::move(servers);
  }

  void set_players(std::optional<json> players) {
    std::lock_guard lock(mutex_);
    fixed_players_ = std::move(players);
  }

  void set_behaviour(bool servers, bool player, Behaviour behaviour) {
    {
      std::lock_guard lock(mutex_);
      if (servers) servers_ = behaviour;
      if (player) player_ = behaviour;
    }
    changed_.notify_all();
  }

  void reset() {
    {
      std::lock_guard lock(mutex_);
      servers_ = {};
      player_ = {};
      fixed_servers_.reset();
      fixed_players_.reset();
      server_answers_ = 0;
      server_requests_ = 0;
      player_requests_ = 0;
      player_lookups_.clear();
    }
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  Behaviour servers_;
  Behaviour player_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::optional<json> fixed_servers_;
  std::optional<json> fixed_players_;
  std::uint64_t server_answers_ = 0;
  std::uint64_t server_requests_ = 0;
  std::uint64_t player_requests_ = 0;
  std::vector<std::string> player_lookups_;
};

// Names may hold any bytes a client sent; invalid UTF-8 must not end the answer.
std::string to_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answer_json(httplib::Response& res, const json& value, int status = 200) {
  res.status = status;
  res.set_content(to_text(value), "application/json; charset=utf-8");
}

// Answers by `how`; returns false when the normal answer is still to be written.
bool answer_by_behaviour(Answer how, httplib::Response& res) {
  switch (how) {
    case Answer::not_json:
      res.set_content("<!doctype html><title>Maintenance</title><p>Back soon.</p>", "text/html");
      return true;
    case Answer::silent:
      res.status = 503;
      res.set_content("gave up waiting", "text/plain");
      return true;
    case Answer::normal:
    case Answer::slow:
      return false;
  }
  return false;
}

std::string own_base_url(const httplib::Request& req, const std::string& fallback) {
  const std::string host = req.get_header_value("Host");
  return host.empty() ? fallback : "http://" + host;
}

std::optional<json> parse_body(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_array()) {
    res.status = 400;
    res.set_content("body must be a JSON array\n", "text/plain");
    return std::nullopt;
  }
  return body;
}

void add_routes(httplib::Server& server, ServiceState& state, const std::string& fallback_base) {
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}});

  server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "GET, PUT, POST, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "*");
    res.status = 204;
  });

  server.Get("/api/servers", [&state, fallback_base](const httplib::Request& req, httplib::Response& res) {
    state.count_server_request();
    if (answer_by_behaviour(state.wait_for_turn(&ServiceState::servers_), res)) return;
    answer_json(res, state.next_servers(own_base_url(req, fallback_base)));
  });

  // req.path is already percent-decoded, so the capture is the typed text itself.
  server.Get(R"(/api/player/(.*))", [&state](const httplib::Request& req, httplib::Response& res) {
    const std::string text = req.matches[1];
    state.count_player_request(text);
    if (answer_by_behaviour(state.wait_for_turn(&ServiceState::player_), res)) return;
    answer_json(res, web_service::lookup_player(state.players(), text));
  });

  server.Get(R"(/icons/([a-z]+)\.svg)", [](const httplib::Request& req, httplib::Response& res) {
    if (const auto svg = web_service::icon_svg(req.matches[1].str())) {
      res.set_content(*svg, "image/svg+xml");
    } else {
      res.status = 404;
    }
  });

  server.Put("/control/servers", [&state](const httplib::Request& req, httplib::Response& res) {
    if (auto body = parse_body(req, res)) {
      state.set_servers(std::move(body));
      res.status = 204;
    }
  });
  server.Delete("/control/servers", [&state](const httplib::Request&, httplib::Response& res) {
    state.set_servers(std::nullopt);
    res.status = 204;
  });
  server.Put("/control/players", [&state](const httplib::Request& req, httplib::Response& res) {
    if (auto body = parse_body(req, res)) {
      state.set_players(std::move(body));
      res.status = 204;
    }
  });
  server.Delete("/control/players", [&state](const httplib::Request&, httplib::Response& res) {
    state.set_players(std::nullopt);
    res.status = 204;
  });

  server.Post("/control/behaviour", [&state](const httplib::Request& req, httplib::Response& res) {
    const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "all";
    const auto answer = parse_answer(req.get_param_value("answer"));
    if (!answer || (scope != "servers" && scope != "player" && scope != "all")) {
      res.status = 400;
      res.set_content("scope must be servers, player or all; answer normal, not-json, slow or silent\n",
                      "text/plain");
      return;
    }
    Behaviour behaviour{.answer = *answer};
    if (req.has_param("delay_ms")) {
      try {
        behaviour.delay_ms = std::stoi(req.get_param_value("delay_ms"));
      } catch (const std::exception&) {
        res.status = 400;
        res.set_content("delay_ms must be a number of milliseconds\n", "text/plain");
        return;
      }
    }
    state.set_behaviour(scope != "player", scope != "servers", behaviour);
    res.status = 204;
  });

  server.Get("/control/stats", [&state](const httplib::Request&, httplib::Response& res) {
    answer_json(res, state.stats());
  });
  server.Post("/control/reset", [&state](const httplib::Request&, httplib::Response& res) {
    state.reset();
    res.status = 204;
  });
}

int usage() {
  std::cerr << "usage: web-service [--host ADDRESS] [--port PORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 47381;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--host" || arg == "--port") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--host") {
        host = value;
      } else {
        char* end = nullptr;
        const long parsed = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || parsed < 0 || parsed > 65535) return usage();
        port = static_cast<int>(parsed);
      }
    } else {
      return usage();
    }
  }

  // Signals are taken by one thread with sigwait, so stopping never runs inside a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ServiceState state;
  httplib::Server server;
  // Silent answers park a worker each; keep plenty so the service stays reachable meanwhile.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };

  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::cerr << "web-service: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  const std::string base = "http://" + host + ":" + std::to_string(bound);
  add_routes(server, state, base);

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    state.stop();
    server.stop();
  });

  std::cout << "listening on " << base << std::endl;
  const bool ok = server.listen_after_bind();
  if (stopper.joinable()) {
    // listen ended by itself (not through a signal): wake the stopper so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return ok ? 0 : 1;
}
