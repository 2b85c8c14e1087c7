// The processing component against a fake viewer: the operation protocol,
// attachment and undo/redo.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/mask.h"
#include "fake_proc_view.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"

namespace {

// Neighbouring pixels get different values, so a shifted copy shows up. TRGB is laid out blue,
// green, red: pixel (3, 2) gets blue 30, green 40 and red 5. Rows are written as TRGB, so the
// bitmap must be 24-bit.
void FillPattern(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      r[x] = TRGB{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 20),
                  static_cast<uint8_t>(x + y)};
  }
}

// A worker that inverts the rectangle, as operations do.
void Negate(TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The right and bottom edges are exclusive and columns are counted in bytes, three to a pixel:
  // x1 = 0 and x2 = 5 touch bytes 0 to 14. This fits 24-bit rows only, so both callers pass
  // kq24RGB to the scope.
  for (int32_t y = y1; y < y2; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanline(y));
    for (int32_t x = 3 * x1; x < 3 * x2; ++x) r[x] = static_cast<uint8_t>(255 - r[x]);
  }
}

// Row by row, so pixel (x, y) ends up at index y * width + x. The result is independent of the
// bitmap and can serve as a reference after the bitmap changes.
std::vector<TRGB> Pixels(TKQBitmap& b) {
  std::vector<TRGB> v;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) v.push_back(b.Pixels(x, y));
  return v;
}

// A component attached to a viewer whose bitmap already holds the pattern. The struct owns the
// viewer through a plain pointer, so it must not be copied.
struct Attached {
  FakeProcView* view = new FakeProcView();
  TPictrelProc proc{nullptr};
  Attached() {
    FillPattern(*view->GetKQBitmap());
    proc.SetAttachedPictrel(view);
  }
  // The destructor body runs before the members are destroyed, so the viewer dies while proc is
  // still alive and attached. Each test that uses this struct therefore also goes through the
  // detaching path.
  ~Attached() { delete view; }
};

}  // namespace

TEST(ProcProtocol, OperationOnSelectionChangesOnlyMaskedPixels) {
  Attached a;
  TKQBitmap* img = a.view->GetKQBitmap();
  const std::vector<TRGB> before = Pixels(*img);
  // An ellipse whose box is 5 x 4 at (2, 1): the box corners stay out.
  a.view->Mask().SetEllipse(2, 1, 5, 4, 1);
  // The mask alone is not enough: the selected flag and a non-empty mask together make the scope
  // work on a selection.
  a.view->selected = true;
  int finished = 0;
  a.proc.OnFinishWork = [&](TObject*) { ++finished; };
  {
    TKQProcessingScope op(a.proc, {kq24RGB}, "Negative");
    ASSERT_TRUE(op);
    // With a selection the scope hands out a separate bitmap, so the worker may overwrite the
    // whole box without touching the image.
    EXPECT_NE(op.Bitmap(), img);
    EXPECT_EQ(op.x1, 0);
    // The worker's rectangle is relative to the copy and exclusive at the right, while the mask's
    // X2 is inclusive, hence the + 1. A box from column 2 to column 6 gives x2 = 5.
    EXPECT_EQ(op.x2, a.view->Mask().X2() - a.view->Mask().X1() + 1);
    Negate(op.Bitmap(), op.x1, op.y1, op.x2, op.y2);
    // Finish marks the work as complete. Without it the result does not reach the image, as
    // WorkerExceptionReleasesTheSelectionCopy shows.
    op.Finish();
  }
  // Read after the scope has closed, so a second notice from its destructor would be counted too.
  EXPECT_EQ(finished, 1);
  int changed = 0;
  for (int32_t y = 0; y < img->Height(); ++y)
    for (int32_t x = 0; x < img->Width(); ++x) {
      const TRGB o = before[y * img->Width() + x];
      const TRGB n = img->Pixels(x, y);
      // The worker inverted the whole box, so unchanged pixels outside the ellipse prove that the
      // mask was applied when the copy went back.
      if (a.view->Mask().GetPixel(x, y)) {
        EXPECT_EQ(n, (TRGB{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)}));
        ++changed;
      } else {
        EXPECT_EQ(n, o) << x << "," << y;
      }
    }
  // Guards against an empty mask, with which the loop above would pass without checking one
  // inverted pixel.
  EXPECT_GT(changed, 0);
}

