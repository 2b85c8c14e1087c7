// The processing component's chroma key, transparent colours, drawing and
// shadow operations.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/kq_canvas.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "platform/canvas.h"
#include "platform/fonts.h"
#include "platform/form.h"
#include "proc/chroma_key.h"
#include "proc/drawing.h"
#include "proc/image_stats.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/run_op.h"
#include "proc/shadows.h"

// ---------------------------------------------------------------- chroma key

namespace {

// The weighing of a keying: the alpha channel it makes when the picture has
// none; keyed beside the picture (noise removal or feathering), the alpha
// made there and a bit a pixel for which were keyed; noise removal works on
// a byte a pixel of its own.
auto WeighKeying(const char* Operation, bool Beside, bool Cleans) {
  return [=](const TKQWorkShape& s) {
    const int64_t bits =
        (s.Source->HasAlphaChannel() ? 0 : 8) + (Beside ? 8 + 1 : 0) + (Cleans ? 8 : 0);
    if (bits > 0) KQRequireImage(Operation, s.Width, s.Height, bits);
  };
}

// The key of the whole picture (finish notification only with a selection).
TRGB GuessKey(TPictrelProc& Proc, bool WantTolerance, double& Tolerance) {
  return KQRaiseOnOutOfMemory([&]() -> TRGB {
    TRGB key{0, 0, 0};
    if (!Proc.CheckBitmapFormat({})) return key;
    int32_t x1, y1, x2, y2, count = 0;
    const TPoint* poly = nullptr;
    TKQMask* mask = nullptr;
    if (!Proc.GetReSel(x1, y1, x2, y2, poly, count, mask)) {
      KQChromaKeyStats(Proc.WorkingBitmap(), key, WantTolerance, Tolerance);
      return key;
    }
    {
      TKQAnalysisScope a(Proc, {kq24RGB});
      if (!a) return key;
      int32_t range = 0;
      KQHueRangeStats(a.Bitmap(), a.Mask(), a.x1, a.y1, a.x2, a.y2, 225, key, range);
      if (WantTolerance)
        Tolerance = KQChromaKeyTolerance(a.Bitmap(), a.Mask(), a.x1, a.y1, a.x2, a.y2, key);
    }
    Proc.DoFinishWork();
    return key;
  });
}

}  // namespace

TRGB TPictrelProc::GuessChromaKeyColor() {
  double unused = 0;
  return GuessKey(*this, false, unused);
}

TRGB TPictrelProc::GuessChromaKeyColor(double& Tolerance) {
  Tolerance = 210.0;
  return GuessKey(*this, true, Tolerance);
}

void TPictrelProc::RemoveChromaKey(int32_t KeyPixelX, int32_t KeyPixelY, double Tolerance,
                                   int32_t Saturation, int32_t FeatherEdges, int32_t HueReduction,
                                   bool RemoveNoise) {
  KQRequireFinite("RemoveChromaKey", {Tolerance});
  KQRunProcessingOp(*this, {kq1g, kq24RGB}, "RemoveChromaKey",
                    WeighKeying("RemoveChromaKey", RemoveNoise || FeatherEdges > 0, RemoveNoise),
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      TRGB key{0, 0, 0};
                      double unused = 0;
                      if (KeyPixelX == -1 && KeyPixelY == -1)
                        KQChromaKeyStats(b, key, false, unused);
                      else
                        key = b->Pixels(KeyPixelX, KeyPixelY);
                      KQApplyRemoveChromaKey(b, Saturation, FeatherEdges, key, Tolerance,
                                             HueReduction, RemoveNoise, OnProgress, this);
                    });
}

void TPictrelProc::RemoveChromaKey(TRGB KeyColorRGB, double Tolerance, int32_t Saturation,
                                   int32_t FeatherEdges, int32_t HueReduction, bool RemoveNoise) {
  KQRequireFinite("RemoveChromaKey", {Tolerance});
  KQRunProcessingOp(*this, {kq1g, kq24RGB}, "RemoveChromaKey",
                    WeighKeying("RemoveChromaKey", RemoveNoise || FeatherEdges > 0, RemoveNoise),
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      KQApplyRemoveChromaKey(b, Saturation, FeatherEdges, KeyColorRGB, Tolerance,
                                             HueReduction, RemoveNoise, OnProgress, this);
                    });
}

