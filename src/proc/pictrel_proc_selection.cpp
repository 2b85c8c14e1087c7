// TPictrelProc: the edit menu over the selection - copy, cut, clear, and
// paste at a point or into the selection's box.

#include "convert/resample.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "core/packed_dib.h"
#include "core/raw_dump.h"
#include "core/resource_limits.h"
#include "platform/clipboard.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/proc_run.h"

namespace {

struct TClipboardCloser {
  ~TClipboardCloser() { CloseClipboard(); }
};

// Pasted pixels go through copies that need one pixel format on both sides
// (copies between two formats copy nothing): a conversion with no room raises.
void MatchFormat(TKQBitmap& Pasted, TKQBitmap* Target) {
  if (Pasted.PixelFormat() != Target->PixelFormat()) Pasted.SetPixelFormat(Target->PixelFormat());
  if (Pasted.PixelFormat() != Target->PixelFormat()) KQRaiseOutOfMemory();
}

// A pasted rectangle that stopped at a row of the picture it could not have
// (a file-held picture whose store failed) is not reported as pasted.
void PasteRect(TKQBitmap& Pasted, TKQBitmap* Target, int32_t x, int32_t y) {
  if (!Pasted.CopyRectTo(Target, 0, 0, x, y, Pasted.Width(), Pasted.Height()))
    KQRaiseOutOfMemory();
}

}  // namespace

std::vector<uint8_t> KQSelectionToDIB(TKQBitmap* Bitmap, TKQMask* Mask, TColor Background,
                                      int32_t DpiX, int32_t DpiY) {
  if (!Bitmap || !Mask || Mask->IsEmpty()) return {};
  TKQBitmap box;
  box.SetLocation(kqMemory);
  const int32_t w = Mask->X2() - Mask->X1() + 1, h = Mask->Y2() - Mask->Y1() + 1;
  if (!box.Allocate(w, h, Bitmap->PixelFormat())) return {};
  Bitmap->CopyPaletteTo(&box);
  box.Fill(static_cast<double>(Background));
  if (!Mask->CopyKQBitmap(&box, Bitmap, true, false, false)) return {};
  return _CopyBitmaptoDIBEx(&box, 0, 0, 0, 0, DpiX, DpiY);
}

void KQFillSelection(TKQBitmap* Bitmap, TKQMask* Mask, double Value) {
  if (!Bitmap || !Mask || Mask->IsEmpty()) return;
  TKQBitmap box;
  box.SetLocation(kqMemory);
  const int32_t w = Mask->X2() - Mask->X1() + 1, h = Mask->Y2() - Mask->Y1() + 1;
  if (!box.Allocate(w, h, Bitmap->PixelFormat()) || box.IsEmpty()) KQRaiseOutOfMemory();
  Bitmap->CopyPaletteTo(&box);
  box.Fill(Value);
  if (!Mask->CopyKQBitmap(Bitmap, &box, false, true, false)) KQRaiseOutOfMemory();
}

bool TPictrelProc::PlaceSelection(bool UseInternalFormat, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2, TKQMask* Mask) {
  if (!KQOpenClipboard()) return false;
  TClipboardCloser closer;
  // Both offers are made before the clipboard is emptied: a selection that
  // could not be copied whole leaves the clipboard as it was.
  const bool masked = Mask && !Mask->IsEmpty();
  const std::vector<uint8_t> dib =
      masked ? KQSelectionToDIB(fKQBitmap, Mask, Background(), GetDPIX(), GetDPIY())
             : _CopyBitmaptoDIBEx(fKQBitmap, x1, y1, x2, y2, GetDPIX(), GetDPIY());
  if (dib.empty()) return false;
  std::vector<uint8_t> raw;
  if (UseInternalFormat) {
    TKQBitmap part;
    part.SetLocation(kqMemory);
    if (masked && !fKQBitmap->CopyWithMask1(&part, Mask, Background())) return false;
    raw.resize(static_cast<size_t>(KQCalcRAWSize(part)));
    KQSaveRAWToBufferOrStream(part, raw.data(), nullptr, false);
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_DIB, dib)) return false;
  if (UseInternalFormat) SetClipboardData(KQRawClipboardFormat(), raw);
  return true;
}

