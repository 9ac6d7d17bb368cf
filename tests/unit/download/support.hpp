#pragma once

// Helpers for the download tests: the real stand-in asset server in a child
// process, a test certificate authority made with the openssl tool, scratch
// folders and environment variables that are put back afterwards.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace download_test {

// Runs a program (no shell) and returns its exit status, or -1 if it could not start.
int run(const std::vector<std::string>& argv);
// Runs a program and returns what it wrote to standard output.
std::optional<std::string> run_capture(const std::vector<std::string>& argv);

// The asset server on an ephemeral loopback port, stopped when this goes away.
class AssetServer {
 public:
  explicit AssetServer(std::vector<std::string> extra_args = {});
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // "http://127.0.0.1:PORT" (https with TLS), or empty if it failed to start.
  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  [[nodiscard]] int port() const { return port_; }
  // What the server saw of a gate just before a release.
  struct GateSeen {
    std::size_t waiting = 0;  // bodies held at the gate
    std::size_t gave_up = 0;  // waits on it that had run out
  };
  // Lets a gated body send its next piece; nullopt if the server did not answer.
  std::optional<GateSeen> release(const std::string& gate) const;
  // Defines (or redefines) the resumable resource NAME at /test/resumable/NAME with
  // the setup parameters in `query` ("size=1000&break_after=400"); false if refused.
  bool setup_resumable(const std::string& name, const std::string& query) const;
  // What the server counted for NAME: JSON text with requests, bytes and a log.
  [[nodiscard]] std::string resumable_count(const std::string& name) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
};

// Where the server's build archives and pictures are.
std::filesystem::path asset_root();

// A private folder under the test's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Test certificates, made fresh in `folder` with the openssl command-line tool.
struct TestPki {
  std::filesystem::path ca;          // the test authority's certificate
  std::filesystem::path other_ca;    // an authority nobody's certificate is signed by
  std::filesystem::path server_cert; // for IP 127.0.0.1 and localhost, signed by `ca`
  std::filesystem::path server_key;
  std::filesystem::path wrong_name_cert;  // for assets.example.invalid only, signed by `ca`
  std::filesystem::path wrong_name_key;
};
std::optional<TestPki> make_test_pki(const std::filesystem::path& folder);

// The server's body pattern: byte i is 'a' + i % 26.
std::string pattern(std::size_t size);
std::string read_file(const std::filesystem::path& path);
// Entries of a folder, names only, sorted.
std::vector<std::string> list_folder(const std::filesystem::path& folder);

}  // namespace download_test
