// Clipboard exchange of the processing component, on the offscreen
// platform's clipboard.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/bilevel.h"
#include "convert/pixel_convert.h"
#include "core/mask.h"
#include "core/packed_dib.h"
#include "core/resource_limits.h"
#include "fake_proc_view.h"
#include "platform/application.h"
#include "platform/clipboard.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/metafiles.h"

namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "test_convert";
  static char* argv[] = {name, nullptr};
  if (!Application) new TApplication(argc, argv);
}

void Place(uint32_t format, const std::vector<uint8_t>& data) {
  ASSERT_TRUE(KQOpenClipboard());
  EmptyClipboard();
  SetClipboardData(format, data);
  CloseClipboard();
}

class ProcClipboard : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }
};

}  // namespace

TEST_F(ProcClipboard, PrivateFormatKeeps48BitWithAlphaExactly) {
  TKQBitmap src(7, 5, kq48RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      src.SetPixelRGB48(x, y, TRGB48{uint16_t(x * 9001), uint16_t(y * 13001 + 3), uint16_t(x ^ y)});
      src.SetAlpha(x, y, static_cast<uint8_t>(x * 30 + y));
    }
  auto from = TPictrelProc::CreateFromBitmap(&src);
  ASSERT_TRUE(from->CopyToClipboard(true));
  EXPECT_EQ(src.PixelFormat(), kq48RGB);  // the packed copy is made from a converted copy

  TKQBitmap dst(2, 2, kq24RGB);
  auto to = TPictrelProc::CreateFromBitmap(&dst);
  EXPECT_TRUE(to->IsClipboardAvailable());
  to->PasteFromClipboard();
  ASSERT_EQ(dst.PixelFormat(), kq48RGB);
  ASSERT_EQ(dst.Width(), 7);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      EXPECT_EQ(dst.GetPixelRGB48(x, y), src.GetPixelRGB48(x, y));
      EXPECT_EQ(dst.Alpha(x, y), src.Alpha(x, y));
    }

  // Without the private format the packed 24-bit copy arrives, alpha lost.
  ASSERT_TRUE(from->CopyToClipboard(false));
  TKQBitmap plain(2, 2, kq8g);
  auto p = TPictrelProc::CreateFromBitmap(&plain);
  p->PasteFromClipboard();
  EXPECT_EQ(plain.PixelFormat(), kq24RGB);
  EXPECT_FALSE(plain.HasAlphaChannel());
  EXPECT_EQ(plain.Pixels(3, 2).r, src.GetPixelRGB48(3, 2).r >> 8);
}

TEST_F(ProcClipboard, PasteSavesOneUndoEntryAndSkipsDataThatDoesNotDecode) {
  TKQBitmap img(4, 4, kq24RGB);
  img.Fill(0x00FF00);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&img);
  proc.SetAutoUndo(true);
  // A private block from another program that is not a raw dump, and a
  // packed bitmap whose header lies about its size.
  Place(KQRawClipboardFormat(), {1, 2, 3});
  proc.PasteFromClipboard();
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(img.Width(), 4);
  std::vector<uint8_t> bad(44, 0);
  bad[0] = 40, bad[4] = 0xFF, bad[5] = 0xFF, bad[8] = 0xFF, bad[9] = 0xFF, bad[14] = 24;
  Place(CF_DIB, bad);
  proc.PasteFromClipboard();
  EXPECT_EQ(img.Width(), 4);

  TKQBitmap other(3, 2, kq24RGB);
  other.Fill(0x0000FF);
  Place(CF_DIB, _CopyBitmaptoDIBEx(&other, 0, 0, 0, 0, 96, 96));
  proc.PasteFromClipboard();
  EXPECT_EQ(img.Width(), 3);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.GetUndoCaption(0), "PasteFromClipboard");
}

// An enhanced metafile pastes at its own size, with alpha where it paints
// nothing (the library's formats started, as a program has them).
class ProcClipboardStarted : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    EnsureApp();
    kqtest::StartedLibrary::SetUp();
  }
};

