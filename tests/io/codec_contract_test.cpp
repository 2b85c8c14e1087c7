// The contract every built-in writer and reader keeps through the
// component, format by format: what a writer saves its peer reads back, an
// empty bitmap is never saved over a file, the abort flag stops a writer at
// its next row and leaves the old file, a load that delivers no picture
// fails and leaves the bitmap as it was, and images written back to back
// into one stream load one after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "support/settings.h"

using kqtest::FromBitmap;
using kqtest::MakePicture;
using kqtest::MaxDifference;
using kqtest::TRGBAImage;

namespace {

// The pictures a row saves: gradients and noise; the same with an alpha
// ramp; a dozen flat colours (exact through palettes); black and white.
enum TPicture : int { kPhoto, kPhotoAlpha, kFewColours, kBilevel };

TRGBAImage Picture(TPicture Kind, int w, int h, uint32_t Seed = 7) {
  if (Kind == kFewColours) return MakePicture(w, h, 12, Seed);
  TRGBAImage img = MakePicture(w, h, 0, Seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(x, y);
      if (Kind == kBilevel) p[0] = p[1] = p[2] = ((x * 3 + y * 5 + int(Seed)) % 7 < 3) ? 0 : 255;
      if (Kind != kPhotoAlpha) p[3] = 255;
    }
  img.hasAlpha = Kind == kPhotoAlpha;
  return img;
}

void Put(const TRGBAImage& img, TKQBitmap& b) {
  kqtest::ToBitmap(img, b, img.hasAlpha);
}

// Mean absolute channel difference, for the lossy coders.
double MeanDifference(const TRGBAImage& a, const TRGBAImage& b) {
  double sum = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(a.At(x, y)[c] - b.At(x, y)[c]);
  return sum / (3.0 * a.w * a.h);
}

// The peers turn inks into colours by the profile-free rule: rows that save
// CMYK hold the library to the same rule.
bool SavesInks(const char* Name) {
  return std::string(Name).find("CMYK") != std::string::npos;
}

struct Counter {
  explicit Counter(TPictrelIO& io) {
    io.OnFinishWork = [this](TObject*) { ++finishes; };
  }
  int finishes = 0;
};

// ---------------------------------------------------------------- writers

struct TWriterCase {
  const char* Name;
  const char* Ext;
  TPicture Kind;
  std::function<void(TIOParamsVals&)> Setup;
  std::vector<std::string> Peers;
  // The peer's decode of the saved file "%s" as PNM/PAM on standard output;
  // or, with Check set, a command that only has to accept the file.
  const char* PeerRead;
  // Largest channel difference allowed; a negative value -m allows a mean
  // difference of m (lossy coders).
  int Tolerance = 0;
  bool Check = false;
};

void None(TIOParamsVals&) {}
void Grey(TIOParamsVals& p) {
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(1);
}
void Bits(TIOParamsVals& p, int bits) {
  p.SetBitsPerSample(bits);
  p.SetSamplesPerPixel(1);
}
void Syntax(TIOParamsVals& p, const char* uid) {
  p.DICOM_Tags().SetTagString(0x0002, 0x0010, uid, true);
}
// The picture's own size first (what the peers read), then two smaller ones.
void Icons(TIOParamsVals& p, int bits) {
  TIOICOSizes sizes{};
  sizes[0] = {24, 16};
  sizes[1] = {16, 16};
  sizes[2] = {8, 8};
  p.SetICO_Sizes(sizes);
  TIOICOBitCount counts{};
  counts[0] = counts[1] = counts[2] = bits;
  p.SetICO_BitCount(counts);
}

const TWriterCase kWriters[] = {
    {"BMP24", "bmp", kPhoto, None, {"bmptopnm"}, "bmptopnm %s"},
    {"BMP8RLE", "bmp", kFewColours,
     [](TIOParamsVals& p) {
       Bits(p, 8);
       p.SetBMP_Compression(ioBMP_RLE);
     },
     {"bmptopnm"}, "bmptopnm %s"},
    {"BMP4", "bmp", kFewColours, [](TIOParamsVals& p) { Bits(p, 4); }, {"bmptopnm"}, "bmptopnm %s"},
    {"BMP1", "bmp", kBilevel, [](TIOParamsVals& p) { Bits(p, 1); }, {"bmptopnm"}, "bmptopnm %s"},
    {"BMPOS2", "bmp", kPhoto, [](TIOParamsVals& p) { p.SetBMP_Version(ioBMP_BMOS2V1); },
     {"bmptopnm"}, "bmptopnm %s"},
    {"PNG", "png", kPhoto, None, {"pngtopam"}, "pngtopam -alphapam %s"},
    {"PNGAlpha", "png", kPhotoAlpha, None, {"pngtopam"}, "pngtopam -alphapam %s"},
    {"PNGGrey", "png", kBilevel, Grey, {"pngtopam"}, "pngtopam -alphapam %s"},
    {"PNGPalette", "png", kFewColours, [](TIOParamsVals& p) { Bits(p, 8); }, {"pngtopam"},
     "pngtopam -alphapam %s"},
    {"PNGInterlaced", "png", kPhotoAlpha, [](TIOParamsVals& p) { p.SetPNG_Interlaced(true); },
     {"pngtopam"}, "pngtopam -alphapam %s"},
    {"JPEG", "jpg", kPhoto, [](TIOParamsVals& p) { p.SetJPEG_Quality(92); }, {"djpeg"},
     "djpeg -pnm %s", -16},
    {"JPEGProgressive", "jpg", kPhoto,
     [](TIOParamsVals& p) {
       p.SetJPEG_Quality(92);
       p.SetJPEG_Progressive(true);
     },
     {"djpeg"}, "djpeg -pnm %s", -16},
    {"JPEGGrey", "jpg", kBilevel,
     [](TIOParamsVals& p) {
       p.SetJPEG_Quality(92);
       p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
     },
     {"djpeg"}, "djpeg -pnm %s", -16},
    {"TIFF", "tif", kPhoto, None, {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFGrey", "tif", kBilevel, Grey, {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFPlanar", "tif", kPhoto, [](TIOParamsVals& p) { p.SetTIFF_PlanarConf(2); },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFCMYK", "tif", kPhoto, [](TIOParamsVals& p) { p.SetTIFF_PhotometInterpret(ioTIFF_CMYK); },
     {"convert"}, "convert %s -colorspace sRGB -depth 8 ppm:-", -2},
    {"TIFFLZW", "tif", kPhoto, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_LZW); },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFPackBits", "tif", kPhoto,
     [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_PACKBITS); }, {"tifftopnm"},
     "tifftopnm %s"},
    {"TIFFDeflate", "tif", kPhoto, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_ZIP); },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFPalette", "tif", kFewColours,
     [](TIOParamsVals& p) {
       Bits(p, 8);
       p.SetTIFF_Compression(ioTIFF_LZW);
     },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFG4", "tif", kBilevel,
     [](TIOParamsVals& p) {
       Bits(p, 1);
       p.SetTIFF_Compression(ioTIFF_G4FAX);
     },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFG3", "tif", kBilevel,
     [](TIOParamsVals& p) {
       Bits(p, 1);
       p.SetTIFF_Compression(ioTIFF_G3FAX2D);
     },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFFax1D", "tif", kBilevel,
     [](TIOParamsVals& p) {
       Bits(p, 1);
       p.SetTIFF_Compression(ioTIFF_CCITT1D);
     },
     {"tifftopnm"}, "tifftopnm %s"},
    {"TIFFJPEG", "tif", kPhoto,
     [](TIOParamsVals& p) {
       p.SetTIFF_Compression(ioTIFF_JPEG);
       p.SetTIFF_JPEGQuality(92);
     },
     {"convert"}, "convert %s -depth 8 ppm:-", -16},
    // Ink values inside the JPEG data as photometric 5 means them.
    {"TIFFJPEGCMYK", "tif", kPhoto,
     [](TIOParamsVals& p) {
       p.SetTIFF_Compression(ioTIFF_JPEG);
       p.SetTIFF_JPEGColorSpace(ioJPEG_CMYK);
       p.SetTIFF_JPEGQuality(92);
     },
     {"convert"}, "convert %s -colorspace sRGB -depth 8 ppm:-", -16},
    // Straight colours with unassociated alpha: read back as they were.
    {"TIFFAlpha", "tif", kPhotoAlpha, [](TIOParamsVals& p) { p.SetTIFF_Compression(ioTIFF_LZW); },
     {"convert"}, "convert %s -colorspace sRGB -depth 8 pam:-"},
    {"GIF", "gif", kFewColours, None, {"giftopnm"}, "giftopnm %s"},
    {"PCX", "pcx", kPhoto, None, {"pcxtoppm"}, "pcxtoppm %s"},
    {"PCX8", "pcx", kFewColours, [](TIOParamsVals& p) { Bits(p, 8); }, {"pcxtoppm"},
     "pcxtoppm %s"},
    {"PCX1", "pcx", kBilevel, [](TIOParamsVals& p) { Bits(p, 1); }, {"pcxtoppm"}, "pcxtoppm %s"},
    {"DCX", "dcx", kPhoto, None, {"convert"}, "convert 'dcx:%s[0]' -depth 8 ppm:-"},
    {"TGA", "tga", kPhoto, None, {"tgatoppm"}, "tgatoppm %s"},
    {"TGAGrey", "tga", kBilevel, Grey, {"tgatoppm"}, "tgatoppm %s"},
    {"TGAAlpha", "tga", kPhotoAlpha, None, {"convert"}, "convert %s -depth 8 pam:-"},
    {"PPM", "ppm", kPhoto, None, {"pamtopnm"}, "pamtopnm %s"},
    {"PGM", "pgm", kBilevel, Grey, {"pamtopnm"}, "pamtopnm %s"},
    {"PBM", "pbm", kBilevel, [](TIOParamsVals& p) { Bits(p, 1); }, {"pamtopnm"}, "pamtopnm %s"},
    {"WBMP", "wbmp", kBilevel, None, {"wbmptopbm"}, "wbmptopbm %s"},
    {"ICO32", "ico", kPhotoAlpha, [](TIOParamsVals& p) { Icons(p, 32); }, {"winicontopam"},
     "winicontopam %s"},
    {"ICO8", "ico", kFewColours, [](TIOParamsVals& p) { Icons(p, 8); }, {"winicontopam"},
     "winicontopam %s"},
    {"JP2", "jp2", kPhoto, [](TIOParamsVals& p) { p.SetJ2000_Rate(1); }, {"opj_decompress"},
     "opj_decompress -quiet -i %s -o %s.ppm >/dev/null && cat %s.ppm"},
    {"JP2Grey", "jp2", kBilevel,
     [](TIOParamsVals& p) {
       Grey(p);
       p.SetJ2000_Rate(1);
     },
     {"opj_decompress"}, "opj_decompress -quiet -i %s -o %s.pgm >/dev/null && cat %s.pgm"},
    {"J2K", "j2k", kPhoto, [](TIOParamsVals& p) { p.SetJ2000_Rate(1); }, {"opj_decompress"},
     "opj_decompress -quiet -i %s -o %s.ppm >/dev/null && cat %s.ppm"},
    {"DICOM", "dcm", kPhoto, None, {"dcmj2pnm"}, "dcmj2pnm +op %s"},
    {"DICOMGrey", "dcm", kBilevel, Grey, {"dcmj2pnm"}, "dcmj2pnm +op %s"},
    {"DICOMRLE", "dcm", kPhoto, [](TIOParamsVals& p) { Syntax(p, "1.2.840.10008.1.2.5"); },
     {"dcmj2pnm"}, "dcmj2pnm +op %s"},
    {"DICOMJPEG", "dcm", kPhoto, [](TIOParamsVals& p) { Syntax(p, "1.2.840.10008.1.2.4.50"); },
     {"dcmj2pnm"}, "dcmj2pnm +op %s", -16},
    {"PSD", "psd", kPhoto, None, {"convert"}, "convert 'psd:%s[0]' -depth 8 ppm:-"},
    {"PSDGrey", "psd", kBilevel, Grey, {"convert"},
     "convert 'psd:%s[0]' -colorspace sRGB -depth 8 pgm:-"},
    {"HDPhoto", "wdp", kPhoto, [](TIOParamsVals& p) { p.SetHDP_Lossless(true); },
     {"JxrDecApp", "tifftopnm"},
     "cp %s %s.jxr && JxrDecApp -i %s.jxr -o %s.tif >/dev/null && tifftopnm -quiet %s.tif"},
    {"PostScript", "ps", kPhoto, None, {"gs"},
     "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage %s", 0, true},
    {"PostScriptRLE", "ps", kPhoto, [](TIOParamsVals& p) { p.SetPS_Compression(ioPS_RLE); },
     {"gs"}, "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage %s", 0, true},
    {"PostScriptJPEG", "ps", kPhoto, [](TIOParamsVals& p) { p.SetPS_Compression(ioPS_JPEG); },
     {"gs"}, "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage %s", 0, true},
    {"PostScriptG4", "ps", kBilevel, [](TIOParamsVals& p) { Bits(p, 1); }, {"gs"},
     "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage %s", 0, true},
    {"PDF", "pdf", kPhoto, None, {"qpdf"}, "qpdf --check %s", 0, true},
    {"PDFLZW", "pdf", kPhoto, [](TIOParamsVals& p) { p.SetPDF_Compression(ioPDF_LZW); },
     {"qpdf"}, "qpdf --check %s", 0, true},
    {"PDFJPEG", "pdf", kPhoto, [](TIOParamsVals& p) { p.SetPDF_Compression(ioPDF_JPEG); },
     {"qpdf"}, "qpdf --check %s", 0, true},
    {"PDFG4", "pdf", kBilevel, [](TIOParamsVals& p) { Bits(p, 1); }, {"qpdf"},
     "qpdf --check %s", 0, true},
};

