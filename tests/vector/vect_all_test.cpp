// The layers-and-objects stream and files, and objects kept in a TIFF page:
// layout and positions, round trips, and the pages as libtiff's tools see
// them (tiffdump, tiffcmp) around ImageMagick's two-page TIFFs.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io/tiff_handler.h"
#include "support/files.h"
#include "support/peers.h"
#include "vect_fixture.h"

namespace {

int32_t LE32At(TMemoryStream& m, int64_t at) {
  const auto* p = static_cast<const uint8_t*>(m.Memory()) + at;
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

class VectAllTest : public testing::Test {
 protected:
  void SetUp() override {
    v = OffscreenVect();
    w = OffscreenVect();
    v->AddNewObject(kqkLINE, {1, 2, 30, 40}, 0x0000FF, true);
    v->AddNewObject(kqkBOX, {5, 6, 50, 60}, 0x00FF00, true);
    v->LayersAdd(20, 10, kq24RGB, 3, 4);
  }
  std::unique_ptr<VectProbe> v, w;
};

TEST_F(VectAllTest, StreamPositionsAndProbe) {
  TMemoryStream layers;
  v->LayersSaveToStream(layers, -1);
  TMemoryStream all;
  v->SaveToStreamAll(all, -1);
  EXPECT_EQ(LE32At(all, 0), 4 + layers.Size());
  all.SetPosition(0);
  EXPECT_TRUE(KQIsALLStream(all));
  EXPECT_EQ(all.Position(), 0);
  all.SetPosition(0);
  ASSERT_TRUE(w->LoadFromStreamAll(all));
  EXPECT_EQ(w->ObjectsCount(), 2);
  EXPECT_EQ(w->LayersCount(), 2);
  EXPECT_EQ(w->GetObj(w->GetObjFromIndex(1))->Kind, kqkBOX);

  // After 100 bytes of something else the position stays absolute.
  TMemoryStream after;
  const std::vector<uint8_t> lead(100, 0xAB);
  after.WriteBuffer(lead.data(), 100);
  v->SaveToStreamAll(after, -2);
  TMemoryStream rawLayers;
  v->LayersSaveToStream(rawLayers, -2);
  EXPECT_EQ(LE32At(after, 100), 100 + 4 + rawLayers.Size());
  after.SetPosition(100);
  w->RemoveAllObjects();
  ASSERT_TRUE(w->LoadFromStreamAll(after));
  EXPECT_EQ(w->ObjectsCount(), 2);

  // A bare KQV stream is no ALL stream.
  TMemoryStream kqv;
  v->SaveToStreamKQV(kqv, kKQVAll);
  kqv.SetPosition(0);
  EXPECT_FALSE(KQIsALLStream(kqv));
}

TEST_F(VectAllTest, RefusedPartsAndFiles) {
  // Damaged layers: nothing replaced.
  TMemoryStream all;
  v->SaveToStreamAll(all, -1);
  static_cast<uint8_t*>(all.Memory())[4] = 'X';
  all.SetPosition(0);
  w->AddNewObject(kqkELLIPSE, {1, 1, 9, 9}, 0, true);
  EXPECT_FALSE(w->LoadFromStreamAll(all));
  EXPECT_EQ(w->ObjectsCount(), 1);

  kqtest::TScratchDir dir("kqall");
  EXPECT_FALSE(w->LoadFromFileAll(""));
  v->SaveToFileAll("", -1);
  v->SaveToFileAll(dir / "a.all", -1);
  ASSERT_TRUE(w->LoadFromFileAll(dir / "a.all"));
  EXPECT_EQ(w->ObjectsCount(), 2);
  EXPECT_EQ(w->IOParams().FileType(), ioALL);
  EXPECT_EQ(w->IOParams().FileName(), dir / "a.all");
}

// The input/output component reads KQV and ALL documents: into an attached
// vector layer, or drawn into its own bitmap.
TEST_F(VectAllTest, DocumentsThroughTheInputOutputComponent) {
  kqtest::TScratchDir dir("kqalldoc");
  v->SaveToFileKQV(dir / "a.kqv", kKQVAll);
  v->SaveToFileAll(dir / "a.all", -1);

  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(dir / "a.kqv", -1));
  EXPECT_EQ(io.Params().FileType(), ioKQV);
  // A transparent background up to the objects' edges, the green box's
  // border drawn opaque on it.
  TKQBitmap* b = io.KQBitmap();
  EXPECT_EQ(b->Width(), 51);
  EXPECT_EQ(b->Height(), 61);
  ASSERT_TRUE(b->HasAlphaChannel());
  const auto* row = static_cast<const uint8_t*>(b->GetScanline(30));
  const auto* alpha = static_cast<const uint8_t*>(b->AlphaChannel()->GetScanline(30));
  EXPECT_EQ(alpha[0], 0);
  int green = 0;
  for (int32_t x = 0; x < b->Width(); ++x)
    green += row[3 * x + 1] > 200 && row[3 * x] < 60 && row[3 * x + 2] < 60 && alpha[x] == 255;
  EXPECT_GT(green, 0);

  ASSERT_TRUE(io.LoadFromFile(dir / "a.all", -1));
  EXPECT_EQ(io.Params().FileType(), ioALL);
  EXPECT_EQ(io.KQBitmap()->Width(), 100);

  // Attached to a vector layer the objects land there.
  TPictrelIO attached(nullptr);
  attached.SetAttachedPictrel(w.get());
  ASSERT_TRUE(attached.LoadFromFile(dir / "a.kqv", -1));
  EXPECT_EQ(w->ObjectsCount(), 2);
  EXPECT_EQ(w->KQBitmap()->Width(), 51);
  w->RemoveAllObjects();
  ASSERT_TRUE(attached.LoadFromFile(dir / "a.all", -1));
  EXPECT_EQ(w->ObjectsCount(), 2);
  EXPECT_EQ(w->LayersCount(), 2);

  // Layers that cannot be flattened (one two million pixels away: no picture
  // that wide) are no drawing of the document: without a vector layer the
  // load fails, rather than giving the bottom layer as all of it.
  w->LayersAdd(4, 4, kq24RGB, 2000000, 0);
  w->SaveToFileAll(dir / "far.all", -1);
  TKQBitmap* own = io.KQBitmap();
  own->Allocate(3, 2, kq24RGB);
  EXPECT_FALSE(io.LoadFromFile(dir / "far.all", -1));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.KQBitmap()->Width(), 3);
  ASSERT_TRUE(attached.LoadFromFile(dir / "far.all", -1));
  EXPECT_EQ(w->LayersCount(), 3);

