// vorn_extract ARCHIVE TARGET [THREADS]: extracts with the launcher's ZIP reader.
#include <cstdio>
#include <cstdlib>

#include "zip/extract.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE TARGET [THREADS]\n", argv[0]);
    return 2;
  }
  vorn::zip::ExtractOptions options;
  // A THREADS argument that is not a number reads as 0 through strtoul; without it the options
  // keep their defaults.
  if (argc == 4) options.threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const vorn::zip::Status status = vorn::zip::extract(argv[1], argv[2], options);
  // Extraction failures print the reader's message and exit 1, kept apart from the usage error's
  // 2.
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    return 1;
  }
  return 0;
}