TEST(ProcProtocol, NoSelectionWorksOnTheImageItself) {
  Attached a;
  a.view->selected = true;  // the flag without a mask means the whole image
  // The empty format list puts no limit on the pixel format, so the 24-bit image is accepted as it
  // is.
  TKQProcessingScope op(a.proc, {}, "x");
  ASSERT_TRUE(op);
  EXPECT_EQ(op.Bitmap(), a.view->GetKQBitmap());
  // The limits are exclusive and equal the size of the viewer's 8 x 6 bitmap.
  EXPECT_EQ(op.x2, 8);
  EXPECT_EQ(op.y2, 6);
  op.Finish();
}

TEST(ProcProtocol, RefusedFormatWithAutoUndoLeavesOneEntryAndNoFinish) {
  Attached a;
  a.proc.SetAutoUndo(true);
  // With automatic conversion off, a 24-bit image cannot be turned into the kq8g the operation
  // asks for, so the scope has to refuse.
  a.proc.SetAutoConvertFormat(false);
  int finished = 0;
  a.proc.OnFinishWork = [&](TObject*) { ++finished; };
  {
    TKQProcessingScope op(a.proc, {kq8g}, "Refused");
    EXPECT_FALSE(op);
    // Calling Finish on a refused scope must do no harm: the count below shows that it sends no
    // finish notice.
    op.Finish();
  }
  // The entry exists although the operation was refused, so the undo step does not depend on the
  // format being accepted. The operation's name becomes its caption.
  EXPECT_EQ(a.proc.UndoCount(), 1);
  EXPECT_EQ(a.proc.GetUndoCaption(0), "Refused");
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(a.view->GetKQBitmap()->PixelFormat(), kq24RGB);
}

TEST(ProcProtocol, WorkerExceptionReleasesTheSelectionCopy) {
  Attached a;
  TKQBitmap* img = a.view->GetKQBitmap();
  const std::vector<TRGB> before = Pixels(*img);
  a.view->Mask().SetRectangle(1, 1, 3, 3, 1);
  a.view->selected = true;
  int finished = 0;
  a.proc.OnFinishWork = [&](TObject*) { ++finished; };
  // The throw skips Finish, and unwinding destroys the scope. Its destructor alone has to clean
  // up, without writing the copy back or reporting finished work.
  EXPECT_THROW(
      {
        TKQProcessingScope op(a.proc, {kq24RGB}, "Boom");
        Negate(op.Bitmap(), op.x1, op.y1, op.x2, op.y2);
        throw std::runtime_error("worker failed");
      },
      std::runtime_error);
  // The half-done copy is dropped (the sanitizer sees no leak) and the image is untouched.
  EXPECT_EQ(Pixels(*img), before);
  EXPECT_EQ(finished, 0);
}

TEST(ProcAttachment, DestroyedViewerIsNeverCalledBack) {
  auto* view = new FakeProcView();
  // Held by pointer so that the test can destroy the component before it reads the counter, which
  // also covers calls made from its destructor.
  auto proc = std::make_unique<TPictrelProc>(nullptr);
  proc->SetAttachedPictrel(view);
  EXPECT_EQ(view->ListenerCount(), 1u);
  // The counter is shared between tests, so it is cleared just before the viewer dies.
  CallsAfterDeath() = 0;
  delete view;
  EXPECT_EQ(proc->AttachedPictrel(), nullptr);
  // The component keeps a working bitmap of its own, not the viewer's freed one.
  ASSERT_NE(proc->WorkingBitmap(), nullptr);
  EXPECT_TRUE(proc->WorkingBitmap()->IsEmpty());
  // Saving and clearing are the calls most likely to reach for a viewer. Both must cope with the
  // empty bitmap that is left.
  proc->SaveUndo(kquImage);
  proc->Clear();
  proc.reset();
  EXPECT_EQ(CallsAfterDeath(), 0);
}

