// Printing the images of the attached viewer: one image at a place or one
// per page through a temporary input/output component, and contact sheets
// (grids of Columns x Rows cells) drawn on the printer, into a preview
// bitmap or into image files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "base/numeric.h"
#include "base/static_lifetime.h"
#include "core/codec_limits.h"
#include "core/defs.h"
#include "core/text_routines.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/printer.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"

// The preview dialog is called through this hook; while it is empty, DoPrintPreviewDialog returns
// false.
KQ_NO_DESTROY TKQMIOPrintDialogFunc KQMIOPrintDialog;

namespace {

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0;

// The viewer's bitmap of one image, given back unsaved when the scope ends;
// null for an index outside the viewer or an image without a picture.
class TBorrowedBitmap {
 public:
  TBorrowedBitmap(TPictrelMView* View, int32_t Idx) : view_(View) {
    if (view_ && Idx >= 0 && Idx < view_->ImageCount()) bitmap_ = view_->GetTKQBitmap(Idx);
  }
  ~TBorrowedBitmap() {
    // Only a bitmap that was really lent is given back, so a scope that got null ends without
    // touching the viewer.
    if (bitmap_) view_->GiveBackBitmap(bitmap_);
  }
  // A copy would give the same bitmap back twice.
  TBorrowedBitmap(const TBorrowedBitmap&) = delete;
  TBorrowedBitmap& operator=(const TBorrowedBitmap&) = delete;
  TKQBitmap* get() const { return bitmap_; }

 private:
  TPictrelMView* view_;
  TKQBitmap* bitmap_ = nullptr;
};

// One run of the grid: the layout, the canvas (lengths in inches at dpix x
// dpiy dots per inch) and which page.
struct TGridLayout {
  // With the default of 1 an inch is one dot, which lets PrintImagesToFile state all its lengths
  // in pixels.
  int32_t dpix = 1, dpiy = 1;
  double PageWidth = 0, PageHeight = 0;
  // Stops the run after one page of cells and keeps it from asking the printer for a new page.
  bool OnePage = false;
  int32_t Columns = 1, Rows = 1;
  double HorizSpace = 0, VertSpace = 0;
  bool PrintSelected = false;
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  bool DrawBox = false, DrawText = false, DrawShadow = false;
  TColor BoxColor = kBlack;
  // Counted from 0; a negative value is treated as the first page.
  int32_t Page = 0;
};

// The grid's own settings; the canvas, page size and page are the caller's.
TGridLayout GridLayout(int32_t Columns, int32_t Rows, double HorizSpace, double VertSpace,
                       bool PrintSelected, double MarginLeft, double MarginTop, double MarginRight,
                       double MarginBottom, bool DrawBox, bool DrawText, bool DrawShadow,
                       TColor BoxColor) {
  TGridLayout l;
  l.Columns = Columns;
  l.Rows = Rows;
  l.HorizSpace = HorizSpace;
  l.VertSpace = VertSpace;
  l.PrintSelected = PrintSelected;
  l.MarginLeft = MarginLeft;
  l.MarginTop = MarginTop;
  l.MarginRight = MarginRight;
  l.MarginBottom = MarginBottom;
  l.DrawBox = DrawBox;
  l.DrawText = DrawText;
  l.DrawShadow = DrawShadow;
  l.BoxColor = BoxColor;
  return l;
}

// Draws the images cell by cell, left to right and then down. Run works out the cell size and
// which images to draw; Cell draws one and moves the column, row and page on. It expects at least
// one column and row and resolutions of at least 1, which PrintGrid checks.
class TGridRun {
 public:
  TGridRun(TPictrelMIO& MIO, TPictrelMView& View, TCanvas* Canvas, const TGridLayout& L)
      : mio_(MIO), view_(View), canvas_(Canvas), l_(L) {}