  // A stream needs the vector layer.
  TKQWideFileStream f(dir / "a.kqv", fmOpenRead);
  EXPECT_FALSE(io.LoadFromStreamFormat(f, ioKQV));
  EXPECT_TRUE(io.Aborting());
}

// A see-through filled object over an upper layer: flattening the document
// (loading it without a vector layer, or merging a vector layer's layers)
// draws the object once, as one paint over the layers does, never twice.
TEST(VectFlatten, ASeeThroughObjectIsDrawnOnce) {
  auto d = OffscreenVect();
  d->KQBitmap()->Fill(0xFFFFFF);
  d->LayersAdd(60, 50, kq24RGB, 10, 10);
  d->KQBitmap()->Fill(0x00FF00);
  d->SetLayersCurrent(0);
  const int32_t h = d->AddNewObject(kqkBOX, {20, 20, 50, 40}, 0x000000, true);
  d->SetObjBrushStyle(h, bsSolid);
  d->SetObjBrushColor(h, 0x0000FF);
  d->SetObjTransparency(h, 128);
  // One paint of the object over the layer's green.
  TKQBitmap once(100, 80, kq24RGB);
  once.Fill(0x00FF00);
  d->DrawObjectsToBitmap(&once, true, true);
  const TRGB expected = once.Pixels(35, 30);
  ASSERT_NE(expected, (TRGB{0, 255, 0}));
  const auto near = [](TRGB a, TRGB b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
  };

  kqtest::TScratchDir dir("kqflatonce");
  d->SaveToFileAll(dir / "doc.all", -1);
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(dir / "doc.all", -1));
  const TRGB loaded = io.KQBitmap()->Pixels(35, 30);
  EXPECT_TRUE(near(loaded, expected)) << int(loaded.r) << "," << int(loaded.g) << ","
                                      << int(loaded.b) << " against " << int(expected.r) << ","
                                      << int(expected.g) << "," << int(expected.b);

  // Merged layers are pixels only: the object stays an object.
  d->LayersMergeAll();
  ASSERT_EQ(d->LayersCount(), 1);
  EXPECT_EQ(d->ObjectsCount(), 1);
  EXPECT_EQ(d->KQBitmap()->Pixels(35, 30), (TRGB{0, 255, 0}));
  d->CopyObjectsToBack(true, true);
  EXPECT_TRUE(near(d->KQBitmap()->Pixels(35, 30), expected));
}

// A burn with nothing to do is done: nothing selected, or an anchored layer
// without pixels beside one that takes the object.
TEST(VectFlatten, ABurnWithNothingToDoAnswersDone) {
  {
    auto d = OffscreenVect();
    EXPECT_TRUE(d->CopyObjectToBack(kKQVSelected, true, true)) << "empty view, nothing selected";
    EXPECT_TRUE(d->CopyObjectsToBack(true, true)) << "empty view";
  }
  auto d = OffscreenVect();
  d->KQBitmap()->Fill(0xFFFFFF);
  d->LayersAdd();
  ASSERT_EQ(d->LayersCount(), 2);
  d->SetLayersCurrent(0);
  d->Layers(1)->Bitmap->FreeImage(true);
  ASSERT_TRUE(d->Layers(1)->Bitmap->IsEmpty());
  const int32_t h = d->AddNewObject(kqkBOX, {2, 2, 12, 12}, 0x000000, true);
  d->SetObjBrushStyle(h, bsSolid);
  d->SetObjBrushColor(h, 0x0000FF);
  EXPECT_TRUE(d->CopyObjectToBack(kKQVSelected, true, true)) << "nothing selected";
  EXPECT_EQ(d->Layers(0)->Bitmap->Pixels(5, 5), (TRGB{255, 255, 255}));
  EXPECT_TRUE(d->CopyObjectsToBack(true, true)) << "an empty layer beside";
  EXPECT_NE(d->Layers(0)->Bitmap->Pixels(5, 5), (TRGB{255, 255, 255}));
}

