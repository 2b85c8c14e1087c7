// Detection of every fuzz seed, by content alone and by file (where the
// extension weighs in), against the types the table records. The seeds are
// each reader's good and damaged files and the other formats' look-alikes,
// so a probe moved or reworded that answers differently for any of them
// shows here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/streams.h"
#include "io/format_registry.h"
#include "io_test_support.h"

namespace {

using kqtest::FolderEntries;
using kqtest::SourcePath;
using kqtest::TestDataPath;

struct SeedDetection {
  std::string seed;  // under fuzz/corpus
  TIOFileType byContent = 0;
  TIOFileType byFile = 0;
};

std::vector<SeedDetection> RecordedDetections() {
  std::ifstream in(TestDataPath("detection/fuzz_seeds.txt"));
  std::vector<SeedDetection> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SeedDetection row;
    fields >> row.seed >> row.byContent >> row.byFile;
    rows.push_back(row);
  }
  return rows;
}

// Every seed under fuzz/corpus, sorted.
std::vector<std::string> CorpusSeeds() {
  std::vector<std::string> seeds;
  const std::string root = SourcePath("fuzz/corpus");
  for (const std::string& dir : FolderEntries(root))
    for (const std::string& name : FolderEntries(root + "/" + dir))
      if (name.rfind("README", 0) != 0) seeds.push_back(dir + "/" + name);
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

using DetectionTable = StartedLibrary;

TEST_F(DetectionTable, EverySeedIsDetectedAsRecorded) {
  const std::vector<SeedDetection> rows = RecordedDetections();
  ASSERT_GT(rows.size(), 300u) << "the table of fuzz_seeds.txt was not read";
  // A seed added without its row would go unchecked.
  std::vector<std::string> recorded;
  for (const SeedDetection& row : rows) recorded.push_back(row.seed);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, CorpusSeeds()) << "fuzz_seeds.txt and fuzz/corpus differ";
  for (const SeedDetection& row : rows) {
    SCOPED_TRACE(row.seed);
    const std::string path = SourcePath("fuzz/corpus/" + row.seed);
    ASSERT_TRUE(FileExists(path));
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    TKQMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(DetectFileTypeFromStream(stream), row.byContent);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(DetectFileTypeFromFile(path, false), row.byFile);
  }
}

// Only to write the table from the code as it is (run with
// --gtest_also_run_disabled_tests and KQ_DETECTION_TABLE=<file>).
TEST_F(DetectionTable, DISABLED_Write) {
  const char* out = std::getenv("KQ_DETECTION_TABLE");
  ASSERT_NE(out, nullptr);
  const std::vector<std::string> seeds = CorpusSeeds();
  const std::string root = SourcePath("fuzz/corpus");
  std::ofstream f(out);
  for (const std::string& seed : seeds) {
    const std::string path = root + "/" + seed;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    TKQMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    const TIOFileType byContent = DetectFileTypeFromStream(stream);
    f << seed << ' ' << byContent << ' ' << DetectFileTypeFromFile(path, false) << '\n';
  }
}

}  // namespace