  void Run() {
    io_ = std::make_unique<TPictrelIO>(nullptr);
    proc_ = TPictrelProc::CreateFromBitmap(&work_);
    // The gaps lie between cells, so there is one fewer than columns. A page 8 wide with margins
    // of 0.5, two columns and a gap of 1 gives (8 - (1 + 1)) / 2 = 3.
    cellWidth_ =
        (l_.PageWidth - (l_.MarginLeft + l_.MarginRight + (l_.Columns - 1) * l_.HorizSpace)) /
        l_.Columns;
    cellHeight_ =
        (l_.PageHeight - (l_.MarginTop + l_.MarginBottom + (l_.Rows - 1) * l_.VertSpace)) / l_.Rows;
    // One factor is widened first, so a large grid cannot overflow 32 bits.
    const int64_t perPage = int64_t{l_.Columns} * l_.Rows;
    const int64_t first = l_.Page > 0 ? l_.Page * perPage : 0;
    const int64_t count = l_.PrintSelected ? view_.MultiSelectedImagesCount() : view_.ImageCount();
    // This can be zero or negative for a page past the end: 10 images with 12 per page leave -2
    // for page 1. The loop then draws nothing and the division by n is not reached.
    int64_t n = count - first;
    if (l_.OnePage) n = std::min(n, perPage);
    left_ = n;
    for (int64_t p = first; p < first + n; ++p) {
      const int32_t pos = static_cast<int32_t>(p);
      // With PrintSelected, pos counts through the selection and must be turned into an image
      // index; otherwise it is the index itself.
      Cell(l_.PrintSelected ? view_.MultiSelectedImages(pos) : pos);
      // Progress counts this run's cells, whatever page it starts on.
      if (mio_.OnProgress) mio_.OnProgress(&mio_, TruncInt(double(p - first) / n * 100));
      // Tested after the cell and its progress call, so a handler can stop the run and the cell
      // already drawn remains.
      if (mio_.Aborting()) break;
    }
  }

 private:
  // Writes the text centred in the cell at y (dots); its height in inches,
  // 0 when there is no text.
  double Text(const std::string& Text, TFont* Font, double x0, double Bottom, int Lines) {
    if (Text.empty()) return 0;
    // Without a font of its own the text is drawn in whatever font the canvas has at that moment.
    if (Font) canvas_->Font()->Assign(*Font);
    const int32_t w = canvas_->TextWidth(Text), h = canvas_->TextHeight(Text);
    // Half of the width left over goes in front of the text: 50 dots at 100 per inch in a cell 2
    // wide start at (2 - 0.5) / 2 = 0.75, or 75 dots from the cell's edge.
    const int32_t x = TruncInt(((cellWidth_ - double(w) / l_.dpix) / 2 + x0) * l_.dpix);
    const int32_t y = Lines == 0 ? TruncInt(l_.dpiy * Bottom)
                                 : TruncInt((Bottom - Lines * double(h) / l_.dpiy) * l_.dpiy);
    canvas_->TextOut(x, y, Text);
    return double(h) / l_.dpiy;
  }

