// The object clipboard through the platform clipboard (offscreen Qt):
// copies, pastes with and without offsets, images from ImageMagick pasted as
// picture objects, cut with automatic undo and damaged blocks; copying
// objects between layers and turning them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "platform/clipboard.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/peers.h"
#include "vect_fixture.h"
#include "vector/extended_object.h"

namespace {

// Tests vector objects on their way through the clipboard, from layer to layer and through
// rotation. The fixture gives its tests a fresh layer; LineAndPicture() fills and selects, then a
// test copies or cuts and pastes into the same layer or another. SamePixels() tells whether
// pictures came through intact, and ClipboardBlock() exposes the raw bytes so that they can be
// checked or damaged. The fixture does not reset the clipboard, so a test that pastes first places
// its own content there.
bool SamePixels(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // Compares width x 3 bytes per row, which leaves out padding at the row ends. The factor 3 fits
  // 24-bit pixels, so both pictures must have that format.
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

// Copies the bytes out and closes the clipboard again before returning. If it cannot be opened the
// result is empty, which differs from the block of an empty selection: that one has four zero
// bytes.
std::vector<uint8_t> ClipboardBlock() {
  std::vector<uint8_t> data;
  if (!KQOpenClipboard()) return data;
  GetClipboardData(KQVectClipboardFormat(), data);
  CloseClipboard();
  return data;
}

// The handles line and pic stay -1 until LineAndPicture() runs. The fixture keeps picture as the
// reference for later pixel comparisons.
class VectClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    // The last two numbers size the image, 100 x 80; the image rotation test depends on its centre
    // (50, 40).
    v = OffscreenVect(200, 150, 100, 80);
    v->OnNewObject = [this](TObject*, int32_t) { ++newObjects; };
    picture = SolidPicture(6, 4, 0x3060C0);
  }
  // A line and a picture object, both selected.
  void LineAndPicture() {
    line = v->AddNewObject(kqkLINE, {5, 6, 40, 30}, 0x0000FF, true);
    pic = v->AddNewObject(kqkBITMAP, {50, 10, 70, 30}, clBlack, true);
    v->SetObjBitmap(pic, picture.get());
    // Selection order counts: the line is selected object 0 and the picture 1, and the pasted
    // objects come back in that order.
    v->AddSelObject(line);
    v->AddSelObject(pic);
  }

  std::unique_ptr<VectProbe> v;
  std::unique_ptr<TKQBitmap> picture;
  int32_t line = -1, pic = -1;
  int newObjects = 0;
};

TEST_F(VectClipboardTest, CopyAndPasteWithOffsets) {
  LineAndPicture();
  v->ObjCopyToClipboard();
  EXPECT_TRUE(v->ObjIsClipboardAvailable(false));
  v->ObjPasteFromClipboard(10, 20);
  ASSERT_EQ(v->ObjectsCount(), 2);  // the pasted objects replace the selection
  ASSERT_EQ(v->SelObjectsCount(), 2);
  // LineAndPicture() adds its two objects without raising the event, so this 2 comes from the
  // paste alone.
  EXPECT_EQ(newObjects, 2);
  const int32_t a = v->SelObjects(0), b = v->SelObjects(1);
  EXPECT_EQ(v->GetObjKind(a), kqkLINE);
  EXPECT_EQ(v->GetObjRect(a), (TRect{15, 26, 50, 50}));
  EXPECT_EQ(v->GetObjKind(b), kqkBITMAP);
  EXPECT_EQ(v->GetObjRect(b), (TRect{60, 30, 80, 50}));
  ASSERT_NE(v->GetObjBitmap(b), nullptr);
  EXPECT_TRUE(SamePixels(*v->GetObjBitmap(b), *picture));

  // An x offset of -1 means the stored position, and the y offset is then ignored too: as plain
  // offsets, -1 and 5 would put the corner at (4, 11).
  v->ObjPasteFromClipboard(-1, 5);
  EXPECT_EQ(v->GetObjRect(v->SelObjects(0)), (TRect{5, 6, 40, 30}));
}

