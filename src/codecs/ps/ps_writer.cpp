// The PostScript writer. Every line ends with CR LF. Each page's
// %%BeginData count is the number of bytes from the line after it up to
// %%EndData, so that readers which skip the data by it land on %%EndData.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/pdf/page_coding.h"
#include "codecs/ps/ps_codec.h"
#include "core/bitmap.h"
#include "core/byte_routines.h"
#include "core/encodings.h"
#include "core/geometry.h"
#include "core/progress.h"
#include "io/params.h"
#include "platform/stream.h"
#include "platform/time_now.h"

namespace {

// The header's page count is rewritten in place, so its line must keep its length. Counts are
// padded with spaces to this width, which makes "%%Pages: " plus the count 15 bytes before CR LF.
constexpr int kPagesField = 6;

// PagesLine(12) gives "%%Pages: 12" and four spaces. A count that already fills the field gets no
// padding.
std::string PagesLine(int32_t n) {
  std::string count = std::to_string(n);
  if (count.size() < kPagesField) count.append(kPagesField - count.size(), ' ');
  return "%%Pages: " + count;
}

// The names come from fixed English tables, so the locale does not change them. tm_wday counts
// from Sunday as 0, tm_mon from January as 0 and tm_year from 1900.
std::string CreationDate() {
  const std::tm local = KQLocalTimeNow();
  static constexpr char kDays[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d", kDays[local.tm_wday],
                kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return buf;
}

std::string ASCII85(const std::vector<uint8_t>& Block) {
  return KQASCII85Encode(Block.data(), static_cast<int32_t>(Block.size()));
}

// The page's data source lines, operator and ASCII85 text.
struct TPageData {
  // Written before %%BeginData: they leave the data source operands on the PostScript stack for
  // the operator.
  std::vector<std::string> SourceLines;
  // Goes out as the first line after %%BeginData and is part of its byte count.
  std::string Operator;
  std::string Text;
};

// Codes a whole 1-bit page in memory. When Abort becomes set the result may be incomplete, and
// KQWritePSPage discards it.
TPageData BilevelPage(TKQBitmap& B, TIOParamsVals& P, TProgressRec& Progress, bool& Abort) {
  const int32_t w = B.Width(), h = B.Height();
  TPageData page;
  page.Operator = "image";
  if (P.PS_Compression() == ioPS_RLE) {
    page.SourceLines = {"currentfile /ASCII85Decode filter /RunLengthDecode filter"};
    TKQProgressSteps steps(Progress);
    steps.SetUnits(h);
    // Rows are packed without scanline padding, because the image operator expects rows of whole
    // bytes and nothing between them: 10 pixels take 2 bytes.
    const size_t rowBytes = static_cast<size_t>((w + 7) / 8);
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(h));
    for (int32_t y = 0; y < h && !Abort; ++y) {
      std::memcpy(rows.data() + rowBytes * static_cast<size_t>(y), B.GetScanline(y), rowBytes);
      steps.Step(y + 1);
    }
    page.Text = ASCII85(KQRunLengthEncode(rows.data(), static_cast<int32_t>(rows.size())));
    return page;
  }
  // Compressions other than run-length and G4 take the mixed coding, /K 1; /K -1 is pure
  // two-dimensional coding. The dictionary must agree with what KQFaxCodePage is told to write.
  // With /EndOfBlock false the decoder stops by /Rows.
  const bool g4 = P.PS_Compression() == ioPS_G4FAX;
  page.SourceLines = {"currentfile /ASCII85Decode filter << /K " + std::string(g4 ? "-1" : "1") +
                      " /BlackIs1 true /Columns " + std::to_string(w) + " /Rows " +
                      std::to_string(h) +
                      " /EndOfLine false /Uncompressed true /EncodedByteAlign false "
                      "/EndOfBlock false >> /CCITTFaxDecode filter"};
  page.Text = ASCII85(KQFaxCodePage(B, g4, Abort));
  return page;
}

// Gives either one JPEG stream of interleaved colour or, for the other compressions, separately
// coded red, green and blue rows.
TPageData ColourPage(TKQBitmap& B, TIOParamsVals& P, TProgressRec& Progress) {
  const int32_t w = B.Width(), h = B.Height();
  TPageData page;
  page.Operator = "colorimage";
  if (P.PS_Compression() == ioPS_JPEG) {
    // "false 3" tells colorimage that one source delivers all three components.
    page.SourceLines = {"currentfile /ASCII85Decode filter << >> /DCTDecode filter", "false 3"};
    TMemoryStream jpeg;
    KQEncodeJPEG(jpeg, &B, P, Progress);
    page.Text = ASCII85(std::vector<uint8_t>(jpeg.Memory(), jpeg.Memory() + jpeg.Size()));
    return page;
  }
  // One string per component, each as long as a row: w samples of 8 bits.
  for (const char* c : {"r", "g", "b"})
    page.SourceLines.push_back(std::string("/") + c + "str " + std::to_string(w) + " string def");
  // Each call of such a procedure opens fresh filters on the file and decodes one row of one
  // component. The text must therefore hold every plane row as a separately coded piece, in the
  // order red, green, blue.
  for (const char* c : {"r", "g", "b"})
    page.SourceLines.push_back(
        std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + c +
        "str readstring pop}");
  // Three sources, one per component, matching the procedures above.
  page.SourceLines.push_back("true 3");
  TKQProgressSteps steps(Progress);
  steps.SetUnits(h);
  std::vector<uint8_t> plane(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const auto* px = static_cast<const uint8_t*>(B.GetScanline(y));
    // For pixel x = 1 the red sample is px[5] and the blue one px[3].
    for (int c = 2; c >= 0; --c) {  // red, green, blue of blue-green-red pixels
      for (int32_t x = 0; x < w; ++x) plane[static_cast<size_t>(x)] = px[x * 3 + c];
      page.Text += ASCII85(KQRunLengthEncode(plane.data(), w));
    }
    steps.Step(y + 1);
    // The caller may stop the page at any row.
    if (Progress.Aborting && *Progress.Aborting) break;
  }
  return page;
}

}  // namespace

