// The printer object: the PDF file printer (pages streamed into the file,
// copies repeated, paper and orientation, failures that leave no document)
// and the queues of the program's private print server (what their drivers
// say, jobs that reach cups-pdf with their paper, copies and title, a queue
// that refuses, a server gone in the middle of a job).

#include "platform/printer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/pdf_printer.h"
#include "support/peers.h"
#include "support/pnm.h"
#include "support/print_server.h"

namespace {

using kqtest::CaptureText;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "Page size:" of pdfinfo.
std::string PdfPageSize(const std::string& Path) {
  const std::string info = CaptureText("pdfinfo '" + Path + "'");
  const size_t at = info.find("Page size:");
  if (at == std::string::npos) return {};
  const size_t from = info.find_first_not_of(' ', at + 10);
  return info.substr(from, info.find(" pts", from) - from);
}

TEST(FilePrinter, PagesAreWhiteBitmapsStreamedIntoAPdfWithTheirCopies) {
  kqtest::TScratchDir dir{"kq_file_printer"};
  TPrinter p;
  EXPECT_EQ(p.Printers().back(), "PDF file");
  ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
  EXPECT_TRUE(p.IsFilePrinter());
  EXPECT_EQ(p.Canvas(), nullptr);
  const std::string file = dir.Path("two_pages.pdf");
  p.SetOutputFile(file);
  p.SetTitle("two pages");
  p.SetCopies(2);
  ASSERT_TRUE(p.BeginDoc());
  EXPECT_FALSE(p.BeginDoc()) << "already printing";
  EXPECT_EQ(p.PageWidth(), 1240);  // A4 at 150 dpi
  EXPECT_EQ(p.PageHeight(), 1754);
  p.SetOrientation(poLandscape);
  EXPECT_EQ(p.Orientation(), poPortrait) << "fixed while printing";
  EXPECT_FALSE(p.SetPaperSize("Letter"));
  TBitmap* page = p.PageBitmap();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Width(), 1240);
  EXPECT_EQ(page->ScanLine(100)[30], 255);
  p.Canvas()->Brush()->Color = clBlack;
  p.Canvas()->FillRect(TRect{150, 150, 300, 300});
  EXPECT_EQ(page->ScanLine(155)[155 * 3], 0);
  p.NewPage();
  EXPECT_EQ(p.PageNumber(), 2);
  EXPECT_EQ(p.PageBitmap()->ScanLine(155)[155 * 3], 255) << "a new page is blank";
  ASSERT_TRUE(p.EndDoc());
  EXPECT_FALSE(p.Printing());
  const std::string pdf = Slurp(file);
  ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf.find("/Count 4"), std::string::npos) << "two pages, two copies";
  if (kqtest::PeersPresent({"pdftoppm"})) {
    // Copies repeat the pages in order: the square on pages 1 and 3 only.
    for (int n : {2, 3}) {
      const kqtest::TRGBImage img =
          kqtest::ParsePNMRGB(kqtest::RunCapture("pdftoppm -r 75 -f " + std::to_string(n) + " -l " +
                                                 std::to_string(n) + " '" + file + "'"));
      ASSERT_GT(img.w, 150) << n;
      EXPECT_EQ(img.At(110, 110, 0) < 64, n % 2 == 1) << n;
      EXPECT_GT(img.At(40, 40, 0), 200) << n;
    }
  }

  // An aborted document leaves the file that was there as it was.
  ASSERT_TRUE(p.BeginDoc());
  p.Abort();
  EXPECT_FALSE(p.Printing());
  EXPECT_EQ(Slurp(file), pdf);

  // A fresh selection resets the settings.
  p.SetOrientation(poLandscape);
  EXPECT_EQ(p.PageWidth(), 1754);
  ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
  EXPECT_EQ(p.Copies(), 1);
  EXPECT_EQ(p.Orientation(), poPortrait);
  EXPECT_EQ(p.Title(), "");
  EXPECT_FALSE(p.SetPrinter(static_cast<int>(p.Printers().size()), true));
  EXPECT_FALSE(p.SetPrinter(-1, true));
}