TEST(ProcAttachment, FollowsTheViewersCurrentBitmap) {
  Attached a;
  a.view->AddLayer(3, 3);
  // The component learns of the new current layer through its listener, and the working bitmap
  // moves to layer 1 without a new attach call.
  a.view->SetCurrent(1);
  EXPECT_EQ(a.proc.WorkingBitmap(), a.view->LayerBitmap(1));
  // Nil through AttachedKQBitmap keeps the viewer but stops its notices.
  a.proc.SetAttachedKQBitmap(nullptr);
  EXPECT_EQ(a.proc.AttachedPictrel(), a.view);
  EXPECT_EQ(a.view->ListenerCount(), 0u);
  // With no listener left the switch goes unnoticed, so the component still points at layer 1
  // while the viewer shows layer 0.
  a.view->SetCurrent(0);
  EXPECT_EQ(a.proc.WorkingBitmap(), a.view->LayerBitmap(1));
}

// ---------------------------------------------------------------- undo and redo

namespace {

// A 4 x 4 image of one grey level.
void Grey(TKQBitmap& b, uint8_t v) {
  b.Allocate(4, 4, kq24RGB);
  // The level is repeated in all three bytes, so the channel order does not matter: 10 gives
  // 0x0A0A0A, which is 657930.
  b.Fill(static_cast<double>(v | (v << 8) | (v << 16)));
}

}  // namespace

TEST(ProcUndo, PositionsCountFromNewestAndPeeksFromOldest) {
  TKQBitmap img;
  // The component works on img itself, so each Grey call below changes what the next save records.
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  proc->SetUndoLimit(5);
  const uint8_t levels[3] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) {
    Grey(img, levels[i]);
    proc->SaveUndoCaptioned("e" + std::to_string(i), kquImage);
  }
  // Entries are numbered from the newest, so the last save, e2 with level 30, is position 0 and
  // the first, e0, is position 2.
  struct Case {
    int32_t position;
    uint8_t level;  // what UndoAt(position) brings back
    const char* caption;
  } cases[] = {{0, 30, "e2"}, {1, 20, "e1"}, {2, 10, "e0"}};
  for (const Case& c : cases) {
    proc->UndoAt(c.position);
    EXPECT_EQ(img.Pixels(1, 1).r, c.level) << c.position;
    EXPECT_EQ(proc->GetUndoCaption(c.position), c.caption);
    // UndoPeekAt counts the other way round. With three entries, position 0 is peek index 2 and
    // position 2 is peek index 0.
    EXPECT_EQ(proc->UndoPeekAt(proc->UndoCount() - 1 - c.position), kquImage);
  }
  EXPECT_EQ(proc->UndoCount(), 3);  // applying keeps the entries
  EXPECT_EQ(proc->UndoPeekAt(3), kquUnknown);
  EXPECT_EQ(proc->UndoPeekAt(-1), kquUnknown);
  EXPECT_EQ(proc->GetUndoCaption(3), "");
  proc->UndoAt(7);  // outside: nothing
  // Removes e1 from the middle. The older e0 moves up from position 2 to position 1, while e2
  // keeps position 0.
  proc->ClearUndoAt(1);
  EXPECT_EQ(proc->UndoCount(), 2);
  EXPECT_EQ(proc->GetUndoCaption(0), "e2");
  EXPECT_EQ(proc->GetUndoCaption(1), "e0");
}