  void Cell(int32_t Idx) {
    const double x0 = (cellWidth_ + l_.HorizSpace) * column_ + l_.MarginLeft;
    const double y0 = (cellHeight_ + l_.VertSpace) * row_ + l_.MarginTop;
    {
      // The inner block gives the bitmap back before the box is drawn and before a new page is
      // started.
      TBorrowedBitmap source(&view_, Idx);
      TKQBitmap* bitmap = source.get();
      if (bitmap && l_.DrawShadow) {
        // The shadow is put on a copy, so the viewer's own image is left as it was. The same work
        // bitmap serves every cell because proc_ is attached to it.
        work_.Assign(bitmap);
        if (work_.PixelFormat() != kq24RGB) work_.SetPixelFormat(kq24RGB);
        const TKQVSoftShadow& shadow = view_.SoftShadow();
        proc_->AddSoftShadow(shadow.Radius, shadow.OffsetX, shadow.OffsetY, true, kBlack,
                             shadow.Intensity);
        // The alpha channel is merged onto white before printing, so the soft edge of the shadow
        // becomes ordinary colours.
        work_.RemoveAlphaChannel(true, kWhite);
        bitmap = &work_;
      }
      // An image without a picture gets no texts either, but its box is still drawn and its cell
      // is used up, which keeps the grid in step.
      if (bitmap && bitmap->Width() > 0 && bitmap->Height() > 0) {
        double top = 0, info = 0, bottom = 0;
        if (l_.DrawText) {
          // A clear brush keeps the texts from painting a background behind their letters.
          canvas_->Brush()->Style = bsClear;
          const double cellBottom = y0 + cellHeight_;
          top = Text(view_.ShownText(Idx, kqmtpTop), view_.TopTextFont(), x0, y0, 0);
          info = Text(view_.ShownText(Idx, kqmtpInfo), view_.InfoTextFont(), x0, cellBottom, 2);
          bottom =
              Text(view_.ShownText(Idx, kqmtpBottom), view_.BottomTextFont(), x0, cellBottom, 1);
        }
        const double w = double(bitmap->Width()) / l_.dpix, h = double(bitmap->Height()) / l_.dpiy;
        const double texts = top + info + bottom;
        // The smaller ratio makes the image fit both ways, and small images are enlarged. An image
        // of 2 x 1 inches in a 3 x 2 cell with 0.2 of text gives min(1.5, 1.8) = 1.5, so it prints
        // at 3 x 1.5.
        const double scale = std::min(cellWidth_ / w, (cellHeight_ - texts) / h);
        // Texts taller than the cell leave no room for the image.
        if (scale > 0) {
          const double pw = w * scale, ph = h * scale;
          io_->SetAttachedKQBitmap(bitmap);
          // What is left over is halved on each side. Vertically the texts are taken off first and
          // the top text's height added back, so the image lies between the texts.
          io_->PrintImagePosEx(canvas_, l_.dpix, l_.dpiy, (cellWidth_ - pw) / 2 + x0,
                               (cellHeight_ - ph - texts) / 2 + y0 + top, pw, ph, 1.0);
        }
      }
    }
    if (l_.DrawBox) {
      canvas_->Pen()->Color = l_.BoxColor;
      canvas_->Pen()->Style = psSolid;
      // Set again because the texts may have been skipped; a solid brush would fill the box over
      // the image.
      canvas_->Brush()->Style = bsClear;
      canvas_->Rectangle(TruncInt(l_.dpix * x0), TruncInt(l_.dpiy * y0),
                         TruncInt((x0 + cellWidth_) * l_.dpix),
                         TruncInt((y0 + cellHeight_) * l_.dpiy));
    }
    --left_;
    if (++column_ < l_.Columns) return;
    column_ = 0;
    if (++row_ < l_.Rows) return;
    row_ = 0;
    // No page is started once the last image is drawn, so 12 images in a 3 x 4 grid end without a
    // blank page.
    if (l_.OnePage || left_ <= 0) return;
    TPrinter* printer = Printer();
    // This must be asked before NewPage, which replaces the printer's canvas and would make the
    // comparison fail.
    const bool onPrinter = canvas_ == printer->Canvas();
    printer->NewPage();
    // A new page comes with its own canvas.
    if (onPrinter) canvas_ = printer->Canvas();
  }

  TPictrelMIO& mio_;
  TPictrelMView& view_;
  TCanvas* canvas_;
  const TGridLayout l_;
  double cellWidth_ = 0, cellHeight_ = 0;
  int32_t column_ = 0, row_ = 0;
  int64_t left_ = 0;
  std::unique_ptr<TPictrelIO> io_;
  // Declared before proc_, so it is destroyed after the processor that is attached to it.
  TKQBitmap work_;
  std::unique_ptr<TPictrelProc> proc_;
};

// The name of contact-sheet page i (from 0): the second and later pages
// get "_<i + 1>" before the extension.
std::string SheetFileName(const std::string& FileName, int64_t i) {
  if (i == 0) return FileName;
  const std::string ext = KQExtractFileExt(FileName, true);
  // For i = 1, sheet.jpg becomes sheet_2.jpg. An empty extension puts the number at the end of the
  // name.
  return FileName.substr(0, FileName.size() - ext.size()) + "_" + std::to_string(i + 1) + ext;
}

}  // namespace

// ---------------------------------------------------------------- single images