void TPictrelProc::SetTransparentColors(TRGB MinColor, TRGB MaxColor, int32_t Alpha) {
  KQRunProcessingOp(
      *this, {kq1g, kq24RGB}, "SetTransparentColors",
      WeighKeying("SetTransparentColors", false, false),
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        KQApplySetTransparentColors(b, x1, y1, x2, y2, MinColor, MaxColor, Alpha, OnProgress, this);
      });
}

// ---------------------------------------------------------------- drawing

void TPictrelProc::MergeKQBitmap(TKQBitmap* DBitmap, int32_t pcf) {
  if (!DBitmap || DBitmap->IsEmpty() || DBitmap->Width() < 1 || DBitmap->Height() < 1)
    KQRefuseParameter("Merge");
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("Merge %d", {pcf}); },
      [&](const TKQWorkShape&) {
        // A picture in another format is merged from a 24-bit copy.
        if (DBitmap && DBitmap->PixelFormat() != kq24RGB && !DBitmap->IsEmpty())
          KQRequireImage("Merge", DBitmap->Width(), DBitmap->Height(),
                         int64_t{DBitmap->BitCount()} + 24);
      },
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        KQApplyMerge(b, DBitmap, pcf, x1, y1, x2, y2, OnProgress, this);
      });
}

// One merge, one finish notification: MergeKQBitmap sends it.
void TPictrelProc::Merge(TBitmap* DBitmap, int32_t pcf) {
  TKQBitmap wrapper;
  wrapper.EncapsulateTBitmap(DBitmap, false);
  MergeKQBitmap(&wrapper, pcf);
}

void TPictrelProc::Fill(TRGB FillColor) {
  KQRunProcessingOp(
      *this, {},
      [&] {
        return KQFormatCaption("Fill (%d, %d, %d)",
                               {int32_t{FillColor.r}, int32_t{FillColor.g}, int32_t{FillColor.b}});
      },
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        KQApplyFill(b, x1, y1, x2, y2, OnProgress, this, FillColor);
      });
}

void TPictrelProc::Fill(TColor FillColor) {
  Fill(KQColorToTRGB(FillColor));
}

void TPictrelProc::PaintMark(int32_t Frequency, TRGB Color) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("PaintMark %d, (%d, %d, %d)",
                               {Frequency, int32_t{Color.r}, int32_t{Color.g}, int32_t{Color.b}});
      },
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        KQApplyPaintMark(b, x1, y1, x2, y2, OnProgress, this, Color, Frequency);
      });
}

