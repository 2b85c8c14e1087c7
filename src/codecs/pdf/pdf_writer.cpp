// The PDF writer: every page one image XObject drawn by a one-line content
// stream. Objects: 1 catalog, 2 the shared resources, three per page (image,
// content, page), then the page tree and last the information dictionary.

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/pdf/page_coding.h"
#include "codecs/pdf/pdf_codec.h"
#include "codecs/pdf/pdf_objects.h"
#include "core/bitmap.h"
#include "core/encodings.h"
#include "core/geometry.h"
#include "core/progress.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/stream.h"
#include "platform/time_now.h"

// Builds a PDF in memory as linked objects and lays it out to the stream only at the end.
// KQBeginPDFDocument makes this record, KQWritePDFPage adds one image page per call, and
// KQEndPDFDocument adds the page tree and information, writes the file and destroys the record.
// Objects refer to one another by the number they get on registration, so the order of
// registration is the order in the file. The lists here hold plain pointers; Owned is what frees
// the objects, so an object entered in Objects must also go into Owned, once.
struct TKQPDFDocumentRec {
  TKQPDFObjectList Objects;  // in object-number order; owns nothing
  std::vector<TKQPDFDictionaryObject*> Pages;
  std::vector<TKQPDFStreamObject*> Images;
  std::vector<TKQPDFStreamObject*> Contents;
  TKQPDFDictionaryObject* Resources = nullptr;
  TKQPDFDictionaryObject* Catalog = nullptr;
  // Every registered object: none of them is held as a value by another.
  std::vector<std::unique_ptr<TKQPDFObject>> Owned;

  // Takes ownership of Obj and numbers it. Objects made by the KQPDFCreate functions are already
  // in the list, so those go into Owned alone; registering them here would number them twice.
  template <class T>
  T* Register(T* Obj) {
    Owned.emplace_back(Obj);
    KQPDFAddObject(Objects, Obj);
    return Obj;
  }
};

namespace {

// The array owns the numbers put into it, and the caller must hand the array itself to an owner.
TKQPDFArrayObject* NumberArray(std::initializer_list<double> Values) {
  auto* a = new TKQPDFArrayObject;
  for (double v : Values) a->Add(new TKQPDFNumericObject(v));
  return a;
}

// The LZW coder a page uses: the parameters' slot, else the settings'
// (empty when neither holds one).
TTIFFLZWCompFunc LZWCoder(const TIOParamsVals& Params) {
  // The page's own coder wins; the global settings are read only when that slot is empty.
  TTIFFLZWCompFunc f = Params.TIFF_LZWCompFunc();
  if (!f) f = GlobalSettings().DefTIFF_LZWCOMPFUNC();
  return f;
}

// Rows of RowBytes each, produced by Row(y, buffer), through the LZW coder;
// each row reported through Progress, and the page stopped at its flag.
template <class RowFn>
std::vector<uint8_t> LZWCode(const TTIFFLZWCompFunc& Coder, int32_t Rows, int32_t RowBytes,
                             TProgressRec& Progress, bool& Abort, RowFn Row) {
  TMemoryStream out;
  TStream* s = &out;
  // The same id variable goes to all calls for a page, starting null, so a coder can carry its
  // state from row to row.
  void* id = nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(RowBytes));
  TKQProgressSteps steps(Progress);
  steps.SetUnits(Rows);
  for (int32_t y = 0; y < Rows && !Abort; ++y) {
    Row(y, row.data());
    Coder(row.data(), RowBytes, s, id);
    steps.Step(y + 1);
  }
  // A call without data ends the page. It is made after an abort too, so that whatever the coder
  // keeps behind id gets its closing call.
  Coder(nullptr, 0, s, id);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// Local time without a zone offset. With a four-digit year the text has 16 characters, well within
// the buffer.
std::string CreationDate() {
  const std::tm local = KQLocalTimeNow();
  char buf[32];
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%S", &local);
  return buf;
}

}  // namespace

TKQPDFDocumentRec* KQBeginPDFDocument(TIOParamsVals&) {
  auto doc = std::make_unique<TKQPDFDocumentRec>();
  // The catalog must be the first object, because KQPDFCreatePages takes the first one in the list
  // as the catalog.
  doc->Catalog = KQPDFCreateCatalog(doc->Objects);
  doc->Owned.emplace_back(doc->Catalog);
  auto* resources = new TKQPDFDictionaryObject;
  // The record frees the resources through Owned, so a page dictionary given this pointer must not
  // free them as well.
  resources->DontFree = true;
  auto* procSet = new TKQPDFArrayObject;
  procSet->Add(new TKQPDFNameObject("PDF"));
  procSet->Add(new TKQPDFNameObject("ImageB"));
  resources->Add("ProcSet", procSet);
  // Starts empty; KQWritePDFPage looks it up under this key and adds one image name per page.
  resources->Add("XObject", new TKQPDFDictionaryObject);
  doc->Resources = doc->Register(resources);
  return doc.release();
}

