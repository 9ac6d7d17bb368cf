// Stands in for the desktop's file manager: records each argument it was
// asked to open, one per line, in a new file in $VORN_OPENER_RECORDS.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("VORN_OPENER_RECORDS");
  if (folder == nullptr) return 2;
  std::string record;
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
  const std::string final_path = std::string(folder) + "/" + std::to_string(getpid());
  const std::string temp_path = final_path + ".part";
  FILE* out = std::fopen(temp_path.c_str(), "w");
  if (out == nullptr) return 3;
  std::fputs(record.c_str(), out);
  std::fclose(out);
  return std::rename(temp_path.c_str(), final_path.c_str()) == 0 ? 0 : 4;
}