bool TPictrelProc::SelCopyToClip(bool UseInternalFormat) {
  if (!CheckBitmapFormat({})) return false;
  int32_t x1, y1, x2, y2, count;
  const TPoint* poly = nullptr;
  TKQMask* mask = nullptr;
  if (!GetReSel(x1, y1, x2, y2, poly, count, mask)) return CopyToClipboard(UseInternalFormat);
  return PlaceSelection(UseInternalFormat, x1, y1, x2, y2, mask);
}

bool TPictrelProc::SelCutToClip(bool UseInternalFormat, bool CutAlpha) {
  if (!CheckBitmapFormat({})) return false;
  int32_t x1, y1, x2, y2, count;
  const TPoint* poly = nullptr;
  TKQMask* mask = nullptr;
  if (!GetReSel(x1, y1, x2, y2, poly, count, mask)) return false;
  // The selection reaches the clipboard before the picture changes: a
  // clipboard that cannot take it leaves the picture and the undo list alone.
  if (!PlaceSelection(UseInternalFormat, x1, y1, x2, y2, mask)) return false;
  const double bg = static_cast<double>(Background());
  const bool masked = mask && !mask->IsEmpty();
  return KQRunWholeImageOp(
      *this, {}, "SelCutToClip",
      [&](const TKQWorkShape& s) {
        // KQFillSelection's box and the alpha channel a cut may add.
        if (masked)
          KQRequireImage("SelCutToClip", mask->X2() - mask->X1() + 1, mask->Y2() - mask->Y1() + 1,
                         s.Source->BitCount());
        if (CutAlpha && !s.Source->HasAlphaChannel())
          KQRequireImage("SelCutToClip", s.Width, s.Height, 8);
      },
      [&](TKQBitmap* b) {
        if (masked) {
          KQFillSelection(b, mask, bg);
          if (CutAlpha) {
            TKQBitmap* a = b->AlphaChannel();
            KQFillSelection(a, mask, 0);
            a->SyncFull();
          }
        } else {
          b->FillRect(x1, y1, x2 - 1, y2 - 1, bg);
          if (CutAlpha) {
            TKQBitmap* a = b->AlphaChannel();
            a->FillRect(x1, y1, x2 - 1, y2 - 1, 0);
            a->SyncFull();
          }
        }
        Update();
      });
}

void TPictrelProc::Clear() {
  KQRunWholeImageOp(*this, {}, "Clear", nullptr, [&](TKQBitmap* b) {
    b->Fill(static_cast<double>(Background()));
    Update();
    DoFinishWork();
  });
}