void KQWritePDFPage(TKQPDFDocumentRec* Document, TKQBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress) {
  if (!Document || !Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const bool bilevel = Bitmap->PixelFormat() == kq1g;
  Params.SetBitsPerSample(bilevel ? 1 : 8);
  Params.SetSamplesPerPixel(bilevel ? 1 : 3);
  bool localAbort = false;
  // Bound to the caller's flag when there is one, else to a local, so the code below can test it
  // without a null check.
  bool& abort = Progress.Aborting ? *Progress.Aborting : localAbort;

  // The image stays outside the document until its data is complete; an early return frees it with
  // its dictionary and uses up no object number.
  auto imageHolder = std::make_unique<TKQPDFStreamObject>();
  TKQPDFStreamObject* image = imageHolder.get();
  TKQPDFDictionaryObject& d = image->dict;
  std::vector<uint8_t> data;
  if (bilevel) {
    // JPEG has no one-bit form, so fax coding replaces it. The change is stored in Params, where
    // the caller sees it.
    if (Params.PDF_Compression() == ioPDF_JPEG) Params.SetPDF_Compression(ioPDF_G3FAX2D);
    // Eight pixels to a byte, rounded up: a width of 10 gives 17 / 8 = 2 bytes.
    const int32_t rowBytes = (w + 7) / 8;
    const TTIFFLZWCompFunc lzw = LZWCoder(Params);
    switch (Params.PDF_Compression()) {
      case ioPDF_RLE: {
        const std::vector<uint8_t> rows = KQBilevelRows(*Bitmap, &Progress);
        data = KQRunLengthEncode(rows.data(), static_cast<int32_t>(rows.size()));
        auto* filter = new TKQPDFArrayObject;
        filter->Add(new TKQPDFNameObject("RunLengthDecode"));
        d.Add("Filter", filter);
        break;
      }
      case ioPDF_G4FAX:
      case ioPDF_G3FAX2D: {
        const bool g4 = Params.PDF_Compression() == ioPDF_G4FAX;
        data = KQFaxCodePage(*Bitmap, g4, abort, &Progress);
        d.Add("Filter", new TKQPDFNameObject("CCITTFaxDecode"));
        auto* parms = new TKQPDFDictionaryObject;
        // A negative K means pure two-dimensional Group 4 coding, a positive one Group 3 with
        // mixed rows. It has to agree with the g4 flag given to KQFaxCodePage.
        parms->Add("K", new TKQPDFNumericObject(g4 ? -1 : 1));
        // Black runs decode to 1 bits, which DeviceGray shows as white, so this entry and the
        // coder's bit sense can only change together.
        parms->Add("BlackIs1", new TKQPDFBooleanObject(true));
        parms->Add("Columns", new TKQPDFNumericObject(w));
        parms->Add("Rows", new TKQPDFNumericObject(h));
        parms->Add("EndOfLine", new TKQPDFBooleanObject(false));
        parms->Add("Uncompressed", new TKQPDFBooleanObject(true));
        parms->Add("EncodedByteAlign", new TKQPDFBooleanObject(false));
        // With no end-of-block mark expected, the decoder stops by the Rows count, which must
        // therefore be exact.
        parms->Add("EndOfBlock", new TKQPDFBooleanObject(false));
        d.Add("DecodeParms", parms);
        break;
      }
      case ioPDF_LZW:
        if (lzw) {
          data = LZWCode(lzw, h, rowBytes, Progress, abort, [&](int32_t y, uint8_t* out) {
            std::memcpy(out, Bitmap->GetScanline(y), static_cast<size_t>(rowBytes));
          });
          d.Add("Filter", new TKQPDFNameObject("LZWDecode"));
          break;
        }
        // Without a coder in either slot the page goes uncompressed, as in TIFF.
        [[fallthrough]];
      default:
        data = KQBilevelRows(*Bitmap, &Progress);
        break;
    }
    d.Add("ColorSpace", new TKQPDFNameObject("DeviceGray"));
    d.Add("BitsPerComponent", new TKQPDFNumericObject(1));
  } else {
    const TTIFFLZWCompFunc lzw = LZWCoder(Params);
    const auto rgbRow = [&](int32_t y, uint8_t* out) { KQRowToRGB(*Bitmap, y, out); };
    bool grey = false;
    // Any choice other than JPEG, or LZW with a coder at hand, ends in the last branch as plain
    // RGB rows.
    if (Params.PDF_Compression() == ioPDF_LZW && lzw) {
      data = LZWCode(lzw, h, 3 * w, Progress, abort, rgbRow);
      d.Add("Filter", new TKQPDFNameObject("LZWDecode"));
    } else if (Params.PDF_Compression() == ioPDF_JPEG) {
      TMemoryStream jpeg;
      KQEncodeJPEG(jpeg, Bitmap, Params, Progress);
      data.assign(jpeg.Memory(), jpeg.Memory() + jpeg.Size());
      d.Add("Filter", new TKQPDFNameObject("DCTDecode"));
      // A greyscale JPEG has one component, so the colour space named below must follow it.
      grey = Params.JPEG_ColorSpace() == ioJPEG_GRAYLEV;
    } else {
      // Widened before multiplying: 30000 by 30000 pixels need 2,700,000,000 bytes, more than an
      // int32_t holds.
      data.resize(static_cast<size_t>(3) * static_cast<size_t>(w) * static_cast<size_t>(h));
      TKQProgressSteps steps(Progress);
      steps.SetUnits(h);
      for (int32_t y = 0; y < h && !abort; ++y) {
        rgbRow(y, data.data() + static_cast<size_t>(3) * w * static_cast<size_t>(y));
        steps.Step(y + 1);
      }
    }
    d.Add("ColorSpace", new TKQPDFNameObject(grey ? "DeviceGray" : "DeviceRGB"));
    d.Add("BitsPerComponent", new TKQPDFNumericObject(8));
  }
  // A page stopped part-way is not added to the document.
  if (abort) return;
  d.items.insert(d.items.begin(), {{"Type", new TKQPDFNameObject("XObject")},
                                   {"Subtype", new TKQPDFNameObject("Image")}});
  d.Add("Width", new TKQPDFNumericObject(w));
  d.Add("Height", new TKQPDFNumericObject(h));
  image->SetData(std::move(data));
  Document->Register(imageHolder.release());
  Document->Images.push_back(image);
  // Moves the coded bytes to disk, so memory does not fill up with the images of earlier pages.
  image->FlushToCache();

  int32_t pw = Params.PDF_PaperWidth(), ph = Params.PDF_PaperHeight();
  // Without a usable paper size the page is as large as the image, one pixel to one PDF unit.
  if (pw < 1 || ph < 1) pw = w, ph = h;
  int32_t sw = w, sh = h;
  KQFitSize(w, h, pw, ph, sw, sh);
  // Counted after the image was added, so the first page draws lm1.
  const std::string n = std::to_string(Document->Images.size());
  // The matrix stretches the unit square to the drawn size and lifts it to the top edge, as PDF
  // measures y from the bottom. A 600 by 400 image on 600 by 800 paper gives "600 0 0 400 0 400
  // cm".
  const std::string content = "q\n" + std::to_string(sw) + " 0 0 " + std::to_string(sh) + " 0 " +
                              std::to_string(ph - sh) + " cm\n/lm" + n + " Do\nQ";
  auto* contents = Document->Register(
      new TKQPDFStreamObject(content.data(), static_cast<int64_t>(content.size())));
  Document->Contents.push_back(contents);
  static_cast<TKQPDFDictionaryObject*>(Document->Resources->Find("XObject"))
      ->Add("lm" + n, new TKQPDFRefObject(image->Index, 0));
  TKQPDFDictionaryObject* page =
      KQPDFCreatePage(Document->Objects, Document->Pages, Document->Resources, contents->Index,
                      NumberArray({0, 0, static_cast<double>(pw), static_cast<double>(ph)}));
  Document->Owned.emplace_back(page);
}

void KQEndPDFDocument(TKQPDFDocumentRec* Document, TStream& Stream, TIOParamsVals& Params) {
  if (!Document) return;
  // Takes the record over, so the caller's pointer is dead after this call, even if writing
  // throws.
  const std::unique_ptr<TKQPDFDocumentRec> doc(Document);
  // Has to wait for the last page and precede writing, since it adds /Parent to the pages and
  // /Pages to the catalog.
  TKQPDFDictionaryObject* tree = KQPDFCreatePages(doc->Objects, doc->Pages);
  doc->Owned.emplace_back(tree);
  auto* info = new TKQPDFDictionaryObject;
  const std::pair<const char*, std::string> fields[] = {
      {"Title", Params.PDF_Title()},     {"Author", Params.PDF_Author()},
      {"Subject", Params.PDF_Subject()}, {"Keywords", Params.PDF_Keywords()},
      {"Creator", Params.PDF_Creator()}, {"Producer", Params.PDF_Producer()},
  };
  for (const auto& [key, value] : fields)
    if (!value.empty()) info->Add(key, new TKQPDFStringObject(value));
  info->Add("CreationDate", new TKQPDFStringObject(CreationDate()));
  doc->Register(info);
  KQPDFWriteHeader(Stream);
  // Writing the objects records their positions, which the cross-reference table then lists; the
  // order of these calls is fixed.
  KQPDFWriteObjects(Stream, doc->Objects);
  KQPDFWriteXRefAndTrailer(Stream, doc->Objects, info->Index);
}

void KQEncodePDF(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                 TProgressRec& Progress) {
  std::unique_ptr<TKQPDFDocumentRec> doc(KQBeginPDFDocument(Params));
  KQWritePDFPage(doc.get(), Bitmap, Params, Progress);
  // A page stopped part-way leaves the stream untouched.
  if (Progress.Aborting && *Progress.Aborting) return;
  KQEndPDFDocument(doc.release(), Stream, Params);
}
