#pragma once

// The files under the stand-in's root (builds and pictures), served as an ordinary static
// file server serves them: a strong ETag and a Last-Modified from the file, Accept-Ranges,
// single byte ranges guarded by If-Range, and conditional requests answered with 304.

#include <httplib.h>

#include <string>

class StaticFiles {
 public:
  explicit StaticFiles(std::string root) : root_(std::move(root)) {}

  // Whether the root is a folder that can be served.
  [[nodiscard]] bool valid() const;
  // Answers a GET (or HEAD) of `req.path`; a path that names no regular file under the
  // root is answered 404.
  void serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  std::string root_;
};
