// The stand-in web service's built-in data: a server list whose player counts move from one answer
// to the next, a few known players, and the lookup that the player search calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace web_service {

// The server list of answer number `answer` (0, 1, 2, ...). `base_url` is this service's own
// address as the client reached it, for the icons it serves itself.
nlohmann::json builtin_servers(std::uint64_t answer, std::string_view base_url);

// The known players, their last-seen times counted back from `now`.
nlohmann::json builtin_players(std::chrono::system_clock::time_point now);

// The answer to "/api/player/<text>": every player whose name holds `text` (ASCII letters
// compared without case), exact matches first. A blank text matches nobody but is no error.
nlohmann::json lookup_player(const nlohmann::json& players, std::string_view text);

// The SVG picture served under "/icons/<name>.svg", if there is one by that name.
std::optional<std::string> icon_svg(std::string_view name);

}  // namespace web_service
