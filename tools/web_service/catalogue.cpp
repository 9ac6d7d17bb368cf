#include "catalogue.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

namespace web_service {
namespace {

using nlohmann::json;

// One row per listed server; the fields become the record's address, emoji, name, masterServer and
// maxPlayers keys, and base_players and step drive the player count.
struct ServerSeed {
  const char* address;
  const char* emoji;
  const char* name;
  const char* master_server;
  int base_players;
  int step;  // players added per answer, wrapping at max_players + 1
  int max_players;
};

// Addresses come from the documentation ranges; 127.0.0.1:27999 is the address the launcher
// hides by default.
constexpr std::array<ServerSeed, 11> kSeeds{{
    {"198.51.100.10:27015", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "Downtown Free Weekend", "vorn", 9, 3, 32},
    {"198.51.100.11:27015", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "Round Robin", "vorn", 14, 5, 24},
    {"198.51.100.12:27015", "\xF0\x9F\x8E\xAD", "Hide and Seek Nights", "vorn", 4, 1, 16},
    {"198.51.100.13:27015", "<b>", "<img src=x onerror=alert(1)>", "vorn", 2, 2, 8},
    {"127.0.0.1:27999", "\xF0\x9F\x94\xA7", "Staff Test Server", "vorn", 40, 1, 64},
    {"203.0.113.20:27015", "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7", "Vanilla Classic", "vanilla", 11, 4, 32},
    {"203.0.113.21:27015", "\xE2\x9A\x94\xEF\xB8\x8F", "Versus Arena", "vanilla", 6, 2, 16},
    {"203.0.113.22:27015", "\xF0\x9F\x8C\x8D", "World Builders", "vanilla", 3, 1, 20},
    {"203.0.113.23:27015", "\xE2\x9D\x93", "Mystery Mode", "vanilla", 0, 1, 10},
    {"203.0.113.24:27015", "\xF0\x9F\x9A\x93", "Cops and Robbers", "vanilla", 18, 7, 40},
    {"203.0.113.30:27015", "\xF0\x9F\xA7\xAA", "Beta Branch", "beta", 5, 1, 12},
}};

// Formats a time as UTC text like "2024-03-07T12:00:00Z" using POSIX gmtime_r; the 32-byte buffer
// holds the 20 characters of a four-digit-year result, and strftime's returned length trims the
// string.
std::string iso_utc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text.data(), length);
}