namespace {

// Prints image Idx of the viewer through a temporary component at the
// image's resolution; nothing for an index without a picture.
template <class Print>
void PrintThroughComponent(TPictrelMIO& MIO, TPictrelMView* View, int32_t Idx, Print&& P) {
  // Declared before the component that uses the bitmap, so the component is gone when the bitmap
  // is given back.
  TBorrowedBitmap source(View, Idx);
  if (!source.get()) return;
  std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(source.get());
  // The new component knows just the pixels, so the resolution is copied over for the printed
  // size. Without parameters it keeps its own.
  if (const TIOParamsVals* params = MIO.Params(Idx)) {
    io->Params().SetDpiX(params->DpiX());
    io->Params().SetDpiY(params->DpiY());
  }
  io->SetPrintingFilterOnSubsampling(MIO.PrintingFilterOnSubsampling());
  P(*io);
}

}  // namespace

void TPictrelMIO::PrintImagePos(int32_t ImageIndex, TCanvas* PrtCanvas, double x, double y,
                                double Width, double Height, double GammaCorrection) {
  if (!PrtCanvas) PrtCanvas = Printer()->Canvas();
  PrintThroughComponent(*this, MView(), ImageIndex, [&](TPictrelIO& io) {
    io.PrintImagePos(PrtCanvas, x, y, Width, Height, GammaCorrection);
  });
}

void TPictrelMIO::PrintImage(int32_t ImageIndex, TCanvas* PrtCanvas, double MarginLeft,
                             double MarginTop, double MarginRight, double MarginBottom,
                             TKQVerticalPos VerticalPos, TKQHorizontalPos HorizontalPos,
                             TKQSize Size, double SpecWidth, double SpecHeight,
                             double GammaCorrection) {
  TPictrelMView* view = MView();
  std::vector<int32_t> images;
  // -7 prints every image and -9 the selected ones. Any other number is one index, and an index
  // outside the viewer prints nothing.
  if (ImageIndex == -7 && view) {
    for (int32_t i = 0; i < view->ImageCount(); ++i) images.push_back(i);
  } else if (ImageIndex == -9 && view) {
    // When a single image is displayed, the visible one stands for the selection.
    if (view->DisplayMode() == mdSingle) {
      images.push_back(view->VisibleFrame());
    } else {
      for (int32_t i = 0; i < view->ImageCount(); ++i)
        if (view->IsSelected(i)) images.push_back(i);
    }
  } else {
    images.push_back(ImageIndex);
  }
  TPrinter* printer = Printer();
  // The printer's page canvas is replaced on every new page.
  const bool onPrinter = !PrtCanvas || PrtCanvas == printer->Canvas();
  for (size_t k = 0; k < images.size(); ++k) {
    // The page is started before each image except the first, so the caller's current page is used
    // and no blank one follows the last.
    if (k > 0) printer->NewPage();
    // Fetched after NewPage, because the canvas of the page before is no longer the one to draw
    // on.
    TCanvas* canvas = onPrinter ? printer->Canvas() : PrtCanvas;
    PrintThroughComponent(*this, view, images[k], [&](TPictrelIO& io) {
      io.PrintImage(canvas, MarginLeft, MarginTop, MarginRight, MarginBottom, VerticalPos,
                    HorizontalPos, Size, SpecWidth, SpecHeight, GammaCorrection);
    });
  }
}

// ---------------------------------------------------------------- contact sheets

namespace {

// Runs the grid on Canvas; the finish is sent however the run ends. Columns
// or Rows below 1 draw nothing (the cell size and the pages divide by them).
void PrintGrid(TPictrelMIO& MIO, TPictrelMView* View, TCanvas* Canvas, const TGridLayout& L) {
  // A stop left from an earlier job would end this one after its first cell.
  MIO.SetAborting(false);
  // Set up before the checks below, so the finish is sent even when nothing can be drawn.
  struct TFinish {
    TPictrelMIO& MIO;
    ~TFinish() { MIO.DoFinishWork(); }
  } finish{MIO};
  if (!View || !Canvas || L.Columns < 1 || L.Rows < 1 || L.dpix < 1 || L.dpiy < 1) return;
  TGridRun(MIO, *View, Canvas, L).Run();
}

}  // namespace