void TPictrelProc::PaintPenMarker(int32_t x, int32_t y, int32_t Width, TColor Color,
                                  TColor BackgroundColor, int32_t Tolerance) {
  RewrapFrameworkBitmap();
  TKQBitmap* b = WorkingBitmap();
  if (!b || x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return;
  // A picture in another format is painted in 24 bits; its pixels in the
  // other format are held until the dab is painted, and come back if it
  // cannot be (the dab itself gets over a want of memory).
  const bool painted = KQRaiseOnOutOfMemory([&] {
    TKQWorkRollback rollback(*this);
    if (!OpenWork({kq24RGB}, true, KQWeighConversion("PaintPenMarker"), false, "PaintPenMarker"))
      return false;
    // The format was accepted: a conversion that did not come had no room.
    if (!CheckBitmapFormat({kq24RGB})) KQRaiseOutOfMemory();
    b = WorkingBitmap();
    KQPaintPenMarker(b, x, y, Width, KQColorToTRGB(Color), KQColorToTRGB(BackgroundColor),
                     Tolerance);
    rollback.Commit();
    return true;
  });
  if (!painted) return;
  if (TKQProcViewLink* v = dynamic_cast<TKQProcViewLink*>(AttachedPictrel())) {
    const int32_t sx = v->XBmp2Scr(x), sy = v->YBmp2Scr(y);
    // The dab never reaches past the image, nor the rectangle past int32.
    const double e0 = std::nearbyint((Width / 2 + 1.0) * v->ZoomX() / 100);
    const auto e = static_cast<int32_t>(std::clamp(e0, 0.0, double(1 << 28)));
    v->UpdateRect(TRect{sx - e, sy - e, sx + e + 1, sy + e + 1});
  }
}

// ---------------------------------------------------------------- text

namespace {

// A text position: the edges, a margin of a twentieth, or centred.
int32_t TextPos(int32_t v, int32_t size, int32_t extent) {
  switch (v) {
    case -901:
      return size / 20;
    case -902:
      return (size - extent) / 2;
    case -903:
      return size - extent - size / 20;
    case -904:
      return size - extent;
    default:
      return v;
  }
}

TSize Extent(const TFont& Font, const std::string& Text) {
  TCanvas measure;
  measure.Font()->Assign(Font);
  return measure.TextExtent(Text);
}

// One reference of the smoothed drawing path for a scope.
struct TGDIPlusReference {
  TGDIPlusReference() { KQGDIPlusInit(); }
  ~TGDIPlusReference() { KQGDIPlusFree(); }
  TGDIPlusReference(const TGDIPlusReference&) = delete;
  TGDIPlusReference& operator=(const TGDIPlusReference&) = delete;
};

// The black scratch bitmap of smoothed text, of w x h. It is made before
// the picture grows: no room for it raises the out-of-memory text with the
// picture as it was.
void Coverage(TKQBitmap& coverage, int32_t w, int32_t h) {
  if (!coverage.Allocate(w, h, kq24RGB) || coverage.Width() != w || coverage.Height() != h)
    KQRaiseOutOfMemory();
  for (int32_t y = 0; y < h; ++y)
    std::fill_n(static_cast<uint8_t*>(coverage.GetScanline(y)), 3 * static_cast<size_t>(w), 0);
}

// Grows b to hold w x h; a picture that cannot grow (Resize leaves it as it
// was) raises the out-of-memory text rather than taking the text clipped.
void Enlarge(TKQBitmap* b, int32_t w, int32_t h, TColor Background, int32_t AlphaValue) {
  if (b->Width() >= w && b->Height() >= h) return;
  const int32_t nw = std::max(b->Width(), w), nh = std::max(b->Height(), h);
  b->Resize(nw, nh, static_cast<double>(Background), AlphaValue, kqhLeft, kqvTop);
  if (b->Width() != nw || b->Height() != nh) KQRaiseOutOfMemory();
}

// Smoothed text composed over the image: the glyphs' coverage is drawn
// white on black into a scratch bitmap, then the font colour is laid over
// the pixels by it, and over the alpha channel when there is one. A
// black-and-white image has no shade to blend: the pixels the glyphs cover
// at least half take the nearer of black and white to the font colour.
// The text of Tw x Th is placed at X, Y as TextPos reads them; with
// AutoEnlarge a smaller picture grows to hold it. The scratch bitmap, its
// canvas and the glyphs are made before the picture changes: no room for
// them raises the out-of-memory text with the picture as it was.
void DrawSmoothText(TKQBitmap* b, const TFont& Font, const std::string& Text, int32_t X, int32_t Y,
                    int32_t Tw, int32_t Th, bool AutoEnlarge, TColor Background) {
  const bool grows = AutoEnlarge && (b->Width() < Tw || b->Height() < Th);
  const int32_t w = grows ? std::max(b->Width(), Tw) : b->Width();
  const int32_t h = grows ? std::max(b->Height(), Th) : b->Height();
  if (w < 1 || h < 1) return;  // nothing to draw on
  TKQBitmap coverage;
  Coverage(coverage, w, h);
  {
    const TGDIPlusReference smooth;
    std::unique_ptr<TKQCanvas> canvas =
        coverage.CreateROICanvas(TRect{0, 0, w - 1, h - 1}, true, true, false);
    if (!canvas) KQRaiseOutOfMemory();
    const int32_t x = TextPos(X, w, Tw), y = TextPos(Y, h, Th);
    canvas->Font()->Assign(Font);
    canvas->Font()->Color = clWhite;
    canvas->Brush()->SetColor(clWhite);
    canvas->DrawText(Text, TRect{x, y, x + 10 * Tw, y + 10 * Th});
  }
  // The glyphs are drawn: only now does the picture grow for them.
  if (grows) {
    const int32_t a = b->HasAlphaChannel()
                          ? static_cast<const uint8_t*>(b->AlphaChannel()->GetScanline(0))[0]
                          : 255;
    Enlarge(b, Tw, Th, Background, a);
  }
  const TRGB ink = KQColorToTRGB(Font.Color);
  TKQBitmap* alpha = b->HasAlphaChannel() ? b->AlphaChannel() : nullptr;
  const bool is24 = b->PixelFormat() == kq24RGB;
  // Indexed pixels take the palette entry nearest to the blended colour.
  const bool is8p = b->PixelFormat() == kq8p;
  const bool is1g = b->PixelFormat() == kq1g;
  const bool inkWhite = KQRGBToGray(ink) >= 128;
  const int32_t entries =
      b->PaletteUsed() > 0 ? std::min(b->PaletteUsed(), b->PaletteLength()) : b->PaletteLength();
  for (int32_t y = 0; y < h; ++y) {
    const auto* c = static_cast<const uint8_t*>(coverage.GetScanline(y));
    uint8_t* a = alpha ? static_cast<uint8_t*>(alpha->GetScanline(y)) : nullptr;
    TRGB* row = is24 ? static_cast<TRGB*>(b->GetScanline(y)) : nullptr;
    uint8_t* indexes = is8p ? static_cast<uint8_t*>(b->GetScanline(y)) : nullptr;
    uint8_t* bits = is1g ? static_cast<uint8_t*>(b->GetScanline(y)) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t k = c[3 * static_cast<size_t>(x) + 1];
      if (k == 0) continue;
      if (bits) {
        if (k >= 128) KQSetBit(bits, x, inkWhite);
        if (a) a[x] = static_cast<uint8_t>(a[x] + (255 - a[x]) * k / 255);
        continue;
      }
      const auto mix = [k](int32_t over, int32_t under) {
        return static_cast<uint8_t>((over * k + under * (255 - k) + 127) / 255);
      };
      const TRGB p = row ? row[x] : b->Pixels(x, y);
      const TRGB q{mix(ink.b, p.b), mix(ink.g, p.g), mix(ink.r, p.r)};
      if (row)
        row[x] = q;
      else if (indexes && entries > 0)
        indexes[x] = static_cast<uint8_t>(KQNearestPaletteIndex(b->PaletteBuffer(), entries, q));
      else
        b->SetPixels(x, y, q);
      if (a) a[x] = static_cast<uint8_t>(a[x] + (255 - a[x]) * k / 255);
    }
  }
  if (alpha) alpha->SetFull(false);
}

// The font the text is drawn in: AFont, which the bitmap's canvas then
// keeps, or without it the canvas's own font (a new canvas's default when
// the bitmap has none yet).
void TextFont(TKQBitmap* b, TFont* AFont, TFont& font) {
  TCanvas* canvas = b->CanvasOpt();
  if (AFont) {
    font.Assign(*AFont);
    if (canvas) canvas->Font()->Assign(*AFont);
  } else if (canvas) {
    font.Assign(*canvas->Font());
  }
}

}  // namespace