// The record stays in a unique_ptr until the head is written, so a failing write does not leak it.
TKQPSDocumentRec* KQBeginPSDocument(TStream& Stream, TIOParamsVals& Params) {
  auto doc = std::make_unique<TKQPSDocumentRec>();
  KQWriteLineA(Stream, "%!PS-Adobe-3.0");
  KQWriteLineA(Stream, "%%Creator: Pictrel");
  KQWriteLineA(Stream, "%%Title: " + Params.PS_Title());
  KQWriteLineA(Stream, "%%CreationDate: " + CreationDate());
  KQWriteLineA(Stream, "%%DocumentData: Clean7Bit");
  KQWriteLineA(Stream, "%%LanguageLevel: 2");
  // Taken before the line is written, since KQWritePSPage seeks here to read and replace it.
  doc->PagesPos = Stream.Position();
  KQWriteLineA(Stream, PagesLine(0));
  // Written once from these parameters; later pages do not update it, even if their paper size
  // differs.
  KQWriteLineA(Stream, "%%BoundingBox: 0 0 " + std::to_string(Params.PS_PaperWidth() - 1) + " " +
                           std::to_string(Params.PS_PaperHeight() - 1));
  KQWriteLineA(Stream, "%%EndComments");
  doc->EndPos = Stream.Position();
  return doc.release();
}

