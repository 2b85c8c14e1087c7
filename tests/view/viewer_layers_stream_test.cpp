// The layers stream and layer files: streams written by an independent
// writer (tests/view/layers_stream_peer.py, struct and zlib) are read field
// by field; our streams are parsed back by it; round trips through every
// image storage; damaged streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/raw_dump.h"
#include "core/streams.h"
#include "io/format_probes.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/peers.h"
#include "viewer_test_support.h"

namespace {

using kqtest::ReadFileBytes;
using kqtest::TScratchDir;
using kqtest::WriteFileBytes;

// Beside this test.
std::string PeerScript() {
  return kqtest::SourcePath("tests/view/layers_stream_peer.py");
}

// The peer takes a subcommand first: "write" with file, version, storage and prefix length, or
// "parse" with a layer file and the directory that receives the images it extracts.
std::string Py(const std::string& args) {
  return "/usr/bin/python3 " + PeerScript() + " " + args;
}

// The members of TRGB are initialised blue first, so the arguments are reversed here and callers
// can write red, green, blue. The casts keep the low eight bits of each value.
TRGB Rgb(int r, int g, int b) {
  return TRGB{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}

// The key=value lines the peer prints.
std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first equals sign, so a value may itself contain one. Lines without the
    // sign are dropped, and a repeated key keeps its last value.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// A viewer holding count layers with distinct pixels and properties; the
// second has an alpha channel, the third is a mask of the second.
std::unique_ptr<TPictrelView> ThreeLayerView(int32_t count = 3) {
  // The new viewer already has one layer, which becomes layer 0 by sizing its bitmap; only later
  // layers are added. So count must be at least 1, and below 7 to keep the widths of the added
  // layers positive.
  auto v = std::make_unique<TPictrelView>(nullptr);
  v->SetLegacyBitmap(false);
  v->KQBitmap()->Allocate(7, 5, kq24RGB);
  for (int32_t i = 0; i < count; ++i) {
    // Each layer gets its own size and position: layer 1 is 5 by 5 at (3, -2), layer 2 is 4 by 6
    // at (6, -4). An added layer becomes current, which is why KQBitmap and CurrentLayer below
    // refer to it.
    if (i > 0) v->LayersAdd(6 - i, 4 + i, kq24RGB, 3 * i, -2 * i);
    TKQBitmap* b = v->KQBitmap();
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) b->SetPixels(x, y, Rgb(30 * i + x, 7 * y, 200 - i));
    TKQLayer* l = v->CurrentLayer();
    l->Name = "layer " + std::to_string(i);
    // The values are exact binary fractions (0.5, 0.625, 0.75), so the comparisons after a round
    // trip can demand equality instead of a tolerance.
    l->Opacity = 0.5 + 0.125 * i;
    l->SetRotate(10.0 * i);
    l->RotateCenterX = 0.25 * i;
    l->Transparency = 250 - i;
    l->Operation = static_cast<TKQRenderOperation>(i);
    // The last byte is the layer's index, so user data attached to the wrong layer is noticed.
    const uint8_t ud[] = {1, 2, static_cast<uint8_t>(i)};
    l->SetUserData(ud, 3);
    // Only this layer has alpha, so a loader that adds or loses the channel fails on one layer or
    // another. The largest value, 40 * 4 + 4 = 164, fits in a byte, and every pixel's value
    // differs.
    if (i == 1) {
      for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x)
          b->SetAlpha(x, y, static_cast<uint8_t>(40 * x + y));
    }
    if (i == 2) l->IsMask = true;
  }
  return v;
}