void TPictrelMIO::PrintImages(int32_t Columns, int32_t Rows, double HorizSpace, double VertSpace,
                              bool PrintSelected, double MarginLeft, double MarginTop,
                              double MarginRight, double MarginBottom, bool DrawBox, bool DrawText,
                              bool DrawShadow, TColor BoxColor) {
  TPrinter* printer = Printer();
  TGridLayout l =
      GridLayout(Columns, Rows, HorizSpace, VertSpace, PrintSelected, MarginLeft, MarginTop,
                 MarginRight, MarginBottom, DrawBox, DrawText, DrawShadow, BoxColor);
  l.dpix = l.dpiy = printer->Resolution();
  // Dots become inches: 2550 dots at 300 per inch are 8.5.
  l.PageWidth = double(printer->PageWidth()) / l.dpix;
  l.PageHeight = double(printer->PageHeight()) / l.dpiy;
  PrintGrid(*this, MView(), printer->Canvas(), l);
}

void TPictrelMIO::PreviewPrintImages(TBitmap* DestBitmap, int32_t MaxBitmapWidth,
                                     int32_t MaxBitmapHeight, TPrinter* PrinterObj, int32_t Columns,
                                     int32_t Rows, double HorizSpace, double VertSpace,
                                     bool PrintSelected, double MarginLeft, double MarginTop,
                                     double MarginRight, double MarginBottom, bool DrawBox,
                                     bool /*DrawText*/, bool DrawShadow, TColor BoxColor,
                                     int32_t iPageNo) {
  if (!DestBitmap) return;
  TPrinter* printer = PrinterObj ? PrinterObj : Printer();
  const double pw = printer->PageWidth(), ph = printer->PageHeight();
  // The zoom is a percentage, with 5 pixels kept free each way. A page of 2550 x 3300 dots in 260
  // x 335 gives min(255 / 25.5, 330 / 33) = 10, so the preview is 255 x 330.
  const double zoom =
      std::min((MaxBitmapWidth - 5) / (pw / 100), (MaxBitmapHeight - 5) / (ph / 100));
  // A bitmap too small for any page gives an empty preview.
  const double scale = std::max(0.0, zoom) / 100;
  const int32_t bw = TruncInt(pw * scale), bh = TruncInt(ph * scale);
  // The preview never shows texts.
  TGridLayout l =
      GridLayout(Columns, Rows, HorizSpace, VertSpace, PrintSelected, MarginLeft, MarginTop,
                 MarginRight, MarginBottom, DrawBox, false, DrawShadow, BoxColor);
  // The resolution shrinks with the page, so margins and gaps in inches keep their proportion: 300
  // dots at a scale of 0.1 become 30, and 255 / 30 is again 8.5 inches.
  l.dpix = l.dpiy = TruncInt(printer->Resolution() * scale);
  // Shrunk first so that the format change has one pixel to convert and not the old picture.
  DestBitmap->SetSize(1, 1);
  DestBitmap->SetPixelFormat(pf24bit);
  DestBitmap->SetSize(bw, bh);
  TCanvas canvas(DestBitmap);
  canvas.Brush()->Style = bsSolid;
  canvas.Brush()->Color = kWhite;
  canvas.FillRect(TRect{0, 0, bw, bh});
  // At less than one dot per inch no grid can be laid out, so the preview stays a blank white
  // page.
  if (l.dpix < 1) return;
  l.PageWidth = double(bw) / l.dpix;
  l.PageHeight = double(bh) / l.dpiy;
  l.OnePage = true;
  l.Page = iPageNo;
  PrintGrid(*this, MView(), &canvas, l);
  // The margin frame is drawn after the grid so that it stays visible, with a clear brush so that
  // it does not cover the images.
  canvas.Brush()->Style = bsClear;
  canvas.Pen()->Color = 0xC0C0C0;
  canvas.Pen()->Style = psDot;
  canvas.Pen()->Width = 1;
  // Right and bottom are measured back from the bitmap's edges: a margin of 0.5 at 30 dots per
  // inch in a width of 255 puts the lines at 15 and 240.
  canvas.Rectangle(TruncInt(MarginLeft * l.dpix), TruncInt(MarginTop * l.dpiy),
                   TruncInt(bw - MarginRight * l.dpix), TruncInt(bh - MarginBottom * l.dpiy));
}

