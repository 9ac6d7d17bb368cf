#pragma once

// Resumable resources of the stand-in asset server: a named resource set up once, then
// fetched and fetched again with ranges, validators, breaks and a byte counter (see the
// usage text in asset_server.cpp).

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

struct Resumable;

class Resumables {
 public:
  explicit Resumables(std::string root) : root_(std::move(root)) {}

  void setup(const httplib::Request& req, httplib::Response& res);
  void count(const httplib::Request& req, httplib::Response& res);
  void serve(const httplib::Request& req, httplib::Response& res);

 private:
  std::string root_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Resumable>> resources_;
};