// Compares layer properties, bitmap sizes and user data in every case; pixels and alpha only on
// request, because some storages are lossy. A failed ASSERT returns from this helper only, so a
// caller that must stop has to check for failure itself.
void ExpectSameLayers(TPictrelView& a, TPictrelView& b, bool pixels, bool alpha) {
  ASSERT_EQ(a.LayersCount(), b.LayersCount());
  for (int32_t i = 0; i < a.LayersCount(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    TKQLayer* la = a.Layers(i);
    TKQLayer* lb = b.Layers(i);
    EXPECT_EQ(la->Name, lb->Name);
    EXPECT_EQ(la->Opacity, lb->Opacity);
    EXPECT_EQ(la->Rotate(), lb->Rotate());
    EXPECT_EQ(la->RotateCenterX, lb->RotateCenterX);
    EXPECT_EQ(la->PosX, lb->PosX);
    EXPECT_EQ(la->PosY, lb->PosY);
    EXPECT_EQ(la->Transparency, lb->Transparency);
    EXPECT_EQ(la->Operation, lb->Operation);
    EXPECT_EQ(la->IsMask, lb->IsMask);
    // Must be an ASSERT: the memcmp below reads this many bytes from both layers, so unequal
    // lengths would run past the shorter one.
    ASSERT_EQ(la->UserDataLen, lb->UserDataLen);
    if (la->UserDataLen > 0)
      EXPECT_EQ(std::memcmp(la->UserData, lb->UserData, static_cast<size_t>(la->UserDataLen)), 0);
    TKQBitmap* ba = la->Bitmap;
    TKQBitmap* bb = lb->Bitmap;
    ASSERT_EQ(ba->Width(), bb->Width());
    ASSERT_EQ(ba->Height(), bb->Height());
    if (alpha) EXPECT_EQ(ba->HasAlphaChannel(), bb->HasAlphaChannel());
    // Alpha values are compared inside the pixel loop, so without pixels only the presence of the
    // channel can be checked.
    if (!pixels) continue;
    for (int32_t y = 0; y < ba->Height(); ++y)
      for (int32_t x = 0; x < ba->Width(); ++x) {
        ASSERT_EQ(ba->Pixels(x, y), bb->Pixels(x, y)) << x << "," << y;
        if (alpha && ba->HasAlphaChannel()) ASSERT_EQ(ba->Alpha(x, y), bb->Alpha(x, y));
      }
  }
}

// Copies the whole stream from its start, wherever its position is, and does not move the
// position.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// Uses memcpy because the header fields lie at unaligned offsets such as 17. The bytes are taken
// in host order, so this expects a little-endian machine, and the caller must make sure that at +
// 4 does not pass the end.
int32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  int32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// ---------------------------------------------------------------- the independent writer

TEST(ViewerLayersStream, StreamsOfThePeerLoadFieldByField) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  TScratchDir dir;
  // Raw (-2) and deflated (-1) images are both covered, on both sides of the version where the
  // later fields begin. The last case puts 4 foreign bytes before the stream.
  struct {
    int version, storage, prefix;
  } cases[] = {{1, -2, 0}, {2, -1, 0}, {9, -1, 0}, {9, -2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " storage " + std::to_string(c.storage));
    const std::string f = dir / "peer.lyr";
    ASSERT_TRUE(kqtest::RunTool(Py("write " + f + " " + std::to_string(c.version) + " " +
                                   std::to_string(c.storage) + " " + std::to_string(c.prefix))));
    // The viewer starts with two layers of other sizes. If loading appended instead of replacing,
    // the count would be 4, and a kept bitmap would have the wrong width.
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(9, 9, kq24RGB);
    v.LayersAdd(3, 3, kq24RGB);  // replaced by the stream's layers
    const std::vector<uint8_t> data = ReadFileBytes(f);
    TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
    // Loading starts at the current position, not at 0. With a prefix of 4, image positions
    // counted from the wrong origin would miss the images.
    s.SetPosition(c.prefix);
    ASSERT_TRUE(v.LayersLoadFromStream(s));
    ASSERT_EQ(v.LayersCount(), 2);
    // After a load the last layer is the current one.
    EXPECT_EQ(v.LayersCurrent(), 1);
    TKQLayer* l0 = v.Layers(0);
    TKQLayer* l1 = v.Layers(1);
    // Version-1 fields.
    EXPECT_TRUE(l0->Visible);
    EXPECT_FALSE(l0->VisibleBox);
    EXPECT_EQ(l0->Transparency, 200);
    EXPECT_EQ(l0->PosX, -3);
    EXPECT_EQ(l0->PosY, 7);
    EXPECT_TRUE(l0->Cropped);
    EXPECT_TRUE(l0->Locked);
    EXPECT_TRUE(l0->Magnify.Enabled);
    EXPECT_EQ(l0->Magnify.Rate, 3.5);
    EXPECT_EQ(l0->Magnify.Style, kqmEllipse);
    EXPECT_EQ(l0->Operation, kqlMul);
    EXPECT_EQ(l0->ResizedWidth, 8);
    EXPECT_EQ(l0->ResizedHeight, 6);
    EXPECT_FALSE(l1->Visible);
    EXPECT_EQ(l1->PosY, -2);
    // Later fields: stored from version 3 (opacity 7, rotation 9); else the
    // defaults of a new layer.
    const bool v9 = c.version >= 9;
    EXPECT_EQ(l0->Opacity, v9 ? 0.25 : 1.0);
    EXPECT_EQ(l0->Name, v9 ? "back" : "");
    EXPECT_EQ(l0->UserDataLen, v9 ? 3 : 0);
    // The peer stores false here while a new layer defaults to true, so the expectation is the
    // inverse of v9. Choosing stored values unlike the defaults shows that the field was really
    // read.
    EXPECT_EQ(l0->Selectable, !v9);
    EXPECT_EQ(l0->DrawOuter, v9);
    EXPECT_EQ(l0->AlphaEdgeFeathering, v9 ? 3 : 0);
    EXPECT_EQ(l0->Magnify.Source, v9 ? kqmBackgroundLayer : kqmCanvas);
    EXPECT_EQ(l0->ResampleFilter, v9 ? rfLanczos3 : rfNone);
    EXPECT_EQ(l0->RotateCenterY, v9 ? 0.75 : 0.5);
    EXPECT_EQ(l0->Rotate(), v9 ? 30.0 : 0.0);
    EXPECT_EQ(l1->Rotate(), v9 ? -45.0 : 0.0);
    EXPECT_EQ(l1->IsMask, v9);
    EXPECT_EQ(l1->Name, v9 ? "top" : "");
    // Pixels and alpha.
    TKQBitmap* b0 = l0->Bitmap;
    TKQBitmap* b1 = l1->Bitmap;
    ASSERT_EQ(b0->Width(), 4);
    ASSERT_EQ(b0->Height(), 3);
    ASSERT_EQ(b1->Width(), 2);
    EXPECT_FALSE(b0->HasAlphaChannel());
    ASSERT_TRUE(b1->HasAlphaChannel());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(b0->Pixels(x, y), Rgb(10 * x + y, 100 + x, 200 + y));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        ASSERT_EQ(b1->Pixels(x, y), Rgb(50 * x, 50 * y, 7));
        // The four alpha values are 60, 61, 70 and 71, so swapped rows and columns would be
        // caught.
        ASSERT_EQ(b1->Alpha(x, y), 60 + x + 10 * y);
      }
    // The stream is left after the records.
    EXPECT_LT(s.Position(), static_cast<int64_t>(data.size()));
    // The header takes 25 bytes: 13 of magic, then version, storage and count with 4 bytes each.
    // The position must have moved beyond it, into or past the records.
    EXPECT_GT(s.Position(), c.prefix + 25);
  }
}