TEST_F(VectClipboardTest, EmptySelectionCopiesACountOfZero) {
  v->ObjCopyToClipboard();
  EXPECT_EQ(ClipboardBlock(), (std::vector<uint8_t>{0, 0, 0, 0}));
  LineAndPicture();
  v->ObjPasteFromClipboard(0, 0);
  // Pasting a block with no objects still replaces the selection, so the two selected objects go
  // and none come in.
  EXPECT_EQ(v->ObjectsCount(), 0);
  EXPECT_EQ(newObjects, 0);
}

TEST_F(VectClipboardTest, ObjectsTravelBetweenLayers) {
  LineAndPicture();
  v->ObjCopyToClipboard();
  auto other = OffscreenVect();
  other->ObjPasteFromClipboard(0, 0);
  ASSERT_EQ(other->ObjectsCount(), 2);
  EXPECT_TRUE(SamePixels(*other->GetObjBitmap(other->GetObjFromIndex(1)), *picture));
  EXPECT_EQ(v->ObjectsCount(), 2);
}

TEST_F(VectClipboardTest, APictureObjectWithoutPictureKeepsTheBlockInStep) {
  LineAndPicture();
  v->SetObjBitmapIndex(pic, -1);
  v->UnSelAllObjects();
  // The picture object goes first so that the line's record follows it in the block. If writer and
  // reader disagreed on whether picture data is present, the line would be read from the wrong
  // place.
  v->AddSelObject(pic);
  v->AddSelObject(line);
  v->ObjCopyToClipboard();
  v->ObjPasteFromClipboard(1, 1);
  ASSERT_EQ(v->SelObjectsCount(), 2);
  EXPECT_EQ(v->GetObjKind(v->SelObjects(1)), kqkLINE);
  EXPECT_EQ(v->GetObjRect(v->SelObjects(1)), (TRect{6, 7, 41, 31}));
}

TEST_F(VectClipboardTest, ImagesArePastedAsCentredPictures) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("vectclip");
  ASSERT_TRUE(kqtest::RunTool("convert -size 1000x100 gradient:red-blue " + dir / "wide.png"));
  PlaceOnClipboard(RegisterClipboardFormat("PNG"), kqtest::ReadFileBytes(dir / "wide.png"));
  // Only PNG data is on the clipboard, so the answer turns on whether images are accepted.
  EXPECT_FALSE(v->ObjIsClipboardAvailable(false));
  EXPECT_TRUE(v->ObjIsClipboardAvailable(true));
  v->KQBitmap()->Allocate(800, 600, kq24RGB);
  LineAndPicture();
  v->ObjPasteFromClipboard(-1, -1);
  ASSERT_EQ(v->ObjectsCount(), 1);
  const int32_t h = v->GetObjFromIndex(0);
  EXPECT_EQ(v->GetObjKind(h), kqkBITMAP);
  // The width of 1000 is cut to 400, half the layer's 800, while the height of 100 stays, so
  // proportions are not kept. Centring gives (800 - 400) / 2 = 200 and (600 - 100) / 2 = 250.
  EXPECT_EQ(v->GetObjRect(h), (TRect{200, 250, 600, 350}));
  EXPECT_EQ(v->GetObjBitmap(h)->Width(), 1000);
  EXPECT_TRUE(v->IsSelObject(h));
}

TEST_F(VectClipboardTest, CutWithAutoUndoKeepsTheObjectsInTheSnapshot) {
  LineAndPicture();
  v->SetObjAutoUndo(true);
  // No undo step is saved by hand; with automatic undo on, the cut has to save one before it
  // deletes.
  v->ObjCutToClipboard();
  EXPECT_EQ(v->ObjectsCount(), 0);
  v->ObjUndo();
  EXPECT_EQ(v->ObjectsCount(), 2);
}

