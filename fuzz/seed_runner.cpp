// Runs every file of a seed corpus through one fuzz target once, so that the
// ordinary (sanitized) test build exercises each reader on its seeds. All
// targets link into one program (each target's entry point renamed by the
// build), which takes a target's name and its corpus folder, or "--all" and
// the folder that holds a corpus folder per target: one process for every
// target spares the sanitizer's start-up of each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_seed_targets.h"

namespace {

// The seeds of one target, in name order; false when there are none.
bool RunSeeds(const TKQFuzzTarget& Target, const std::filesystem::path& Dir, bool Tell) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.' &&
        e.path().extension() != ".md")
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", Dir.c_str());
    return false;
  }
  for (const auto& f : files) {
    // A sanitizer report ends the program: the last line names the seed.
    if (Tell) std::fprintf(stderr, "%s: %s\n", Target.Name, f.c_str());
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Target.Entry(bytes.data(), bytes.size());
  }
  std::printf("%s: %zu seeds ran\n", Target.Name, files.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET CORPUS_DIR | --all CORPUS_ROOT\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "--all") == 0) {
    int failed = 0;
    for (const TKQFuzzTarget& t : kKQFuzzTargets)
      if (!RunSeeds(t, std::filesystem::path(argv[2]) / t.Name, true)) ++failed;
    return failed == 0 ? 0 : 1;
  }
  for (const TKQFuzzTarget& t : kKQFuzzTargets)
    if (std::strcmp(t.Name, argv[1]) == 0) return RunSeeds(t, argv[2], false) ? 0 : 1;
  std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
  return 2;
}