void TPictrelProc::ClearSel() {
  int32_t x1, y1, x2, y2, count;
  const TPoint* poly = nullptr;
  TKQMask* mask = nullptr;
  GetReSel(x1, y1, x2, y2, poly, count, mask);
  KQRunWholeImageOp(
      *this, {}, "ClearSel",
      [&](const TKQWorkShape& s) {
        if (mask && !mask->IsEmpty())
          KQRequireImage("ClearSel", mask->X2() - mask->X1() + 1, mask->Y2() - mask->Y1() + 1,
                         s.Source->BitCount());
      },
      [&](TKQBitmap* b) {
        if (mask && !mask->IsEmpty()) KQFillSelection(b, mask, static_cast<double>(Background()));
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::PointPasteFromClip(int32_t x, int32_t y, bool MergeAlpha) {
  if (!CheckBitmapFormat({}) || !KQOpenClipboard()) return;
  TClipboardCloser closer;
  TKQProcViewLink* v = ProcView();
  if (v && v->IsPictrelView() && v->SelectionBase() == kqsbClientArea) {
    x = v->XScr2Bmp(x);
    y = v->YScr2Bmp(y);
  }
  TKQBitmap p;
  p.SetLocation(kqMemory);
  const auto caption = [&] { return KQFormatCaption("PointPasteFromClip %d, %d", {x, y}); };
  if (ReadClipboardRaw(p) && !p.IsEmpty()) {
    // The pasted picture and its mask are ready before the picture changes.
    MatchFormat(p, fKQBitmap);
    TKQMask mask;
    mask.AllocateBits(fKQBitmap->Width(), fKQBitmap->Height(), 1);
    mask.Fill(255);
    mask.SetBox(x, y, x + p.Width() - 1, y + p.Height() - 1);
    if (MergeAlpha && p.HasAlphaChannel()) mask.CombineWithAlpha(p.AlphaChannelOpt(), x, y, false);
    KQRunWholeImageOp(*this, {}, caption, nullptr, [&](TKQBitmap* b) {
      if (!p.CopyWithMask2(b, &mask)) KQRaiseOutOfMemory();
      Update();
    });
  } else if (ReadClipboardDIB(p)) {
    MatchFormat(p, fKQBitmap);
    KQRunWholeImageOp(*this, {}, caption, nullptr, [&](TKQBitmap* b) {
      PasteRect(p, b, x, y);
      Update();
    });
  }
}

void TPictrelProc::SelPasteFromClipStretch(bool MergeAlpha) {
  PasteIntoSelection(MergeAlpha, false, true);
}

void TPictrelProc::SelPasteFromClip(bool MergeAlpha, bool MaintainAspectRatio) {
  PasteIntoSelection(MergeAlpha, MaintainAspectRatio, false);
}

void TPictrelProc::PasteIntoSelection(bool MergeAlpha, bool MaintainAspectRatio, bool Stretch) {
  if (!CheckBitmapFormat({})) return;
  int32_t x1, y1, x2, y2, count;
  const TPoint* poly = nullptr;
  TKQMask* mask = nullptr;
  if (!GetReSel(x1, y1, x2, y2, poly, count, mask)) {
    PasteFromClipboard();
    return;
  }
  if (!KQOpenClipboard()) return;
  TClipboardCloser closer;
  const char* caption = Stretch ? "SelPasteFromClipStretch" : "SelPasteFromClip";
  TKQBitmap p;
  p.SetLocation(kqMemory);
  const bool raw = ReadClipboardRaw(p) && !p.IsEmpty();
  if (!raw && !ReadClipboardDIB(p)) return;
  if (p.IsEmpty()) return;
  if (!Stretch && MaintainAspectRatio) {
    int32_t w = 0, h = 0;
    KQFitImageSize(p.Width(), p.Height(), x2 - x1, y2 - y1, true, false, w, h);
    x2 = x1 + w;
    y2 = y1 + h;
  }
  if (x2 - x1 < 1 || y2 - y1 < 1) return;
  // The pasted picture is stretched to the box before the picture changes;
  // a box the process cannot hold is refused.
  KQRequireImage(caption, x2 - x1, y2 - y1, int64_t{p.BitCount()} + (p.HasAlphaChannel() ? 8 : 0));
  TKQBitmap s;
  s.SetLocation(kqMemory);
  if (!s.Allocate(x2 - x1, y2 - y1, p.PixelFormat()) || s.IsEmpty()) KQRaiseOutOfMemory();
  KQStretchNearest(&p, &s, this, nullptr);
  TKQBitmap* sa = nullptr;
  if (TKQBitmap* pa = p.AlphaChannelOpt()) {
    sa = s.AlphaChannel();
    KQStretchNearest(pa, sa, this, nullptr);
  }
  MatchFormat(s, fKQBitmap);
  KQRunWholeImageOp(*this, {}, caption, nullptr, [&](TKQBitmap* b) {
    // The selection takes the pasted alpha once the undo entry holds it as it was.
    if (sa && raw && MergeAlpha && mask) mask->CombineWithAlpha(sa, mask->X1(), mask->Y1(), false);
    if (!mask || mask->IsEmpty()) {
      // A selection flag without a mask: the selection is the whole image.
      PasteRect(s, b, x1, y1);
    } else if (raw) {
      if (!s.CopyWithMask2(b, mask)) KQRaiseOutOfMemory();
    } else if (Stretch) {
      PasteRect(s, b, x1, y1);
    } else {
      if (!mask->CopyKQBitmap(b, &s, false, true, false)) KQRaiseOutOfMemory();
    }
    Update();
  });
}
