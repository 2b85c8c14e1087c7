// Printing of the component's bitmap: page layout in inches, posters over
// several pages, page previews, the print log, and square-pixel resampling.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/codec_limits.h"
#include "core/print_log.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/printer.h"

namespace {

// Places the component's bitmap on a printer page or another canvas, working in inches until
// DrawRect turns them into device pixels. PrintImage finds the canvas's resolution and page size
// and hands them to PrintImageEx, which works out scale and position, then draws once or cuts a
// poster into one tile per page. PreviewPrintImage runs the same layout on a bitmap, with the
// printer's resolution scaled down to match. ResampleToSquarePixels stands apart: it evens out a
// picture's two resolutions by resizing one side.
const char* const kPosEx = "TPictrelIO.PrintImagePosEx: ";
const char* const kImage = "TPictrelIO.PrintImage: ";
const char* const kImageEx = "TPictrelIO.PrintImageEx: ";

void Log(const char* Prefix, const char* Message) {
  WritePrintLog(std::string(Prefix) + Message);
}

// Device pixels of a length in inches, truncated toward zero and kept in
// 32 bits.
int32_t Dots(double Dpi, double Inches) {
  const double v = std::trunc(Dpi * Inches);
  // Only NaN differs from itself. It has to be caught here, because clamp would pass it on and
  // converting it to an integer is undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Resolution and size in pixels of the device behind a canvas: the
// printer's for its page canvas, the screen's for any other.
struct TDeviceCaps {
  int32_t DpiX, DpiY, Width, Height;
};

TDeviceCaps CanvasCaps(TCanvas* Canvas) {
  TPrinter* p = Printer();
  // The page canvas is recognised by its address. Any other canvas is measured by its clip
  // rectangle, and a null one gets a size of 0 by 0.
  if (Canvas && Canvas == p->Canvas())
    return {p->Resolution(), p->Resolution(), p->PageWidth(), p->PageHeight()};
  const TRect r = Canvas ? Canvas->ClipRect() : TRect{};
  return {GlobalSettings().SystemDPIX(), GlobalSettings().SystemDPIY(), r.Right - r.Left,
          r.Bottom - r.Top};
}

// The drawing step of one rectangle: the filter only when the image is
// reduced horizontally.
void DrawRect(TKQBitmap& Bitmap, TCanvas* Canvas, int32_t dpix, int32_t dpiy, double x, double y,
              double Width, double Height, TResampleFilter Filter, double Gamma) {
  Log(kPosEx, "begin");
  const int32_t left = Dots(dpix, x), top = Dots(dpiy, y);
  const int32_t w = Dots(dpix, Width), h = Dots(dpiy, Height);
  // A bitmap 2000 pixels wide printed 4 inches wide at 300 dpi covers 1200 dots, a ratio of 0.6,
  // so the filter stays; at 8 inches the ratio is 1.2 and it is dropped.
  if (Filter == rfNone || static_cast<double>(w) / Bitmap.Width() >= 1.0) {
    Log(kPosEx, "calling RenderToCanvas without subsampling filter");
    Filter = rfNone;
  } else {
    Log(kPosEx, "calling RenderToCanvas with subsampling filter");
  }
  Bitmap.RenderToCanvas(Canvas, left, top, w, h, Filter, Gamma);
  Log(kPosEx, "end");
}

}  // namespace

std::string TPictrelIO::PrintLogFile() const {
  return ::PrintLogFile();
}

void TPictrelIO::SetPrintLogFile(const std::string& v) {
  ::SetPrintLogFile(v);
}

void TPictrelIO::PrintImagePosEx(TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double x, double y,
                                 double Width, double Height, double GammaCorrection) {
  if (!PrtCanvas || !PrepareBitmap({})) return;
  DrawRect(*fKQBitmap, PrtCanvas, dpix, dpiy, x, y, Width, Height, fPrintingFilterOnSubsampling,
           GammaCorrection);
}

void TPictrelIO::PrintImagePos(TCanvas* PrtCanvas, double x, double y, double Width, double Height,
                               double GammaCorrection) {
  const TDeviceCaps caps = CanvasCaps(PrtCanvas);
  PrintImagePosEx(PrtCanvas, caps.DpiX, caps.DpiY, x, y, Width, Height, GammaCorrection);
}

void TPictrelIO::PrintImage(TCanvas* PrtCanvas, double MarginLeft, double MarginTop,
                            double MarginRight, double MarginBottom, TKQVerticalPos VerticalPos,
                            TKQHorizontalPos HorizontalPos, TKQSize Size, double SpecWidth,
                            double SpecHeight, double GammaCorrection) {
  Log(kImage, "begin");
  if (!PrtCanvas) PrtCanvas = Printer()->Canvas();
  if (PrtCanvas) {
    const TDeviceCaps caps = CanvasCaps(PrtCanvas);
    // The page size goes on in inches: 2400 dots at 300 dpi make 8. The final true lets a poster
    // start new pages.
    PrintImageEx(PrtCanvas, caps.DpiX, caps.DpiY, static_cast<double>(caps.Width) / caps.DpiX,
                 static_cast<double>(caps.Height) / caps.DpiY, MarginLeft, MarginTop, MarginRight,
                 MarginBottom, VerticalPos, HorizontalPos, Size, SpecWidth, SpecHeight,
                 GammaCorrection, true);
  }
  Log(kImage, "end");
}

void TPictrelIO::PrintImageEx(TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double PageWidth,
                              double PageHeight, double MarginLeft, double MarginTop,
                              double MarginRight, double MarginBottom, TKQVerticalPos VerticalPos,
                              TKQHorizontalPos HorizontalPos, TKQSize Size, double SpecWidth,
                              double SpecHeight, double GammaCorrection, bool Printing) {
  Log(kImageEx, "begin");
  if (!PrepareBitmap({}) || dpix < 1 || dpiy < 1) return;
  int32_t imageDpiX = fPictrelView ? fPictrelView->DPIX() : fParams->DpiX();
  int32_t imageDpiY = fPictrelView ? fPictrelView->DPIY() : fParams->DpiY();
  // A resolution of 1 or less counts as unset. The device's own is used instead, so at normal size
  // one image pixel covers one dot.
  if (imageDpiX <= 1) imageDpiX = dpix;
  if (imageDpiY <= 1) imageDpiY = dpiy;

  // The image control's picture prints as 1-bit or 24-bit.
  if (fTImage && fBitmap && fBitmap->PixelFormat() != pf1bit && fBitmap->PixelFormat() != pf24bit) {
    fBitmap->SetPixelFormat(pf24bit);
    // fKQBitmap wraps this bitmap, so it is attached again after the format change and before its
    // size and pixels are used below.
    fKQBitmap->EncapsulateTBitmap(fBitmap, true);
  }

  Log(kImageEx, "setting page sizes");
  const double AW = PageWidth - MarginLeft - MarginRight;
  const double AH = PageHeight - MarginTop - MarginBottom;
  // No printable area: nothing can be placed on the page.
  if (!(AW > 0) || !(AH > 0)) {
    Log(kImageEx, "end");
    return;
  }
  TKQBitmap& source = *fKQBitmap;
  const double BW = source.Width(), BH = source.Height();
  // The size in inches at one image pixel per device dot. S is a factor on this size, and the
  // poster loop relies on that to get back to source pixels.
  const double NW = BW / dpix, NH = BH / dpiy;
  double W = 0, H = 0, S = 1;
  int32_t Cols = 1, Rows = 1;
  switch (Size) {
    case kqsNormal:
      W = BW / imageDpiX;
      H = BH / imageDpiY;
      break;
    case kqsFitToPage:
    case kqsFillPage:
      // The smaller ratio keeps the whole picture inside the area, the larger one covers the area
      // and lets the picture run over. For 3000 by 2000 pixels at 300 dpi on 7.5 by 10 inches the
      // ratios are 0.75 and 1.5, giving 7.5 by 5 inches or 15 by 10.
      S = Size == kqsFitToPage ? std::min(AW / NW, AH / NH) : std::max(AW / NW, AH / NH);
      W = NW * S;
      H = NH * S;
      break;
    case kqsFitToPageStretch:
      W = AW;
      H = AH;
      break;
    case kqsSpecifiedSize:
      W = SpecWidth;
      H = SpecHeight;
      break;
    case kqsMultiplePages: {
      // Fewer than one page across or down still makes one page.
      const double PX = std::max(1.0, std::trunc(SpecWidth));
      const double PY = std::max(1.0, std::trunc(SpecHeight));
      // Here SpecWidth and SpecHeight are numbers of pages, not inches. The picture keeps its
      // proportions, so one direction may need fewer pages than were asked for.
      S = std::min(PX * AW / NW, PY * AH / NH);
      W = NW * S;
      H = NH * S;
      // Halves go to the even neighbour, as the default rounding mode does.
      Cols = static_cast<int32_t>(std::clamp(std::nearbyint(W / AW + 0.49999), 1.0, 10000.0));
      Rows = static_cast<int32_t>(std::clamp(std::nearbyint(H / AH + 0.49999), 1.0, 10000.0));
      break;
    }
  }
  // Offsets are measured over all the pages together and start from the left and top. They turn
  // negative when the picture is larger than the area, which centres the overhang too.
  double offX = 0, offY = 0;
  if (HorizontalPos == kqhpCenter) offX = (Cols * AW - W) / 2;
  if (HorizontalPos == kqhpRight) offX = Cols * AW - W;
  if (VerticalPos == kqvpCenter) offY = (Rows * AH - H) / 2;
  if (VerticalPos == kqvpBottom) offY = Rows * AH - H;

  if (Size != kqsMultiplePages) {
    PrintImagePosEx(PrtCanvas, dpix, dpiy, MarginLeft + offX, MarginTop + offY, W, H,
                    GammaCorrection);
    Log(kImageEx, "end");
    return;
  }

  // Poster: each page gets its piece of the source, cut at the source's
  // resolution and drawn at the scale of the whole.
  TPrinter* printer = Printer();
  // Taken once before the loop, because PrtCanvas is replaced after each new page.
  const bool onPrinter = PrtCanvas == printer->Canvas();
  TKQBitmap tile;
  // X and Y count the inches of the scaled picture already dealt with, not positions on a page.
  double Y = 0;
  for (int32_t r = 0; r < Rows; ++r) {
    double TH = r == 0 ? AH - offY : AH;
    if (Y + TH > H) TH = H - Y;
    double X = 0;
    for (int32_t c = 0; c < Cols; ++c) {
      // The first column loses the offset and the last one ends with the picture. With an area 7.5
      // inches wide and a picture of 12 centred over two pages, offX is 1.5 and both tiles are 6
      // wide.
      double TW = c == 0 ? AW - offX : AW;
      if (X + TW > W) TW = W - X;
      // Dividing by S undoes the scale, and the device resolution then gives source pixels: 6
      // inches at S = 1.2 and 300 dpi is column 1500. Keeping sx and sy inside the source leaves
      // at least one pixel for the tile, so the clamps of tw and th have a valid range.
      const int32_t sx = std::clamp(Dots(dpix, X / S), 0, source.Width() - 1);
      const int32_t sy = std::clamp(Dots(dpiy, Y / S), 0, source.Height() - 1);
      const int32_t tw = std::clamp(Dots(dpix, TW / S), 1, source.Width() - sx);
      const int32_t th = std::clamp(Dots(dpiy, TH / S), 1, source.Height() - sy);
      // The first tile goes on the page that is already open, so a page break comes before each
      // later tile and none follows the last.
      if (Printing && r + c > 0 && onPrinter) {
        printer->NewPage();
        // A new page comes with its own canvas.
        PrtCanvas = printer->Canvas();
      }
      bool made = tile.Allocate(tw, th, source.PixelFormat());
      // The pixels of a kq8p tile are palette indices, so without the source's palette they would
      // print in the wrong colours.
      if (made && source.PixelFormat() == kq8p) source.CopyPaletteTo(&tile);
      // A tile whose rows could not all be read is not printed half made.
      if (made && source.CopyRectTo(&tile, sx, sy, 0, 0, tw, th)) {
        DrawRect(tile, PrtCanvas, dpix, dpiy, MarginLeft + (c == 0 ? offX : 0),
                 MarginTop + (r == 0 ? offY : 0), TW, TH, fPrintingFilterOnSubsampling,
                 GammaCorrection);
      }
      if (!Printing) return;  // a preview shows the first page only
      // Advanced even when the tile could not be made, so the pages after it still show their own
      // part.
      X += TW;
    }
    Y += TH;
  }
  Log(kImageEx, "end");
}

void TPictrelIO::PreviewPrintImage(TBitmap* DestBitmap, int32_t MaxBitmapWidth,
                                   int32_t MaxBitmapHeight, TPrinter* PrinterObj, double MarginLeft,
                                   double MarginTop, double MarginRight, double MarginBottom,
                                   TKQVerticalPos VerticalPos, TKQHorizontalPos HorizontalPos,
                                   TKQSize Size, double SpecWidth, double SpecHeight,
                                   double GammaCorrection) {
  if (!DestBitmap) return;
  TPrinter* printer = PrinterObj ? PrinterObj : Printer();
  const double pw = printer->PageWidth(), ph = printer->PageHeight();
  // The page is fitted to the limits less 5 pixels. A page of 2400 by 3000 dots with limits of 245
  // by 305 gives 10 percent both ways, so f is 0.1 and the preview 240 by 300.
  const double zx = (MaxBitmapWidth - 5) / (pw / 100), zy = (MaxBitmapHeight - 5) / (ph / 100);
  // A bitmap too small for any page gives an empty preview.
  const double f = std::max(0.0, std::min(zx, zy)) / 100;
  const int32_t bw = Dots(f, pw), bh = Dots(f, ph);
  // The resolution shrinks by the same factor, so the page keeps its size in inches: 240 pixels at
  // 30 dpi are still 8 inches, and margins need no conversion.
  const int32_t pdx = Dots(f, printer->Resolution()), pdy = Dots(f, printer->Resolution());
  DestBitmap->SetPixelFormat(pf24bit);
  DestBitmap->SetSize(1, 1);
  DestBitmap->SetSize(bw, bh);
  for (int32_t y = 0; y < DestBitmap->Height(); ++y)
    std::fill_n(DestBitmap->ScanLine(y), static_cast<size_t>(DestBitmap->Width()) * 3,
                uint8_t{255});
  // Leaves the blank white page, and keeps the divisions below from dividing by zero.
  if (pdx < 1 || pdy < 1) return;
  TCanvas canvas(DestBitmap);
  PrintImageEx(&canvas, pdx, pdy, static_cast<double>(bw) / pdx, static_cast<double>(bh) / pdy,
               MarginLeft, MarginTop, MarginRight, MarginBottom, VerticalPos, HorizontalPos, Size,
               SpecWidth, SpecHeight, GammaCorrection, false);
  // The margin frame is drawn after the picture, so its inside must stay clear or it would cover
  // the picture.
  canvas.Brush()->Style = bsClear;
  canvas.Pen()->Color = static_cast<TColor>(192 | (192 << 8) | (192 << 16));
  canvas.Pen()->Style = psDot;
  canvas.Pen()->Width = 1;
  canvas.Rectangle(Dots(pdx, MarginLeft), Dots(pdy, MarginTop), Dots(1, bw - MarginRight * pdx),
                   Dots(1, bh - MarginBottom * pdy));
}

// ---------------------------------------------------------------- square pixels

TKQBitmap* ResampleToSquarePixels(TKQBitmap* Bitmap, TIOParamsVals& Params, bool Filtered) {
  // The caller gets back either Bitmap itself, unchanged, or a new bitmap that it must free.
  // Bitmap is not freed here, so the two pointers have to be compared.
  if (!Bitmap) return Bitmap;
  const int32_t dx = Params.DpiX(), dy = Params.DpiY();
  if (dx == dy || dx <= 0 || dy <= 0 || Bitmap->Width() <= 0 || Bitmap->Height() <= 0)
    return Bitmap;
  if (Params.Width() <= 0 || Params.Height() <= 0) return Bitmap;
  // In 64 bits, and never below one pixel nor beyond what a side may hold.
  auto side = [](int64_t Size, int32_t From, int32_t To) {
    const int64_t v = Size * To / From;
    return static_cast<int32_t>(std::clamp<int64_t>(v, 1, std::numeric_limits<int32_t>::max()));
  };
  int32_t w = Params.Width(), h = Params.Height();
  // The shorter side is the one resized, and a square picture changes its width. At 1000 by 500
  // pixels and 200 by 100 dpi the height becomes 500 * 200 / 100 = 1000; with the resolutions
  // swapped it shrinks to 250.
  const bool taller = h < w;
  if (taller)
    h = side(h, dy, dx);
  else
    w = side(w, dx, dy);
  // A resolution pair far apart would make the picture too large to hold:
  // it keeps its pixels.
  if (!KQValidDimensions(w, h)) return Bitmap;
  // Params changes only once the new size has been accepted, so a refused picture keeps its old
  // size and resolution there.
  if (taller) {
    Params.SetDpiY(dx);
    Params.SetHeight(h);
  } else {
    Params.SetDpiX(dy);
    Params.SetWidth(w);
  }
  auto target = std::make_unique<TKQBitmap>();
  target->Assign(Bitmap);
  if (Filtered) {
    if (target->PixelFormat() != kq24RGB) target->SetPixelFormat(kq24RGB);
    target->Resample(w, h, GlobalSettings().DefaultResampleFilter(), false);
  } else {
    target->Resample(w, h, rfNone, false);
  }
  return target.release();
}
