/*
 * A gtest fixture for the download tests. One AssetServer is shared by the whole suite, and each
 * test gets a fresh scratch folder set as TMPDIR, with every variable in proxy_variables cleared.
 * Every environment change is a ScopedEnv pushed onto env_, and TearDown destroys them newest
 * first. ProgressLog records whatever a ProgressSink is handed, for later checks.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "instance_manager/download.hpp"
#include "support.hpp"

namespace download_test {

// REQUEST_METHOD is cleared along with the proxy variables, because its presence makes HTTP_PROXY
// be ignored.
inline constexpr const char* proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY",
                                                  "REQUEST_METHOD"};

// Collects download_progress packets; may also act on each one.
struct ProgressLog {
  std::mutex mutex;
  std::vector<vorn::DownloadPacket> packets;
  std::function<void(const vorn::DownloadPacket&)> also;

  // The lambda captures this, so the log must outlive every call of the sink. The mutex lets the
  // sink be called from a worker thread.
  vorn::ProgressSink sink() {
    return [this](const vorn::DownloadPacket& packet) {
      {
        std::lock_guard lock(mutex);
        packets.push_back(packet);
      }
      // also runs after the lock is released, so a slow callback does not hold up other
      // recordings.
      if (also) also(packet);
    };
  }
};

// Each test gets the shared asset server, its own TMPDIR and no proxy settings
// from the outside world.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<AssetServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_FALSE(server_->base_url().empty()) << "the asset server did not start";
    ASSERT_FALSE(scratch_.path().empty());
    tmp_ = scratch_.path() / "tmp";
    std::filesystem::create_directory(tmp_);
    env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", tmp_.string()));
    for (const char* name : proxy_variables) env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

  void TearDown() override {
    // Newest first, so a variable set twice ends up as it was before the test.
    while (!env_.empty()) env_.pop_back();
  }

  void set_env(const std::string& name, const std::optional<std::string>& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  static std::string url(const std::string& path) { return server_->base_url() + path; }

  // Turns the current test's full name into a per-test identifier, for example "ResumeWith.X/0"
  // into "ResumeWith_X_0".
  static std::string gate_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }

  static std::unique_ptr<AssetServer> server_;
  ScratchDir scratch_;
  std::filesystem::path tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// An inline definition, so each test file can include this header without a duplicate symbol.
inline std::unique_ptr<AssetServer> DownloadTest::server_;

}  // namespace download_test
