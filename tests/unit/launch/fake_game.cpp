// Stands in for the game: prints a console line and records how it was
// started in $VORN_FAKE_GAME_RECORDS/<pid>.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::printf("fake game console output\n");
  std::fflush(stdout);

  const char* folder = std::getenv("VORN_FAKE_GAME_RECORDS");
  if (folder == nullptr) return 2;
  char cwd[PATH_MAX] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) return 3;
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);

  std::string record = std::string("cwd=") + cwd + "\n";
  record += "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) record += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  record += std::string("sigpipe=") + (pipe_action.sa_handler == SIG_DFL ? "default" : "changed") + "\n";
  record += std::string("blocked=") + (sigismember(&blocked, SIGUSR1) ? "yes" : "no") + "\n";
  record += "pgid=" + std::to_string(getpgrp()) + "\n";
  record += "sid=" + std::to_string(getsid(0)) + "\n";
  record += std::string("env=") + (std::getenv("VORN_FAKE_GAME_MARK") ? std::getenv("VORN_FAKE_GAME_MARK") : "") + "\n";

  // Written under a temporary name and renamed, so a reader never sees half.
  const std::string final_path = std::string(folder) + "/" + std::to_string(getpid());
  const std::string temp_path = final_path + ".part";
  FILE* out = std::fopen(temp_path.c_str(), "w");
  if (out == nullptr) return 4;
  std::fputs(record.c_str(), out);
  std::fclose(out);
  return std::rename(temp_path.c_str(), final_path.c_str()) == 0 ? 0 : 5;
}