TEST(ViewerLayersStream, OurStreamsParseInThePeer) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  TScratchDir dir;
  for (int32_t storage : {-1, -2}) {
    SCOPED_TRACE(storage);
    auto v = ThreeLayerView();
    // The middle layer is selected because saving must leave the selection alone. With the first
    // or last layer current, a save that ended on that layer would go unnoticed.
    v->SetLayersCurrent(1);
    TMemoryStream s;
    v->LayersSaveToStream(s, storage);
    EXPECT_EQ(v->LayersCurrent(), 1);
    EXPECT_EQ(s.Position(), s.Size());
    // The file has to be complete before the peer is started on it. The peer prints the fields and
    // leaves each layer's image as img0.bin, img1.bin and so on in the same directory.
    WriteFileBytes(dir / "ours.lyr", Bytes(s));
    const auto m =
        ParseLines(kqtest::CaptureText(Py("parse " + (dir / "ours.lyr") + " " + dir.Dir())));
    // If the peer failed there are no keys, and the m.at calls below would throw; this stops with
    // a clear failure first.
    ASSERT_EQ(m.count("count"), 1u);
    EXPECT_EQ(m.at("version"), "9");
    EXPECT_EQ(m.at("storage"), std::to_string(storage));
    EXPECT_EQ(m.at("count"), "3");
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      TKQLayer* l = v->Layers(i);
      const std::string k = "L" + std::to_string(i) + ".";
      EXPECT_EQ(m.at(k + "name"), l->Name);
      EXPECT_EQ(std::stod(m.at(k + "opacity")), l->Opacity);
      EXPECT_EQ(std::stod(m.at(k + "rot")), l->Rotate());
      EXPECT_EQ(std::stod(m.at(k + "rcx")), l->RotateCenterX);
      EXPECT_EQ(std::stoi(m.at(k + "posx")), l->PosX);
      EXPECT_EQ(std::stoi(m.at(k + "posy")), l->PosY);
      EXPECT_EQ(std::stoi(m.at(k + "transp")), l->Transparency);
      EXPECT_EQ(std::stoi(m.at(k + "op")), l->Operation);
      EXPECT_EQ(std::stoi(m.at(k + "mask")), l->IsMask ? 1 : 0);
      // The peer prints user data as hex, so layer 1 gives "010201". Decimal digits serve as hex
      // here because the index stays below 10.
      EXPECT_EQ(m.at(k + "ud"), "0102" + std::string(i < 16 ? "0" : "") + std::to_string(i));
      // The stored image (inflated by python for -1) is exactly the raw dump.
      TMemoryStream dump;
      KQSaveRAWToBufferOrStream(*l->Bitmap, nullptr, &dump, false);
      EXPECT_EQ(ReadFileBytes(dir / ("img" + std::to_string(i) + ".bin")), Bytes(dump));
    }
  }
}