namespace {

// The canvas's refusal of text without fonts, asked before the operation
// starts so that the picture stays as it was, raised as the operations'
// exception with the same text. Out of memory in asking raises the
// operations' exception.
void RequireText() {
  KQRaiseOnOutOfMemory([] {
    try {
      KQRequireText();
    } catch (const std::runtime_error& e) {
      throw EKQException(e.what());
    }
  });
}

}  // namespace

void TPictrelProc::TextOut(int32_t X, int32_t Y, const std::string& sText, TFont* AFont,
                           int32_t Angle, bool bAntiAlias, bool bAutoEnlarge) {
  RequireText();
  if (Angle != 0 || !bAntiAlias) {
    TextOut_Legacy(X, Y, sText, AFont, Angle, bAntiAlias, bAutoEnlarge);
    return;
  }
  KQRunProcessingOp(
      *this, {}, "TextOut",
      [](const TKQWorkShape& s) {
        // The coverage of the text over the picture and the canvas's copy
        // of it (a picture that grows for the text is weighed when its
        // size is known).
        if (s.Width > 0 && s.Height > 0) KQRequireImage("TextOut", s.Width, s.Height, 24 + 24);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        TFont font;
        TextFont(b, AFont, font);
        const TSize ext = Extent(font, sText);
        const int32_t w = MulDiv(ext.cx, 110, 100), h = MulDiv(ext.cy, 110, 100);
        DrawSmoothText(b, font, sText, X, Y, w, h, bAutoEnlarge, Background());
      });
}