TEST(ProcUndo, UndoThenRedoRestoresPixelsAndAlphaExactly) {
  TKQBitmap img(5, 3, kq48RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      // The values use the low byte too, such as 3007 and 6001, so a detour through 8 bits per
      // channel would be noticed.
      img.SetPixelRGB48(x, y, TRGB48{uint16_t(x * 1000 + 7), uint16_t(y * 3000 + 1), 65535});
      img.SetAlpha(x, y, static_cast<uint8_t>(x * 50));
    }
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  proc->SetUndoLocation(kqMemory);
  proc->SaveUndo(kquImage);
  TKQBitmap edited(&img);
  edited.Fill(0);
  edited.AlphaChannel()->Fill(255);
  // The edit is copied into img rather than replacing it, because the component keeps working on
  // that same object.
  img.Assign(&edited);
  TKQBitmap afterEdit(&img);

  // The argument true makes the component save the edited state as a redo entry before it restores
  // the old one. Redo below depends on that entry.
  proc->Undo(true);
  EXPECT_EQ(img.GetPixelRGB48(3, 2), (TRGB48{3007, 6001, 65535}));
  EXPECT_EQ(img.Alpha(4, 1), 200);
  proc->Redo();
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(img.GetPixelRGB48(x, y), afterEdit.GetPixelRGB48(x, y));
      EXPECT_EQ(img.Alpha(x, y), 255);
    }
  // Neither Undo nor Redo uses up its entry, so both lists still hold one.
  EXPECT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->RedoCount(), 1);
}

TEST(ProcUndo, LimitsTrimAtTheNextSave) {
  TKQBitmap img;
  Grey(img, 1);
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  EXPECT_EQ(proc->UndoLimit(), 1);
  proc->SaveUndo();
  proc->SaveUndo();
  // The default limit is 1, so the second save pushes the first one out.
  EXPECT_EQ(proc->UndoCount(), 1);

  proc->SetUndoLimit(5);
  for (int i = 0; i < 5; ++i) proc->SaveUndoCaptioned(std::to_string(i));
  proc->SetUndoLimit(2);
  // Lowering the limit drops nothing by itself. The next save trims: of "0" to "4" plus "new",
  // only "new" and "4" remain.
  EXPECT_EQ(proc->UndoCount(), 5);
  proc->SaveUndoCaptioned("new");
  EXPECT_EQ(proc->UndoCount(), 2);
  EXPECT_EQ(proc->GetUndoCaption(0), "new");
  EXPECT_EQ(proc->GetUndoCaption(1), "4");

  int events = 0;
  proc->OnSaveUndo = [&](TObject*, TKQUndoSource) { ++events; };
  proc->SetUndoLimit(-3);  // a negative limit is 0
  EXPECT_EQ(proc->UndoLimit(), 0);
  // At limit 0 a save does nothing at all: it sends no event, adds no entry and does not trim the
  // two entries already held.
  proc->SaveUndo();
  proc->SaveUndoCaptioned("none");
  EXPECT_EQ(events, 0);
  EXPECT_EQ(proc->UndoCount(), 2);
}

