// PDF and PostScript documents: the object model's syntax, the file layout's
// worked values, the page counter, and documents of every coding checked by
// qpdf, poppler and ghostscript, which must render them equal to the bitmap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "codecs/pdf/pdf_codec.h"
#include "codecs/pdf/pdf_objects.h"
#include "codecs/ps/ps_codec.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

// Copies exactly Size() bytes from the start of the buffer, so zero bytes in binary image data
// survive and the stream's current position does not matter.
std::string Text(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

std::string Written(TKQPDFObject& o) {
  TMemoryStream s;
  o.Write(s);
  return Text(s);
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
int Occurrences(const std::string& Hay, const std::string& Needle) {
  int n = 0;
  for (size_t at = Hay.find(Needle); at != std::string::npos; at = Hay.find(Needle, at + 1)) ++n;
  return n;
}

// A picture as kq24RGB, or reduced to black and white.
void Picture(TKQBitmap& b, int w, int h, bool Bilevel, uint32_t Seed = 3) {
  ToBitmap(MakePicture(w, h, 0, Seed), b, false);
  // The reduction changes the bitmap itself. Tests therefore take their reference from
  // FromBitmap(b) afterwards, not from the colour picture it started as.
  if (Bilevel) b.SetPixelFormat(kq1g);
}

// Lossless pages must render exactly; JPEG pages within a mean error per
// sample (the picture's noise and edges cost a quality-75 JPEG about 17).
::testing::AssertionResult Rendered(const TRGBAImage& Want, bool Lossy,
                                    const std::function<const uint8_t*(int x, int y)>& Got) {
  // Got must return at least three samples for any pixel of Want, so callers assert the rendered
  // size first. Alpha is not compared. As a scale for the lossy limit, a 37 x 23 picture has 2553
  // samples, so a mean of 20 lets the differences add up to 51060.
  int64_t sum = 0;
  int worst = 0;
  for (int y = 0; y < Want.h; ++y)
    for (int x = 0; x < Want.w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int d = std::abs(Got(x, y)[ch] - Want.At(x, y)[ch]);
        sum += d;
        worst = std::max(worst, d);
      }
  const double mean = static_cast<double>(sum) / (3.0 * Want.w * Want.h);
  if (Lossy ? mean <= 20 : worst == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "worst " << worst << ", mean " << mean;
}

// The library is started once for the whole suite, so its tests share one set of global settings:
// a test that changes a setting has to put it back. The scratch directory is a member and thus new
// for each test. PDF() and PS() give a document as a string for byte checks, and Save() puts such
// a string on disk for the external tools.
class Documents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KQLibraryStartup(); }
  static void TearDownTestSuite() { KQLibraryShutdown(); }

  // The document of the given pages, written through begin, pages, end.
  static std::string PDF(std::vector<TKQBitmap*> Pages, TIOParamsVals& Params) {
    // The progress record holds the address of this flag, so the flag has to live until the last
    // page is written. It is checked once at the end and covers all pages.
    bool aborting = false;
    TProgressRec p;
    p.Aborting = &aborting;
    // Pages are handed over without a stream; the output goes out in the final call. Params is
    // passed by reference because the writer may change it, for instance to report the coding it
    // really used.
    TKQPDFDocumentRec* doc = KQBeginPDFDocument(Params);
    for (TKQBitmap* b : Pages) KQWritePDFPage(doc, b, Params, p);
    TMemoryStream s;
    KQEndPDFDocument(doc, s, Params);
    EXPECT_FALSE(aborting);
    return Text(s);
  }
  static std::string PS(std::vector<TKQBitmap*> Pages, TIOParamsVals& Params) {
    bool aborting = false;
    TProgressRec p;
    p.Aborting = &aborting;
    // Unlike PDF, PostScript is given its stream at the start, and the head precedes the pages.
    // The same stream must go to all three steps.
    TMemoryStream s;
    TKQPSDocumentRec* doc = KQBeginPSDocument(s, Params);
    for (TKQBitmap* b : Pages) KQWritePSPage(doc, s, b, Params, p);
    KQEndPSDocument(doc, s);
    EXPECT_FALSE(aborting);
    return Text(s);
  }
  void Save(const std::string& Name, const std::string& Data) {
    WriteFileBytes(dir / Name, std::vector<uint8_t>(Data.begin(), Data.end()));
  }
  TScratchDir dir{"kqpdfps"};
};

// ---------------------------------------------------------------- object model

TEST(PdfObjects, Syntax) {
  // The literal holds a, (, b, ), c, one backslash and a line feed. Parentheses and the backslash
  // get a backslash in front, and the line feed becomes the two characters \n.
  TKQPDFStringObject str("a(b)c\\\n");
  EXPECT_EQ(Written(str), "(a\\(b\\)c\\\\\\n)");
  // Text outside ASCII: UTF-16BE behind its byte-order mark.
  TKQPDFStringObject text("Zo\xC3\xAB \xE5\xB1\xB1");
  // The UTF-8 sequences are decoded before they are written: C3 AB becomes the single unit 00EB
  // and E5 B1 B1 becomes 5C71.
  EXPECT_EQ(Written(text), "<FEFF005A006F00EB00205C71>");
  TKQPDFNameObject name(std::string("A B\x80", 4));
  // A space would end the name and 80 is outside ASCII, so both go out as # and two hex digits.
  EXPECT_EQ(Written(name), "/A#20B#80");
  TKQPDFDictionaryObject empty;
  EXPECT_EQ(Written(empty), "<< >>");
  TKQPDFNumericObject n595(595), half(0.5), third(1.0 / 3);
  EXPECT_EQ(Written(n595), "595");
  EXPECT_EQ(Written(half), "0.5");
  EXPECT_EQ(Written(third), "0.333333333333333");
  TKQPDFArrayObject a;
  a.Add(new TKQPDFBooleanObject(true));
  a.Add(new TKQPDFRefObject(4, 0));
  // A space follows each element, the last one too, which is why the layout test below looks for
  // "480 ]" with a space before the bracket.
  EXPECT_EQ(Written(a), "[true 4 0 R ]");
  for (bool cached : {false, true}) {
    TKQPDFStreamObject s("12345", 5);
    if (cached) s.FlushToCache();
    // Moving the data to the cache must not change what is written. /Length counts the five data
    // bytes alone, not the line feed in front of endstream.
    EXPECT_EQ(Written(s), "<< /Length 5\n>>\nstream\n12345\nendstream") << cached;
  }
}

// The cases vary key order, white space and nesting. With a /Pages node of count 2 that has a
// /Parent, followed by one of count 12 without, the answer must be 12. Input without a usable
// count gives 0 rather than an error.
TEST(PdfObjects, PageCounter) {
  struct TCase {
    const char* name;
    std::string data;
    int32_t pages;
  } cases[] = {
      {"line feed", "%PDF\n<< /Type /Pages /Kids [3 0 R] /Count 3\n>>", 3},
      {"space and kids", "<< /Type /Pages /Count 3 /Kids [1 0 R] >>", 3},
      {"intermediate node first",
       "<< /Type /Pages /Parent 1 0 R /Count 2 >> << /Count 12 /Type /Pages >>", 12},
      {"page dictionaries skipped", "<< /Type /Page >> << /Type /Catalog >>", 0},
      {"no count digits", "<< /Type /Pages /Count x >>", 0},
      {"garbage", "\x01\x02<<>>>><<", 0},
      {"empty", "", 0},
  };
  for (const TCase& c : cases) {
    TKQMemStream s(c.data.data(), static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(KQPDFStreamPageCount(s), c.pages) << c.name;
  }
  // A root dictionary that straddles the 8 KB read buffer.
  std::string big(8190, ' ');
  // After 8190 blanks the two characters "<<" fill bytes 8190 and 8191, the last of the first
  // 8192. The keys of the dictionary therefore arrive only with the next read, and the counter has
  // to carry its state across.
  big += "<< /Type /Pages /Count 7 >>";
  TKQMemStream s(big.data(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(KQPDFStreamPageCount(s), 7);
  // A file that cannot be opened counts as having no pages.
  EXPECT_EQ(KQPDFPageCount("/nonexistent/file.pdf"), 0);
}

// ---------------------------------------------------------------- PDF layout

TEST_F(Documents, PdfWorkedValues) {
  TIOParamsVals params(nullptr);
  // A paper size of zero makes the page as large as the image, one point per pixel, hence the
  // MediaBox of 640 x 480 below.
  params.SetPDF_PaperWidth(0);
  params.SetPDF_PaperHeight(0);
  params.SetPDF_Compression(ioPDF_UNCOMPRESSED);
  TKQBitmap b(640, 480, kq24RGB);
  const std::string one = PDF({&b}, params);
  // The second line holds four bytes above 127, the customary sign to transfer programs that a PDF
  // is binary.
  EXPECT_EQ(one.substr(0, 14), "%PDF-1.4\n\xC8\xD2\xF0\xFE\n");
  // The leading space keeps "endobj" from being counted. Seven objects plus the free entry 0 make
  // the "0 8" of the cross-reference section and the /Size 8 of the trailer.
  EXPECT_EQ(Occurrences(one, " 0 obj\n"), 7);
  EXPECT_NE(one.find("7 0 obj\n<< /CreationDate (D:"), std::string::npos);
  EXPECT_NE(one.find("xref\n0 8\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(one.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n"),
            std::string::npos);
  EXPECT_NE(one.find("/MediaBox [0 0 640 480 ]"), std::string::npos);
  // An image is drawn in the unit square, so the matrix scales it by 640 and 480 and leaves it at
  // the origin.
  EXPECT_NE(one.find("q\n640 0 0 480 0 0 cm\n/lm1 Do\nQ"), std::string::npos);
  EXPECT_NE(one.find("<< /Type /XObject\n/Subtype /Image\n/Length 921600\n/ColorSpace "
                     "/DeviceRGB\n/BitsPerComponent 8\n/Width 640\n/Height 480\n>>"),
            std::string::npos);
  // Every cross-reference entry is 20 bytes and points at its "obj" line.
  const size_t xref = one.find("xref\n");
  // From xref + 5 the inner search finds the end of the "0 8" line and the outer one the end of
  // the free entry 0. One byte further is the entry of object 1, and object i follows at 20 * (i -
  // 1).
  const size_t first = one.find('\n', one.find('\n', xref + 5) + 1) + 1;
  for (int i = 1; i <= 7; ++i) {
    const std::string entry = one.substr(first + 20 * static_cast<size_t>(i - 1), 20);
    // Ten digits, a blank, five digits, a blank, the n, a blank and a line feed add up to the 20
    // bytes.
    ASSERT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} 00000 n \n"))) << entry;
    // The expected text is the object number followed by the six characters " 0 obj", hence the
    // length of the digits plus 6.
    EXPECT_EQ(one.substr(std::stoul(entry.substr(0, 10)), std::to_string(i).size() + 6),
              std::to_string(i) + " 0 obj");
  }
  // The ten characters skipped are "startxref\n" itself. The earlier search for "xref\n" found the
  // table and not this word because the table comes first.
  const size_t sx = one.find("startxref\n") + 10;
  EXPECT_EQ(std::stoul(one.substr(sx)), xref);

  // On A4 a 1000 x 500 image is fitted to its width at the top.
  TIOParamsVals a4(nullptr);
  a4.SetPDF_Compression(ioPDF_UNCOMPRESSED);
  a4.SetPDF_Title("T(1)");
  TKQBitmap wide(1000, 500, kq24RGB);
  TKQBitmap second(10, 10, kq24RGB);
  const std::string two = PDF({&wide, &second}, a4);
  // A width of 595 gives a height of 595 * 500 / 1000 = 297.5, cut to 297. PDF measures from the
  // bottom of the page, so the top position needs an offset of 842 - 297 = 545.
  EXPECT_NE(two.find("q\n595 0 0 297 0 545 cm\n/lm1 Do\nQ"), std::string::npos);
  EXPECT_NE(two.find("/MediaBox [0 0 595 842 ]"), std::string::npos);
  EXPECT_NE(two.find("/lm2 Do"), std::string::npos);
  // The second image's number is three above the first's, so each page takes three objects. Both
  // images are listed in the one resource dictionary, object 2, that the two pages refer to.
  EXPECT_NE(two.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>"), std::string::npos);
  EXPECT_EQ(Occurrences(two, "/Resources 2 0 R"), 2);
  EXPECT_NE(two.find("<< /Title (T\\(1\\))\n/CreationDate"), std::string::npos);
  EXPECT_NE(two.find("/Count 2"), std::string::npos);
}

// A requested coding that does not suit the page is replaced and not refused. The tests read the
// result both from the document and from the parameters.
TEST_F(Documents, PdfCodingChoices) {
  TKQBitmap bw, rgb;
  Picture(bw, 33, 17, true);
  Picture(rgb, 33, 17, false);
  {
    TIOParamsVals p(nullptr);
    p.SetPDF_Compression(ioPDF_JPEG);
    const std::string doc = PDF({&bw}, p);
    EXPECT_NE(doc.find("/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n/BlackIs1 true\n"),
              std::string::npos);
    // The parameters now name the coding that was used, not the JPEG that was asked for.
    EXPECT_EQ(p.PDF_Compression(), ioPDF_G3FAX2D);
    EXPECT_EQ(p.BitsPerSample(), 1);
  }
  {
    TIOParamsVals p(nullptr);
    p.SetPDF_Compression(ioPDF_RLE);
    const std::string doc = PDF({&rgb}, p);
    // Run-length coding is not applied to this page: it goes out without a filter, as the raw
    // length below confirms.
    EXPECT_EQ(doc.find("/Filter"), std::string::npos);
    EXPECT_NE(doc.find("/Length 1683\n"), std::string::npos);  // 33 x 17 x 3
    EXPECT_EQ(p.SamplesPerPixel(), 3);
  }
  // LZW: the parameters' coder, else the settings' one, else none at all.
  const TTIFFLZWCompFunc saved = GlobalSettings().DefTIFF_LZWCOMPFUNC();
  // Without a coder in the settings the middle round of the loop would have nothing to fall back
  // on.
  ASSERT_TRUE(saved);
  // With slots at 2 both places hold a coder, at 1 only the settings do, and at 0 neither does.
  for (int slots = 2; slots >= 0; --slots) {
    TIOParamsVals p(nullptr);
    p.SetPDF_Compression(ioPDF_LZW);
    if (slots < 2) p.SetTIFF_LZWCompFunc(nullptr);
    if (slots < 1) GlobalSettings().SetDefTIFF_LZWCOMPFUNC(nullptr);
    const std::string doc = PDF({&rgb, &bw}, p);
    // Restored right after the document is made and before any check, since the settings are
    // shared with the other tests.
    GlobalSettings().SetDefTIFF_LZWCOMPFUNC(saved);
    // Both pages, colour and bilevel, use LZW when there is a coder, so the filter appears twice.
    // Without one the colour page falls back to its 1683 raw bytes.
    EXPECT_EQ(Occurrences(doc, "/Filter /LZWDecode"), slots ? 2 : 0) << slots;
    if (!slots) EXPECT_NE(doc.find("/Length 1683\n"), std::string::npos);
  }
}

// ---------------------------------------------------------------- PDF peers

TEST_F(Documents, PdfPeersReadEveryCoding) {
  KQ_REQUIRE_PEERS("qpdf", "pdfinfo", "pdfimages", "pdftoppm", "convert");
  // The filters are the names pdfimages prints in its "enc" column. It says "image" for anything
  // other than its specially named codings, so LZW and raw data look alike there.
  struct TCoding {
    TIOPDFCompression c;
    const char* bilevelFilter;
    const char* colourFilter;
  } codings[] = {
      {ioPDF_UNCOMPRESSED, "image", "image"}, {ioPDF_RLE, "image", "image"},
      {ioPDF_G4FAX, "ccitt", "image"},        {ioPDF_G3FAX2D, "ccitt", "image"},
      {ioPDF_JPEG, "ccitt", "jpeg"},          {ioPDF_LZW, "image", "image"},
  };
  for (const TCoding& c : codings)
    for (bool bilevel : {true, false}) {
      SCOPED_TRACE(testing::Message() << "coding " << c.c << " bilevel " << bilevel);
      TKQBitmap b;
      // A width of 37 is not a multiple of 8, so each bilevel row ends in a partly filled byte,
      // and errors in the padding would show.
      Picture(b, 37, 23, bilevel);
      TIOParamsVals p(nullptr);
      p.SetPDF_Compression(c.c);
      p.SetPDF_PaperWidth(0);
      p.SetPDF_PaperHeight(0);
      const std::string file = dir / "one.pdf";
      Save("one.pdf", PDF({&b}, p));
      EXPECT_TRUE(RunTool("qpdf --check " + file));
      const std::string list = CaptureText("pdfimages -list " + file);
      // The columns matched are width, height, colour, components, bits per component and
      // encoding.
      EXPECT_TRUE(std::regex_search(
          list, std::regex(std::string("image +37 +23 +") + (bilevel ? "gray +1 +1" : "rgb +3 +8") +
                           " +" + (bilevel ? c.bilevelFilter : c.colourFilter))))
          << list;
      const bool lossy = !bilevel && c.c == ioPDF_JPEG;
      // Poppler interpolates images drawn at less than four times their
      // size: rendered at 4 x 72 dpi, the centre of each 4 x 4 block is the
      // image pixel itself.
      TRGBAImage rendered;
      ASSERT_TRUE(PeerDecode("pdftoppm -r 288 " + file, rendered));
      const TRGBAImage want = FromBitmap(b);
      // The sizes have to hold before the comparison, which indexes the rendering directly: the
      // last column reads 4 * 36 + 2 = 146 of 148.
      ASSERT_EQ(rendered.w, 4 * 37);
      ASSERT_EQ(rendered.h, 4 * 23);
      EXPECT_TRUE(
          Rendered(want, lossy, [&](int x, int y) { return rendered.At(4 * x + 2, 4 * y + 2); }));
      // The pixels taken out of the document are compared exactly, which a JPEG page could not
      // pass.
      if (!lossy) {
        ASSERT_TRUE(RunTool("pdfimages -png " + file + " " + dir / "img"));
        TRGBAImage extracted;
        // pdfimages numbers its output from 000, so the single image of the page is img-000.png.
        ASSERT_TRUE(PeerDecode("convert " + dir / "img-000.png" + " pam:-", extracted));
        EXPECT_EQ(Diff(extracted, want, false), "");
      }
    }
}

TEST_F(Documents, PdfThreePagesOnA4WithInformation) {
  KQ_REQUIRE_PEERS("qpdf", "pdfinfo");
  TKQBitmap a, b, c;
  Picture(a, 40, 30, false);
  Picture(b, 20, 60, true, 5);
  Picture(c, 15, 15, false, 9);
  // No paper size is set here, so the A4 that pdfinfo reports comes from the defaults.
  TIOParamsVals p(nullptr);
  // The parentheses have to be escaped in the document and again in the regular expression that
  // looks for them.
  p.SetPDF_Title("A title (with parens)");
  p.SetPDF_Author("Someone");
  p.SetPDF_Subject("Pages");
  p.SetPDF_Keywords("k1 k2");
  p.SetPDF_Creator("Tests");
  p.SetPDF_Producer("Pictrel");
  Save("three.pdf", PDF({&a, &b, &c}, p));
  const std::string file = dir / "three.pdf";
  EXPECT_TRUE(RunTool("qpdf --check " + file));
  const std::string info = CaptureText("pdfinfo " + file);
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +595 x 842 pts \\(A4\\)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +A title \\(with parens\\)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Author: +Someone")));
  EXPECT_TRUE(std::regex_search(info, std::regex("Keywords: +k1 k2")));
  EXPECT_TRUE(std::regex_search(info, std::regex("Producer: +Pictrel")));
  EXPECT_TRUE(std::regex_search(info, std::regex("CreationDate: +")));
  EXPECT_EQ(KQPDFPageCount(file), 3);
  EXPECT_EQ(CaptureText("qpdf --show-npages " + file), "3\n");
  // qpdf's rewrite without object streams keeps a count the counter finds.
  ASSERT_TRUE(RunTool("qpdf --object-streams=disable " + file + " " + dir / "re.pdf"));
  EXPECT_EQ(KQPDFPageCount(dir / "re.pdf"), 3);
}

// Information in other scripts reads back as given: French (outside ASCII
// but inside Latin-1), Russian and Japanese.
TEST_F(Documents, PdfInformationInEveryScript) {
  KQ_REQUIRE_PEERS("qpdf", "pdfinfo");
  struct TText {
    const char *Title, *Author, *Subject, *Keywords;
  };
  const TText kTexts[] = {
      {"Été à Zoë (l'œuvre)", "Zoë Noël", "Pâques", "forêt, château"},
      {"Съёмка (Москва)", "Пётр Ильич", "Фото", "зима, снег"},
      {"富士山の写真", "山田太郎", "風景", "山、雪"},
  };
  TKQBitmap a;
  Picture(a, 16, 12, false);
  for (const TText& t : kTexts) {
    SCOPED_TRACE(t.Title);
    TIOParamsVals p(nullptr);
    p.SetPDF_Title(t.Title);
    p.SetPDF_Author(t.Author);
    p.SetPDF_Subject(t.Subject);
    p.SetPDF_Keywords(t.Keywords);
    Save("words.pdf", PDF({&a}, p));
    const std::string file = dir / "words.pdf";
    EXPECT_TRUE(RunTool("qpdf --check " + file + " >/dev/null"));
    const std::string info = CaptureText("pdfinfo -enc UTF-8 " + file);
    // Parentheses in the value are escaped by putting a backslash before each match. The line feed
    // at the end of the pattern makes the value reach the end of its line, so trailing rubbish
    // fails as well.
    for (const auto& [key, value] :
         {std::pair{"Title", t.Title}, std::pair{"Author", t.Author},
          std::pair{"Subject", t.Subject}, std::pair{"Keywords", t.Keywords}})
      EXPECT_TRUE(std::regex_search(
          info, std::regex(std::string(key) + ": +" +
                           std::regex_replace(value, std::regex("[()]"), "\\$&") + "\n")))
          << key << "\n"
          << info;
  }
}

// ---------------------------------------------------------------- PostScript

TEST_F(Documents, PsLayout) {
  TIOParamsVals p(nullptr);
  p.SetPS_PaperWidth(612);
  p.SetPS_PaperHeight(792);
  p.SetPS_Compression(ioPS_RLE);
  // Begin then end: the head with 0 pages, then the trailer.
  const std::string empty = PS({}, p);
  // The count sits in a field six columns wide, "0     " here and "3     " below, so the head
  // keeps its length whatever the number of pages. The bounding box ends one short of the 612 x
  // 792 paper.
  EXPECT_NE(empty.find("%%Pages: 0     \r\n%%BoundingBox: 0 0 611 791\r\n%%EndComments\r\n"
                       "%%Trailer\r\n%%EOF\r\n"),
            std::string::npos);
  // The two lines are 16 and 20 bytes long with their line ends, 36 together.
  EXPECT_EQ(empty.substr(0, 36), "%!PS-Adobe-3.0\r\n%%Creator: Pictrel\r\n");
  EXPECT_NE(empty.find("%%Title: No Title\r\n"), std::string::npos);

  TKQBitmap wide(100, 50, kq24RGB), small(3, 1, kq24RGB), bw;
  Picture(bw, 9, 4, true);
  const std::string doc = PS({&wide, &small, &bw}, p);
  EXPECT_NE(doc.find("%%Pages: 3     \r\n"), std::string::npos);
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(doc.find("%%Page: " + std::to_string(n) + " " + std::to_string(n) + "\r\n"),
              std::string::npos);
  // The origin moves to the top of the page and the height is negative because the rows run
  // downwards: 612 * 50 / 100 = 306. The string holds 100 bytes, one per pixel of a row.
  EXPECT_NE(doc.find("%%Page: 1 1\r\n0 792 translate\r\n612 -306 scale\r\n100 50 8\r\n"
                     "[ 100 0 0 50 0 0 ]\r\n/rstr 100 string def\r\n"),
            std::string::npos);
  // The 3-pixel row: three blocks, each with its end marker.
  const size_t page2 = doc.find("%%Page: 2 2"), page3 = doc.find("%%Page: 3 3");
  EXPECT_EQ(Occurrences(doc.substr(page2, page3 - page2), "~>\r\n"), 3);
  // Every %%BeginData count lands on %%EndData.
  int checked = 0;
  // The text searched for is 12 characters plus 6 blanks, so the number is read from at + 18. The
  // count starts after that line's end and must stop exactly at the closing comment, which is 11
  // bytes with its line end.
  for (size_t at = doc.find("%%BeginData:      "); at != std::string::npos;
       at = doc.find("%%BeginData:      ", at + 1)) {
    const size_t lineEnd = doc.find("\r\n", at) + 2;
    const size_t count = std::stoul(doc.substr(at + 18));
    EXPECT_EQ(doc.substr(lineEnd + count, 11), "%%EndData\r\n");
    ++checked;
  }
  // Guards the loop itself: had the search text matched nothing, the loop would have passed
  // without checking a page.
  EXPECT_EQ(checked, 3);
  EXPECT_NE(doc.find("ASCII Bytes\r\nimage\r\n"), std::string::npos);

  // A bilevel page asked for JPEG goes out Group 3 two-dimensional.
  TIOParamsVals j(nullptr);
  j.SetPS_Compression(ioPS_JPEG);
  EXPECT_NE(PS({&bw}, j).find("<< /K 1 /BlackIs1 true /Columns 9 /Rows 4 "), std::string::npos);
}

TEST_F(Documents, PsRendersInGhostscript) {
  KQ_REQUIRE_PEERS("gs", "convert");
  for (TIOPSCompression c : {ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG})
    for (bool bilevel : {true, false}) {
      SCOPED_TRACE(testing::Message() << "coding " << c << " bilevel " << bilevel);
      TKQBitmap a, b;
      Picture(a, 41, 19, bilevel);
      Picture(b, 41, 19, bilevel, 11);
      TIOParamsVals p(nullptr);
      p.SetPS_Compression(c);
      // Paper of the picture's size at 72 dpi gives one device pixel per image pixel, so the page
      // can be compared without scaling.
      p.SetPS_PaperWidth(41);
      p.SetPS_PaperHeight(19);
      Save("doc.ps", PS({&a, &b}, p));
      // Ghostscript replaces %d with the page number, starting at 1.
      const std::string out = dir / "page-%d.pnm";
      ASSERT_TRUE(RunTool(std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") +
                          (bilevel ? "pbmraw" : "ppmraw") +
                          " -r72 -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=41 -dDEVICEHEIGHTPOINTS=19 "
                          "-sOutputFile=" +
                          out + " " + dir / "doc.ps"));
      EXPECT_TRUE(FileExists(dir / "page-2.pnm"));
      EXPECT_FALSE(FileExists(dir / "page-3.pnm"));  // gs found two pages
      const bool lossy = !bilevel && c == ioPS_JPEG;
      int page = 1;
      for (TKQBitmap* bmp : {&a, &b}) {
        TRGBAImage rendered;
        ASSERT_TRUE(PeerDecode(
            "convert " + dir / ("page-" + std::to_string(page++) + ".pnm") + " pam:-", rendered));
        const TRGBAImage want = FromBitmap(*bmp);
        ASSERT_EQ(rendered.w, 41);
        ASSERT_EQ(rendered.h, 19);
        EXPECT_TRUE(Rendered(want, lossy, [&](int x, int y) { return rendered.At(x, y); }));
      }
      // Pages left from this round would let the next round's check for page-2.pnm pass on old
      // output.
      RunTool("rm -f " + dir / "page-*.pnm");
    }
}

// ---------------------------------------------------------------- component

TEST_F(Documents, ComponentDocumentsAndOnePageSaves) {
  KQ_REQUIRE_PEERS("qpdf", "gs", "pdfinfo");
  TPictrelIO io(nullptr);
  TKQBitmap bmp;
  Picture(bmp, 30, 20, false);
  io.SetAttachedKQBitmap(&bmp);
  const std::string pdf = dir / "doc.pdf";
  io.CreatePDFFile(pdf);
  ASSERT_FALSE(io.Aborting());
  for (int i = 0; i < 3; ++i) {
    // Each call adds the attached bitmap as one more page of the open document; the file gets its
    // content when the document is closed.
    io.SaveToPDF();
    EXPECT_FALSE(io.Aborting());
  }
  EXPECT_TRUE(ReadFileBytes(pdf).empty());
  io.ClosePDFFile();
  EXPECT_EQ(CaptureText("qpdf --show-npages " + pdf), "3\n");
  EXPECT_NE(CaptureText("pdfinfo " + pdf).find("Pages:           3\n"), std::string::npos);
  io.SaveToPDF();  // no open document
  EXPECT_TRUE(io.Aborting());

  // Cleared so that the next check sees the flag set by SaveToPS and not the one left by
  // SaveToPDF.
  io.SetAborting(false);
  io.SaveToPS();  // no open document either
  EXPECT_TRUE(io.Aborting());

  const std::string ps = dir / "doc.ps";
  io.CreatePSFile(ps);
  // As with the PDF document, the file appears whole when the document is closed.
  EXPECT_TRUE(ReadFileBytes(ps).empty());
  bmp.SetPixelFormat(kq8g);  // converted for the page
  io.SaveToPS();
  io.SaveToPS();
  io.SaveToPS();
  EXPECT_FALSE(io.Aborting());
  io.ClosePSFile();
  // The conversion is made on the attached bitmap itself, so the caller's picture is no longer
  // kq8g after the save.
  EXPECT_EQ(bmp.PixelFormat(), kq24RGB);
  const std::vector<uint8_t> bytes = ReadFileBytes(ps);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.substr(0, 4), "%!PS");
  EXPECT_NE(text.find("%%Pages: 3     "), std::string::npos);
  // One bounding box per page as Ghostscript draws them.
  const std::string boxes =
      CaptureText("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + ps + " 2>&1");
  // The bbox device also prints a %%HiResBoundingBox line per page. The two percent signs in the
  // search text keep those out of the count.
  size_t count = 0;
  for (size_t at = boxes.find("%%BoundingBox"); at != std::string::npos;
       at = boxes.find("%%BoundingBox", at + 1))
    ++count;
  EXPECT_EQ(count, 3u) << boxes;
  // The output has to be the exit status alone, so a single warning from Ghostscript fails the
  // check too.
  EXPECT_EQ(
      CaptureText("gs -q -dSAFER -dBATCH -dNODISPLAY -sDEVICE=nullpage " + ps + " 2>&1; echo $?"),
      "0\n");

  // The format follows from the file name's extension, and the parameters report it afterwards;
  // .eps counts as PostScript.
  io.SaveToFile(dir / "one.pdf", -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), ioPDF);
  EXPECT_EQ(KQPDFPageCount(dir / "one.pdf"), 1);
  io.SaveToFile(dir / "one.eps", -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), ioPS);
}

}  // namespace