TEST(FilePrinter, PaperAndOrientationShapeThePageAndTheSheet) {
  KQ_REQUIRE_PEERS("pdfinfo");
  kqtest::TScratchDir dir{"kq_file_paper"};
  TPrinter p;
  ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
  EXPECT_EQ(p.PaperSize(), "A4");
  const std::vector<std::string> sizes = p.PaperSizes();
  EXPECT_EQ(sizes, (std::vector<std::string>{"A4", "Letter", "Legal", "A3", "A5"}));
  EXPECT_FALSE(p.SetPaperSize("Tabloid"));
  struct Case {
    const char* Paper;
    TPrinterOrientation Orientation;
    int Dpi, Width, Height;
    const char* Sheet;  // pdfinfo, in points
  } cases[] = {
      {"A4", poPortrait, 150, 1240, 1754, "595 x 842"},
      {"Letter", poPortrait, 150, 1275, 1650, "612 x 792"},
      {"Letter", poLandscape, 150, 1650, 1275, "792 x 612"},
      {"A5", poPortrait, 72, 420, 595, "420 x 595"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Paper) + " " + std::to_string(c.Orientation));
    ASSERT_TRUE(p.SetPaperSize(c.Paper));
    p.SetOrientation(c.Orientation);
    p.SetResolution(c.Dpi);
    EXPECT_EQ(p.PageWidth(), c.Width);
    EXPECT_EQ(p.PageHeight(), c.Height);
    const std::string file = dir.Path("sheet.pdf");
    p.SetOutputFile(file);
    ASSERT_TRUE(p.BeginDoc());
    EXPECT_EQ(p.PageBitmap()->Width(), c.Width);
    EXPECT_EQ(p.PageBitmap()->Height(), c.Height);
    ASSERT_TRUE(p.EndDoc());
    EXPECT_EQ(PdfPageSize(file), c.Sheet);
  }
  // The file printer keeps its resolution when selected afresh.
  ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
  EXPECT_EQ(p.Resolution(), 72);
}

