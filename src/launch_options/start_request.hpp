#pragma once

#include "error.hpp"
#include "games/start.hpp"
#include "launch_options/options.hpp"
#include "records/instance.hpp"

namespace vorn::launch_options {

// The start of a game with launch options: the arguments after the game's path, the variables
// added to the environment, and with a wrapper, the wrapper (looked up on PATH) with its own
// words, then the game's path and the arguments. With no options this is `request` unchanged.
games::StartRequest apply(games::StartRequest request, const LaunchPlan& plan);

// How the instance's game is started: its stored options applied to the plain start. An error
// (naming the options file or the refused option) when they cannot be read or used.
Result<games::StartRequest> start_request(const Instance& instance);

}  // namespace vorn::launch_options
