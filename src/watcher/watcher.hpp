#pragma once

// One game's watcher: starts the game and stays with it to the end. It is the game's child
// subreaper, so every process the game or its wrapper leaves behind stays its own; the game runs
// until the last of them has ended. It owns the run's log (kept within 64 MiB), counts the time
// played as the game runs, and serves status and Stop to the launcher (protocol.hpp).

#include "io/fd.hpp"
#include "watcher/protocol.hpp"

namespace vorn::watcher {

// Runs `job` to its end and gives the watcher's exit status. `launcher` is the connection to the
// launcher that started it: the first answer goes there.
int run(const Job& job, io::UniqueFd launcher);

// How often the time played is saved while the game runs.
inline constexpr std::chrono::seconds checkpoint_interval{20};

}  // namespace vorn::watcher
