// Camera raw identification on DNG files the test writes itself (no Debian
// package ships raw samples): raw-identify and dcraw name the same camera
// and size, and the content test finds them without moving the stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "codecs/codec_rows.h"
#include "codecs/raw/camera_raw_descriptor.h"
#include "core/streams.h"
#include "io/format_probes.h"
#include "support/dng_files.h"

namespace {

using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

std::vector<uint8_t> MakeDNG(const std::string& Make, const std::string& Model, uint32_t W,
                             uint32_t H) {
  kqtest::DngLayout layout;
  layout.Make = Make;
  layout.Model = Model;
  layout.Width = W;
  layout.Height = H;
  return kqtest::MakeDNG(layout);
}

class CameraRaw : public ::testing::Test {
 protected:
  void SetUp() override { KQRegisterBuiltinCodecs(); }
  TScratch dir;
};

// The content test answers for the stream at its position and keeps it.
bool Identified(const std::vector<uint8_t>& Bytes, int64_t At = 0) {
  TKQMemStream s(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.Seek(At, soBeginning);
  const bool found = kCameraRawFormat.Codec.Probe(s, ioRAW);
  EXPECT_EQ(s.Position(), At);
  return found;
}

TEST_F(CameraRaw, SyntheticDNGIsIdentifiedLikeThePeers) {
  struct Case {
    const char* make;
    const char* model;
    const char* named;  // as the peers spell the maker
  } cases[] = {{"Kqcam", "K1", "Kqcam K1"}, {"FUJIFILM", "X-K1", "Fujifilm X-K1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    const std::vector<uint8_t> dng = MakeDNG(c.make, c.model, 64, 48);
    EXPECT_TRUE(Identified(dng));
    if (!kqtest::PeersPresent({"raw-identify", "dcraw"})) continue;
    const std::string file = dir / "s.dng";
    WriteFile(file, dng);
    const std::string identify = kqtest::CaptureText("raw-identify " + file);
    EXPECT_NE(identify.find(c.named), std::string::npos) << identify;
    const std::string dcraw = kqtest::CaptureText("dcraw -i -v " + file);
    EXPECT_NE(dcraw.find(std::string("Camera: ") + c.named), std::string::npos) << dcraw;
    const size_t size = dcraw.find("Full size:");
    ASSERT_NE(size, std::string::npos) << dcraw;
    const std::string line = dcraw.substr(size, dcraw.find('\n', size) - size);
    EXPECT_NE(line.find("64 x 48"), std::string::npos) << line;
  }
}

TEST_F(CameraRaw, OtherContentIsNotARawFile) {
  KQ_REQUIRE_PEERS("convert");
  ASSERT_TRUE(kqtest::RunTool("convert -size 16x12 gradient:red-blue " + (dir / "a.png") +
                              " && convert -size 16x12 gradient:red-blue " + (dir / "a.jpg")));
  EXPECT_FALSE(Identified(ReadFile(dir / "a.png")));
  EXPECT_FALSE(Identified(ReadFile(dir / "a.jpg")));
  std::vector<uint8_t> garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
  EXPECT_FALSE(Identified(garbage));
  EXPECT_FALSE(Identified({}));
  // A DNG cut inside its directory.
  const std::vector<uint8_t> dng = MakeDNG("Kqcam", "K1", 64, 48);
  EXPECT_FALSE(Identified(std::vector<uint8_t>(dng.begin(), dng.begin() + 40)));
}

}  // namespace