TEST_F(ProcClipboardStarted, PasteTakesAnEnhancedMetafile) {
  TKQBitmap img(4, 4, kq24RGB);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&img);
  Place(CF_ENHMETAFILE,
        kqtest::MakeEMF(20, 10,
                        {{kqtest::TMetafileShape::kRect, 2, 2, 12, 8, 0x0000FF, 0, 0, true}}));
  ASSERT_TRUE(proc.IsClipboardAvailable());
  proc.PasteFromClipboard();
  ASSERT_EQ(img.Width(), 20);
  ASSERT_EQ(img.Height(), 10);
  const auto* row = static_cast<const uint8_t*>(img.Scanline(4));
  EXPECT_EQ(row[3 * 5 + 2], 255);
  EXPECT_EQ(row[3 * 5], 0);
  ASSERT_TRUE(img.HasAlphaChannel());
  EXPECT_EQ(static_cast<const uint8_t*>(img.AlphaChannel()->Scanline(4))[5], 255);
  EXPECT_EQ(static_cast<const uint8_t*>(img.AlphaChannel()->Scanline(0))[0], 0);
}

TEST_F(ProcClipboard, CutOfAnEllipseKeepsTheCornersAndClearsAlpha) {
  auto* view = new FakeProcView();
  TKQBitmap* img = view->GetKQBitmap();
  img->Fill(0xFFFFFF);
  img->AlphaChannel()->Fill(255);
  view->Mask().SetEllipse(1, 1, 6, 4, 1);
  view->selected = true;
  view->background = 0x0000FF;  // red as a colour value
  TPictrelProc proc(nullptr);
  proc.SetAttachedPictrel(view);
  ASSERT_TRUE(proc.SelCutToClip(true, true));
  TKQMask& m = view->Mask();
  for (int32_t y = 0; y < img->Height(); ++y)
    for (int32_t x = 0; x < img->Width(); ++x) {
      const bool in = m.GetPixel(x, y) != 0;
      EXPECT_EQ(img->Alpha(x, y), in ? 0 : 255) << x << "," << y;
      EXPECT_EQ(img->Pixels(x, y).g, in ? 0 : 255) << x << "," << y;
    }
  EXPECT_FALSE(img->AlphaChannel()->Full());

  // The packed bitmap holds the box with the unselected corners in the background.
  std::vector<uint8_t> dib;
  ASSERT_TRUE(KQOpenClipboard());
  GetClipboardData(CF_DIB, dib);
  CloseClipboard();
  TKQBitmap box;
  ASSERT_EQ(KQPackedDIBToBitmap(dib.data(), int64_t(dib.size()), &box), 24);
  EXPECT_EQ(box.Width(), m.X2() - m.X1() + 1);
  int corners = 0;
  for (int32_t y = m.Y1(); y <= m.Y2(); ++y)
    for (int32_t x = m.X1(); x <= m.X2(); ++x) {
      const bool in = m.GetPixel(x, y) != 0;
      corners += in ? 0 : 1;
      EXPECT_EQ(box.Pixels(x - m.X1(), y - m.Y1()), (in ? TRGB{255, 255, 255} : TRGB{0, 0, 255}));
    }
  EXPECT_GT(corners, 0);
  delete view;
}

TEST_F(ProcClipboard, PasteAtAPointAndIntoTheSelection) {
  auto* view = new FakeProcView();
  TKQBitmap* img = view->GetKQBitmap();
  img->Fill(0);
  TPictrelProc proc(nullptr);
  proc.SetAttachedPictrel(view);
  TKQBitmap piece(2, 2, kq24RGB);
  piece.Fill(0xFFFFFF);
  auto src = TPictrelProc::CreateFromBitmap(&piece);
  ASSERT_TRUE(src->CopyToClipboard(true));
  // Client coordinates go through the viewer.
  view->selectionBase = kqsbClientArea;
  proc.PointPasteFromClip(103, 102, true);
  EXPECT_EQ(img->Pixels(3, 2).r, 255);
  EXPECT_EQ(img->Pixels(4, 3).r, 255);
  EXPECT_EQ(img->Pixels(5, 3).r, 0);
  EXPECT_EQ(img->Pixels(2, 2).r, 0);

  // A 4 x 2 image into a 2 x 2 selection keeping its proportions: 2 x 1.
  TKQBitmap wide(4, 2, kq24RGB);
  wide.Fill(0x808080);
  auto w = TPictrelProc::CreateFromBitmap(&wide);
  ASSERT_TRUE(w->CopyToClipboard(true));
  img->Fill(0);
  view->Mask().SetRectangle(0, 0, 1, 1, 1);
  view->selected = true;
  proc.SelPasteFromClip(false, true);
  EXPECT_EQ(img->Pixels(0, 0).r, 0x80);
  EXPECT_EQ(img->Pixels(1, 0).r, 0x80);
  EXPECT_EQ(img->Pixels(0, 1).r, 0);
  delete view;
}