class VectTIFFObjectsTest : public VectAllTest {
 protected:
  void SetUp() override {
    VectAllTest::SetUp();
    KQ_REQUIRE_PEERS("convert", "tiffdump", "tiffcmp");
    tif = dir / "two.tif";
    orig = dir / "orig.tif";
    ASSERT_TRUE(kqtest::RunTool("convert -size 8x6 -depth 8 xc:red xc:blue " + tif));
    ASSERT_TRUE(kqtest::RunTool("cp " + tif + " " + orig));
  }
  void TearDown() override { GlobalSettings().SetObjectsTIFFTag(40101); }
  // tiffdump's listing of each page.
  std::vector<std::string> Pages() {
    const std::string dump = kqtest::CaptureText("tiffdump " + tif);
    std::vector<std::string> pages;
    size_t at = dump.find("Directory ");
    while (at != std::string::npos) {
      const size_t next = dump.find("Directory ", at + 1);
      pages.push_back(dump.substr(at, next == std::string::npos ? next : next - at));
      at = next;
    }
    return pages;
  }
  kqtest::TScratchDir dir{"kqtifobj"};
  std::string tif, orig;
};

TEST_F(VectTIFFObjectsTest, ObjectsInOnePage) {
  TMemoryStream kqv;
  v->SaveToStreamKQV(kqv, kKQVAll);
  ASSERT_TRUE(v->SaveObjectsToTIFF(tif, 1));
  const std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 2u);
  const std::regex tag("40101 \\(0x9ca5\\) BYTE \\(1\\) " + std::to_string(kqv.Size()) + "<");
  EXPECT_FALSE(std::regex_search(pages[0], std::regex("40101 ")));
  EXPECT_TRUE(std::regex_search(pages[1], tag)) << pages[1];
  EXPECT_TRUE(kqtest::RunTool("tiffcmp " + orig + " " + tif));

  EXPECT_FALSE(w->LoadObjectsFromTIFF(tif, 0));
  EXPECT_EQ(w->ObjectsCount(), 0);
  ASSERT_TRUE(w->LoadObjectsFromTIFF(tif, 1));
  EXPECT_EQ(w->ObjectsCount(), 2);

  GlobalSettings().SetObjectsTIFFTag(40200);
  w->RemoveAllObjects();
  EXPECT_FALSE(w->LoadObjectsFromTIFF(tif, 1));
  EXPECT_EQ(w->ObjectsCount(), 0);
}

TEST_F(VectTIFFObjectsTest, FilesThatCannotTakeObjectsStayAsTheyWere) {
  EXPECT_FALSE(v->SaveObjectsToTIFF(tif, 2));
  const std::vector<uint8_t> junk{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'};
  kqtest::WriteFileBytes(dir / "junk.tif", junk);
  EXPECT_FALSE(v->SaveObjectsToTIFF(dir / "junk.tif", 0));
  EXPECT_EQ(kqtest::ReadFileBytes(dir / "junk.tif"), junk);
  EXPECT_EQ(kqtest::ReadFileBytes(tif), kqtest::ReadFileBytes(orig));
  EXPECT_FALSE(v->SaveObjectsToTIFF(dir / "missing.tif", 0));
  EXPECT_FALSE(kqtest::FileExists(dir / "missing.tif"));
}

TEST_F(VectTIFFObjectsTest, TheAnnotationBlockFormIsRead) {
  // The TIFF writer stores the annotation block, signature first, in the
  // same tag.
  TMemoryStream kqv;
  v->SaveToStreamKQV(kqv, kKQVAll);
  std::vector<uint8_t> block{'P', 'I', 'C', 'T', 'R', 'E', 'L', 'A', 'N', 'N', 'O', 'T'};
  const auto* p = static_cast<const uint8_t*>(kqv.Memory());
  block.insert(block.end(), p, p + kqv.Size());
  TKQTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(tif));
  h.SetValueRAW(0, 40101, ttByte, static_cast<int32_t>(block.size()), block.data());
  ASSERT_TRUE(h.WriteFile(tif));
  ASSERT_TRUE(w->LoadObjectsFromTIFF(tif, 0));
  EXPECT_EQ(w->ObjectsCount(), 2);
}

}  // namespace