// ---------------------------------------------------------------- round trips

TEST(ViewerLayersStream, RoundTripsThroughEveryStorage) {
  // requested is what the caller asks for, stored is what the header must name. They differ for
  // request 1, which is written as 8. Storage 3 is lossy, so its pixels are not compared.
  struct {
    int32_t requested, stored, layers;
    bool pixels, alpha;
  } cases[] = {
      {-1, -1, 1, true, true}, {-1, -1, 3, true, true}, {-2, -2, 1, true, true},
      {-2, -2, 3, true, true}, {8, 8, 3, true, true},   {1, 8, 3, true, true},
      {3, 3, 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("storage " + std::to_string(c.requested) + ", " + std::to_string(c.layers) +
                 " layers");
    auto v = ThreeLayerView(c.layers);
    TMemoryStream s;
    v->LayersSaveToStream(s, c.requested);
    const std::vector<uint8_t> data = Bytes(s);
    ASSERT_GE(data.size(), 25u);
    // The storage field follows the 13 magic bytes and the 4-byte version, hence offset 17.
    EXPECT_EQ(Le32(data, 17), c.stored);
    // Saving leaves the position at the end. IsLayersStream must then put the position back where
    // it found it, because the load below starts from there.
    s.SetPosition(0);
    EXPECT_TRUE(IsLayersStream(s));
    EXPECT_EQ(s.Position(), 0);
    auto back = std::make_unique<TPictrelView>(nullptr);
    back->SetLegacyBitmap(false);
    ASSERT_TRUE(back->LayersLoadFromStream(s));
    ExpectSameLayers(*v, *back, c.pixels, c.alpha);
    if (c.stored == 3) {
      // JPEG keeps no alpha.
      for (int32_t i = 0; i < back->LayersCount(); ++i)
        EXPECT_FALSE(back->Layers(i)->Bitmap->HasAlphaChannel()) << i;
    }
  }
}

TEST(ViewerLayersStream, EmbeddedImagesPassTheirPeers) {
  KQ_REQUIRE_PEERS("/usr/bin/python3", "pngcheck", "djpeg");
  TScratchDir dir;
  for (int32_t storage : {8, 3}) {
    SCOPED_TRACE(storage);
    auto v = ThreeLayerView();
    TMemoryStream s;
    v->LayersSaveToStream(s, storage);
    WriteFileBytes(dir / "e.lyr", Bytes(s));
    // Run for its side effect, the extracted image files; empty output means that the peer could
    // not parse the stream.
    ASSERT_FALSE(kqtest::CaptureText(Py("parse " + (dir / "e.lyr") + " " + dir.Dir())).empty());
    s.SetPosition(0);
    TPictrelView back(nullptr);
    ASSERT_TRUE(back.LayersLoadFromStream(s));
    for (int32_t i = 0; i < 3; ++i) {
      const std::string img = dir / ("img" + std::to_string(i) + ".bin");
      if (storage == 8) {
        EXPECT_TRUE(kqtest::RunTool("pngcheck -q " + img)) << i;
        continue;
      }
      // djpeg's decoding of the embedded bytes is what we read back.
      const std::vector<uint8_t> ppm = kqtest::RunCapture("djpeg -pnm " + img);
      TKQBitmap* b = back.Layers(i)->Bitmap;
      // The exact PPM header doubles as a size check. For the 7 by 5 layer it is 11 bytes long, so
      // the whole output must be 11 + 3 * 35 = 116 bytes.
      const std::string head =
          "P6\n" + std::to_string(b->Width()) + " " + std::to_string(b->Height()) + "\n255\n";
      ASSERT_GE(ppm.size(), head.size());
      ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head.size())), head);
      const uint8_t* p = ppm.data() + head.size();
      // With this length asserted, p can step 3 bytes per pixel without leaving the buffer.
      ASSERT_EQ(ppm.size(), head.size() + 3u * b->Width() * b->Height());
      for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x, p += 3) {
          const TRGB q = b->Pixels(x, y);
          // A difference of 1 is allowed because two JPEG decoders may round differently. PPM
          // stores red first, so the members are matched by name and not by memory order.
          ASSERT_NEAR(q.r, p[0], 1) << x << "," << y;
          ASSERT_NEAR(q.g, p[1], 1);
          ASSERT_NEAR(q.b, p[2], 1);
        }
    }
  }
}