TEST(ProcUndo, TinyImageFiresTheEventWithoutAnEntry) {
  TKQBitmap img(1, 1, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  int events = 0;
  proc->OnSaveUndo = [&](TObject*, TKQUndoSource) { ++events; };
  proc->SaveUndo(kquImage);
  EXPECT_EQ(events, 1);
  // The captioned form differs from SaveUndo here: for a 1 x 1 image it does not even fire the
  // event, so the count stays at 1.
  proc->SaveUndoCaptioned("x", kquImage);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(proc->UndoCount(), 0);
}

TEST(ProcUndo, ImageEntryGoesBackToItsLayer) {
  Attached a;
  a.view->AddLayer(8, 6);
  a.view->AddLayer(8, 6);
  a.view->SetCurrent(2);
  Grey(*a.view->LayerBitmap(2), 77);
  // The entry records the layer it was taken from, index 2, and not just the pixels.
  a.proc.SaveUndo(kquImage);
  Grey(*a.view->LayerBitmap(2), 0);
  // Another layer is made current before the undo, so a restore that simply used the working
  // bitmap would hit layer 0 and fail the check.
  a.view->SetCurrent(0);
  a.proc.Undo();
  EXPECT_EQ(a.view->LayerBitmap(2)->Pixels(0, 0).g, 77);
  // With only two layers left it goes into the last one.
  a.view->RemoveLastLayer();
  // Applying kept the entry, so the same one can be used again. Its index 2 is now past the end,
  // and the restore falls back to index 1.
  a.proc.Undo();
  EXPECT_EQ(a.view->LayerBitmap(1)->Pixels(0, 0).g, 77);
}

TEST(ProcUndo, LayerAndSelectionEntries) {
  Attached a;
  a.view->AddLayer(2, 2);
  a.proc.SetUndoLimit(3);
  // A layer entry holds the layers' opacities. Both were 255 at this point, which is what the undo
  // has to bring back over {1, 2}.
  a.proc.SaveUndo(kquLayer);
  a.view->opacity = {1, 2};
  a.proc.Undo();
  EXPECT_EQ(a.view->opacity, (std::vector<uint8_t>{255, 255}));

  a.view->Mask().SetRectangle(1, 1, 2, 2, 1);
  a.proc.SaveUndo(kquSelection);
  a.view->Mask().Empty();
  // Undo takes the newest entry, here the selection, and passes it back through the viewer. The
  // fake counts that as one load.
  a.proc.Undo();
  EXPECT_EQ(a.view->selectionLoads, 1);
  EXPECT_EQ(a.view->Mask().X1(), 1);

  // Without a viewer, a selection entry cannot be made or applied.
  TKQBitmap img;
  Grey(img, 5);
  auto plain = TPictrelProc::CreateFromBitmap(&img);
  plain->SaveUndo(kquSelection);
  EXPECT_EQ(plain->UndoCount(), 0);
}

TEST(ProcUndo, HandlerTakesTheApplyingOver) {
  TKQBitmap img;
  Grey(img, 40);
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  proc->SaveUndo();
  Grey(img, 90);
  // Setting the last argument tells the component that the handler has done the work, so it must
  // leave the pixels alone and the image stays at 90.
  proc->fOnUndoRedoEvent = [](TObject*, bool, TKQUndoSource, TObject*, int32_t, bool& h) {
    h = true;
  };
  proc->Undo(true);
  EXPECT_EQ(img.Pixels(0, 0).r, 90);
  EXPECT_EQ(proc->RedoCount(), 1);  // the redo entry was saved before the handler
}

TEST(ProcUndo, UndoRectCopiesTheInclusiveRectangleBack) {
  TKQBitmap img;
  Grey(img, 10);
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  proc->SaveUndo();
  Grey(img, 99);
  // The corners sort to (1, 1) and (2, 2), and both ends belong to the rectangle, so four pixels
  // come back. (0, 1) and (3, 3) lie outside and keep 99.
  proc->UndoRect(2, 2, 1, 1);  // corners in any order
  EXPECT_EQ(img.Pixels(1, 1).r, 10);
  EXPECT_EQ(img.Pixels(2, 2).r, 10);
  EXPECT_EQ(img.Pixels(3, 3).r, 99);
  EXPECT_EQ(img.Pixels(0, 1).r, 99);
  proc->UndoRect(-5, -5, 100, 100);  // clipped
  EXPECT_EQ(img.Pixels(3, 3).r, 10);
}

// How many descriptors this process holds open.
int32_t OpenDescriptorCount() {
  return static_cast<int32_t>(kqtest::OpenDescriptors().size());
}

TEST(ProcUndo, ManyEntriesKeepTheDescriptorCountFlat) {
  for (TKQLocation where : {kqFile, kqMemory}) {
    SCOPED_TRACE(where == kqFile ? "file" : "memory");
    TKQBitmap img;
    auto proc = TPictrelProc::CreateFromBitmap(&img);
    proc->SetUndoLocation(where);
    proc->SetUndoLimit(2000);
    Grey(img, 1);
    // Counted once the component exists but before the first save, so the difference shows only
    // what the entries themselves hold open.
    const int32_t before = OpenDescriptorCount();
    for (int i = 0; i < 2000; ++i) {
      // Only the low byte of the colour is set, and that is the red channel, so the red value
      // tells the entries apart.
      img.Fill(static_cast<double>(i % 256));
      proc->SaveUndo(kquImage);
    }
    ASSERT_EQ(proc->UndoCount(), 2000);
    // File-held entries share one temporary file; memory ones hold none.
    EXPECT_LE(OpenDescriptorCount() - before, where == kqFile ? 1 : 0);
    for (const int32_t pos : {0, 999, 1999}) {
      proc->UndoAt(pos);
      // Position pos holds save number 1999 - pos. Position 999 is save 1000, whose level is 1000
      // % 256 = 232.
      EXPECT_EQ(img.Pixels(3, 3).r, (1999 - pos) % 256) << pos;
    }
    // Dropping entries frees their room for the next ones.
    proc->ClearAllUndo();
    for (int i = 0; i < 10; ++i) proc->SaveUndo(kquImage);
    EXPECT_LE(OpenDescriptorCount() - before, where == kqFile ? 1 : 0);
  }
}

TEST(ProcUndo, UndoRectConvertsWhenTheImageChangedFormat) {
  TKQBitmap img;
  Grey(img, 10);
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  proc->SaveUndo();
  struct Case {
    TKQPixelFormat now;
  } cases[] = {{kq8g}, {kq48RGB}, {kq8p}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // Grey allocates the image anew as 24-bit, which undoes the format of the previous round. The
    // one undo entry, grey 10 in 24 bits, serves all three rounds.
    Grey(img, 255);
    img.SetPixelFormat(c.now);
    if (c.now == kq8p) {
      // A palette that holds the old grey somewhere else than index 0.
      img.SetPalette(0, TRGB{255, 255, 255});
      img.SetPalette(7, TRGB{10, 10, 10});
    }
    proc->UndoRect(1, 1, 2, 2);
    // The restored rectangle is converted to the image's present format. The image does not go
    // back to the format of the entry.
    ASSERT_EQ(img.PixelFormat(), c.now);
    EXPECT_EQ(img.Pixels(1, 1).r, 10);
    EXPECT_EQ(img.Pixels(2, 2).r, 10);
    EXPECT_EQ(img.Pixels(3, 3).r, 255);
  }
}

// An operation that changes the palette alone (the negative of a palette
// picture negates its palette): the rectangle comes back in the colours it
// had, in every format, and outside it the change stays.
TEST(ProcUndo, UndoRectRestoresColoursAfterAChangeOfPaletteOrPixels) {
  for (const TKQPixelFormat pf : {kq1g, kq8g, kq8p, kq24RGB}) {
    SCOPED_TRACE(pf);
    TKQBitmap img(40, 30, pf);
    ASSERT_EQ(img.PixelFormat(), pf);
    // Index i of the palette is grey i: its negative holds every grey.
    if (pf == kq8p)
      for (int32_t i = 0; i < 256; ++i)
        img.SetPalette(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    // Rounds up to whole bytes: 40 pixels take 5 bytes at 1 bit, 40 at 8 bits and 120 at 24 bits.
    const int32_t rowBytes = (40 * img.BitCount() + 7) / 8;
    for (int32_t y = 0; y < 30; ++y) {
      auto* row = static_cast<uint8_t*>(img.GetScanline(y));
      for (int32_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(i * 7 + y * 5);
    }
    const std::vector<TRGB> before = Pixels(img);
    auto proc = TPictrelProc::CreateFromBitmap(&img);
    proc->SetAutoUndo(true);
    // Automatic undo makes the operation save its own entry, which the rectangle is later taken
    // from.
    proc->Negative();
    ASSERT_EQ(proc->UndoCount(), 1);
    ASSERT_EQ(img.PixelFormat(), pf);
    const std::vector<TRGB> negated = Pixels(img);
    // Columns 0 to 19 come back over the full height. In the 1-bit format the edge falls inside
    // the byte for columns 16 to 23, so part of that byte must keep its negated pixels.
    proc->UndoRect(0, 0, 19, 29);
    ASSERT_EQ(img.PixelFormat(), pf);
    const std::vector<TRGB> after = Pixels(img);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const size_t i = static_cast<size_t>(y) * 40 + x;
        const TRGB want = x <= 19 ? before[i] : negated[i];
        // Because 255 is odd, a value never equals its own negative. Each pixel has therefore
        // really changed, and the check of the left half cannot pass by accident.
        ASSERT_EQ(negated[i].r, 255 - before[i].r) << x << ", " << y;
        ASSERT_TRUE(after[i].r == want.r && after[i].g == want.g && after[i].b == want.b)
            << x << ", " << y << ": " << int(after[i].r) << " for " << int(want.r);
      }
  }
}

TEST(ProcUndo, UndoRectOfTransparencyClearsTheOpaqueMark) {
  TKQBitmap img;
  Grey(img, 10);
  img.AlphaChannel()->Fill(0);
  img.AlphaChannel()->SyncFull();
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  proc->SaveUndo();
  img.AlphaChannel()->Fill(255);
  // SyncFull brings the opaque mark in line with the values just filled in. The mark has to be set
  // here, or its clearing by UndoRect would prove nothing.
  img.AlphaChannel()->SyncFull();
  ASSERT_TRUE(img.AlphaChannel()->Full());
  proc->UndoRect(1, 1, 2, 2);
  EXPECT_EQ(img.Alpha(1, 1), 0);
  EXPECT_EQ(img.Alpha(3, 3), 255);
  EXPECT_FALSE(img.AlphaChannel()->Full());
}

// A viewer whose bitmap goes away (the component is left without one).
struct LosingView : FakeProcView {
  bool gone = false;
  // Stands in for a viewer that is still attached but has no bitmap to offer once gone is set.
  TKQBitmap* GetKQBitmap() override { return gone ? nullptr : FakeProcView::GetKQBitmap(); }
};

TEST(ProcUndo, EntriesOfTheViewerFireTheEventWithoutAWorkingBitmap) {
  auto* view = new LosingView();
  TPictrelProc proc(nullptr);
  proc.SetAttachedPictrel(view);
  proc.SetUndoLimit(5);
  view->gone = true;
  view->SetCurrent(0);  // tells the component its bitmap changed
  int events = 0;
  proc.OnSaveUndo = [&](TObject*, TKQUndoSource) { ++events; };
  // Selection and layer data come from the viewer and not from the bitmap, so these two saves
  // still fire the event and add entries.
  proc.SaveUndo(kquSelection);
  proc.SaveUndo(kquLayer);
  EXPECT_EQ(events, 2);
  EXPECT_EQ(proc.UndoCount(), 2);
  proc.SaveUndo(kquImage);  // an image entry needs the bitmap: no event
  EXPECT_EQ(events, 2);
  delete view;
}

// ---------------------------------------------------------------- conversions

TEST(ProcConvert, ColourReductionAndGeneralConversion) {
  TKQBitmap img(16, 8, kq24RGB);
  FillPattern(img);
  auto proc = TPictrelProc::CreateFromBitmap(&img);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };

  proc->ConvertTo(16, kqDithering);
  EXPECT_EQ(img.PixelFormat(), kq8p);
  EXPECT_EQ(img.PaletteUsed(), 16);
  // The indexes must stay within the 16 colours in use, although an 8-bit pixel could hold up to
  // 255.
  for (int32_t y = 0; y < img.Height(); ++y)
    for (int32_t x = 0; x < img.Width(); ++x)
      ASSERT_LT(static_cast<const uint8_t*>(img.Scanline(y))[x], 16) << x << "," << y;
  EXPECT_EQ(finished, 1);

  img.SetPixelFormat(kq24RGB);
  img.Fill(0xFFFFFF);
  proc->ConvertTo(2, kqOrdered);
  ASSERT_EQ(img.PixelFormat(), kq1g);
  EXPECT_EQ(img.Pixels(5, 5), (TRGB{255, 255, 255}));

  // kq1g to 24 bits, and nothing (not even the finish) for a 24-bit image.
  proc->ConvertTo24Bit();
  EXPECT_EQ(img.PixelFormat(), kq24RGB);
  const int before = finished;
  proc->ConvertTo24Bit();
  EXPECT_EQ(finished, before);

  struct Case {
    TKQPixelFormat pf;
    TKQPaletteType pt;
    TKQDitherType dt;
    bool ok;
  } cases[] = {{kq8p, kqptFixedGray16, kqdtErrorDiffusion, true},
               {kq8p, kqptFixedHalftone216, kqdtSolid, true},
               {kq1g, kqptFixedBW, kqdtOrdered8x8, true},
               {kq48RGB, kqptMedianCut, kqdtSolid, true},
               {kq8p, kqptMedianCut, kqdtSpiral4x4, false},
               {kq1g, kqptFixedGray16, kqdtSolid, false}};
  for (const Case& c : cases) {
    img.SetPixelFormat(kq24RGB);
    FillPattern(img);
    const int f = finished;
    // The last argument asks only whether the combination is possible. It gives the same answer as
    // the real call below but leaves the image at 24 bits.
    EXPECT_EQ(proc->ConvertTo(c.pf, c.pt, c.dt, true), c.ok);
    EXPECT_EQ(img.PixelFormat(), kq24RGB);  // parameters only
    EXPECT_EQ(proc->ConvertTo(c.pf, c.pt, c.dt), c.ok);
    EXPECT_EQ(img.PixelFormat(), c.ok ? c.pf : kq24RGB) << c.pf << " " << c.pt << " " << c.dt;
    // Both calls report the end of work, whether the combination was accepted or refused and even
    // when only the parameters were checked.
    EXPECT_EQ(finished, f + 2);
  }
  // A grey 16-level palette holds only grey levels.
  img.SetPixelFormat(kq24RGB);
  FillPattern(img);
  proc->ConvertTo(kq8p, kqptFixedGray16, kqdtSolid);
  const TRGB p = img.Pixels(3, 3);
  // Sixteen even steps from 0 to 255 are 255 / 15 = 17 apart, so each level is a multiple of 17.
  EXPECT_TRUE(p.r == p.g && p.g == p.b && p.r % 17 == 0);

  TRGB palette[2];
  img.SetPixelFormat(kq24RGB);
  // The palette used is written back into the caller's array, which needs room for as many entries
  // as the first argument says.
  proc->ConvertToPalette(2, palette, kqThreshold);
  EXPECT_EQ(palette[1], (TRGB{255, 255, 255}));
}

TEST(PictrelProcImageControl, WorksOnThePictureAndForgetsAFreedControl) {
  TPictrelProc proc(nullptr);
  auto* image = new TImage(nullptr);
  image->Picture()->SetPixelFormat(pf24bit);
  image->Picture()->SetSize(6, 4);
  proc.SetAttachedTImage(image);
  EXPECT_EQ(proc.AttachedTImage(), image);
  // Attaching a control means working on the bitmap of its picture, so both getters answer while
  // the control lives.
  EXPECT_EQ(proc.AttachedBitmap(), image->Picture());
  EXPECT_EQ(proc.WorkingBitmap()->Width(), 6);
  // A nil bitmap leaves the control attached; a real one replaces it.
  proc.SetAttachedBitmap(nullptr);
  EXPECT_EQ(proc.AttachedTImage(), image);
  delete image;
  EXPECT_EQ(proc.AttachedTImage(), nullptr);
  EXPECT_EQ(proc.AttachedBitmap(), nullptr);
  // The working bitmap is still there after the control dies, but it is empty, so callers need no
  // null check at this point.
  EXPECT_EQ(proc.WorkingBitmap()->Width(), 0);
  TImage other(nullptr);
  proc.SetAttachedTImage(&other);
  TBitmap plain;
  proc.SetAttachedBitmap(&plain);
  // The two kinds of attachment exclude each other: a real bitmap lets go of the control.
  EXPECT_EQ(proc.AttachedTImage(), nullptr);
}
