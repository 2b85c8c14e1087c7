// Camera raw identification on DNG files the test writes itself (no Debian
// package ships raw samples): raw-identify and dcraw name the same camera
// and size, and the content test finds them without moving the stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "codecs/codec_rows.h"
#include "core/streams.h"
#include "io/format_probes.h"

namespace {

using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

// An uncompressed DNG: one IFD with a 16-bit RGGB mosaic, Make, Model,
// ColorMatrix1 and AsShotNeutral; the pixels a ramp.
std::vector<uint8_t> MakeDNG(const std::string& Make, const std::string& Model, uint32_t W,
                             uint32_t H) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
  };
  auto le = [](std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto shorts = [&](std::vector<uint32_t> xs) {
    std::vector<uint8_t> v;
    for (uint32_t x : xs) le(v, x, 2);
    return v;
  };
  auto longs = [&](std::vector<uint32_t> xs) {
    std::vector<uint8_t> v;
    for (uint32_t x : xs) le(v, x, 4);
    return v;
  };
  auto text = [](const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  };
  auto rationals = [&](std::vector<int32_t> num, uint32_t den) {
    std::vector<uint8_t> v;
    for (int32_t n : num) {
      le(v, uint32_t(n), 4);
      le(v, den, 4);
    }
    return v;
  };
  const uint32_t pixelBytes = W * H * 2;
  std::vector<Entry> entries = {
      {254, 4, 1, longs({0})},
      {256, 4, 1, longs({W})},
      {257, 4, 1, longs({H})},
      {258, 3, 1, shorts({16})},
      {259, 3, 1, shorts({1})},
      {262, 3, 1, shorts({32803})},
      {271, 2, uint32_t(Make.size() + 1), text(Make)},
      {272, 2, uint32_t(Model.size() + 1), text(Model)},
      {273, 4, 1, longs({0})},  // patched below
      {277, 3, 1, shorts({1})},
      {278, 4, 1, longs({H})},
      {279, 4, 1, longs({pixelBytes})},
      {284, 3, 1, shorts({1})},
      {33421, 3, 2, shorts({2, 2})},
      {33422, 1, 4, {0, 1, 1, 2}},
      {50706, 1, 4, {1, 4, 0, 0}},
      {50708, 2, uint32_t(Make.size() + Model.size() + 2), text(Make + " " + Model)},
      {50721, 10, 9, rationals({10000, -3000, -1000, -4000, 12000, 2000, -500, 1500, 6000}, 10000)},
      {50728, 5, 3, rationals({5000, 10000, 7000}, 10000)},
      {50778, 3, 1, shorts({21})},
  };
  const uint32_t ifdSize = 2 + 12 * uint32_t(entries.size()) + 4;
  uint32_t dataAt = 8 + ifdSize;
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].value.size() > 4) {
      offsets[i] = dataAt + uint32_t(data.size());
      data.insert(data.end(), entries[i].value.begin(), entries[i].value.end());
      if (data.size() % 2) data.push_back(0);
    }
  const uint32_t pixelsAt = dataAt + uint32_t(data.size());
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  le(f, 8, 4);
  le(f, entries.size(), 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.tag == 273) e.value = longs({pixelsAt});
    le(f, e.tag, 2);
    le(f, e.type, 2);
    le(f, e.count, 4);
    if (e.value.size() > 4) {
      le(f, offsets[i], 4);
    } else {
      std::vector<uint8_t> v = e.value;
      v.resize(4, 0);
      f.insert(f.end(), v.begin(), v.end());
    }
  }
  le(f, 0, 4);
  f.insert(f.end(), data.begin(), data.end());
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) le(f, 1000 + 100 * x + 50 * y, 2);
  return f;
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
  const bool found = KQIsCameraRawStream(s);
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