// A program may turn the page into another form before drawing on it: the page
// and the copies repeated from it show the same colours.
TEST(FilePrinter, PagesOfEveryFormPrintWithTheirColoursOnEachCopy) {
  KQ_REQUIRE_PEERS("pdftoppm");
  kqtest::TScratchDir dir{"kq_file_forms"};
  TPrinter p;
  ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
  p.SetResolution(72);
  ASSERT_TRUE(p.SetPaperSize("A5"));
  // Each writes one dot: a red (for one bit, black) square on white.
  using TPut = void (*)(uint8_t * Row, int X, bool Square);
  struct Case {
    const char* Name;
    TPixelFormat Format;
    TPut Put;
    uint8_t R, G, B;  // the square
  } cases[] = {
      {"1 bit", pf1bit,
       [](uint8_t* r, int x, bool sq) {
         const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
         r[x / 8] = sq ? r[x / 8] & ~bit : r[x / 8] | bit;
       },
       0, 0, 0},
      // Index 1 is red in the table set below, index 0 white.
      {"8 bits", pf8bit, [](uint8_t* r, int x, bool sq) { r[x] = sq ? 1 : 0; }, 255, 0, 0},
      {"16 bits", pf16bit,
       [](uint8_t* r, int x, bool sq) {
         const uint16_t v = sq ? 0xF800 : 0xFFFF;
         r[2 * x] = static_cast<uint8_t>(v);
         r[2 * x + 1] = static_cast<uint8_t>(v >> 8);
       },
       255, 0, 0},
      {"32 bits", pf32bit,
       [](uint8_t* r, int x, bool sq) {
         r[4 * x] = r[4 * x + 1] = sq ? 0 : 255;
         r[4 * x + 2] = r[4 * x + 3] = 255;
       },
       255, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.Path("forms.pdf");
    p.SetOutputFile(file);
    p.SetCopies(2);
    ASSERT_TRUE(p.BeginDoc()) << p.LastError();
    TBitmap* page = p.PageBitmap();
    page->SetPixelFormat(c.Format);
    if (c.Format == pf8bit) {
      const TRGBQuad table[2] = {{255, 255, 255, 0}, {0, 0, 255, 0}};
      ASSERT_EQ(page->SetColorTable(0, 2, table), 2);
    }
    for (int y = 0; y < page->Height(); ++y) {
      uint8_t* row = page->ScanLine(y);
      for (int x = 0; x < page->Width(); ++x)
        c.Put(row, x, x >= 100 && x < 200 && y >= 100 && y < 200);
    }
    ASSERT_TRUE(p.EndDoc()) << p.LastError();
    for (int n : {1, 2}) {
      SCOPED_TRACE(n);
      const kqtest::TRGBImage img =
          kqtest::ParsePNMRGB(kqtest::RunCapture("pdftoppm -r 72 -f " + std::to_string(n) + " -l " +
                                                 std::to_string(n) + " '" + file + "'"));
      ASSERT_GT(img.w, 250);
      ASSERT_GT(img.h, 250);
      EXPECT_NEAR(img.At(150, 150, 0), c.R, 24);
      EXPECT_NEAR(img.At(150, 150, 1), c.G, 24);
      EXPECT_NEAR(img.At(150, 150, 2), c.B, 24);
      for (int k = 0; k < 3; ++k) EXPECT_GT(img.At(50, 250, k), 230) << k;
    }
  }
}

TEST(FilePrinter, FailuresLeaveNoDocument) {
  kqtest::TScratchDir dir{"kq_file_fail"};
  TPrinter p;
  ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
  p.SetOutputFile(dir.Path("missing/folder/out.pdf"));
  EXPECT_FALSE(p.BeginDoc());
  EXPECT_NE(p.LastError().find("could not be created"), std::string::npos) << p.LastError();
  EXPECT_FALSE(p.Printing());

  // Without an output file the user is asked for one; no answer, no document.
  p.SetOutputFile("");
  EXPECT_FALSE(p.BeginDoc());
  EXPECT_EQ(p.LastError(), "No output file was given");
  std::string asked;
  kqtest::THookScope fileDialogHook(
      KQFileDialogHook,
      [&](bool Save, const std::string&, const std::string& Filter, std::string& Name) {
        EXPECT_TRUE(Save);
        asked = Filter;
        Name = dir.Path("chosen.pdf");
        return true;
      });
  ASSERT_TRUE(p.BeginDoc());
  ASSERT_TRUE(p.EndDoc());
  fileDialogHook.Restore();
  EXPECT_EQ(asked, "PDF document (*.pdf)");
  EXPECT_EQ(Slurp(dir.Path("chosen.pdf")).rfind("%PDF", 0), 0u);
}

// The document goes where every save goes: a log that standard output
// appends to keeps its lines and gets what the program printed before the
// document, a named pipe is refused before any page, a device takes the
// bytes, and nothing but the target appears in its folder.
TEST(FilePrinter, TheDocumentIsPutInPlaceAsEverySaveIs) {
  enum TKind { kOwn, kPlain, kPipe, kNull, kLink, kAborted };
  const struct {
    const char* Name;
    TKind Kind;
  } targets[] = {
      {"/dev/stdout", kOwn}, {"/proc/self/fd/1", kOwn}, {"/proc/thread-self/fd/1", kOwn},
      {"plain file", kPlain}, {"named pipe", kPipe},    {"/dev/null", kNull},
      {"link to a file", kLink}, {"plain file, print aborted", kAborted},
  };
  const std::string earlier = "what the log held\n", printed = "printed before the document;";
  for (const auto& t : targets) {
    SCOPED_TRACE(t.Name);
    kqtest::TScratchDir dir{"kq_file_gate"};
    const std::string log = dir.Path("run.log");
    std::string name = t.Name;
    if (t.Kind == kPlain || t.Kind == kAborted) name = dir.Path("out.pdf");
    if (t.Kind == kLink) {
      kqtest::WriteFileBytes(dir.Path("out.pdf"), {'o', 'l', 'd'});
      name = dir.Path("link.pdf");
      ASSERT_EQ(::symlink("out.pdf", name.c_str()), 0);
    }
    if (t.Kind == kPipe) {
      name = dir.Path("pipe");
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    }
    kqtest::WriteFileBytes(log, {earlier.begin(), earlier.end()});
    TPrinter p;
    ASSERT_TRUE(p.SetPrinter(p.FilePrinterIndex(), true));
    p.SetOutputFile(name);
    // Standard output is the log for the print only: the test's own lines go where they went.
    std::fflush(nullptr);
    const int saved = ::dup(1);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 1), 1);
    ::close(fd);
    std::fputs(printed.c_str(), stdout);
    const bool begun = p.BeginDoc();
    if (begun) p.Canvas()->FillRect(TRect{10, 10, 60, 60});
    if (begun && t.Kind == kAborted) p.Abort();
    const bool ended = begun && t.Kind != kAborted && p.EndDoc();
    std::fflush(nullptr);
    ::dup2(saved, 1);
    ::close(saved);

    const std::string logged = Slurp(log);
    std::vector<std::string> entries = {"run.log"};
    switch (t.Kind) {
      case kOwn:
        ASSERT_TRUE(ended) << p.LastError();
        ASSERT_EQ(logged.rfind(earlier + printed + "%PDF", 0), 0u) << logged.substr(0, 80);
        EXPECT_NE(logged.find("%%EOF", logged.size() - 8), std::string::npos);
        break;
      case kPlain:
        ASSERT_TRUE(ended) << p.LastError();
        EXPECT_EQ(logged, earlier + printed);
        EXPECT_EQ(Slurp(name).rfind("%PDF", 0), 0u);
        entries.push_back("out.pdf");
        break;
      case kPipe: {
        EXPECT_FALSE(begun);
        EXPECT_EQ(p.LastError(), "The output file could not be created: Cannot create file \"" +
                                     name + "\". cannot replace a pipe");
        EXPECT_EQ(logged, earlier + printed);
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        entries.push_back("pipe");
        break;
      }
      case kNull:
        EXPECT_TRUE(ended) << p.LastError();
        EXPECT_EQ(logged, earlier + printed);
        break;
      case kLink: {
        // The link stays and its file gets the document.
        ASSERT_TRUE(ended) << p.LastError();
        struct stat st;
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(Slurp(dir.Path("out.pdf")).rfind("%PDF", 0), 0u);
        entries.push_back("link.pdf");
        entries.push_back("out.pdf");
        break;
      }
      case kAborted:
        // Nothing of the document is left, beside the target or anywhere it was drawn.
        EXPECT_TRUE(begun) << p.LastError();
        EXPECT_EQ(logged, earlier + printed);
        break;
    }
    std::vector<std::string> present = kqtest::FolderEntries(dir.Dir());
    std::sort(present.begin(), present.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(present, entries);
  }
}

