#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// One game instance. Paths are the file system's bytes; they become text only
// when written as JSON.
struct Instance {
  std::string name;
  std::uint8_t version = 0;
  bool is_free_weekend = false;
  std::string path;

  friend bool operator==(const Instance&, const Instance&) = default;
};

}  // namespace vorn
