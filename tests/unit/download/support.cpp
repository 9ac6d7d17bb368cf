/*
 * Gives the download tests their process and fixture helpers. It spawns child programs with
 * posix_spawnp, either discarding their output or capturing it through a pipe. It runs the asset
 * server as a child, reads its first output line to learn the port, then drives its test endpoints
 * over HTTP on that port. It also provides scratch folders, environment variables restored on
 * scope exit, a throwaway certificate set built with the openssl command line, and small file
 * helpers.
 */
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <algorithm>

extern char** environ;

namespace download_test {
namespace {

// The pointers borrow from the strings in `argv`, so `argv` must outlive the result; the trailing
// null ends the list as spawn requires.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` with its standard output on a pipe; returns the pid and the read end.
std::optional<std::pair<pid_t, int>> spawn_with_stdout(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on its standard output
  // survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  auto args = argv_pointers(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reads never see end-of-file once the child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  return std::make_pair(pid, fds[0]);
}

int wait_status(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; a child ended by a signal reports -1, not an exit
  // code.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::filesystem::path& scratch_base() {
  // Computed once per process, so later TMPDIR changes (for example through ScopedEnv) are not
  // seen; an empty TMPDIR falls back to /tmp.
  static const std::filesystem::path base = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    return std::filesystem::path(tmpdir && *tmpdir ? tmpdir : "/tmp");
  }();
  return base;
}

}  // namespace

// Returns the child's exit code, or -1 if spawning fails or the child died from a signal.
int run(const std::vector<std::string>& argv) {
  auto args = argv_pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? wait_status(pid) : -1;
}

std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  auto child = spawn_with_stdout(argv);
  if (!child) return std::nullopt;
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  // Keeps reading while data arrives or a signal interrupted the read; stops at end-of-file or any
  // other error.
  while ((n = read(child->second, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
  }
  close(child->second);
  // A nonzero exit discards whatever output was read.
  if (wait_status(child->first) != 0) return std::nullopt;
  return output;
}

AssetServer::AssetServer(std::vector<std::string> extra_args) {
  // Port 0 lets the server pick a free port; the real one is parsed from its first line.
  std::vector<std::string> argv{VORN_ASSET_SERVER, "--port", "0"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  auto child = spawn_with_stdout(argv);
  if (!child) return;
  pid_ = child->first;
  // The first line tells where it listens: "asset-server listening on http://127.0.0.1:PORT".
  std::string line;
  char c = 0;
  while (read(child->second, &c, 1) == 1 && c != '\n') line += c;
  close(child->second);
  const auto scheme = line.find("http");
  const auto colon = line.rfind(':');
  if (scheme == std::string::npos || colon == std::string::npos) return;
  port_ = std::atoi(line.c_str() + colon + 1);
  base_url_ = line.substr(scheme);
}

AssetServer::~AssetServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // A server that ignores the request to stop must not hang the test run.
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  wait_status(pid_);
}

std::optional<AssetServer::GateSeen> AssetServer::release(const std::string& gate) const {
  httplib::Client client("127.0.0.1", port_);
  auto answer = client.Get(("/test/release?gate=" + gate).c_str());
  if (!answer || answer->status != 200) return std::nullopt;
  GateSeen seen;
  // Both counts must parse: "released; waiting 1, gave up 0" gives waiting 1 and gave_up 0; any
  // other body gives nullopt.
  if (std::sscanf(answer->body.c_str(), "released; waiting %zu, gave up %zu", &seen.waiting, &seen.gave_up) != 2) {
    return std::nullopt;
  }
  return seen;
}

bool AssetServer::setup_resumable(const std::string& name, const std::string& query) const {
  httplib::Client client("127.0.0.1", port_);
  // The extra query is joined with '&' only when non-empty.
  auto answer = client.Get(("/test/resumable-setup?name=" + name + (query.empty() ? "" : "&" + query)).c_str());
  return answer && answer->status == 200;
}

std::string AssetServer::resumable_count(const std::string& name) const {
  httplib::Client client("127.0.0.1", port_);
  auto answer = client.Get(("/test/resumable-count?name=" + name).c_str());
  // A failed request and an empty body both give an empty string.
  return answer && answer->status == 200 ? answer->body : std::string();
}

std::filesystem::path asset_root() { return VORN_ASSET_ROOT; }

ScratchDir::ScratchDir() {
  std::string pattern = (scratch_base() / "download-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor does
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Remembering whether the variable existed lets the destructor either restore the old value or
  // unset it.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::optional<TestPki> make_test_pki(const std::filesystem::path& folder) {
  const auto file = [&](const char* name) { return (folder / name).string(); };
  const auto make_ca = [&](const char* name, const char* subject) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", file(name) + ".key", "-out", file(name) + ".pem", "-days", "2", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) ==
           0;
  };
  // The inner block closes the stream so the extension file is flushed before openssl reads it;
  // the leaf is then signed by "ca".
  const auto make_leaf = [&](const char* name, const char* alt_names) {
    {
      std::ofstream extensions(file(name) + ".ext");
      extensions << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                 << "subjectAltName=" << alt_names << "\n";
    }
    return run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", file(name) + ".key", "-out", file(name) + ".csr", "-subj", "/CN=Vorn test server"}) == 0 &&
           run({"openssl", "x509", "-req", "-in", file(name) + ".csr", "-CA", file("ca") + ".pem", "-CAkey",
                file("ca") + ".key", "-CAcreateserial", "-days", "2", "-extfile", file(name) + ".ext", "-out",
                file(name) + ".pem"}) == 0;
  };
  if (!make_ca("ca", "/CN=Vorn Test CA") || !make_ca("other-ca", "/CN=Vorn Other Test CA") ||
      !make_leaf("server", "IP:127.0.0.1,DNS:localhost") || !make_leaf("wrong-name", "DNS:assets.example.invalid")) {
    return std::nullopt;
  }
  return TestPki{.ca = file("ca") + ".pem",
                 .other_ca = file("other-ca") + ".pem",
                 .server_cert = file("server") + ".pem",
                 .server_key = file("server") + ".key",
                 .wrong_name_cert = file("wrong-name") + ".pem",
                 .wrong_name_key = file("wrong-name") + ".key"};
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // Byte i is 'a' + i % 26, so pattern(28) ends "...yzab"; shifts or truncations change the text.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder yields an empty list rather than an exception; sorting gives a stable order
  // to compare.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace download_test