TEST(ViewerLayersStream, HeaderCases) {
  auto v = ThreeLayerView(2);
  TMemoryStream good;
  v->LayersSaveToStream(good, -2);
  const std::vector<uint8_t> data = Bytes(good);
  struct {
    const char* name;
    int32_t version, storage, count;
    bool result;
    int32_t layersAfter;
  } cases[] = {
      {"version 0", 0, -2, 2, false, 3},
      {"negative version", -4, -2, 2, false, 3},
      {"version above 9 reads as 9", 12, -2, 2, true, 2},
      {"count 0 keeps layer 0", 9, -2, 0, true, 1},
      {"negative count", 9, -2, -1, false, 3},
      {"storage 0", 9, 0, 2, false, 3},
      {"storage 26 (recursion)", 9, 26, 2, false, 3},
      {"storage -3", 9, -3, 2, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = data;
    // Overwrites version, storage and count in a valid stream, at offsets 13, 17 and 21, so that
    // each case differs from a good one only in its header.
    std::memcpy(d.data() + 13, &c.version, 4);
    std::memcpy(d.data() + 17, &c.storage, 4);
    std::memcpy(d.data() + 21, &c.count, 4);
    TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
    // The probe accepts a positive version whatever the storage and count are, so it can say yes
    // to a stream that the load then refuses, as with storage 0.
    EXPECT_EQ(IsLayersStream(s), c.version > 0);
    EXPECT_EQ(s.Position(), 0);
    // Three layers before the load and two in the stream make the outcomes distinct: 3 means
    // untouched, 2 means loaded, 1 means emptied down to layer 0.
    auto w = ThreeLayerView(3);
    TKQBitmap* old0 = w->Layers(0)->Bitmap;
    // Copied by value before the load, since the load may replace the bitmap it comes from.
    const TRGB p0 = old0->Pixels(1, 1);
    EXPECT_EQ(w->LayersLoadFromStream(s), c.result);
    EXPECT_EQ(w->LayersCount(), c.layersAfter);
    if (c.count == 0) EXPECT_EQ(w->Layers(0)->Bitmap->Pixels(1, 1), p0);
  }
  // Another magic: nothing read beyond the header, nothing changed.
  std::vector<uint8_t> d = data;
  d[0] = 'X';
  TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
  auto w = ThreeLayerView(3);
  EXPECT_FALSE(w->LayersLoadFromStream(s));
  EXPECT_EQ(w->LayersCount(), 3);
  // A request that names no image format writes nothing.
  for (int32_t bad : {0, -5, 25, 26, 27}) {
    TMemoryStream out;
    EXPECT_THROW(v->LayersSaveToStream(out, bad), EKQException) << bad;
    EXPECT_EQ(out.Size(), 0) << bad;
    // The refused save must also leave this viewer setting on.
    EXPECT_TRUE(v->LayersSelectConstrains());
  }
}

// Over every storage a request can name (the raw dumps and every registered
// format), written after other bytes: the stream reads back as the layers
// it was written from, or the request is refused with the one text before a
// byte is written. Icons (the sizes of the parameters), headerless raw
// pixels (no size) and Photoshop (the whole document in every layer's place)
// must be refused.
TEST(ViewerLayersStream, EveryStorageRoundTripsOrIsRefusedBeforeWriting) {
  std::vector<int32_t> storages = {-1, -2, 0, -3};
  for (const TKQFileFormatInfo* row : KQFileFormats()) storages.push_back(row->FileType);
  // Guards against an empty registry, with which the loop below would test next to nothing.
  ASSERT_GT(storages.size(), 20u);
  // A stream that does not start at 0 reveals a save that overwrites earlier bytes or a load that
  // mistakes where the stream begins.
  const std::vector<uint8_t> prefix(100, 0x5C);
  std::vector<int32_t> refused;
  for (const int32_t storage : storages) {
    SCOPED_TRACE("storage " + std::to_string(storage));
    auto v = ThreeLayerView(3);
    TMemoryStream s;
    s.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
    try {
      v->LayersSaveToStream(s, storage);
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "Invalid layers image format");
      // Comparing the whole content also catches a header written before the refusal, and the
      // position check below catches a seek left behind.
      EXPECT_EQ(Bytes(s), prefix) << "written before it was refused";
      EXPECT_EQ(s.Position(), 100);
      // ThreeLayerView leaves the last layer current, so this shows that the refusal did not
      // change the selection.
      EXPECT_EQ(v->LayersCurrent(), v->LayersCount() - 1);
      refused.push_back(storage);
      continue;
    }
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), s.Memory()));
    s.SetPosition(100);
    auto back = std::make_unique<TPictrelView>(nullptr);
    back->SetLegacyBitmap(false);
    ASSERT_TRUE(back->LayersLoadFromStream(s));
    // The formats include lossy ones, so pixels and alpha are left out. Sizes are still compared,
    // which is what exposes formats that cannot keep a layer's dimensions.
    ExpectSameLayers(*v, *back, false, false);
  }
  // These two lists pin both outcomes. Without them, the test would also pass if every storage
  // were refused.
  for (const int32_t must : {0, -3, 6, 21, 24, 25, 26, 27})
    EXPECT_NE(std::find(refused.begin(), refused.end(), must), refused.end()) << must;
  for (const int32_t must : {-1, -2, 8, 3})
    EXPECT_EQ(std::find(refused.begin(), refused.end(), must), refused.end()) << must;
}