void TPictrelMIO::PrintImagesToFile(const std::string& sFilename, int32_t iJpegQuality,
                                    int32_t iImageWidth, int32_t iImageHeight, int32_t iColumns,
                                    int32_t iRows, int32_t iHorzSpace, int32_t iVertSpace,
                                    bool bPrintSelectedOnly, int32_t iHorzMargin,
                                    int32_t iVertMargin, bool bDrawBox, bool bDrawText,
                                    bool bDrawShadow, TColor BackgroundColor, TColor BoxColor,
                                    int32_t iPageNo) {
  TPictrelMView* view = MView();
  // This finish covers the whole job, beside those of the single pages, and is also sent when a
  // page throws.
  struct TFinish {
    TPictrelMIO& MIO;
    ~TFinish() { MIO.DoFinishWork(); }
  } finish{*this};
  if (!view || iColumns < 1 || iRows < 1) return;

  // Lengths in pixels: one dot per inch.
  TGridLayout l =
      GridLayout(iColumns, iRows, iHorzSpace, iVertSpace, bPrintSelectedOnly, iHorzMargin,
                 iVertMargin, iHorzMargin, iVertMargin, bDrawBox, bDrawText, bDrawShadow, BoxColor);
  l.PageWidth = iImageWidth;
  l.PageHeight = iImageHeight;
  // Sheets go to files, so the grid run must not start pages on the printer.
  l.OnePage = true;

  // One page into one file; the page's own grid run sends its finish.
  auto render = [&](const std::string& FileName, int32_t Page) {
    // Checked before the bitmap is made, so an impossible size ends in the same exception as a
    // failed save.
    if (!KQValidDimensions(iImageWidth, iImageHeight))
      throw EKQException("Unable to save to " + FileName);
    TBitmap sheet;
    sheet.SetPixelFormat(pf24bit);
    sheet.SetSize(iImageWidth, iImageHeight);
    {
      // The canvas has its own block and is released before the component reads the finished
      // sheet.
      TCanvas canvas(&sheet);
      canvas.Brush()->Style = bsSolid;
      canvas.Brush()->Color = BackgroundColor;
      canvas.FillRect(TRect{0, 0, iImageWidth, iImageHeight});
      // The layout is shared by all calls; only the page changes from one sheet to the next.
      l.Page = Page;
      PrintGrid(*this, view, &canvas, l);
    }
    std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(&sheet);
    io->Params().SetJPEG_Quality(iJpegQuality);
    // A file that cannot be created is reported as any failed page.
    try {
      io->SaveToFile(FileName, -1);
    } catch (const EStreamError&) {
      throw EKQException("Unable to save to " + FileName);
    }
    // A save can also fail by setting the component's flag without throwing; that becomes the same
    // exception.
    if (io->Aborting()) throw EKQException("Unable to save to " + FileName);
  };

  // One requested page goes into the file under the name as given, without a number.
  if (iPageNo >= 0) {
    render(sFilename, iPageNo);
    return;
  }
  const int64_t count = bPrintSelectedOnly ? view->MultiSelectedImagesCount() : view->ImageCount();
  const int64_t perPage = int64_t{iColumns} * iRows;
  // Rounded up so that a part-filled last page counts: 25 images at 12 per page give 36 / 12 = 3.
  // With no images it is 0 and no file is written.
  const int64_t pages = (count + perPage - 1) / perPage;
  for (int64_t i = 0; i < pages; ++i) {
    render(SheetFileName(sFilename, i), static_cast<int32_t>(i));
    if (OnProgress) OnProgress(this, TruncInt(double(i) / pages * 100));
    // Tested before the next sheet, because PrintGrid clears the flag when it starts.
    if (fAborting) break;
  }
}

// ---------------------------------------------------------------- dialog

bool TPictrelMIO::DoPrintPreviewDialog(const std::string& TaskName, bool PrintAnnotations,
                                       const std::string& Caption, bool ThumbnailPrinting) {
  // The printer is reset before anything else is looked at, and a failed reset ends the call
  // without a dialog.
  if (fResetPrinter && !KQResetPrinterForDialog()) return false;
  if (!MView() || !KQMIOPrintDialog) return false;
  // This only switches thumbnail printing on; with false the value already in the preview
  // parameters stays.
  if (ThumbnailPrinting) fPrintPreviewParams->SetPrintThumbnails(true);
  const TKQPrintDialogRequest request{kqdtDialog, TaskName, PrintAnnotations, Caption};
  return KQMIOPrintDialog(*this, request);
}