// Whole milliseconds since the system clock's epoch, truncated toward zero by duration_cast; used
// where a time is sent as a number rather than text.
std::int64_t epoch_ms(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// Lowers each byte separately. The unsigned char parameter keeps bytes above 127 valid arguments
// to std::tolower.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

json builtin_servers(std::uint64_t answer, std::string_view base_url) {
  json servers = json::array();
  for (const ServerSeed& seed : kSeeds) {
    // Counts run from 0 to max_players, so the modulus is one more. Downtown (base 9, step 3, max
    // 32): answer 0 gives 9 and answer 10 gives (9 + 30) % 33 = 6.
    const auto range = static_cast<std::uint64_t>(seed.max_players) + 1;
    const auto players = (static_cast<std::uint64_t>(seed.base_players) +
                          answer * static_cast<std::uint64_t>(seed.step)) % range;
    servers.push_back({
        {"address", seed.address},
        {"name", seed.name},
        {"emoji", seed.emoji},
        {"players", players},
        {"maxPlayers", seed.max_players},
        {"masterServer", seed.master_server},
    });
  }
  // Icon URLs point back at this service's own /icons/ route, which icon_svg answers, so only the
  // names mask, classic and globe resolve.
  const std::string icons = std::string(base_url) + "/icons/";

  // Each server gets its own mix of the optional keys: with and without tps and icon, standard
  // and custom modes, builds as text and as numbers.
  auto& downtown = servers[0];
  downtown.update({{"build", "b"}, {"icon", ""}, {"customMode", nullptr}, {"gameType", 4},
                   {"map", "Test2"}, {"tps", 62.5}, {"version", 38}, {"latency", 34}});
  auto& robin = servers[1];
  robin.update({{"build", 7}, {"gameType", 3}, {"map", "Round"}, {"version", 37}, {"latency", 87}});
  auto& hide = servers[2];
  hide.update({{"build", "a"}, {"icon", icons + "mask.svg"}, {"customMode", {{"name", "Hide and Seek"}}},
               {"map", "DownTown"}, {"gameType", 4}, {"tps", 0}, {"version", 36}, {"latency", 120}});
  auto& markup = servers[3];
  markup.update({{"build", "<u>x</u>"}, {"icon", ""}, {"customMode", {{"name", "<i>mode</i>"}}},
                 {"map", "<SCRIPT>alert(2)</SCRIPT>"}, {"gameType", 2}, {"tps", 30.123},
                 {"version", 38}, {"latency", 5}});
  auto& staff = servers[4];
  staff.update({{"build", "dev"}, {"gameType", 6}, {"map", "Round"}, {"tps", 60}, {"version", 38},
                {"latency", 1}});
  auto& classic = servers[5];
  classic.update({{"build", "c"}, {"icon", icons + "classic.svg"}, {"customMode", nullptr},
                  {"gameType", 5}, {"map", "Round"}, {"tps", 59.996}, {"version", 34}, {"latency", 48}});
  auto& versus = servers[6];
  versus.update({{"gameType", 7}, {"map", "Round"}, {"tps", 20}, {"version", 25}, {"latency", 150}});
  auto& world = servers[7];
  world.update({{"build", ""}, {"icon", icons + "globe.svg"}, {"gameType", 4}, {"map", "Test2"},
                {"version", 24}, {"latency", 63}});
  auto& mystery = servers[8];
  mystery.update({{"build", "x"}, {"gameType", 9}, {"map", "Round"}, {"tps", 0}, {"version", 99},
                  {"latency", 210}});
  auto& cops = servers[9];
  cops.update({{"build", "d"}, {"customMode", {{"name", "Cops & Robbers"}}}, {"map", "Mansion"},
               {"gameType", 3}, {"tps", 64.01}, {"version", 36}, {"latency", 72}});
  auto& beta = servers[10];
  beta.update({{"build", "rc1"}, {"gameType", 3}, {"map", "Round"}, {"version", 39}, {"latency", 40}});
  return servers;
}

json builtin_players(std::chrono::system_clock::time_point now) {
  using namespace std::chrono_literals;
  // The records mix shapes on purpose per their values: firstSeen as ISO text, as an
  // epoch-milliseconds number, or as text that is no date; Carol has no lastSeen; the last record
  // has string phoneNumber and gameId. The lastSeen ages are 2 hours, 3 days, 40 days, 400 days
  // and 5 minutes before now.
  return json::array({
      {{"name", "Alice"}, {"phoneNumber", 5550134}, {"gameId", 1042},
       {"steamId", "76561198000000001"}, {"firstSeen", "2024-03-07T12:00:00Z"},
       {"lastSeen", iso_utc(now - 2h)}},
      {{"name", "Bob Stone"}, {"phoneNumber", 5550177}, {"gameId", 77},
       {"steamId", "76561198000000002"}, {"firstSeen", 1577880000000},
       {"lastSeen", epoch_ms(now - 72h)}},
      {{"name", "Carol"}, {"phoneNumber", 5550199}, {"gameId", 3},
       {"steamId", "76561198000000003"}, {"firstSeen", "not a date"}},
      {{"name", "a/b"}, {"phoneNumber", 5550100}, {"gameId", 12},
       {"steamId", "76561198000000004"}, {"firstSeen", "2023-11-30T18:45:00Z"},
       {"lastSeen", iso_utc(now - 40 * 24h)}},
      {{"name", "Zo\xC3\xAB \xE2\x98\x83"}, {"phoneNumber", 5550111}, {"gameId", 500},
       {"steamId", "76561198000000005"}, {"firstSeen", "2022-01-15T09:00:00Z"},
       {"lastSeen", iso_utc(now - 400 * 24h)}},
      {{"name", "<img src=x onerror=alert(3)>"}, {"phoneNumber", "<b>555</b>"}, {"gameId", "<i>1</i>"},
       {"steamId", "<script>alert(4)</script>"}, {"firstSeen", "2024-06-01T00:00:00Z"},
       {"lastSeen", iso_utc(now - 5min)}},
  });
}

json lookup_player(const json& players, std::string_view text) {
  // std::all_of is true on an empty range, so empty text counts as blank as well as text made only
  // of spaces.
  const bool blank = std::all_of(text.begin(), text.end(),
                                 [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) return {{"success", true}, {"players", json::array()}};

  const std::string wanted = ascii_lower(text);
  json exact = json::array();
  json partial = json::array();
  // Players without a string name are skipped rather than treated as an error. Each player lands
  // in at most one list, so no player is returned twice, and both lists keep input order.
  for (const json& player : players) {
    const auto name = player.find("name");
    if (name == player.end() || !name->is_string()) continue;
    const std::string candidate = ascii_lower(name->get<std::string>());
    if (candidate == wanted) {
      exact.push_back(player);
    } else if (candidate.find(wanted) != std::string::npos) {
      partial.push_back(player);
    }
  }
  // Appending partial after exact puts exact matches first, e.g. a search for "al" on names "Al"
  // and "Alice" gives Al, then Alice.
  for (json& player : partial) exact.push_back(std::move(player));
  if (exact.empty()) {
    // The error quotes the text as sent, not the lowered form.
    return {{"success", false}, {"error", "No player matches \"" + std::string(text) + "\""}};
  }
  return {{"success", true}, {"players", std::move(exact)}};
}

// The name is compared exactly and case-sensitively against the three table entries; anything
// else, including an empty name, yields nullopt.
std::optional<std::string> icon_svg(std::string_view name) {
  struct Icon {
    std::string_view name;
    std::string_view colour;
    std::string_view letter;
  };
  constexpr std::array<Icon, 3> kIcons{{
      {"mask", "#cba6f7", "H"},
      {"classic", "#89b4fa", "V"},
      {"globe", "#a6e3a1", "W"},
  }};
  for (const Icon& icon : kIcons) {
    if (icon.name != name) continue;
    // A 96-by-96 rounded square filled with the entry's colour and its letter centred in dark
    // text.
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 96 96\" width=\"96\" height=\"96\">"
               "<rect width=\"96\" height=\"96\" rx=\"16\" fill=\"") +
           std::string(icon.colour) +
           "\"/><text x=\"48\" y=\"64\" font-family=\"sans-serif\" font-size=\"48\" font-weight=\"bold\" "
           "text-anchor=\"middle\" fill=\"#11111b\">" +
           std::string(icon.letter) + "</text></svg>";
  }
  return std::nullopt;
}

}  // namespace web_service