TEST(ViewerLayersStream, ImagesAreWrittenSynchronouslyWithAsyncMode) {
  auto v = ThreeLayerView(2);
  v->IO()->SetAsyncMode(true);
  TMemoryStream s;
  // The stream is read back right after this call. An image still being written in the background
  // would leave it incomplete, so the save has to finish first although async mode is on, and the
  // mode must still be on afterwards.
  v->LayersSaveToStream(s, 8);
  EXPECT_TRUE(v->IO()->AsyncMode());
  s.SetPosition(0);
  auto back = std::make_unique<TPictrelView>(nullptr);
  back->IO()->SetAsyncMode(true);
  ASSERT_TRUE(back->LayersLoadFromStream(s));
  EXPECT_TRUE(back->IO()->AsyncMode());
  ExpectSameLayers(*v, *back, true, true);
}

// Moves the image of a one-layer stream beyond 4 GiB and redirects its record there, to show that
// positions are handled with all 64 bits.
TEST(ViewerLayersStream, ImagePositionAbove4GiB) {
  TScratchDir dir;
  auto v = ThreeLayerView(1);
  TMemoryStream s;
  v->LayersSaveToStream(s, -2);
  std::vector<uint8_t> d = Bytes(s);
  // The one record's slot is the 8 bytes naming the position right after them.
  int64_t imagePos;
  size_t at = 0;
  // Searches byte by byte after the 25-byte header for an 8-byte value equal to the offset just
  // behind itself. A slot at offset 100, for example, would hold 108.
  for (size_t i = 25; i + 8 <= d.size(); ++i) {
    std::memcpy(&imagePos, d.data() + i, 8);
    if (imagePos == static_cast<int64_t>(i + 8)) {
      at = i;
      break;
    }
  }
  // Zero can mean "not found" because the search starts at 25.
  ASSERT_NE(at, 0u);
  const std::vector<uint8_t> image(d.begin() + static_cast<long>(at + 8), d.end());
  // This is 5368709123. Cut to 32 bits it would be 1073741827, which lies in the gap of the file,
  // so a truncating reader would not find the image.
  const int64_t far = (int64_t{5} << 30) + 3;
  std::memcpy(d.data() + at, &far, 8);
  // Drops the image from its old place, so it can only be read from the far position.
  d.resize(at + 8);
  {
    // The inner scope closes the file before it is opened again for loading. Seeking past the end
    // leaves a gap, which takes no disk space where the file system supports sparse files.
    TKQWideFileStream f(dir / "far.lyr", fmCreate);
    f.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    ASSERT_EQ(f.Seek(far, soBeginning), far);
    f.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  }
  TPictrelView back(nullptr);
  ASSERT_TRUE(back.LayersLoadFromFile(dir / "far.lyr"));
  ExpectSameLayers(*v, back, true, true);
}