// A paste into a picture held in a temporary file whose rows cannot be had
// (its store lost its bytes) raises the out-of-memory text instead of
// answering as pasted, whichever copy it takes: a rectangle, through the
// pasted picture's mask, or through the selection.
TEST_F(ProcClipboard, PastesIntoRowsThatCannotBeHadRaise) {
  struct TCase {
    const char* name;
    bool internal;  // the private format, else a packed bitmap only
    bool selected;
    std::function<void(TPictrelProc&)> run;
  };
  const TCase cases[] = {
      {"at a point", true, false, [](TPictrelProc& p) { p.PointPasteFromClip(1, 1, true); }},
      {"at a point, packed bitmap", false, false,
       [](TPictrelProc& p) { p.PointPasteFromClip(1, 1, false); }},
      {"into the selection", true, true,
       [](TPictrelProc& p) { p.SelPasteFromClip(false, false); }},
      {"into the selection, packed bitmap", false, true,
       [](TPictrelProc& p) { p.SelPasteFromClip(false, false); }},
      {"stretched into the selection, packed bitmap", false, true,
       [](TPictrelProc& p) { p.SelPasteFromClipStretch(false); }},
  };
  TKQBitmap piece(3, 2, kq24RGB);
  piece.Fill(0x336699);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = TPictrelProc::CreateFromBitmap(&piece);
    ASSERT_TRUE(src->CopyToClipboard(c.internal));
    auto* view = new FakeProcView();
    TKQBitmap* img = view->GetKQBitmap();
    img->Fill(0);
    img->SetMinFileSize(0);
    img->SetLocation(kqFile);
    ASSERT_EQ(img->Location(), kqFile);
    ASSERT_TRUE(img->FileStore().UnMapAll());
    ASSERT_TRUE(img->FileStore().ReAllocateFile(0));
    if (c.selected) {
      view->Mask().SetRectangle(1, 1, 4, 3, 1);
      view->selected = true;
    }
    TPictrelProc proc(nullptr);
    proc.SetAttachedPictrel(view);
    proc.SetAutoUndo(false);
    std::string message;
    try {
      c.run(proc);
    } catch (const EKQException& e) {
      message = e.what();
    }
    EXPECT_EQ(message, kKQOutOfMemoryText);
    proc.SetAttachedPictrel(nullptr);
    delete view;
  }
}

// A selection copied or cut from a picture whose alpha channel is held in a
// temporary file that lost its bytes: the packed bitmap (pixels only) could
// be made, the private format (with the channel) could not. The selection
// reaches the clipboard whole or not at all: false, the clipboard as it
// was, and a cut leaves the picture alone.
TEST_F(ProcClipboard, ASelectionThatCannotBeCopiedWholeLeavesTheClipboard) {
  TKQBitmap piece(3, 2, kq24RGB);
  piece.Fill(0x336699);
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    ASSERT_TRUE(TPictrelProc::CreateFromBitmap(&piece)->CopyToClipboard(true));
    auto* view = new FakeProcView();
    TKQBitmap* img = view->GetKQBitmap();
    img->Fill(0x00FF00);
    TKQBitmap* alpha = img->AlphaChannel();
    ASSERT_NE(alpha, nullptr);
    alpha->SetMinFileSize(0);
    alpha->SetLocation(kqFile);
    alpha->Fill(200);
    ASSERT_EQ(alpha->Location(), kqFile);
    ASSERT_TRUE(alpha->FileStore().UnMapAll());
    ASSERT_TRUE(alpha->FileStore().ReAllocateFile(0));
    view->Mask().SetRectangle(1, 1, 4, 3, 1);
    view->selected = true;
    TPictrelProc proc(nullptr);
    proc.SetAttachedPictrel(view);
    proc.SetAutoUndo(false);
    EXPECT_FALSE(cut ? proc.SelCutToClip(true, false) : proc.SelCopyToClip(true));
    for (int32_t y = 0; y < img->Height(); ++y)
      for (int32_t x = 0; x < img->Width(); ++x)
        ASSERT_EQ(img->Pixels(x, y), (TRGB{0, 0xFF, 0})) << x << "," << y;
    proc.SetAttachedPictrel(nullptr);
    delete view;
    TKQBitmap pasted(1, 1, kq24RGB);
    TPictrelProc::CreateFromBitmap(&pasted)->PasteFromClipboard();
    EXPECT_EQ(pasted.Width(), 3);
    EXPECT_EQ(pasted.Height(), 2);
    EXPECT_EQ(pasted.Pixels(1, 1), (TRGB{0x33, 0x66, 0x99}));
  }
}