// The command of a row with every %s replaced by the file's name.
std::string Command(const char* Format, const std::string& File) {
  std::string c = Format;
  for (size_t at = c.find("%s"); at != std::string::npos; at = c.find("%s", at + File.size()))
    c.replace(at, 2, File);
  return c;
}

class WriterContract : public StartedLibrary, public testing::WithParamInterface<TWriterCase> {
 protected:
  // The row's picture in the component's bitmap and its options in the
  // parameters.
  void Prepare(TPictrelIO& io, int w = 24, int h = 16) {
    const TWriterCase& c = GetParam();
    picture = Picture(c.Kind, w, h);
    Put(picture, *io.KQBitmap());
    c.Setup(io.Params());
  }
  std::string OldFile(const std::string& name) {
    const std::string path = dir.Path(name);
    WriteFileBytes(path, old);
    return path;
  }
  TTempDir dir;
  TRGBAImage picture;
  const std::vector<uint8_t> old{'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
};

TEST_P(WriterContract, PeerReadsWhatIsSaved) {
  const TWriterCase& c = GetParam();
  for (const std::string& p : c.Peers)
    if (!HaveTool(p)) KQ_MISSING_PREREQUISITE("missing peer " + p);
  std::optional<kqtest::TArithmeticCMYK> arithmetic;
  if (SavesInks(c.Name)) arithmetic.emplace();
  TPictrelIO io(nullptr);
  Prepare(io);
  const std::string file = dir.Path(std::string("out.") + c.Ext);
  io.SaveToFile(file, -1);
  ASSERT_FALSE(io.Aborting());
  if (c.Check) {
    EXPECT_TRUE(RunTool(Command(c.PeerRead, file))) << Command(c.PeerRead, file);
    return;
  }
  TRGBAImage back;
  ASSERT_TRUE(kqtest::PeerDecode(Command(c.PeerRead, file), back)) << Command(c.PeerRead, file);
  ASSERT_EQ(back.w, picture.w);
  ASSERT_EQ(back.h, picture.h);
  if (c.Tolerance < 0) {
    EXPECT_LE(MeanDifference(back, picture), -c.Tolerance);
  } else {
    EXPECT_LE(MaxDifference(back, picture, picture.hasAlpha && back.hasAlpha), c.Tolerance)
        << kqtest::Diff(back, picture);
  }
}

TEST_P(WriterContract, EmptyBitmapLeavesAnExistingFile) {
  const TWriterCase& c = GetParam();
  TPictrelIO io(nullptr);
  Counter count(io);
  c.Setup(io.Params());
  const std::string file = OldFile(std::string("out.") + c.Ext);
  io.SaveToFile(file, -1);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(count.finishes, 1);
  EXPECT_EQ(ReadFileBytes(file), old);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterContract, testing::ValuesIn(kWriters),
                         [](const auto& i) { return std::string(i.param.Name); });

class WriterAbort : public WriterContract {
 protected:
  // Saves the row's picture to File, setting the abort flag at report
  // CancelAt (0: never); answers how many reports came, the closing one
  // included.
  int Save(TPictrelIO& io, const std::string& File, int CancelAt = 0) {
    Prepare(io, 48, 64);
    int calls = 0;
    io.OnProgress = [&](TObject*, int) {
      if (++calls == CancelAt) io.SetAborting(true);
    };
    io.SaveToFile(File, -1);
    io.OnProgress = nullptr;
    return calls;
  }
  std::string Named(const char* Name) const {
    return dir.Path(Name + std::string(".") + GetParam().Ext);
  }
};

TEST_P(WriterAbort, AbortStopsTheWriterAndLeavesTheOldFile) {
  const TWriterCase& c = GetParam();
  TPictrelIO io(nullptr);
  const int whole = Save(io, Named("whole"));
  ASSERT_FALSE(io.Aborting());
  // A writer with fewer reports (HD Photo's coder reports twice) stops at its
  // last one before the finish.
  const int stop_at = std::min(3, whole - 1);
  ASSERT_GE(stop_at, 1) << c.Name << " reports nothing before its finish";

  const std::string file = OldFile(std::string("out.") + c.Ext);
  const int calls = Save(io, file, stop_at);
  EXPECT_TRUE(io.Aborting());
  // The stopping report, at most the one of the row it was made in, and the finish.
  EXPECT_LE(calls, stop_at + 2) << "of " << whole;
  EXPECT_EQ(ReadFileBytes(file), old);
}

// A cancel at the writer's last report still keeps the old file and fails
// the save; one at the closing report, which comes after the file was put
// in place, leaves the save answered as done.
TEST_P(WriterAbort, CancelAtTheLastReportsAnswersWhatWasDone) {
  const TWriterCase& c = GetParam();
  TPictrelIO io(nullptr);
  const int whole = Save(io, Named("whole"));
  ASSERT_FALSE(io.Aborting());
  ASSERT_GE(whole, 2) << c.Name << " reports nothing before its finish";
  for (const int at : {whole - 1, whole}) {
    SCOPED_TRACE(at == whole ? "closing report" : "writer's last report");
    const std::string file = OldFile(std::string("out.") + c.Ext);
    Save(io, file, at);
    const bool saved = !io.Aborting();
    EXPECT_EQ(saved, at == whole);
    EXPECT_EQ(ReadFileBytes(file) != old, saved);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterAbort, testing::ValuesIn(kWriters),
                         [](const auto& i) { return std::string(i.param.Name); });

// Bitmaps in the formats no writer takes as they are (a GIF's palette, float
// grey, inks, 16-bit colour, Lab, colour with a fourth byte): each row either
// saves something that reads back as the picture, or refuses with the flag
// and keeps the old file; nothing is raised and one finish is sent.
class WriterPixelFormats : public WriterContract {};

// The row's peer command for a bitmap of Format. ImageMagick refuses every
// indexed Photoshop document, those it writes itself included; Pillow reads
// them. (Rows read by ImageMagick bring inks and Lab to sRGB first, since
// it otherwise hands out the raw channels: inks as a CMYK map, Lab's grey
// from L, a and b; JxrDecApp decodes to TIFF, its BMP holding neither inks
// nor 16-bit colour.)
const char* PeerReadOf(const TWriterCase& Row, TKQPixelFormat Format) {
  if (Format == kq8p && std::string(Row.Ext) == "psd")
    return "/usr/bin/python3 -c \"import sys;from PIL import Image;"
           "Image.open(sys.argv[1]).convert('RGB').save(sys.stdout.buffer,'PPM')\" %s";
  return Row.PeerRead;
}

TEST_P(WriterPixelFormats, SaveOrRefuseWithoutRaising) {
  const TWriterCase& c = GetParam();
  if (c.Check)
    for (const std::string& p : c.Peers)
      if (!HaveTool(p)) KQ_MISSING_PREREQUISITE("missing peer " + p);
  for (const TKQPixelFormat pf : {kq8p, kq32f, kqCMYK, kq48RGB, kqCIELab, kq32RGB}) {
    SCOPED_TRACE("pixel format " + std::to_string(pf));
    // A CMYK bitmap may be saved as its inks.
    std::optional<kqtest::TArithmeticCMYK> arithmetic;
    if (pf == kqCMYK || SavesInks(c.Name)) arithmetic.emplace();
    TPictrelIO io(nullptr);
    Counter count(io);
    Prepare(io);
    io.KQBitmap()->RemoveAlphaChannel();
    io.KQBitmap()->SetPixelFormat(pf);
    ASSERT_EQ(io.KQBitmap()->PixelFormat(), pf);
    // What the bitmap shows, against which the saved file is read.
    const TRGBAImage shown = kqtest::FromBitmap(*io.KQBitmap());
    const std::string file = OldFile(std::string("out.") + c.Ext);
    EXPECT_NO_THROW(io.SaveToFile(file, -1));
    EXPECT_EQ(count.finishes, 1);
    if (io.Aborting()) {
      EXPECT_EQ(ReadFileBytes(file), old);
      continue;
    }
    if (c.Check) {
      EXPECT_TRUE(RunTool(Command(c.PeerRead, file)));
      continue;
    }
    // What our reader and the row's peer read: the file must hold the
    // picture for others too, not only for a reader that shares the
    // writer's mistakes.
    TPictrelIO back(nullptr);
    ASSERT_TRUE(back.LoadFromFile(file, -1));
    const TRGBAImage ours = kqtest::FromBitmap(*back.KQBitmap());
    for (const std::string& p : c.Peers)
      if (!HaveTool(p)) KQ_MISSING_PREREQUISITE("missing peer " + p);
    const double bound = c.Tolerance < 0 ? -c.Tolerance : 8;
    TRGBAImage peer;
    const bool peerRead = kqtest::PeerDecode(Command(PeerReadOf(c, pf), file), peer);
    EXPECT_TRUE(peerRead) << Command(PeerReadOf(c, pf), file);
    if (!peerRead) continue;
    const TRGBAImage* const reads[] = {&ours, &peer};
    for (const TRGBAImage* got : reads) {
      SCOPED_TRACE(got == &ours ? "our reader" : "peer");
      ASSERT_EQ(got->w, shown.w);
      ASSERT_EQ(got->h, shown.h);
      // Palettes move colours a little, lossy coders as far as the row
      // allows; a wrong layout moves them far.
      EXPECT_LE(MeanDifference(*got, shown), bound) << kqtest::Diff(*got, shown, false);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterPixelFormats, testing::ValuesIn(kWriters),
                         [](const auto& i) { return std::string(i.param.Name); });

// A frame coding that cannot hold the bitmap fails the save with the flag:
// nothing raised, the old file kept, one finish.
TEST_F(StartedLibrary, DicomCodingsRefuseWhatTheyCannotHold) {
  struct Case {
    TKQPixelFormat Format;
    const char* Syntax;
  };
  for (const Case& c : {Case{kq16g, "1.2.840.10008.1.2.4.50"}, Case{kq1g, "1.2.840.10008.1.2.4.50"},
                        Case{kq1g, "1.2.840.10008.1.2.4.91"}}) {
    SCOPED_TRACE(c.Syntax);
    TTempDir dir;
    const std::string file = dir.Path("old.dcm");
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    WriteFileBytes(file, old);
    TPictrelIO io(nullptr);
    Counter count(io);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 4, c.Format));
    io.Params().DICOM_Tags().SetTagString(0x0002, 0x0010, c.Syntax, true);
    EXPECT_NO_THROW(io.SaveToFile(file, -1));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(count.finishes, 1);
    EXPECT_EQ(ReadFileBytes(file), old);
  }
}

// ---------------------------------------------------------------- loads without a picture

struct TNoPictureCase {
  const char* Name;
  std::vector<std::string> Peers;
  // Commands run in the scratch folder that leave the file "in.<Ext>".
  const char* Make;
  const char* Ext;
  // Asked for before the load (an image the file does not have).
  std::function<void(TIOParamsVals&)> Ask;
};

// A bare 32-bit floating-point Photoshop document (a depth the reader has
// no conversion for): header, empty sections, raw channel data.
const char* kFloatPSD =
    "python3 -c \"import struct,sys;"
    "h=b'8BPS'+struct.pack('>H6xHIIHH',1,3,2,3,32,3);"
    "d=struct.pack('>IIIH',0,0,0,0)+struct.pack('>18f',*([0.5]*18));"
    "open('in.psd','wb').write(h+d)\"";

const TNoPictureCase kNoPicture[] = {
    {"EmptyDICOMFile", {}, ": > in.dcm", "dcm", nullptr},
    {"DICOMWithoutPixelData",
     {"dump2dcm"},
     "printf '(0008,0016) UI =SecondaryCaptureImageStorage\\n(0008,0018) UI [1.2.3.4]\\n"
     "(0028,0010) US 2\\n(0028,0011) US 2\\n' > d.txt && dump2dcm d.txt in.dcm",
     "dcm",
     nullptr},
    // ImageMagick's BMP with its width field set to 0.
    {"BMPOfWidth0",
     {"convert"},
     "convert -size 4x4 xc:red bmp3:in.bmp && printf '\\000\\000\\000\\000' | "
     "dd of=in.bmp bs=1 seek=18 conv=notrunc status=none",
     "bmp",
     nullptr},
    {"PSDOfFloatSamples", {"python3"}, kFloatPSD, "psd", nullptr},
    {"TIFFOfFloatSamples",
     {"convert"},
     // ImageMagick warns of the predictor tag it cannot set for floats.
     "convert -size 4x3 xc:orange -define quantum:format=floating-point -depth 32 -compress none "
     "in.tif 2>/dev/null; test -s in.tif",
     "tif",
     nullptr},
    {"ICOImageBeyondTheLast",
     {"convert"},
     "convert -size 16x16 xc:blue in.ico",
     "ico",
     [](TIOParamsVals& p) { p.SetICO_ImageIndex(3); }},
    {"GIFFrameBeyondTheLast",
     {"convert"},
     "convert -size 4x4 xc:blue in.gif",
     "gif",
     [](TIOParamsVals& p) { p.SetGIF_ImageIndex(2); }},
};

class NoPicture : public StartedLibrary, public testing::WithParamInterface<TNoPictureCase> {};

TEST_P(NoPicture, FailsAndLeavesTheBitmap) {
  const TNoPictureCase& c = GetParam();
  for (const std::string& p : c.Peers)
    if (!HaveTool(p)) KQ_MISSING_PREREQUISITE("missing peer " + p);
  TTempDir dir;
  ASSERT_TRUE(RunTool("cd " + dir.Path("") + " && " + c.Make)) << c.Make;
  TPictrelIO io(nullptr);
  Counter count(io);
  const TRGBAImage before = Picture(kPhotoAlpha, 5, 3);
  Put(before, *io.KQBitmap());
  if (c.Ask) c.Ask(io.Params());
  EXPECT_FALSE(io.LoadFromFile(dir.Path(std::string("in.") + c.Ext), -1));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(count.finishes, 1);
  const TRGBAImage after = FromBitmap(*io.KQBitmap());
  EXPECT_TRUE(after.hasAlpha);
  EXPECT_EQ(MaxDifference(after, before, true), 0) << kqtest::Diff(after, before);
}

INSTANTIATE_TEST_SUITE_P(Files, NoPicture, testing::ValuesIn(kNoPicture),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- streams

struct TStreamCase {
  const char* Name;
  TIOFileType Type;
  TPicture Kind;
  std::function<void(TIOParamsVals&)> Setup;
  // The 12-byte header ahead of each image, for formats whose data does
  // not end where the image does.
  bool Headers = false;
  int Tolerance = 0;  // negative: mean difference (lossy)
  // Options of the reading side.
  std::function<void(TIOParamsVals&)> ReadSetup = nullptr;
};

// DICOM loads stretch the stored range by default: the samples as stored.
void StoredRange(TIOParamsVals& p) {
  p.SetDICOM_Range(kqdrSetBlackWhite);
}

const TStreamCase kStreams[] = {
    {"BMP", ioBMP, kPhoto, None},
    {"PNG", ioPNG, kPhotoAlpha, None},
    {"JPEG", ioJPEG, kPhoto, None, false, -16},
    {"JPEGWithHeaders", ioJPEG, kPhoto, None, true, -16},
    {"GIF", ioGIF, kFewColours, None},
    {"PPM", ioPXM, kPhoto, None},
    {"WBMP", ioWBMP, kBilevel, None},
    {"TGA", ioTGA, kPhotoAlpha, None},
    {"TGAUncompressed", ioTGA, kPhoto, [](TIOParamsVals& p) { p.SetTGA_Compressed(false); }},
    {"DICOM", ioDICOM, kPhoto, None, false, 0, StoredRange},
    {"DICOMRLE", ioDICOM, kPhoto, [](TIOParamsVals& p) { Syntax(p, "1.2.840.10008.1.2.5"); },
     false, 0, StoredRange},
    // Our own opacity component comes back as the alpha channel.
    {"JP2", ioJP2, kPhotoAlpha, [](TIOParamsVals& p) { p.SetJ2000_Rate(1); }},
    {"J2K", ioJ2K, kPhotoAlpha, [](TIOParamsVals& p) { p.SetJ2000_Rate(1); }},
    {"PSD", ioPSD, kPhoto, None},
    {"ICO", ioICO, kPhotoAlpha, [](TIOParamsVals& p) { Icons(p, 32); }},
    {"HDPhoto", ioHDP, kPhoto, [](TIOParamsVals& p) { p.SetHDP_Lossless(true); }},
    {"TIFFWithHeaders", ioTIFF, kPhoto, None, true},
    {"PCXWithHeaders", ioPCX, kPhoto, None, true},
};

class BackToBack : public StartedLibrary, public testing::WithParamInterface<TStreamCase> {};

TEST_P(BackToBack, TwoImagesReloadOneAfterTheOther) {
  const TStreamCase& c = GetParam();
  if (!KQCodecCanWrite(c.Type)) KQ_MISSING_PREREQUISITE(std::string("no writer for ") + c.Name);
  const TRGBAImage first = Picture(c.Kind, 24, 16, 7), second = Picture(c.Kind, 24, 16, 99);
  TMemoryStream stream;
  TPictrelIO out(nullptr);
  out.SetStreamHeaders(c.Headers);
  for (const TRGBAImage* img : {&first, &second}) {
    Put(*img, *out.KQBitmap());
    if (c.Setup) c.Setup(out.Params());
    out.SaveToStream(stream, c.Type);
    ASSERT_FALSE(out.Aborting());
  }
  stream.Seek(0, soBeginning);
  TPictrelIO in(nullptr);
  in.SetStreamHeaders(c.Headers);
  if (c.ReadSetup) c.ReadSetup(in.Params());
  for (const TRGBAImage* img : {&first, &second}) {
    ASSERT_TRUE(in.LoadFromStreamFormat(stream, c.Type)) << (img == &first ? "first" : "second");
    const TRGBAImage back = FromBitmap(*in.KQBitmap());
    ASSERT_EQ(back.w, img->w);
    ASSERT_EQ(back.h, img->h);
    if (c.Tolerance < 0)
      EXPECT_LE(MeanDifference(back, *img), -c.Tolerance);
    else
      EXPECT_EQ(MaxDifference(back, *img, img->hasAlpha), 0) << kqtest::Diff(back, *img);
  }
  EXPECT_EQ(stream.Position(), stream.Size());
}

INSTANTIATE_TEST_SUITE_P(Formats, BackToBack, testing::ValuesIn(kStreams),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- GIF frames

struct TAnimationCase {
  const char* Name;
  // gifsicle's arguments over the frames made below (red.gif 4 x 4; lime
  // and blue 2 x 2; a white dot.gif and a red rdot.gif 1 x 1).
  const char* Frames;
  int32_t Frame;
};

const TAnimationCase kAnimations[] = {
    // A frame restored to the screen it was drawn on, which the frame before
    // it had cleared to the background.
    {"PreviousAfterBackground",
     "-D bg red.gif -D previous --position 0,0 lime.gif -D none --position 2,2 blue.gif", 2},
    // Two restores in a row: each goes back to the screen before itself.
    {"TwoPreviousInARow",
     "-D none red.gif -D previous --position 0,0 lime.gif -D previous --position 2,2 blue.gif "
     "-D none --position 0,3 dot.gif",
     3},
    {"TwoPreviousInARowMiddle",
     "-D none red.gif -D previous --position 0,0 lime.gif -D previous --position 2,2 blue.gif "
     "-D none --position 0,3 dot.gif",
     2},
    // The first frame restored: back to the empty screen (of the background
    // colour, red here, so that a frame left in place shows).
    {"FirstFrameRestored",
     "--background '#FF0000' -D previous --position 0,0 lime.gif -D none --position 2,2 blue.gif "
     "--position 3,0 rdot.gif",
     1},
};

class GIFComposition : public StartedLibrary,
                       public testing::WithParamInterface<TAnimationCase> {
 protected:
  // The frames, made once: ImageMagick takes most of a second for each GIF
  // it writes, however small.
  static void SetUpTestSuite() {
    if (!kqtest::HaveTool("convert")) return;
    frames_ = new kqtest::TScratchDir("kqgifframes");
    made_ = RunTool("cd " + frames_->Dir() +
                    " && convert -size 4x4 xc:red -write red.gif +delete"
                    " -size 2x2 xc:lime -write lime.gif +delete"
                    " -size 2x2 xc:blue -write blue.gif +delete"
                    " -size 1x1 xc:white -write dot.gif +delete -size 1x1 xc:red rdot.gif");
  }
  static void TearDownTestSuite() {
    delete frames_;
    frames_ = nullptr;
  }
  static inline kqtest::TScratchDir* frames_ = nullptr;
  static inline bool made_ = false;
};

TEST_P(GIFComposition, FrameAsImageMagickCoalescesIt) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  ASSERT_TRUE(made_) << "ImageMagick did not make the frames";
  const TAnimationCase& c = GetParam();
  TTempDir dir;
  const std::string frame = std::to_string(c.Frame);
  ASSERT_TRUE(RunTool("cd " + frames_->Dir() + " && gifsicle --logical-screen 4x4 " + c.Frames +
                      " > " + dir.Path("anim.gif")));
  TRGBAImage expected;
  ASSERT_TRUE(kqtest::PeerDecode("convert " + dir.Path("anim.gif") + " -coalesce \\( -clone " +
                                     frame + " \\) -delete 0--2 -depth 8 pam:-",
                                 expected));
  TPictrelIO io(nullptr);
  io.Params().SetGIF_ImageIndex(c.Frame);
  ASSERT_GE(io.LoadFromFileGIF(dir.Path("anim.gif")), c.Frame + 1);
  const TRGBAImage ours = FromBitmap(*io.KQBitmap());
  ASSERT_TRUE(ours.hasAlpha);
  // ImageMagick gives the screen no frame has painted yet the background
  // colour, opaque, in animations without transparency; we keep it
  // transparent. Alpha counts where its result has alpha.
  EXPECT_EQ(MaxDifference(ours, expected, expected.hasAlpha), 0) << kqtest::Diff(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Animations, GIFComposition, testing::ValuesIn(kAnimations),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