// ---------------------------------------------------------------- queues

class PrintQueues : public testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PRINT_SERVER(s);
    server = s;
    ASSERT_TRUE(server->Running() || server->Start());
    // Three cups-pdf queues: the default one, one whose driver defaults to
    // Letter (and a coarse resolution, so that its jobs pass quickly), and
    // one whose driver is finer than pages are drawn at.
    ASSERT_TRUE(server->AddPdfQueue("kq_plain", {"Resolution=150dpi"}, true)) << server->Log();
    ASSERT_TRUE(server->AddPdfQueue("kq_letter", {"PageSize=Letter", "Resolution=72dpi"}));
    ASSERT_TRUE(server->AddPdfQueue("kq_fine", {"Resolution=1200dpi"}));
  }
  void TearDown() override {
    if (server && !server->Running()) server->Start();
  }
  static int IndexOf(const TPrinter& p, const std::string& Name) {
    const auto& n = p.Printers();
    const auto at = std::find(n.begin(), n.end(), Name);
    return at == n.end() ? -1 : static_cast<int>(at - n.begin());
  }

  kqtest::TPrintServer* server = nullptr;
};

TEST_F(PrintQueues, ListedBeforeTheFilePrinterWithWhatTheirDriversSay) {
  TPrinter p;
  ASSERT_EQ(p.Printers().size(), 4u);
  EXPECT_EQ(p.Printers().back(), "PDF file");
  ASSERT_GE(IndexOf(p, "kq_letter"), 0);
  ASSERT_GE(IndexOf(p, "kq_fine"), 0);
  // The server's default queue comes first, with its driver's A4 and 150 dpi.
  ASSERT_EQ(p.PrinterIndex(), IndexOf(p, "kq_plain"));
  EXPECT_FALSE(p.IsFilePrinter());
  EXPECT_EQ(p.PaperSize(), "A4");
  EXPECT_EQ(p.Resolution(), 150);
  EXPECT_EQ(p.PageWidth(), 1240);
  EXPECT_GT(p.PaperSizes().size(), 10u);

  TPrinterCapabilities caps;
  ASSERT_TRUE(p.Capabilities(IndexOf(p, "kq_letter"), caps));
  EXPECT_EQ(caps.Papers.at(static_cast<size_t>(caps.DefaultPaper)).Key, "Letter");
  EXPECT_EQ(p.PrinterIndex(), IndexOf(p, "kq_plain")) << "asking selects nothing";

  struct Case {
    const char* Queue;
    int Dpi, Width, Height;
  } cases[] = {
      {"kq_letter", 72, 576, 720},  // 8.5 x 11 inches less the edges it cannot print
      {"kq_fine", TPrinter::kMaxPrintDpi, 4958, 7017},  // the driver's A4: 595 x 842 points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Queue);
    ASSERT_TRUE(p.SetPrinter(IndexOf(p, c.Queue), true));
    EXPECT_EQ(p.Resolution(), c.Dpi);
    EXPECT_EQ(p.PageWidth(), c.Width);
    EXPECT_EQ(p.PageHeight(), c.Height);
  }
  // Another queue comes with its own paper; the same one selected again
  // keeps the paper unless its settings are reset.
  ASSERT_TRUE(p.SetPaperSize("A5"));
  p.SetCopies(3);
  ASSERT_TRUE(p.SetPrinter(IndexOf(p, "kq_fine"), false));
  EXPECT_EQ(p.PaperSize(), "A5");
  ASSERT_TRUE(p.SetPrinter(IndexOf(p, "kq_letter"), false));
  EXPECT_EQ(p.PaperSize(), "US Letter");
  EXPECT_EQ(p.Copies(), 3);
  ASSERT_TRUE(p.SetPrinter(IndexOf(p, "kq_letter"), true));
  EXPECT_EQ(p.Copies(), 1);
}