// The copies and conversions that make a picture from another whose rows
// cannot be read (held in a temporary file that lost its bytes) answer
// that they could not, and leave what they would have replaced as it was
// (or empty, where the copy is a new bitmap), never a half-made picture
// answered as made; a copy through a mask between two pixel formats, which
// copies nothing, answers so too.
TEST_F(ProcClipboard, CopiesFromRowsThatCannotBeReadAnswerAndKeepTheirTarget) {
  struct TCase {
    const char* name;
    std::function<void(TKQBitmap& Lost)> check;
  };
  const TCase cases[] = {
      {"the mask's box",
       [](TKQBitmap& lost) {
         TKQMask m;
         m.AllocateBits(lost.Width(), lost.Height(), 1);
         m.SetRectangle(1, 1, 4, 3, 1);
         TKQBitmap box(2, 2, kq24RGB);
         EXPECT_FALSE(lost.CopyWithMask1(&box, &m));
         EXPECT_TRUE(box.IsEmpty());
       }},
      {"a region reaching past the picture",
       [](TKQBitmap& lost) {
         EXPECT_TRUE(lost.CreateROIBitmap(TRect{-2, -2, 3, 3}, kqnull, false)->IsEmpty());
       }},
      {"resample",
       [](TKQBitmap& lost) {
         lost.Resample(12, 9, rfTriangle, false);
         EXPECT_EQ(lost.Width(), 7);
         EXPECT_EQ(lost.Height(), 5);
       }},
      {"bilevel by local threshold, in place",
       [](TKQBitmap& lost) {
         EXPECT_FALSE(KQApplyBWLocalThreshold(&lost, &lost, 4, nullptr, 0, kqtMean));
         EXPECT_EQ(lost.PixelFormat(), kq24RGB);
         EXPECT_EQ(lost.Width(), 7);
       }},
      {"palette by dithering",
       [](TKQBitmap& lost) {
         TKQBitmap out;
         EXPECT_FALSE(KQDitherFloydSteinbergToPalette(&lost, &out, 16));
       }},
      {"through a mask between two formats",
       [](TKQBitmap&) {
         TKQMask m;
         m.AllocateBits(4, 4, 1);
         m.SetRectangle(0, 0, 3, 3, 1);
         TKQBitmap grey(4, 4, kq8g), colour(4, 4, kq24RGB);
         grey.Fill(7);
         colour.Fill(0xFFFFFF);
         EXPECT_FALSE(m.CopyKQBitmap(&grey, &colour, false, false, false));
         EXPECT_EQ(grey.GetPixelByte(1, 1), 7);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap lost(7, 5, kq24RGB);
    lost.Fill(0x808080);
    lost.SetMinFileSize(0);
    lost.SetLocation(kqFile);
    ASSERT_EQ(lost.Location(), kqFile);
    ASSERT_TRUE(lost.FileStore().UnMapAll());
    ASSERT_TRUE(lost.FileStore().ReAllocateFile(0));
    c.check(lost);
  }
}

// The edits of the selection and the pastes weigh what they make before
// the undo entry: with no room at all (memory and temporary folder both
// answering 0) they raise their refusal and leave the picture, its format,
// the undo list and the finish notification alone; with room they run in
// the protocol. Those that make nothing run under no room as well.
TEST_F(ProcClipboard, RefusedEditsChangeNothingAndOthersRunInTheProtocol) {
  struct TCase {
    const char* name;
    std::function<void(TPictrelProc&)> run;
    bool refused;   // under no room
    bool finishes;  // sends the finish notification when it runs
  };
  const TCase cases[] = {
      {"paste", [](TPictrelProc& p) { p.PasteFromClipboard(); }, true, false},
      {"paste into the selection", [](TPictrelProc& p) { p.SelPasteFromClip(false, false); }, true,
       false},
      {"paste stretched into the selection",
       [](TPictrelProc& p) { p.SelPasteFromClipStretch(true); }, true, false},
      {"cut", [](TPictrelProc& p) { p.SelCutToClip(true, false); }, true, false},
      {"clear of the selection", [](TPictrelProc& p) { p.ClearSel(); }, true, true},
      {"crop to the selection", [](TPictrelProc& p) { p.CropSel(false); }, true, true},
      {"selection made transparent", [](TPictrelProc& p) { p.CropSel(true); }, true, true},
      {"paste at a point", [](TPictrelProc& p) { p.PointPasteFromClip(1, 1, true); }, false, false},
      {"clear", [](TPictrelProc& p) { p.Clear(); }, false, true},
  };
  TKQBitmap piece(3, 2, kq24RGB);
  piece.Fill(0x336699);
  for (const TCase& c : cases) {
    for (const bool autoUndo : {false, true}) {
      for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
        for (const bool noRoom : {true, false}) {
          SCOPED_TRACE(std::string(c.name) + (autoUndo ? ", AutoUndo" : "") +
                       (format == kq8g ? ", kq8g" : ", kq24RGB") + (noRoom ? ", no room" : ""));
          auto src = TPictrelProc::CreateFromBitmap(&piece);
          ASSERT_TRUE(src->CopyToClipboard(true));
          auto* view = new FakeProcView();
          TKQBitmap* img = view->GetKQBitmap();
          for (int32_t y = 0; y < img->Height(); ++y)
            for (int32_t x = 0; x < img->Width(); ++x)
              img->SetPixelRGB24(x, y, TRGB{uint8_t(x * 30), uint8_t(y * 40), uint8_t(x + y)});
          img->SetPixelFormat(format);
          ASSERT_EQ(img->PixelFormat(), format);
          view->Mask().SetRectangle(1, 1, 4, 3, 1);
          view->selected = true;
          std::vector<uint8_t> before;
          for (int32_t y = 0; y < img->Height(); ++y) {
            const auto* row = static_cast<const uint8_t*>(img->GetScanline(y));
            before.insert(before.end(), row, row + img->Width() * img->BitCount() / 8);
          }
          TPictrelProc proc(nullptr);
          proc.SetAttachedPictrel(view);
          proc.SetAutoUndo(autoUndo);
          proc.SetUndoLocation(kqMemory);
          bool finished = false;
          proc.OnFinishWork = [&](TObject*) { finished = true; };
          std::optional<kqtest::THookScope> memory, disk;
          if (noRoom) {
            memory.emplace(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
            disk.emplace(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
          }
          std::string message;
          try {
            c.run(proc);
          } catch (const EKQException& e) {
            message = e.what();
          }
          memory.reset();
          disk.reset();
          if (noRoom && c.refused) {
            EXPECT_NE(message.find(" refused: "), std::string::npos) << message;
            EXPECT_FALSE(finished);
            EXPECT_EQ(proc.UndoCount(), 0);
            img = view->GetKQBitmap();
            EXPECT_EQ(img->PixelFormat(), format);
            ASSERT_EQ(img->Width(), 8);
            ASSERT_EQ(img->Height(), 6);
            EXPECT_FALSE(img->HasAlphaChannel());
            std::vector<uint8_t> after;
            for (int32_t y = 0; y < img->Height(); ++y) {
              const auto* row = static_cast<const uint8_t*>(img->GetScanline(y));
              after.insert(after.end(), row, row + img->Width() * img->BitCount() / 8);
            }
            EXPECT_TRUE(after == before);
          } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(finished, c.finishes);
            EXPECT_EQ(proc.UndoCount(), autoUndo ? 1 : 0);
          }
          proc.SetAttachedPictrel(nullptr);
          delete view;
        }
      }
    }
  }
}
