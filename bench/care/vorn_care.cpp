// The launcher's Verify and size on disk as commands, for timing against cat and du.
//
//   vorn_care_bench manifest ARCHIVE INSTANCE > MANIFEST   record a manifest as an install does
//   vorn_care_bench verify INSTANCE MANIFEST                verify; prints files, bytes, damaged, added
//   vorn_care_bench size PATH                               bytes on disk
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "instance_care/disk_usage.hpp"
#include "instance_care/manifest.hpp"
#include "instance_care/verify.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn::care;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "manifest" && argc == 4) {
    auto entries = entries_of_archive(argv[2]);
    if (!entries) return fail(entries.error().message());
    const Manifest manifest{.instance_path = argv[3],
                            .version = 38,
                            .url = "",
                            .validator = "",
                            .archive = argv[2],
                            .entries = std::move(*entries)};
    std::fputs(manifest_to_json(manifest).c_str(), stdout);
    return 0;
  }
  if (what == "verify" && argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto manifest = parse_manifest(text);
    if (!manifest) return fail(manifest.error().message());
    auto report = verify_instance(argv[2], *manifest);
    if (!report) return fail(report.error().message());
    std::printf("%llu files, %llu bytes, %zu damaged, %llu added\n", static_cast<unsigned long long>(report->files),
                static_cast<unsigned long long>(report->bytes), report->damaged.size(),
                static_cast<unsigned long long>(report->added));
    return 0;
  }
  if (what == "size" && argc == 3) {
    auto size = disk_usage(argv[2]);
    if (!size) return fail(size.error().message());
    std::printf("%llu\n", static_cast<unsigned long long>(*size));
    return 0;
  }
  return fail("usage: vorn_care_bench manifest ARCHIVE INSTANCE | verify INSTANCE MANIFEST | size PATH");
}