TEST(ViewerLayersStream, LayerFilesThroughTheInputOutputComponent) {
  TScratchDir dir;
  auto v = ThreeLayerView(3);
  const std::string f = dir / "three.lyr";
  v->IO()->SaveToFile(f, -1);
  EXPECT_FALSE(v->IO()->Aborting());
  const std::vector<uint8_t> data = ReadFileBytes(f);
  ASSERT_GE(data.size(), 25u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 13), "PICTRELLAYERS");
  EXPECT_EQ(Le32(data, 17), -1);
  // Both format arguments must lead to the layers loader, which reports itself as file type 26.
  for (int32_t format : {-1, -9}) {
    SCOPED_TRACE(format);
    TPictrelView back(nullptr);
    EXPECT_TRUE(back.IO()->LoadFromFile(f, format));
    EXPECT_FALSE(back.IO()->Aborting());
    EXPECT_EQ(back.IO()->Params().FileType(), 26);
    ExpectSameLayers(*v, back, true, true);
    // The parameters describe layer 0, which is 7 wide, and not the current last layer, which is 4
    // wide.
    EXPECT_EQ(back.IO()->Params().Width(), v->Layers(0)->Bitmap->Width());
  }
  // Found by content under another name.
  const std::string other = dir / "layers.bin";
  WriteFileBytes(other, data);
  TPictrelView byContent(nullptr);
  EXPECT_TRUE(byContent.IO()->LoadFromFile(other, -9));
  EXPECT_EQ(byContent.LayersCount(), 3);
  // A damaged file fails and leaves the layers alone.
  std::vector<uint8_t> cut(data.begin(), data.begin() + 60);
  WriteFileBytes(dir / "cut.lyr", cut);
  auto w = ThreeLayerView(2);
  EXPECT_FALSE(w->IO()->LoadFromFile(dir / "cut.lyr", -1));
  EXPECT_TRUE(w->IO()->Aborting());
  EXPECT_EQ(w->LayersCount(), 2);
}

