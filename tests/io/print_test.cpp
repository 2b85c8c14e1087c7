/*
 * Exercises printing and print preview through TPictrelIO, the stored preview parameters and the
 * resampling to square pixels. The placement tests fill a picture with solid colours, draw it on a
 * white canvas, into a preview or into a PDF that pdftoppm turns back into pixels, and compare the
 * box of inked pixels with the place expected in dots. The others read the log, the heap or the
 * resulting sizes. Canvas tests work at the screen resolution, PDF tests at that of the printer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/print_log.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/pictrel_io.h"
#include "io/print_params.h"
#include "io_test_support.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/printer.h"
#include "support/heap.h"
#include "support/pdf_printer.h"
#include "support/pictures.h"
#include "support/pnm.h"

namespace {

using Printing = StartedLibrary;
using kqtest::CaptureText;
using kqtest::ParsePNMRGB;
using kqtest::RunCapture;
using kqtest::TRGBImage;

// Left and right halves of two colours (blue, green, red bytes).
void FillHalves(TKQBitmap& b, int32_t w, int32_t h, const uint8_t Left[3], const uint8_t Right[3]) {
  // A failed ASSERT leaves only this helper, so the calling test goes on with a bitmap that was
  // not filled.
  ASSERT_TRUE(b.Allocate(w, h, kq24RGB));
  for (int32_t y = 0; y < h; ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanline(y));
    // For an odd width the middle column goes to the right half: with w = 5, w / 2 is 2, so
    // columns 0 and 1 are left and 2 to 4 are right.
    for (int32_t x = 0; x < w; ++x) std::memcpy(p + 3 * x, x < w / 2 ? Left : Right, 3);
  }
}

const uint8_t kRed[3] = {0, 0, 255};
const uint8_t kBlue[3] = {255, 0, 0};

struct TBox {
  // The -1 in Left doubles as the sign that no ink was found; the tests for blank pages rely on
  // it.
  int32_t Left = -1, Top = -1, Right = -1, Bottom = -1;  // exclusive right and bottom
};

// The box of the pixels that are neither white nor silver.
TBox InkBox(TBitmap& b) {
  TBox r;
  for (int32_t y = 0; y < b.Height(); ++y) {
    // The pointer moves three bytes a pixel, so the bitmap must be 24-bit.
    const uint8_t* p = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x, p += 3) {
      // Silver counts as paper because the preview draws its margin frame in silver dots. Other
      // greys, black included, are ink.
      const bool paper = p[0] == p[1] && p[1] == p[2] && (p[0] == 255 || p[0] == 192);
      if (paper) continue;
      if (r.Left < 0 || x < r.Left) r.Left = x;
      // Rows are visited from top to bottom, so Top is set once, at the first inked row, while
      // Bottom is overwritten until the last.
      if (r.Top < 0) r.Top = y;
      // The + 1 makes the edge exclusive, so that Right - Left is the width: one pixel at x = 7
      // gives 7 and 8.
      r.Right = std::max(r.Right, x + 1);
      r.Bottom = y + 1;
    }
  }
  return r;
}

TBox InkBox(const TRGBImage& img) {
  TBox r;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* p = &img.px[(static_cast<size_t>(y) * img.w + x) * 3];
      // Rendered pages need a looser test than canvases: a pixel with its three bytes above 200 is
      // paper, so a pale, blended edge does not widen the box.
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) continue;
      if (r.Left < 0 || x < r.Left) r.Left = x;
      if (r.Top < 0) r.Top = y;
      r.Right = std::max(r.Right, x + 1);
      r.Bottom = y + 1;
    }
  return r;
}

std::vector<std::string> LogMessages(const std::string& Path, const std::string& Prefix) {
  std::ifstream in(Path);
  std::vector<std::string> r;
  for (std::string s; std::getline(in, s);) {
    // A log line is a stamp, " : " and the message. A line without the separator is returned as
    // "<no stamp>" whatever the prefix, so that it upsets the comparison with the wanted list
    // instead of being passed over.
    const size_t at = s.find(" : ");
    if (at == std::string::npos) {
      r.push_back("<no stamp>");
      continue;
    }
    const std::string m = s.substr(at + 3);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    if (m.rfind(Prefix, 0) == 0) r.push_back(m);
  }
  return r;
}

// A white page canvas of Width x Height inches at the screen resolution.
struct TPaper {
  // Declared before Canvas and so destroyed after it, since the canvas is built on the address of
  // this bitmap.
  TBitmap Page;
  std::unique_ptr<TCanvas> Canvas;
  TPaper(double Width, double Height) {
    const int32_t dpi = GlobalSettings().SystemDPIX();
    Page.SetPixelFormat(pf24bit);
    // At 96 dpi a paper of 8.5 x 11 inches becomes 816 x 1056 pixels; fractions are cut.
    Page.SetSize(static_cast<int>(Width * dpi), static_cast<int>(Height * dpi));
    for (int32_t y = 0; y < Page.Height(); ++y)
      std::fill_n(Page.ScanLine(y), static_cast<size_t>(Page.Width()) * 3, uint8_t{255});
    Canvas = std::make_unique<TCanvas>(&Page);
  }
};

TEST_F(Printing, PreviewParamsStreamAndKeys) {
  TIOPrintPreviewParams p;
  EXPECT_EQ(p.GetProperty("MARGINTOP"), "1");
  // Keys are matched without regard to case, and an unknown key gives an empty string instead of
  // an error.
  EXPECT_EQ(p.GetProperty("size"), "1");
  EXPECT_EQ(p.GetProperty("WIDTH"), "-1");
  EXPECT_EQ(p.GetProperty("THUMBNAILSPACING"), "0.1");
  EXPECT_EQ(p.GetProperty("THUMBNAILSHOWTEXT"), "1");
  EXPECT_EQ(p.GetProperty("NOSUCHKEY"), "");

  TMemoryStream defaults;
  p.SaveToStream(defaults);
  // The length does not depend on the values: the changed parameters below also take 85 bytes.
  EXPECT_EQ(defaults.Size(), 85);

  // Every field changed through its key survives the stream.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // German writes a decimal comma, so values such as 0.07 show that neither the keys nor the
  // stream follow the C locale. The old name was copied into a string first, because a later
  // setlocale call may overwrite the buffer it returned.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // Without the locale the test still runs under the old one, and only a CI machine treats that as
  // a failure.
  if (!comma && kqtest::UnderCI()) ADD_FAILURE() << "the de_DE.UTF-8 locale is not installed";
  const std::vector<std::pair<std::string, std::string>> keys = {{"MARGINTOP", "0.07"},
                                                                 {"MARGINLEFT", "2.5"},
                                                                 {"MARGINRIGHT", "0.25"},
                                                                 {"MARGINBOTTOM", "3"},
                                                                 {"POSITION", "8"},
                                                                 {"SIZE", "5"},
                                                                 {"WIDTH", "4.5"},
                                                                 {"HEIGHT", "2.75"},
                                                                 {"GAMMA", "2.2"},
                                                                 {"PRINTTHUMBNAILS", "1"},
                                                                 {"THUMBNAILCOLUMNS", "7"},
                                                                 {"THUMBNAILROWS", "9"},
                                                                 {"THUMBNAILSPACING", "0.3"},
                                                                 {"THUMBNAILSTYLE", "2"},
                                                                 {"THUMBNAILSHOWTEXT", "0"},
                                                                 {"DLGWIDTH", "640"},
                                                                 {"DLGHEIGHT", "480"}};
  TIOPrintPreviewParams changed;
  // The tab and the newline show that white space around a key is ignored.
  for (const auto& [k, v] : keys) changed.SetProperty("\t" + k + "\n", v);
  TMemoryStream s;
  changed.SaveToStream(s);
  ASSERT_EQ(s.Size(), 85);
  s.SetPosition(0);
  TIOPrintPreviewParams back;
  back.LoadFromStream(s);
  // The comparison is on text, so a number must come back in its short form: 2.2 and not a longer
  // expansion of the stored value.
  for (const auto& [k, v] : keys) EXPECT_EQ(back.GetProperty(k), v) << k;
  // Booleans read "T" and "TRUE"; the thumbnail grid falls back to 4 x 5.
  back.SetProperty("PRINTTHUMBNAILS", "0");
  back.SetProperty("printthumbnails", "true");
  EXPECT_TRUE(back.PrintThumbnails());
  back.SetProperty("THUMBNAILROWS", "many");
  back.SetProperty("THUMBNAILCOLUMNS", "");
  // A margin has no fallback of its own: text that is no number turns the loaded 2.5 into 0.
  back.SetProperty("MARGINLEFT", "wide");
  EXPECT_EQ(back.ThumbnailRows(), 5);
  EXPECT_EQ(back.ThumbnailColumns(), 4);
  EXPECT_EQ(back.MarginLeft(), 0);
  // The locale belongs to the whole process, so it goes back before other tests run.
  std::setlocale(LC_ALL, old.c_str());

  // A cut stream raises the read error and changes nothing.
  TMemoryStream cut;
  // Only the last of the 85 bytes is missing, so a reader that stored fields as it went would have
  // changed nearly all of them by the time it failed.
  cut.WriteBuffer(defaults.Memory(), 84);
  cut.SetPosition(0);
  EXPECT_THROW(back.LoadFromStream(cut), EReadError);
  EXPECT_EQ(back.DlgWidth(), 640);

  TTempDir dir;
  changed.SaveToFile(dir.Path("pp.dat"));
  TIOPrintPreviewParams fromFile;
  fromFile.LoadFromFile(dir.Path("pp.dat"));
  EXPECT_EQ(fromFile.GetProperty("MARGINTOP"), "0.07");
  EXPECT_EQ(fromFile.ThumbnailStyle(), ptBorder);
}

// The picture is twice as wide as it is high, and margins of one inch on paper of 8.5 x 11 leave
// an area of 6.5 x 9 inches. Fitting is limited by the width (6.5 x 3.25), filling by the height
// (18 x 9).
TEST_F(Printing, FitAndFillPlaceTheImageInsideTheMargins) {
  const int32_t dpi = GlobalSettings().SystemDPIX();
  TPictrelIO io(nullptr);
  FillHalves(*io.KQBitmap(), 2000, 1000, kRed, kRed);
  struct Case {
    TKQSize Size;
    TKQHorizontalPos H;
    TKQVerticalPos V;
    // Pixels from the corner of the paper, margins included. dpi * 17 / 2 is the paper's right
    // edge at 8.5 inches, where ink is cut off, and dpi * 10 is the bottom of the area. The
    // specified 2 x 2 inches at the bottom right span 5.5 to 7.5 across and 8 to 10 down.
    TBox Want;
  } cases[] = {
      // 6.5 x 3.25 inches at the top left of the area.
      {kqsFitToPage, kqhpLeft, kqvpTop, {dpi, dpi, dpi + dpi * 13 / 2, dpi + dpi * 13 / 4}},
      // Centred: (9 - 3.25) / 2 inches down.
      {kqsFitToPage,
       kqhpCenter,
       kqvpCenter,
       {dpi, dpi + dpi * 23 / 8, dpi + dpi * 13 / 2, dpi + dpi * 23 / 8 + dpi * 13 / 4}},
      // 18 x 9 inches: covers the area's height and runs off the paper.
      {kqsFillPage, kqhpLeft, kqvpTop, {dpi, dpi, dpi * 17 / 2, dpi * 10}},
      {kqsFitToPageStretch, kqhpLeft, kqvpTop, {dpi, dpi, dpi + dpi * 13 / 2, dpi * 10}},
      {kqsSpecifiedSize, kqhpRight, kqvpBottom, {dpi * 11 / 2, dpi * 8, dpi * 15 / 2, dpi * 10}},
  };
  for (const Case& c : cases) {
    TPaper paper(8.5, 11);
    // The vertical position comes before the horizontal one, the reverse of their order in Case.
    // The size of 2 x 2 shows only with kqsSpecifiedSize; the other boxes do not depend on it.
    io.PrintImage(paper.Canvas.get(), 1, 1, 1, 1, c.V, c.H, c.Size, 2, 2, 1);
    const TBox b = InkBox(paper.Page);
    SCOPED_TRACE(static_cast<int>(c.Size));
    // One pixel of slack allows for rounding inches to whole dots.
    EXPECT_NEAR(b.Left, c.Want.Left, 1);
    EXPECT_NEAR(b.Top, c.Want.Top, 1);
    EXPECT_NEAR(b.Right, c.Want.Right, 1);
    EXPECT_NEAR(b.Bottom, c.Want.Bottom, 1);
  }
  // Margins that leave no room print nothing.
  TPaper paper(8.5, 11);
  // The fives are the left and right margins: 10 inches together, more than the 8.5 of the paper.
  io.PrintImage(paper.Canvas.get(), 5, 1, 5, 1, kqvpTop, kqhpLeft, kqsFitToPage, 0, 0, 1);
  EXPECT_EQ(InkBox(paper.Page).Left, -1);
}

TEST_F(Printing, LogLinesAndTheFilterOnlyWhenReducing) {
  TTempDir dir;
  const std::string log = dir.Path("print.log");
  TPictrelIO io(nullptr);
  FillHalves(*io.KQBitmap(), 2000, 1000, kRed, kBlue);
  io.SetPrintLogFile(log);
  TPaper paper(8.5, 11);
  // 2000 pixels go into 6.5 inches, which is 624 dots at 96 dpi, so the picture is reduced and the
  // filter is due.
  io.PrintImage(paper.Canvas.get(), 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsFitToPage, 0, 0, 1);
  // The nesting of the begin and end lines shows the call path: PrintImage goes through
  // PrintImageEx to PrintImagePosEx, which does the drawing.
  const std::vector<std::string> want = {
      "TPictrelIO.PrintImage: begin",
      "TPictrelIO.PrintImageEx: begin",
      "TPictrelIO.PrintImageEx: setting page sizes",
      "TPictrelIO.PrintImagePosEx: begin",
      "TPictrelIO.PrintImagePosEx: calling RenderToCanvas with subsampling filter",
      "TPictrelIO.PrintImagePosEx: end",
      "TPictrelIO.PrintImageEx: end",
      "TPictrelIO.PrintImage: end"};
  EXPECT_EQ(LogMessages(log, "TPictrelIO."), want);
  EXPECT_EQ(PrintLogFile(), log);

  // Enlarged, or with rfNone, no filter.
  io.SetPrintLogFile(log);
  // 30 inches at 96 dpi are 2880 dots for 2000 pixels, so the picture is enlarged.
  io.PrintImagePosEx(paper.Canvas.get(), 96, 96, 0, 0, 30, 15, 1);
  io.SetPrintingFilterOnSubsampling(rfNone);
  // One inch is 96 dots, a strong reduction, so here it is rfNone alone that keeps the filter
  // away.
  io.PrintImagePosEx(paper.Canvas.get(), 96, 96, 0, 0, 1, 0.5, 1);
  const auto got = LogMessages(log, "TPictrelIO.PrintImagePosEx: calling");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "TPictrelIO.PrintImagePosEx: calling RenderToCanvas without subsampling filter");
  EXPECT_EQ(got[1], got[0]);
  // The log name is kept outside io, as PrintLogFile shows, so it is cleared before the directory
  // goes and other tests print.
  io.SetPrintLogFile("");
}

TEST_F(Printing, PreviewIsAWhitePageWithADottedFrame) {
  TPictrelIO io(nullptr);
  FillHalves(*io.KQBitmap(), 200, 100, kRed, kRed);
  TPrinter printer;  // A4 at 150 dpi: 1240 x 1754
  TBitmap preview;
  // 253 / 1240 is 20.4 % and 400 / 1754 is 22.8 %; the smaller ratio, cut to a whole per cent, is
  // the zoom.
  io.PreviewPrintImage(&preview, 253, 400, &printer, 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsFitToPage, 0,
                       0, 1);
  // Zoom 20 %: 248 x 350, 30 dots an inch.
  ASSERT_EQ(preview.Width(), 248);
  // 1754 * 0.2 is 350.8, which is cut and not rounded up.
  ASSERT_EQ(preview.Height(), 350);
  const uint8_t* corner = preview.ScanLine(0);
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 3 * 255);
  // The frame: silver dots along the top margin line, never another colour.
  int silver = 0;
  // 188 columns lie between the margins, and a solid line would turn them all silver.
  for (int32_t x = 30; x < 248 - 30; ++x) {
    const uint8_t* p = preview.ScanLine(30) + 3 * x;
    if (p[0] == 192 && p[1] == 192 && p[2] == 192) ++silver;
  }
  EXPECT_GT(silver, 40);
  EXPECT_LT(silver, 248 - 60) << "dotted, not solid";
  // InkBox passes over silver, so this is the box of the red picture and not of the frame.
  const TBox b = InkBox(preview);
  EXPECT_NEAR(b.Left, 30, 1);
  EXPECT_NEAR(b.Right, 248 - 30, 2);

  // No room for a page: empty, nothing drawn; a negative zoom counts as 0.
  for (int32_t w : {5, 0, -100}) {
    // A width of 5 is 0.4 % of 1240 and is cut to a zoom of 0. The preview still holds 248 x 350
    // from before, so it has to be emptied, not just left alone.
    io.PreviewPrintImage(&preview, w, 400, &printer, 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsFitToPage, 0,
                         0, 1);
    EXPECT_EQ(preview.Width(), 0) << w;
    EXPECT_EQ(preview.Height(), 0) << w;
  }
}

TEST_F(Printing, NormalSizeFollowsTheImageResolutionOnThePrinter) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  TTempDir dir;
  // A printer finer than the screen: a 100-pixel image at 100 dpi takes an
  // inch, 200 of the printer's dots; at 0 or 1 dpi (no resolution) a pixel
  // takes one dot.
  const int32_t printerDpi = 200;
  struct Case {
    int32_t Dpi;
    int32_t Side;  // device pixels
  } cases[] = {{100, 200}, {0, 100}, {1, 100}};
  for (const Case& c : cases) {
    TPictrelIO io(nullptr);
    FillHalves(*io.KQBitmap(), 100, 100, kRed, kBlue);
    io.Params().SetDpi(c.Dpi);
    const std::string pdf = dir.Path("normal" + std::to_string(c.Dpi) + ".pdf");
    kqtest::TPdfPrinterScope printer(pdf, printerDpi);
    ASSERT_TRUE(printer->BeginDoc());
    // With no canvas given, the output goes to the printer that the scope has set up.
    io.PrintImage(nullptr, 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsNormal, 0, 0, 1);
    ASSERT_TRUE(printer->EndDoc());
    // Rendering at the printer's resolution makes one pixel one dot. The crop of 500 x 500 has
    // room for the margin of 200 and the largest side of 200.
    const TRGBImage img = ParsePNMRGB(RunCapture("pdftoppm -r " + std::to_string(printerDpi) +
                                                 " -x 0 -y 0 -W 500 -H 500 " + pdf));
    ASSERT_GT(img.w, 0);
    const TBox b = InkBox(img);
    SCOPED_TRACE(c.Dpi);
    // The one-inch margins.
    EXPECT_NEAR(b.Left, printerDpi, 1);
    EXPECT_NEAR(b.Top, printerDpi, 1);
    EXPECT_NEAR(b.Right - b.Left, c.Side, 2);
    EXPECT_NEAR(b.Bottom - b.Top, c.Side, 2);
  }
}

TEST_F(Printing, ALongJobHoldsOnePageAtATime) {
  // A 12-megapixel picture as a poster of twenty pages (five across, four
  // down). Each page goes into the document when the next begins, so at the
  // end of the job the heap holds about one page more than before, however
  // many pages there were; twenty pages held would take twenty times that.
  TTempDir dir;
  TPictrelIO io(nullptr);
  FillHalves(*io.KQBitmap(), 4000, 3000, kRed, kBlue);
  io.SetPrintingFilterOnSubsampling(rfNone);
  kqtest::TPdfPrinterScope printer(dir.Path("poster.pdf"), 50);
  ASSERT_TRUE(printer->BeginDoc());
  // Bytes of one uncompressed page at 24 bits a pixel, the unit for the bound below.
  const size_t page = static_cast<size_t>(printer->PageWidth()) * printer->PageHeight() * 3;
  // Taken after BeginDoc, so that what the printer sets up at the start does not count as growth.
  const size_t before = kqtest::HeapInUse();
  // Wide margins keep the drawing small: what is measured is the pages.
  io.PrintImage(nullptr, 2.4, 4.35, 2.4, 4.35, kqvpTop, kqhpLeft, kqsMultiplePages, 5, 4, 1);
  // Taken before EndDoc, while the job is open and pages held back would still be in memory.
  const size_t after = kqtest::HeapInUse();
  EXPECT_EQ(printer->PageNumber(), 20);
  ASSERT_TRUE(printer->EndDoc());
  // Three pages leave room for the current page and small allocations, yet stay far from the
  // twenty that a hoarding printer would need.
  EXPECT_LT(after, before + 3 * page) << "grew by " << (after - before) << " bytes; a page takes "
                                      << page;
  if (kqtest::PeersPresent({"pdfinfo"})) EXPECT_EQ(printer.Pages(), 20);
}

TEST_F(Printing, PosterSpreadsOverPages) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  TTempDir dir;
  TPictrelIO io(nullptr);
  // The colours meet at column 300 of 600, exactly where the poster is divided between its two
  // pages.
  FillHalves(*io.KQBitmap(), 600, 200, kRed, kBlue);
  const std::string pdf = dir.Path("poster.pdf");
  kqtest::TPdfPrinterScope printer(pdf);
  ASSERT_TRUE(printer->BeginDoc());
  io.PrintImage(nullptr, 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsMultiplePages, 2, 1, 1);
  ASSERT_TRUE(printer->EndDoc());
  EXPECT_NE(CaptureText("pdfinfo " + pdf).find("Pages:           2"), std::string::npos);
  // Each page holds its half: red on the first, blue on the second, each
  // filling the area's width from the margin.
  const int dpi = printer->Resolution();
  // The page width in inches less two margins, in dots again: 1240 dots at 150 dpi would give 940.
  const int aw = static_cast<int>((printer->PageWidth() / static_cast<double>(dpi) - 2) * dpi);
  const uint8_t* want[] = {kRed, kBlue};
  for (int page = 1; page <= 2; ++page) {
    const TRGBImage img =
        ParsePNMRGB(RunCapture("pdftoppm -r " + std::to_string(dpi) + " -f " +
                               std::to_string(page) + " -l " + std::to_string(page) + " " + pdf));
    ASSERT_GT(img.w, 0);
    const TBox b = InkBox(img);
    SCOPED_TRACE(page);
    EXPECT_NEAR(b.Left, dpi, 1);
    EXPECT_NEAR(b.Top, dpi, 1);
    EXPECT_NEAR(b.Right - b.Left, aw, 2);
    const uint8_t* mid =
        &img.px[(static_cast<size_t>((b.Top + b.Bottom) / 2) * img.w + (b.Left + b.Right) / 2) * 3];
    // The indexes cross because the rendered pixel has red first while kRed and kBlue have blue
    // first. The slack of 8 allows for small colour changes on the way through the PDF.
    EXPECT_NEAR(mid[0], want[page - 1][2], 8);
    EXPECT_NEAR(mid[2], want[page - 1][0], 8);
  }

  // The preview shows the first page only.
  TBitmap preview;
  io.PreviewPrintImage(&preview, 253, 400, printer.Printer(), 1, 1, 1, 1, kqvpTop, kqhpLeft,
                       kqsMultiplePages, 2, 1, 1);
  const TBox b = InkBox(preview);
  // Three pixels inside the right edge: had the whole poster been drawn, this spot would be blue.
  const uint8_t* p = preview.ScanLine((b.Top + b.Bottom) / 2) + 3 * (b.Right - 3);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(p[0], 0);
}

TEST_F(Printing, SquarePixels) {
  struct Case {
    int32_t W, H, DpiX, DpiY;
    // In these cases the longer side keeps its pixels and its resolution, and the other side is
    // scaled to match. 200 x 100 at 100 x 200 dpi gets 100 * 100 / 200 = 50 rows at 100 dpi; 2
    // rows at 1 x 1000 dpi would come to 0.002 and are held at 1.
    int32_t WantW, WantH, WantDpiX, WantDpiY;
  } cases[] = {
      {100, 200, 100, 200, 200, 200, 200, 200},
      {200, 100, 100, 200, 200, 50, 100, 100},
      {400, 300, 200, 100, 400, 600, 200, 200},
      // Never below one pixel.
      {300, 2, 1, 1000, 300, 1, 1, 1},
  };
  for (bool filtered : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + (filtered ? " f" : ""));
      TKQBitmap b;
      FillHalves(b, c.W, c.H, kRed, kBlue);
      TIOParamsVals p(nullptr);
      p.SetWidth(c.W);
      p.SetHeight(c.H);
      p.SetDpiX(c.DpiX);
      p.SetDpiY(c.DpiY);
      // A changed picture is a new bitmap that the caller must delete, while p is updated in place
      // to the new size and resolution.
      std::unique_ptr<TKQBitmap> r(ResampleToSquarePixels(&b, p, filtered));
      ASSERT_NE(r.get(), &b);
      EXPECT_EQ(r->Width(), c.WantW);
      EXPECT_EQ(r->Height(), c.WantH);
      EXPECT_EQ(p.Width(), c.WantW);
      EXPECT_EQ(p.Height(), c.WantH);
      EXPECT_EQ(p.DpiX(), c.WantDpiX);
      EXPECT_EQ(p.DpiY(), c.WantDpiY);
      EXPECT_EQ(r->PixelFormat(), kq24RGB);
      EXPECT_EQ(b.Width(), c.W) << "the source stays";
    }
  TKQBitmap b;
  FillHalves(b, 10, 10, kRed, kBlue);
  // Equal resolutions need no work, and zero or negative ones give no usable ratio. In both cases
  // the source itself comes back, so the pointer is compared and not owned.
  for (auto [x, y] : {std::pair{72, 72}, {0, 72}, {72, -1}}) {
    TIOParamsVals p(nullptr);
    p.SetWidth(10);
    p.SetHeight(10);
    p.SetDpiX(x);
    p.SetDpiY(y);
    EXPECT_EQ(ResampleToSquarePixels(&b, p, true), &b);
  }
  // Grey stays grey without the filter.
  TKQBitmap g;
  ASSERT_TRUE(g.Allocate(4, 2, kq8g));
  TIOParamsVals p(nullptr);
  p.SetWidth(4);
  p.SetHeight(2);
  p.SetDpiX(100);
  p.SetDpiY(50);
  std::unique_ptr<TKQBitmap> r(ResampleToSquarePixels(&g, p, false));
  EXPECT_EQ(r->PixelFormat(), kq8g);
  EXPECT_EQ(r->Height(), 4);
}

TEST_F(Printing, AutoAdjustDPIAfterALoad) {
  TTempDir dir;
  TPictrelIO save(nullptr);
  FillHalves(*save.KQBitmap(), 400, 300, kRed, kBlue);
  save.Params().SetDpiX(200);
  save.Params().SetDpiY(100);
  save.SaveToFile(dir.Path("a.tif"), -1);
  ASSERT_FALSE(save.Aborting());
  // A second object makes sure that the resolutions come out of the file and not from memory.
  TPictrelIO io(nullptr);
  io.SetAutoAdjustDPI(true);
  ASSERT_TRUE(io.LoadFromFile(dir.Path("a.tif"), -1));
  EXPECT_EQ(io.KQBitmap()->Width(), 400);
  // 300 rows at 100 dpi become 600 at 200 dpi, the resolution of the longer side.
  EXPECT_EQ(io.KQBitmap()->Height(), 600);
  EXPECT_EQ(io.Params().DpiX(), 200);
  EXPECT_EQ(io.Params().DpiY(), 200);
}

}  // namespace

namespace {

TEST_F(Printing, AttachedImageControlPrintsItsPictureIn24Bit) {
  TPictrelIO io(nullptr);
  auto* image = new TImage(nullptr);
  TBitmap* pic = image->Picture();
  // Starts as 32-bit, so that printing has something to convert.
  pic->SetPixelFormat(pf32bit);
  pic->SetSize(40, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      uint8_t* p = pic->ScanLine(y) + 4 * x;
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  io.SetAttachedTImage(image);
  EXPECT_EQ(io.AttachedTImage(), image);
  // The object works on the control's own picture and not on a copy, which is why the change of
  // pixel format shows in pic after printing.
  EXPECT_EQ(io.Bitmap(), pic);
  EXPECT_EQ(io.KQBitmap()->Width(), 40);

  TPaper paper(8.5, 11);
  io.PrintImage(paper.Canvas.get(), 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsFitToPage, 0, 0, 1);
  EXPECT_EQ(pic->PixelFormat(), pf24bit);
  const TBox b = InkBox(paper.Page);
  EXPECT_NEAR(b.Left, GlobalSettings().SystemDPIX(), 1);
  const uint8_t* mid = paper.Page.ScanLine((b.Top + b.Bottom) / 2) + 3 * ((b.Left + b.Right) / 2);
  EXPECT_EQ(mid[2], 255);
  EXPECT_EQ(mid[0], 0);

  // Freed, the control is forgotten and nothing prints.
  delete image;
  EXPECT_EQ(io.AttachedTImage(), nullptr);
  EXPECT_EQ(io.Bitmap(), nullptr);
  TPaper blank(8.5, 11);
  io.PrintImage(blank.Canvas.get(), 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsFitToPage, 0, 0, 1);
  EXPECT_EQ(InkBox(blank.Page).Left, -1);
}

}  // namespace
