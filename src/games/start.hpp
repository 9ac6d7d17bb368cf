#pragma once

// Starting a program for the launcher: what to run is a plain record, so that launch options
// (arguments, environment, a wrapper) are changes to that record and nothing else.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "records/instance.hpp"

namespace vorn::games {

struct StartRequest {
  // A path (anything with a "/"; a relative one is taken from our working directory), or a bare
  // name looked up on our PATH.
  std::string program;
  // The arguments after the zeroth, which is `program` exactly as given.
  std::vector<std::string> arguments{};
  // Added to our own environment; a name we already have gets the new value.
  std::vector<std::pair<std::string, std::string>> environment{};
  // The folder the program starts in; empty means ours.
  std::string working_folder{};
  friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

// How the started process is placed: where its output goes and whether it leads a process
// group of its own. The defaults share our streams and our process group.
struct Placement {
  int input_fd = -1;   // -1: ours
  int output_fd = -1;  // standard output and error both; -1: ours
  bool own_process_group = false;
  // Nothing but standard input, output and error reaches the program, whatever we left open.
  bool only_standard_descriptors = false;
};

// The instance's game executable, joined to its folder as written: "/games/a" gives
// "/games/a/./subrosa.x64".
std::string game_program(const std::string& folder);

// Today's start of an instance with no launch options: its executable alone, in its folder,
// with our environment unchanged.
StartRequest game_start_request(const Instance& instance);

// Starts the request without waiting for it. The process starts with no signals blocked and
// broken pipes at their default action, whatever we do with them ourselves. The error is the
// system's reason ("Permission denied (os error 13)").
Result<pid_t> start_process(const StartRequest& request, const Placement& placement = {});

}  // namespace vorn::games
