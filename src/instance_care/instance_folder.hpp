#pragma once

// An instance folder and the folders beneath it, reached without following links: a link
// (or a file) where the build had a folder is never gone through, so nothing read or
// written here lies outside the folder.

#include <string>

#include "io/fd.hpp"
#include "zip/names.hpp"

namespace vorn::care {

class InstanceFolder {
 public:
  // Opens the folder at `path`; its own path is the player's and may go through links.
  // 0, or the errno of the failure.
  int open(const std::string& path);

  [[nodiscard]] int root() const { return root_.get(); }

  // The folder holding `parts.back()`, its descriptor valid until the next call. With
  // `create`, for writing: missing folders are made, and every folder on the way lets its
  // owner write into it, as after extraction. 0, or an errno: ELOOP when a link or ENOTDIR
  // when something else stands where a folder should be.
  int parent(const zip::NameParts& parts, bool create, int& fd);

 private:
  io::UniqueFd root_;
  std::string cached_key_;
  io::UniqueFd cached_;
};

}  // namespace vorn::care