TEST_F(VectClipboardTest, DamagedBlocksPasteNothingAndKeepTheSelection) {
  LineAndPicture();
  v->ObjCopyToClipboard();
  const std::vector<uint8_t> block = ClipboardBlock();
  ASSERT_GT(block.size(), 100u);
  std::vector<std::vector<uint8_t>> bad;
  // The cuts end inside the four-byte count, early in the data, halfway, and one byte short of the
  // end. The size check above keeps them, and the byte changed below, inside the block.
  for (size_t cut : {size_t{3}, size_t{30}, block.size() / 2, block.size() - 1})
    bad.emplace_back(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
  std::vector<uint8_t> huge = block;
  huge[0] = huge[1] = huge[2] = 0xFF;  // a count the block cannot hold
  huge[3] = 0x7F;
  bad.push_back(huge);
  std::vector<uint8_t> kind = block;
  // The offset follows the block layout: the four-byte count, then 20 bytes into the first record.
  // A field added before the kind would move it.
  kind[4 + 4 + 16] = 200;  // no such kind
  bad.push_back(kind);
  for (const std::vector<uint8_t>& b : bad) {
    PlaceOnClipboard(KQVectClipboardFormat(), b);
    v->ObjPasteFromClipboard(0, 0);
    EXPECT_EQ(v->ObjectsCount(), 2) << b.size();
    // A good paste replaces the selection, so the whole block must be checked before anything is
    // removed.
    EXPECT_EQ(v->SelObjectsCount(), 2) << b.size();
    EXPECT_FALSE(ClipboardIsOpen());
  }
}

// ------------------------------------------------------------ copies

TEST_F(VectClipboardTest, AssignCopiesObjectsPicturesAndScale) {
  LineAndPicture();
  v->AddNewObject(kqkBOX, {1, 2, 3, 4}, clWhite, true);
  v->SetScaleFactor(2.5);
  auto other = OffscreenVect();
  other->Assign(v.get());
  ASSERT_EQ(other->ObjectsCount(), 3);
  EXPECT_DOUBLE_EQ(other->ScaleFactor(), 2.5);
  const TKQVObject& copy = *other->GetObj(other->GetObjFromIndex(1));
  ASSERT_GE(copy.BitmapIdx, 0);
  EXPECT_EQ(other->BitmapRefCount(copy.BitmapIdx), 1);
  // The copy must have its own bitmap, not a pointer into the source layer.
  EXPECT_NE(other->GetBitmapByIndex(copy.BitmapIdx), v->GetObjBitmap(pic));
  EXPECT_TRUE(SamePixels(*other->GetBitmapByIndex(copy.BitmapIdx), *picture));
  EXPECT_EQ(other->GetObjRect(other->GetObjFromIndex(2)), (TRect{1, 2, 3, 4}));
}

TEST_F(VectClipboardTest, CopyObjectToTwiceMakesTwoEntries) {
  LineAndPicture();
  auto other = OffscreenVect();
  const int32_t a = v->CopyObjectTo(pic, other.get()), b = v->CopyObjectTo(pic, other.get());
  const int32_t ia = other->GetObj(a)->BitmapIdx, ib = other->GetObj(b)->BitmapIdx;
  // Two copies of one object get separate entries, unlike SetObjBitmap, which lets two objects
  // given the same picture share one.
  EXPECT_NE(ia, ib);
  EXPECT_EQ(other->BitmapRefCount(ia), 1);
  EXPECT_EQ(other->BitmapRefCount(ib), 1);
  EXPECT_EQ(v->GetObj(pic)->BitmapIdx >= 0, true);  // the source keeps its own
}

// ------------------------------------------------------------ rotation

TEST(VectRotate, NormalizeAngleTable) {
  // Results lie from 0 to 360 with both ends possible: 720 gives 360, but -360 gives 0. Negative
  // angles are brought up by full turns, -450 + 720 = 270. At 1e300 subtracting 360 no longer
  // changes a double, so a loop of subtractions would never end.
  struct Case {
    double in, out;
  } cases[] = {{450, 90}, {-90, 270}, {-450, 270},  {360, 360},  {720, 360},
               {0, 0},    {-360, 0},  {361.5, 1.5}, {-1e300, 0}, {1e300, 360}};
  for (const Case& c : cases) {
    double a = c.in;
    ASSERT_TRUE(KQNormalizeAngle360(a)) << c.in;
    EXPECT_DOUBLE_EQ(a, c.out) << c.in;
  }
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(KQNormalizeAngle360(nan));
}

TEST_F(VectClipboardTest, RotatingObjects) {
  const int32_t box = v->AddNewObject(kqkBOX, {10, 10, 30, 20}, clWhite, true);
  v->RotateObject(box, 90, kqrObject);
  // The 20 x 10 box turns about its centre (20, 15) and becomes 10 x 20.
  EXPECT_EQ(v->GetObjRect(box), (TRect{15, 5, 25, 25}));
  const int32_t ln = v->AddNewObject(kqkLINE, {0, 0, 10, 0}, clWhite, true);
  v->RotateObject(ln, 180, kqrObject);
  // The ends swap and are not sorted, so x1 may exceed x2 and the line keeps its direction.
  EXPECT_EQ(v->GetObjRect(ln), (TRect{10, 0, 0, 0}));
  const int32_t txt = v->AddNewObject(kqkTEXT, {0, 0, 40, 20}, clWhite, true);
  v->SetObjText(txt, u"A");
  const int32_t esc = v->GetObj(txt)->LogFont->lfEscapement;
  v->RotateObject(txt, 45, kqrObject);
  // lfEscapement counts tenths of a degree, so 45 degrees adds 450 to what was there.
  EXPECT_EQ(v->GetObj(txt)->LogFont->lfEscapement, esc + 450);
  EXPECT_TRUE(v->GetObj(txt)->MaintainTextAlignmentOnRotate);

  const int32_t poly = v->AddNewObject(kqkPOLYLINE, {0, 0, 0, 0}, clWhite, true);
  v->SetObjPolylinePoints(poly, {{10, 10}, {30, 10}, {30, 20}});
  v->RotateObject(poly, 90, kqrObject);  // around (20, 15)
  // Positive angles turn counterclockwise on screen: the offset (-10, -5) from the centre becomes
  // (-5, 10).
  EXPECT_EQ(v->GetObjPolylinePoints(poly, 0), (TPoint{15, 25}));
  EXPECT_EQ(v->GetObjPolylinePoints(poly, 2), (TPoint{25, 5}));
  const int32_t ang = v->AddNewObject(kqkANGLE, {0, 0, 0, 0}, clWhite, true);
  v->SetObjAnglePoints(ang, {{10, 10}, {20, 10}, {20, 20}});
  v->RotateObject(ang, 180, kqrImage);  // around (50, 40) of the 100 x 80 image
  EXPECT_EQ(v->GetObj(ang)->AnglePoints[0], (TPoint{90, 70}));

  // Image turns other than quarter turns and non-finite angles change nothing.
  const TRect before = v->GetObjRect(box);
  v->RotateObject(box, 45, kqrImage);
  v->RotateObject(box, std::numeric_limits<double>::infinity(), kqrObject);
  EXPECT_EQ(v->GetObjRect(box), before);
}

TEST_F(VectClipboardTest, RotatedPictureEqualsTheProcessingRotationAndIsNoLongerShared) {
  LineAndPicture();
  const int32_t twin = v->AddNewObject(kqkBITMAP, {0, 0, 5, 5}, clBlack, true);
  v->SetObjBitmap(twin, picture.get());
  // Both objects must share one entry at the start, or the check after the rotation would prove
  // nothing.
  ASSERT_EQ(v->GetObj(twin)->BitmapIdx, v->GetObj(pic)->BitmapIdx);
  TKQBitmap expected(picture.get());
  expected.AlphaChannel();
  TPictrelProc::CreateFromBitmap(&expected)->Rotate(90, kqrFast, v->Background());
  v->RotateObject(pic, 90, kqrObject);
  EXPECT_NE(v->GetObj(twin)->BitmapIdx, v->GetObj(pic)->BitmapIdx);
  EXPECT_TRUE(SamePixels(*v->GetObjBitmap(pic), expected));
  // Rotating one object must leave the other's picture as it was, so the shared entry has to be
  // split first.
  EXPECT_TRUE(SamePixels(*v->GetObjBitmap(twin), *picture));
}

}  // namespace