// ---------------------------------------------------------------- damage

// Loads d into a two-layer viewer: either false with the layers as they
// were, or true.
void ExpectFalseUntouchedOrTrue(const std::vector<uint8_t>& d, TPictrelView& reference) {
  // Built anew for each call, so that one damaged stream cannot affect the next check. The
  // reference must be an unchanged ThreeLayerView(2) as well.
  auto w = ThreeLayerView(2);
  TKQMemStream s(d.data(), static_cast<int64_t>(d.size()));
  // A successful load is not compared: a flipped pixel byte, for instance, can give a valid stream
  // with different content. The test then only asks that the load returns.
  if (!w->LayersLoadFromStream(s)) ExpectSameLayers(reference, *w, true, true);
}

TEST(ViewerLayersStream, TruncationsAndMutations) {
  auto reference = ThreeLayerView(2);
  for (int32_t storage : {-2, -1}) {
    SCOPED_TRACE(storage);
    auto v = ThreeLayerView(2);
    // The stream's second layer is named differently from the reference, so a failed load that had
    // already taken over this layer would show.
    v->Layers(1)->Name = "n";
    TMemoryStream s;
    v->LayersSaveToStream(s, storage);
    const std::vector<uint8_t> data = Bytes(s);
    // Tries every shorter length, from the empty stream to one missing only its last byte.
    for (size_t n = 0; n < data.size(); ++n) {
      std::vector<uint8_t> d(data.begin(), data.begin() + static_cast<long>(n));
      auto w = ThreeLayerView(2);
      TKQMemStream ms(d.data(), static_cast<int64_t>(d.size()));
      // Every image lies at the end: a cut stream never checks out.
      ASSERT_FALSE(w->LayersLoadFromStream(ms)) << n;
      ExpectSameLayers(*reference, *w, true, true);
    }
    for (size_t i = 0; i < data.size(); ++i)
      for (uint8_t x : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        std::vector<uint8_t> d = data;
        // XOR with a nonzero value always changes the byte: its lowest bit, its highest bit or all
        // of them. That turns small counts and positions into slightly wrong, huge or negative
        // ones.
        d[i] ^= x;
        ExpectFalseUntouchedOrTrue(d, *reference);
        // Failures inside the helper do not end this test, so the loop checks for them and stops
        // at the first, naming the byte and the mask.
        if (HasFailure()) FAIL() << "byte " << i << " ^ " << int(x);
      }
  }
}

}  // namespace