// The page is coded in full before the stream is touched, so an abort or a coder's exception
// leaves the document as it was. Params keeps the sample settings made here. A missing or empty
// bitmap adds no page.
void KQWritePSPage(TKQPSDocumentRec* Document, TStream& Stream, TKQBitmap* Bitmap,
                   TIOParamsVals& Params, TProgressRec& Progress) {
  if (!Document || !Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const bool bilevel = Bitmap->PixelFormat() == kq1g;
  Params.SetBitsPerSample(bilevel ? 1 : 8);
  Params.SetSamplesPerPixel(bilevel ? 1 : 3);
  bool localAbort = false;
  // Without a flag from the caller a local one stands in, so the code below can test it either
  // way.
  bool& abort = Progress.Aborting ? *Progress.Aborting : localAbort;
  const TPageData data = bilevel ? BilevelPage(*Bitmap, Params, Progress, abort)
                                 : ColourPage(*Bitmap, Params, Progress);
  // A page stopped part-way is not added to the document.
  if (abort) return;

  // The page count so far, from the header's field.
  char field[16] = {};
  Stream.Seek(Document->PagesPos, soBeginning);
  Stream.Read(field, 15);
  std::string digits(field + 9, field + 14);
  // A blank field ends up empty: the first erase removes everything, and npos + 1 is 0 in the
  // second.
  digits.erase(0, digits.find_first_not_of(' '));
  digits.erase(digits.find_last_not_of(' ') + 1);
  int32_t count = 1;
  if (!digits.empty() && digits.size() <= 6 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    count = std::stoi(digits);
  const int32_t n = count + 1;
  Stream.Seek(Document->PagesPos, soBeginning);
  KQWriteLineA(Stream, PagesLine(n));

  // The header rewrite left the position inside the head; writing on from there would overwrite
  // it.
  Stream.Seek(Document->EndPos, soBeginning);
  const int32_t pw = Params.PS_PaperWidth(), ph = Params.PS_PaperHeight();
  int32_t sw = w, sh = h;
  KQFitSize(w, h, pw, ph, sw, sh);
  const std::string num = std::to_string(n);
  KQWriteLineA(Stream, "%%Page: " + num + " " + num);
  // PostScript's origin is the lower left corner. Moving it up by the paper height and scaling y
  // negatively puts the first row at the top: on paper 842 high, y runs from 842 down to 842 - sh.
  KQWriteLineA(Stream, "0 " + std::to_string(ph) + " translate");
  KQWriteLineA(Stream, std::to_string(sw) + " -" + std::to_string(sh) + " scale");
  KQWriteLineA(Stream, std::to_string(w) + " " + std::to_string(h) + " " + (bilevel ? "1" : "8"));
  KQWriteLineA(Stream, "[ " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 ]");
  for (const std::string& line : data.SourceLines) KQWriteLineA(Stream, line);
  // The 2 is the CR LF after the operator: "image" with 1000 bytes of text gives 5 + 2 + 1000 =
  // 1007.
  const size_t following = data.Operator.size() + 2 + data.Text.size();
  KQWriteLineA(Stream, "%%BeginData:      " + std::to_string(following) + " ASCII Bytes");
  KQWriteLineA(Stream, data.Operator);
  // Written without a line end, because the count above does not include one.
  Stream.WriteBuffer(data.Text.data(), static_cast<int64_t>(data.Text.size()));
  KQWriteLineA(Stream, "%%EndData");
  // showpage also resets the graphics state, so the translation and scale do not reach the next
  // page.
  KQWriteLineA(Stream, "showpage");
  Document->EndPos = Stream.Position();
}

void KQEndPSDocument(TKQPSDocumentRec* Document, TStream& Stream) {
  if (!Document) return;
  // Takes ownership before writing, so the record is freed even if the stream raises.
  const std::unique_ptr<TKQPSDocumentRec> doc(Document);
  Stream.Seek(doc->EndPos, soBeginning);
  KQWriteLineA(Stream, "%%Trailer");
  KQWriteLineA(Stream, "%%EOF");
}

// Only a failure in the page needs the delete here: the begin and end calls free the record
// themselves. An aborted page still leaves a complete document with a page count of 0.
void KQEncodePS(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  TKQPSDocumentRec* doc = KQBeginPSDocument(Stream, Params);
  try {
    KQWritePSPage(doc, Stream, Bitmap, Params, Progress);
  } catch (...) {
    delete doc;
    throw;
  }
  KQEndPSDocument(doc, Stream);
}