void TPictrelProc::TextOut_Legacy(int32_t X, int32_t Y, const std::string& sText, TFont* AFont,
                                  int32_t Angle, bool bAntiAlias, bool bAutoEnlarge) {
  RequireText();
  const auto weigh = [](const TKQWorkShape& s) {
    // The canvas's copy of the picture.
    if (s.Width > 0 && s.Height > 0) KQRequireImage("TextOut", s.Width, s.Height, 24);
  };
  KQRunProcessingOp(
      *this, {}, "TextOut", weigh, [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        TFont font;
        TextFont(b, AFont, font);
        font.Orientation = Angle * 10;
        font.Quality = bAntiAlias ? fqAntialiased : fqNonAntialiased;
        const TSize ext = Extent(font, sText);
        int32_t x = X, w = ext.cx, h = ext.cy, dy = 0;
        if (Angle != 0) {
          // Turned text is given a square of its longer side, reaching from the
          // image's left edge past X, and starts its height further right: X is
          // taken as a coordinate from here on, even one of the special values.
          const int32_t d = std::max(w, h);
          // A text turned up from its starting point would rise above Y, out
          // of its square: it starts lower by as much.
          const double a = Angle * std::numbers::pi / 180, sn = std::sin(a), cs = std::cos(a);
          const double top = std::min({0.0, -w * sn, h * cs, -w * sn + h * cs});
          dy = static_cast<int32_t>(std::ceil(-top - 1e-9));
          x += h;
          w = x + d;
          h = d;
        }
        const int32_t w0 = b->Width(), h0 = b->Height();
        if (bAutoEnlarge) Enlarge(b, w, h, Background(), 255);
        x = TextPos(x, b->Width(), w);
        const int32_t y = TextPos(Y, b->Height(), h) + dy;
        if (b->Width() < 1 || b->Height() < 1) return;  // nothing to draw on
        // The canvas and the text need memory after the picture grew: when
        // they cannot have it, the picture takes back the size it had (its
        // pixels are the grown one's top left).
        const auto shrinkBack = [&] {
          if (b->Width() != w0 || b->Height() != h0)
            b->Resize(w0, h0, static_cast<double>(Background()), 255, kqhLeft, kqvTop);
        };
        std::unique_ptr<TKQCanvas> canvas;
        try {
          canvas = b->CreateROICanvas(TRect{0, 0, b->Width() - 1, b->Height() - 1}, false, false,
                                      false);
          if (!canvas) KQRaiseOutOfMemory();
          TCanvas* gdi = canvas->GDICanvas();
          gdi->Font()->Assign(font);
          gdi->Brush()->Style = bsClear;
          gdi->TextOut(x, y, sText);
        } catch (...) {
          canvas.reset();
          shrinkBack();
          throw;
        }
      });
}

void TPictrelProc::TextOut(int32_t X, int32_t Y, const std::string& sText,
                           const std::string& sFontName, int32_t iFontSize, TColor cFontColor,
                           TFontStyles Style, int32_t Angle, bool bAntiAlias, bool bAutoEnlarge) {
  // Out of memory in making the font raises the operations' exception too.
  const std::unique_ptr<TFont> font = KQRaiseOnOutOfMemory([&] {
    auto f = std::make_unique<TFont>();
    f->Name = sFontName;
    f->Size = iFontSize;
    f->Color = cFontColor;
    f->Style = Style;
    return f;
  });
  TextOut(X, Y, sText, font.get(), Angle, bAntiAlias, bAutoEnlarge);
}

// ---------------------------------------------------------------- shadows

void TPictrelProc::AddSoftShadow(double radius, int32_t OffSetX, int32_t OffSetY, bool AdaptSize,
                                 TColor ShadowColor, int32_t Intensity) {
  KQRequireFinite("AddSoftShadow", {radius});
  if (!CheckBitmapFormat({}) || WorkingBitmap()->IsEmpty()) return;
  KQRunWholeImageOp(
      *this, {}, "AddSoftShadow",
      [&](const TKQWorkShape& s) {
        KQRequireSoftShadow(s.Source, radius, OffSetX, OffSetY, AdaptSize);
      },
      [&](TKQBitmap* b) {
        KQApplySoftShadow(b, OffSetX, OffSetY, OnProgress, this, KQColorToTRGB(ShadowColor),
                          AdaptSize, Intensity, radius);
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::AddInnerShadow(double radius, int32_t OffSetX, int32_t OffSetY,
                                  TColor ShadowColor) {
  KQRequireFinite("AddInnerShadow", {radius});
  if (!CheckBitmapFormat({}) || WorkingBitmap()->IsEmpty()) return;
  KQRunWholeImageOp(
      *this, {}, "AddInnerShadow",
      [&](const TKQWorkShape& s) { KQRequireInnerShadow(s.Source, radius, OffSetX, OffSetY); },
      [&](TKQBitmap* b) {
        KQApplyInnerShadow(b, OffSetX, OffSetY, OnProgress, this, KQColorToTRGB(ShadowColor),
                           radius);
        Update();
        DoFinishWork();
      });
}
