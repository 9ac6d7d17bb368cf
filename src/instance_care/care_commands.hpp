#pragma once

// The launcher's side of caring for installed games, as the commands use it: the manifest
// under the base folder, Verify and Repair with their progress events and Cancel, and the
// size on disk. Each answer is JSON text; see the dispatcher for the wire form.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "records/instance.hpp"

namespace vorn::care {

using Emit = std::function<void(std::string_view event, std::string payload_json)>;

// {"verifiable":true,"reason":null} or {"verifiable":false,"reason":"no_manifest"|"damaged_manifest"}
Result<std::string> verify_status_json(const Instance& instance);

// Verifies the instance; events "verify_progress" {"path","files","totalFiles","bytes","totalBytes"}.
// Answer {"files","bytes","added","damaged":[{"path","problem"}]}.
Result<std::string> verify_json(const Instance& instance, const Emit& emit);
// Stops the verify of that instance; false when none runs.
bool cancel_verify(const Instance& instance);

// Repairs the files named; events "repair_progress" {"path","phase":"download"|"write","done","total"}.
// Answer {"written": N}.
Result<std::string> repair_json(const Instance& instance, const std::vector<std::string>& paths, const Emit& emit);
// Stops the repair of that instance while it fetches or between files; false when none runs.
bool cancel_repair(const Instance& instance);

// Bytes the instance folder takes on disk.
Result<std::uint64_t> instance_size(const Instance& instance);

// After its folder is gone: the manifest of a deleted instance goes too. Failing to forget it
// is said on standard error and fails nothing.
void forget_deleted_instance(const Instance& instance);

}  // namespace vorn::care