TEST_F(PrintQueues, AJobReachesTheQueueWithItsPaperCopiesAndTitle) {
  KQ_REQUIRE_PEERS("pdfinfo", "pdftoppm");
  TPrinter p;
  ASSERT_TRUE(p.SetPrinter(IndexOf(p, "kq_letter"), true));
  p.SetTitle("two pages");
  p.SetCopies(2);
  server->TakeDocuments();
  ASSERT_TRUE(p.BeginDoc()) << p.LastError();
  // Page 1: a black inch one inch into the printable area, which starts a
  // quarter inch from the left and half an inch from the top; page 2: a
  // red one two inches in.
  const int inch = p.Resolution();
  p.Canvas()->Brush()->Color = clBlack;
  p.Canvas()->FillRect(TRect{inch, inch, 2 * inch, 2 * inch});
  p.NewPage();
  p.Canvas()->Brush()->Color = clRed;
  p.Canvas()->FillRect(TRect{2 * inch, 2 * inch, 3 * inch, 3 * inch});
  ASSERT_TRUE(p.EndDoc()) << p.LastError();
  ASSERT_TRUE(server->WaitForJobs()) << server->Log();
  const std::vector<std::string> docs = server->TakeDocuments();
  ASSERT_EQ(docs.size(), 1u) << server->Log();
  EXPECT_NE(docs[0].find("two_pages"), std::string::npos) << docs[0];
  EXPECT_EQ(server->LastJobAttribute("copies"), "2");
  EXPECT_EQ(server->LastJobAttribute("job-name"), "two pages");
  // cups-pdf leaves the copies to the printer: the pages once, on Letter.
  EXPECT_EQ(kqtest::PdfPageCount(docs[0]), 2);
  EXPECT_EQ(PdfPageSize(docs[0]), "612 x 792");
  struct Probe {
    int X, Y;  // at 50 dpi
    uint8_t R, G, B;
  };
  const std::vector<Probe> pages[] = {
      {{87, 100, 0, 0, 0}, {137, 100, 255, 255, 255}, {87, 50, 255, 255, 255}},
      {{137, 150, 255, 0, 0}, {87, 100, 255, 255, 255}},
  };
  for (int n = 1; n <= 2; ++n) {
    const kqtest::TRGBImage img =
        kqtest::ParsePNMRGB(kqtest::RunCapture("pdftoppm -r 50 -f " + std::to_string(n) + " -l " +
                                               std::to_string(n) + " '" + docs[0] + "'"));
    ASSERT_GT(img.h, 160);
    for (const Probe& pr : pages[n - 1]) {
      SCOPED_TRACE(std::to_string(n) + ": " + std::to_string(pr.X) + "," + std::to_string(pr.Y));
      EXPECT_NEAR(img.At(pr.X, pr.Y, 0), pr.R, 24);
      EXPECT_NEAR(img.At(pr.X, pr.Y, 1), pr.G, 24);
      EXPECT_NEAR(img.At(pr.X, pr.Y, 2), pr.B, 24);
    }
  }
}

TEST_F(PrintQueues, ARefusingQueueOrAGoneServerFailsTheJob) {
  TPrinter p;
  const int plain = IndexOf(p, "kq_plain");
  ASSERT_TRUE(p.SetPrinter(plain, true));
  server->TakeDocuments();

  // A queue that rejects jobs refuses at the start.
  server->Run("cupsreject kq_plain");
  EXPECT_FALSE(p.BeginDoc());
  EXPECT_FALSE(p.LastError().empty());
  EXPECT_FALSE(p.Printing());
  server->Run("cupsaccept kq_plain");

  // An aborted job is cancelled on the server.
  ASSERT_TRUE(p.BeginDoc()) << p.LastError();
  p.Abort();
  ASSERT_TRUE(server->WaitForJobs(10000)) << server->Log();
  EXPECT_EQ(server->LastJobAttribute("job-state"), "7") << "cancelled";

  // The server going away in the middle of a job fails its end.
  ASSERT_TRUE(p.BeginDoc()) << p.LastError();
  server->Stop();
  EXPECT_FALSE(p.EndDoc());
  EXPECT_FALSE(p.LastError().empty());
  EXPECT_FALSE(p.Printing());
  // Without the server the queues are gone: the file printer remains, and
  // is selected (asking for a file name, which nobody gives here).
  p.Refresh();
  EXPECT_EQ(p.Printers(), std::vector<std::string>{"PDF file"});
  EXPECT_EQ(p.PrinterIndex(), p.FilePrinterIndex());
  EXPECT_FALSE(p.BeginDoc());
  EXPECT_EQ(p.LastError(), "No output file was given");
  ASSERT_TRUE(server->Start());
  // The job that never got its document goes.
  server->Run("cancel -a");
  p.Refresh();
  EXPECT_EQ(p.PrinterIndex(), IndexOf(p, "kq_plain")) << "the default again";
  EXPECT_TRUE(server->TakeDocuments().empty());
}

}  // namespace
