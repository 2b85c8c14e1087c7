/*
 * Runs the JPEG encoder on generated pictures and judges its output in three ways: byte for byte
 * against cjpeg, by decoding it again with the library's reader or djpeg, and by walking its
 * marker segments. The fixture prepares one small picture both as a PPM file for the tools and as
 * a bitmap for the encoder, so the two sides start from equal pixels. Later tests make larger
 * pictures that are coded in bands on several cores. The core count lives in global settings, so
 * those tests change it through a scoped object that puts it back. Failures are checked through
 * exceptions and the abort flag that a progress record points to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/settings.h"
#include "io/iptc_info.h"
#include "jpeg_test_support.h"
#include "platform/color_transform.h"
#include "support/streams.h"

using namespace jpegtest;

namespace {

class JpegWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("cjpeg", "djpeg");
    // Neither side is a multiple of 8 or 16, so the right and bottom blocks are partly filled at
    // every sampling: 97 = 6 * 16 + 1 and 61 = 3 * 16 + 13. Edge padding therefore takes part in
    // each comparison with cjpeg.
    picture = MakePicture(97, 61);
    WritePPM(dir / "in.ppm", picture);
    ToBitmap(picture, bitmap);
  }
  TScratch dir;
  TRGBPicture picture;
  TKQBitmap bitmap;
};

// The bytes after the JFIF header.
std::vector<uint8_t> AfterJFIF(const std::vector<uint8_t>& d) {
  // The segment length at d[4] and d[5] counts its own two bytes but not the marker's, so the next
  // marker starts at 4 + length. A plain JFIF header of length 16 gives 20. Without an APP0 right
  // after SOI, as in an RGB file, only the two SOI bytes are dropped. The input must hold at least
  // six bytes.
  const size_t at = (d[2] == 0xFF && d[3] == 0xE0) ? 4 + ((size_t(d[4]) << 8) | d[5]) : 2;
  return std::vector<uint8_t>(d.begin() + at, d.end());
}

// Everything after the JFIF header (tables, frame, scans, entropy-coded
// data) equals cjpeg's for the same pixels and options.
TEST_F(JpegWriter, CodedDataEqualsCjpeg) {
  // The cjpeg arguments and the fields after them state the same options twice and must change
  // together. 2x2 sampling pairs with ioJPEG_HIGH, 2x1 with ioJPEG_MEDIUM and 1x1 with
  // ioJPEG_NONE. The -progressive row gives no -sample and leans on cjpeg's default of 2x2. The
  // grey and RGB rows pass ioJPEG_HIGH although they have no chroma to reduce, so the setting must
  // not alter their bytes.
  struct Case {
    const char* cjpegArgs;
    int quality;
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sub;
    bool progressive, optimize;
  } cases[] = {
      {"-quality 75 -sample 2x2", 75, ioJPEG_YCbCr, ioJPEG_HIGH, false, false},
      {"-quality 90 -sample 2x1", 90, ioJPEG_YCbCr, ioJPEG_MEDIUM, false, false},
      {"-quality 30 -sample 1x1", 30, ioJPEG_YCbCr, ioJPEG_NONE, false, false},
      {"-quality 80 -progressive", 80, ioJPEG_YCbCr, ioJPEG_HIGH, true, false},
      {"-quality 85 -optimize -sample 1x1", 85, ioJPEG_YCbCr, ioJPEG_NONE, false, true},
      {"-quality 75 -grayscale", 75, ioJPEG_GRAYLEV, ioJPEG_HIGH, false, false},
      {"-quality 95 -rgb", 95, ioJPEG_RGB, ioJPEG_HIGH, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cjpegArgs);
    ASSERT_EQ(RunShell(std::string("cjpeg ") + c.cjpegArgs + " " + (dir / "in.ppm") + " > " +
                       (dir / "c.jpg")),
              0);
    const std::vector<uint8_t> want = ReadFile(dir / "c.jpg");
    TIOParamsVals params(nullptr);
    params.SetJPEG_Quality(c.quality);
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_CromaSubsampling(c.sub);
    params.SetJPEG_Progressive(c.progressive);
    params.SetJPEG_OptimalHuffman(c.optimize);
    const std::vector<uint8_t> got = Encode(bitmap, params);
    // Wrapping the comparison in EXPECT_TRUE keeps a mismatch from printing both files byte by
    // byte; the trace names the failing options.
    EXPECT_TRUE(AfterJFIF(got) == AfterJFIF(want));
  }
}

TEST_F(JpegWriter, ColourSpacesAndTheirHeaders) {
  // The two flags tell whether exactly one APP0 or APP14 is expected, or none. They are not
  // opposites: the CMYK row expects both headers.
  struct Case {
    TIOJPEGColorspace space;
    bool jfif, adobe;
    int components;
  } cases[] = {{ioJPEG_YCbCr, true, false, 3},
               {ioJPEG_GRAYLEV, true, false, 1},
               {ioJPEG_RGB, false, true, 3},
               {ioJPEG_CMYK, true, true, 4},
               {ioJPEG_YCbCrK, false, true, 4}};
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_Quality(100);
    // A kept APP14 is never written beside the library's own.
    params.JPEG_MarkerList().AddMarker(0xEE, "Adobe-kept", 10);
    const std::vector<uint8_t> jpeg = Encode(bitmap, params);
    int app0 = 0, app14 = 0;
    for (const TSegment& s : Segments(jpeg)) {
      // Each comparison adds 0 or 1, so a duplicate header shows up as a count of 2 instead of
      // passing as present.
      app0 += s.code == 0xE0;
      app14 += s.code == 0xEE;
    }
    EXPECT_EQ(app0, c.jfif ? 1 : 0) << c.space;
    EXPECT_EQ(app14, c.adobe ? 1 : 0) << c.space;
    TDecoded back = Decode(jpeg, true);
    ASSERT_FALSE(back.aborted);
    EXPECT_EQ(back.params->SamplesPerPixel(), c.components);
    EXPECT_EQ(back.params->JPEG_ColorSpace(), c.space);
    // Four-component files are left out because PNM output holds only grey or RGB pixels. For the
    // others the allowed difference is 0, so both decoders must agree on every sample, not just
    // come close.
    if (c.components == 3) {
      // What we wrote decodes in djpeg as in our reader.
      WriteFile(dir / "w.jpg", jpeg);
      ASSERT_EQ(RunShell("djpeg -pnm " + (dir / "w.jpg") + " > " + (dir / "w.ppm")), 0);
      EXPECT_EQ(MaxDiff(FromBitmap(*back.bitmap), ReadPNM(dir / "w.ppm")), 0) << c.space;
    }
  }
}

TEST_F(JpegWriter, ResolutionInTheJFIFHeader) {
  // A dpi of 0 is stored as 300. The header field has 16 bits and keeps the low ones of a larger
  // value: 70000 - 65536 = 4464.
  struct Case {
    int dpi, stored;
  } cases[] = {{0, 300}, {72, 72}, {70000, 4464}};
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.SetDpiX(c.dpi);
    params.SetDpiY(c.dpi);
    const std::vector<uint8_t> jpeg = Encode(bitmap, params);
    // Fixed offsets work because APP0 directly follows SOI: marker at 2, length at 4, the five
    // identifier bytes at 6, version at 11, unit at 13 and horizontal density at 14, high byte
    // first. Unit 1 means dots per inch.
    EXPECT_EQ(jpeg[13], 1);
    EXPECT_EQ((jpeg[14] << 8) | jpeg[15], c.stored);
  }
}

TEST_F(JpegWriter, OtherFormatsAndAlphaComeBackUnchanged) {
  TKQBitmap grey(20, 10, kq8g);
  grey.Fill(0);
  TIOParamsVals params(nullptr);
  Encode(grey, params);
  // The parameters are not set for grey, yet whatever the encoder converts for its own use must
  // not change the format of the caller's bitmap.
  EXPECT_EQ(grey.PixelFormat(), kq8g);

  TKQBitmap withAlpha;
  ToBitmap(picture, withAlpha);
  withAlpha.AlphaChannel()->Fill(0);  // fully transparent: written as white
  // Top quality and full chroma resolution keep the coding loss small, so the bound of 250 below
  // can tell white from the picture's own colours without asking for exactly 255.
  params.SetJPEG_Quality(100);
  params.SetJPEG_CromaSubsampling(ioJPEG_NONE);
  TDecoded back = Decode(Encode(withAlpha, params));
  EXPECT_TRUE(withAlpha.HasAlphaChannel());
  EXPECT_EQ(withAlpha.Alpha(5, 5), 0);
  EXPECT_GE(back.bitmap->Pixels(5, 5).g, 250);

  // A bitmap that was never given a size yields no bytes at all, not even a header, and raises the
  // abort flag.
  TKQBitmap empty;
  bool aborted = false;
  EXPECT_TRUE(Encode(empty, params, &aborted).empty());
  EXPECT_TRUE(aborted);
}

TEST_F(JpegWriter, ProgressReportsEachPercentOnce) {
  // With 200 rows there are about two rows to each percentage, so reporting after every row
  // without dropping repeats would give more than the 101 values from 0 to 100.
  TKQBitmap tall(4, 200, kq24RGB);
  tall.Fill(0);
  TIOParamsVals params(nullptr);
  std::vector<int> seen;
  TMemoryStream out;
  bool aborted = false;
  TProgressRec p;
  p.Aborting = &aborted;
  p.fOnProgress = [&](TObject*, int per) { seen.push_back(per); };
  KQEncodeJPEG(out, &tall, params, p);
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
}

// A profile-like block of Size bytes with a valid header size field.
std::vector<uint8_t> ProfileBytes(size_t size) {
  std::vector<uint8_t> p = KQCmsSRGBProfileBytes();
  // The start of a real sRGB profile is kept and the rest padded, so Size should not be below that
  // profile's length, or its end is cut off. The first four bytes then get the new size, high byte
  // first: 70000 becomes 00 01 11 70.
  p.resize(size, 0x5A);
  p[0] = size >> 24, p[1] = (size >> 16) & 0xFF, p[2] = (size >> 8) & 0xFF, p[3] = size & 0xFF;
  return p;
}

TEST_F(JpegWriter, ICCProfileChunksAndMarkerOrder) {
  const std::vector<uint8_t> profile = ProfileBytes(70000);
  TIOParamsVals params(nullptr);
  params.InputICCProfile().LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
  params.JPEG_MarkerList().AddMarker(0xFE, "note", 4);
  params.JPEG_MarkerList().AddMarker(0xED, "Photoshop 3.0", 14);
  params.JPEG_MarkerList().AddMarker(0xE1, "Exif\0\0MM", 8);
  params.JPEG_MarkerList().AddMarker(0xE9, "maker", 5);
  const std::vector<uint8_t> jpeg = Encode(bitmap, params);
  std::vector<uint8_t> codes;
  std::vector<size_t> iccSizes;
  for (const TSegment& s : Segments(jpeg)) {
    codes.push_back(s.code);
    if (s.code == 0xE2) {
      // Each ICC segment opens with 14 bytes that are not profile data: the 12-byte identifier
      // with its closing zero, the sequence number and the chunk count. As the size is pushed
      // before the next check, the vector's length is the expected number, counted from 1.
      iccSizes.push_back(s.payload.size() - 14);
      EXPECT_EQ(s.payload[12], iccSizes.size());
      EXPECT_EQ(s.payload[13], 3);
    }
  }
  // Added as FE, ED, E1, E9, the markers must come out by rising code, with the ICC chunks in
  // their place at E2. Only the front of the list is compared, since tables, frame and scan
  // follow.
  const std::vector<uint8_t> wantCodes = {0xE0, 0xE1, 0xE2, 0xE2, 0xE2, 0xE9, 0xED, 0xFE};
  ASSERT_GE(codes.size(), wantCodes.size());
  EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + wantCodes.size()), wantCodes);
  // 70000 bytes split into two full chunks of 32000 and a rest of 6000.
  EXPECT_EQ(iccSizes, (std::vector<size_t>{32000, 32000, 6000}));
  // exiftool is optional here: without it only this block is skipped, and the other checks still
  // run.
  if (kqtest::PeersPresent({"exiftool"})) {
    WriteFile(dir / "icc.jpg", jpeg);
    ASSERT_EQ(
        RunShell("exiftool -q -b -ICC_Profile " + (dir / "icc.jpg") + " > " + (dir / "p.icc")), 0);
    EXPECT_TRUE(ReadFile(dir / "p.icc") == profile);
  }
  // Read back, the profile is the same bytes.
  EXPECT_EQ(Decode(jpeg).params->InputICCProfile().Raw(), profile);
}

// The segments exiftool lists are the ones written, in the written order
// and with the written payloads: the library's JFIF header, the EXIF APP1
// ahead of the XMP APP1, the ICC chunks in sequence, foreign APPn, IPTC and
// the comment in code order, then the tables and the frame.
TEST_F(JpegWriter, MarkersAreWhatExiftoolShows) {
  KQ_REQUIRE_PEERS("exiftool");
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Big-endian EXIF: one IFD with ImageDescription "hello".
  const std::vector<uint8_t> exif = {'E', 'x',  'i', 'f', 0,   0,        // identifier
                                     'M', 'M',  0,   42,  0,   0, 0, 8,  // TIFF header, IFD at 8
                                     0,   1,                             // one entry
                                     1,   0x0E, 0,   2,   0,   0, 0, 6,
                                     0,   0,    0,   26,  // ImageDescription, ASCII, 6 at 26
                                     0,   0,    0,   0,   // no next IFD
                                     'h', 'e',  'l', 'l', 'o', 0};
  std::vector<uint8_t> xmp = bytes("http://ns.adobe.com/xap/1.0/");
  // The identifier ends in a zero byte, which a string built from a literal does not carry over.
  xmp.push_back(0);
  const std::vector<uint8_t> packet = bytes(
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/x-test"
      "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
  xmp.insert(xmp.end(), packet.begin(), packet.end());
  TKQIPTCInfoList iptc;
  iptc.AddStringItem(2, 120, "caption text");
  const std::vector<uint8_t> iptcBlock = iptc.SaveToStandardBuffer(true);
  std::vector<uint8_t> foreign = bytes("Foreign");
  // Because 7 is odd, the first 256 values run through every byte once, including 0x00 and 0xFF,
  // so a payload that was escaped or cut at a zero would be noticed.
  for (int i = 0; i < 300; ++i) foreign.push_back(static_cast<uint8_t>(i * 7));
  const std::vector<uint8_t> comment = bytes("a comment");
  const std::vector<uint8_t> profile = ProfileBytes(40000);

  TIOParamsVals params(nullptr);
  params.SetDpiX(150);
  // Different values for the two directions reveal swapped densities in the header.
  params.SetDpiY(75);
  params.InputICCProfile().LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
  // Out of order on purpose: the writer sorts.
  TKQMarkerList& list = params.JPEG_MarkerList();
  list.AddMarker(0xFE, comment.data(), static_cast<uint16_t>(comment.size()));
  list.AddMarker(0xED, iptcBlock.data(), static_cast<uint16_t>(iptcBlock.size()));
  list.AddMarker(0xE9, foreign.data(), static_cast<uint16_t>(foreign.size()));
  list.AddMarker(0xE1, xmp.data(), static_cast<uint16_t>(xmp.size()));
  // EXIF is added after XMP under the same code, so ordering by code alone and keeping the order
  // of insertion would leave XMP first.
  list.AddMarker(0xE1, exif.data(), static_cast<uint16_t>(exif.size()));
  const std::vector<uint8_t> jpeg = Encode(bitmap, params);
  WriteFile(dir / "m.jpg", jpeg);

  // What we meant to write, in order.
  auto chunk = [&](int seq, size_t from, size_t count) {
    std::vector<uint8_t> c = bytes("ICC_PROFILE");
    c.insert(c.end(), {0, uint8_t(seq), 2});
    c.insert(c.end(), profile.begin() + from, profile.begin() + from + count);
    return c;
  };
  const std::vector<TSegment> want = {{0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 150, 0, 75, 0, 0}},
                                      {0xE1, exif},
                                      {0xE1, xmp},
                                      {0xE2, chunk(1, 0, 32000)},
                                      {0xE2, chunk(2, 32000, 8000)},
                                      {0xE9, foreign},
                                      {0xED, iptcBlock},
                                      {0xFE, comment}};
  std::vector<TSegment> written = Segments(jpeg);
  ASSERT_GT(written.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(written[i].code, want[i].code) << i;
    EXPECT_TRUE(written[i].payload == want[i].payload) << i;
  }
  // exiftool also lists the end-of-image marker, so it is appended here to let the two lists match
  // one to one.
  written.push_back({0xD9, {}});

  // The lower level may shorten its dumps, and the number of bytes left out is then added to those
  // shown. Level 5 must show each payload whole.
  for (int level : {3, 5}) {
    SCOPED_TRACE("exiftool -v" + std::to_string(level));
    const std::string txt = dir / "v.txt";
    ASSERT_EQ(RunShell("exiftool -v" + std::to_string(level) + " " + (dir / "m.jpg") + " > " + txt),
              0);
    const std::string text = [&] {
      const std::vector<uint8_t> t = ReadFile(txt);
      return std::string(t.begin(), t.end());
    }();
    const std::vector<TToolSegment> shown = ParseToolSegments(text);
    ASSERT_EQ(shown.size(), written.size());
    // Position of the marker whose turn it is. Its payload starts 4 bytes later, past marker and
    // length: the 14-byte JFIF payload lies at 6, and the next marker at 2 + 4 + 14 = 20. Scan and
    // end markers do not advance it, so it holds only up to the first scan.
    long at = 2;  // after SOI
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(shown[i].name);
      const TSegment& w = written[i];
      EXPECT_EQ(shown[i].name, ToolMarkerName(w.code));
      if (w.code == 0xDA || w.code == 0xD9) continue;  // listed without size or dump
      EXPECT_EQ(shown[i].size, long(w.payload.size()));
      EXPECT_EQ(shown[i].offset, at + 4);
      ASSERT_LE(shown[i].bytes.size(), w.payload.size());
      EXPECT_TRUE(std::equal(shown[i].bytes.begin(), shown[i].bytes.end(), w.payload.begin()));
      EXPECT_EQ(long(shown[i].bytes.size()) + shown[i].snipped, long(w.payload.size()));
      if (level == 5) {
        EXPECT_EQ(shown[i].snipped, 0);
      }
      at += 4 + long(w.payload.size());
    }
    // exiftool took each payload for what it is.
    for (const char* seen : {"ImageDescription = hello", "Format = image/x-test",
                             "Caption-Abstract = caption text", "Comment = a comment"})
      EXPECT_NE(text.find(seen), std::string::npos) << seen;
  }
}

TEST_F(JpegWriter, ProfileBeyond255ChunksIsRefused) {
  // The sequence number and the chunk count take one byte each, so 255 chunks of 32000 bytes are
  // the most a file can hold. One byte more would need chunk 256.
  const std::vector<uint8_t> big(255 * 32000 + 1, 1);
  TIOParamsVals params(nullptr);
  params.InputICCProfile().LoadFromBuffer(big.data(), static_cast<int32_t>(big.size()));
  params.JPEG_MarkerList().AddMarker(0xE2, "old", 3);
  EXPECT_THROW(KQWriteJPEGICCMarkers(params), EKQJpegException);
  // The refusal must come before the list is touched: the old APP2 is still there. When the
  // profile fits, that APP2 is replaced and not kept beside the new ones, hence 255 and not 256.
  EXPECT_EQ(params.JPEG_MarkerList().Count(), 1);
  const std::vector<uint8_t> fits(255 * 32000, 1);
  params.InputICCProfile().LoadFromBuffer(fits.data(), static_cast<int32_t>(fits.size()));
  KQWriteJPEGICCMarkers(params);
  EXPECT_EQ(params.JPEG_MarkerList().Count(), 255);
}

TEST_F(JpegWriter, ForeignMarkersSurviveLoadAndSave) {
  ASSERT_EQ(RunShell("cjpeg " + (dir / "in.ppm") + " > " + (dir / "c.jpg")), 0);
  const std::vector<uint8_t> a(1000, 0xA5), b = {'x', 'y', 'z'};
  const std::vector<uint8_t> src =
      Splice(ReadFile(dir / "c.jpg"),
             {SegmentBytes(0xE7, a), SegmentBytes(0xEC, b), SegmentBytes(0xFE, b)});
  TDecoded loaded = Decode(src);
  ASSERT_FALSE(loaded.aborted);
  const std::vector<uint8_t> saved = Encode(*loaded.bitmap, *loaded.params);
  TDecoded again = Decode(saved);
  TKQMarkerList& m = again.params->JPEG_MarkerList();
  // Exactly three means that the JFIF header, which the library writes itself, does not turn up
  // among the kept markers. Stopping here also guards the indexed reads below.
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.GetMarkerType(0), 0xE7);
  EXPECT_EQ(std::vector<uint8_t>(m.GetMarkerData(0), m.GetMarkerData(0) + 1000), a);
  EXPECT_EQ(m.GetMarkerType(1), 0xEC);
  EXPECT_EQ(m.GetMarkerType(2), 0xFE);
}

// The cores the library may code on, for one test.
class TCoresForTest {
 public:
  explicit TCoresForTest(int32_t Cores) {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    cores_ = s.DefaultCoresCount();
    most_ = s.ImageProcMaxThreads();
    s.SetDefaultCoresCount(Cores);
    s.SetImageProcMaxThreads(Cores);
  }
  ~TCoresForTest() {
    GlobalSettings().SetDefaultCoresCount(cores_);
    GlobalSettings().SetImageProcMaxThreads(most_);
  }

 private:
  int32_t cores_, most_;
};

// The restart interval a file declares (0 without one) and the restart
// markers in its coded data.
std::pair<int, int> Restarts(const std::vector<uint8_t>& d) {
  int interval = 0;
  for (const TSegment& s : Segments(d))
    if (s.code == 0xDD && s.payload.size() == 2) interval = (s.payload[0] << 8) | s.payload[1];
  int markers = 0;
  // In entropy-coded data a 0xFF byte is followed by a stuffed zero, so 0xFF with D0 to D7 is a
  // restart marker there. The loop runs over the headers too and so expects files whose payloads
  // hold no such pair.
  for (size_t i = 0; i + 1 < d.size(); ++i)
    markers += d[i] == 0xFF && d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7;
  return {interval, markers};
}

// A large picture is coded in bands, one per core the settings allow, or
// more when a band would pass the 16-bit restart interval; the file is
// cjpeg's with a restart after every band, whatever the sampling, and
// edges that end inside an MCU.
TEST_F(JpegWriter, LargePicturesInBandsEqualCjpegWithARestartAfterEachBand) {
  // The band count is the number of cores only when the picture is large enough: the second row
  // allows eight cores and gets two bands. In the 8000-wide row, 1200 / 8 = 150 MCU rows on two
  // cores would be 75000 MCUs a band, beyond 65535; with 65 rows at most, three bands are needed.
  // The last row repeats the first on one core and must have no restarts.
  struct Case {
    int w, h;
    const char* cjpegArgs;
    int quality;
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sub;
    int32_t cores;
    int bands;
  } cases[] = {
      {1601, 1317, "-quality 80 -sample 2x2", 80, ioJPEG_YCbCr, ioJPEG_HIGH, 2, 2},
      {1600, 1312, "-quality 90 -sample 2x1", 90, ioJPEG_YCbCr, ioJPEG_MEDIUM, 8, 2},
      {1203, 1805, "-quality 75 -grayscale", 75, ioJPEG_GRAYLEV, ioJPEG_HIGH, 2, 2},
      {2100, 1500, "-quality 95 -rgb", 95, ioJPEG_RGB, ioJPEG_HIGH, 3, 3},
      // 1000 MCUs a row: at most 65 MCU rows a band, so three bands on two cores.
      {8000, 1200, "-quality 80 -sample 1x1", 80, ioJPEG_YCbCr, ioJPEG_NONE, 2, 3},
      {1601, 1317, "-quality 80 -sample 2x2", 80, ioJPEG_YCbCr, ioJPEG_HIGH, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cjpegArgs) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                 " on " + std::to_string(c.cores));
    const TRGBPicture big = MakePicture(c.w, c.h, 7);
    TKQBitmap bmp;
    ToBitmap(big, bmp);
    WritePPM(dir / "big.ppm", big);
    TIOParamsVals params(nullptr);
    params.SetJPEG_Quality(c.quality);
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_CromaSubsampling(c.sub);
    std::vector<uint8_t> got;
    {
      TCoresForTest cores(c.cores);
      got = Encode(bmp, params);
    }
    const auto [interval, markers] = Restarts(got);
    // Restart markers stand between bands, not after the last one, so there is one fewer than
    // there are bands.
    EXPECT_EQ(markers, c.bands - 1);
    EXPECT_EQ(interval > 0, c.bands > 1);
    // The interval is taken from the encoder's own file and handed to cjpeg. The suffix B makes
    // cjpeg count it in MCUs; without it the number would mean MCU rows.
    const std::string restart = interval ? " -restart " + std::to_string(interval) + "B" : "";
    ASSERT_EQ(RunShell(std::string("cjpeg ") + c.cjpegArgs + restart + " " + (dir / "big.ppm") +
                       " > " + (dir / "c.jpg")),
              0);
    EXPECT_TRUE(AfterJFIF(got) == AfterJFIF(ReadFile(dir / "c.jpg")));
  }
}

// Bands change the file, never the pixels.
TEST_F(JpegWriter, BandsDecodeAsOnePass) {
  TKQBitmap bmp;
  ToBitmap(MakePicture(1700, 1400, 3), bmp);
  TIOParamsVals params(nullptr);
  std::vector<uint8_t> onePass, banded;
  {
    TCoresForTest cores(1);
    onePass = Encode(bmp, params);
  }
  {
    TCoresForTest cores(4);
    banded = Encode(bmp, params);
  }
  // Makes sure the second file really was coded in bands; otherwise the test would compare two
  // equal files and prove nothing.
  EXPECT_GT(Restarts(banded).second, 0);
  TDecoded a = Decode(onePass), b = Decode(banded);
  ASSERT_FALSE(a.aborted || b.aborted);
  EXPECT_EQ(MaxDiff(FromBitmap(*a.bitmap), FromBitmap(*b.bitmap)), 0);
}

// Progress comes from the calling thread only, every percentage once and in
// order, also while it codes a later band itself (more bands than cores);
// an abort there stops every band and nothing reports the end.
TEST_F(JpegWriter, BandsReportOnTheCallingThreadAndStopAtAnAbort) {
  // At 1x1 sampling a height of 1048 gives 131 MCU rows, one more than two bands of 65 can hold,
  // which forces the third band.
  struct Case {
    int w, h;
    TIOJPEGCromaSubsampling sub;
    int32_t cores;
  } cases[] = {
      {1700, 1400, ioJPEG_HIGH, 4},
      // Three bands (at most 65 MCU rows each) on two cores.
      {8000, 1048, ioJPEG_NONE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TKQBitmap bmp;
    ToBitmap(MakePicture(c.w, c.h, 3), bmp);
    TIOParamsVals params(nullptr);
    params.SetJPEG_CromaSubsampling(c.sub);
    TCoresForTest cores(c.cores);
    for (int stopAt : {-1, 30, 70}) {
      SCOPED_TRACE(stopAt);
      std::vector<int> seen;
      bool otherThread = false;
      const std::thread::id caller = std::this_thread::get_id();
      TMemoryStream out;
      bool aborted = false;
      TProgressRec p;
      p.Aborting = &aborted;
      p.fOnProgress = [&](TObject*, int per) {
        seen.push_back(per);
        otherThread |= std::this_thread::get_id() != caller;
        // This writes the very flag that p.Aborting points to, so the encoder sees the request as
        // soon as the event returns. A stopAt of -1 never asks for a stop.
        if (stopAt >= 0 && per >= stopAt) aborted = true;
      };
      KQEncodeJPEG(out, &bmp, params, p);
      EXPECT_FALSE(otherThread);
      ASSERT_FALSE(seen.empty());
      // Comparing each value with its index rules out gaps, repeats and a wrong start in one go,
      // also for a run that was cut short.
      for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int(i));
      if (stopAt < 0) {
        EXPECT_FALSE(aborted);
        EXPECT_EQ(seen.size(), 101u);
        EXPECT_GE(Restarts(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size())).second,
                  1);
      } else {
        EXPECT_TRUE(aborted);
        // The last value seen is the one that asked for the stop, so nothing is reported
        // afterwards, not even 100.
        EXPECT_EQ(seen.back(), stopAt);
      }
    }
  }
}

// A height the library refuses is refused with bands as without.
TEST_F(JpegWriter, TooTallPicturesAreRefusedOnAnyNumberOfCores) {
  // 65520 would still fit the 16-bit height of a JPEG frame header, so the refusal comes from a
  // limit below the format's own. Both the exception and the abort flag are expected.
  TKQBitmap tall(40, 65520, kq24RGB);
  tall.Fill(0);
  TIOParamsVals params(nullptr);
  for (int32_t n : {1, 2}) {
    TCoresForTest cores(n);
    TMemoryStream out;
    bool aborted = false;
    TProgressRec p;
    p.Aborting = &aborted;
    EXPECT_THROW(KQEncodeJPEG(out, &tall, params, p), EKQJpegException) << n;
    EXPECT_TRUE(aborted) << n;
  }
}

// A write refused anywhere, in the first band's bytes or in the bands
// written after it, sets the abort flag; a stream with room takes it all.
TEST_F(JpegWriter, RefusedWritesOfBandsSetTheAbortFlag) {
  TKQBitmap bmp;
  ToBitmap(MakePicture(1700, 1400, 5), bmp);
  TIOParamsVals params(nullptr);
  TCoresForTest cores(2);
  // Coded with the same cores as the runs below, so its length is the exact room they need and its
  // bytes are what they must write.
  const std::vector<uint8_t> whole = Encode(bmp, params);
  ASSERT_GT(Restarts(whole).second, 0);
  const int64_t n = static_cast<int64_t>(whole.size());
  // The limits run from no room at all to one byte short and then an exact fit. Only the last may
  // leave the flag clear, and only then are the bytes compared.
  for (int64_t limit : {int64_t{0}, int64_t{300}, n / 2, n - 100, n - 1, n}) {
    SCOPED_TRACE(limit);
    kqtest::TRoomStream out(limit);
    bool aborted = false;
    TProgressRec p;
    p.Aborting = &aborted;
    KQEncodeJPEG(out, &bmp, params, p);
    EXPECT_EQ(aborted, limit < n);
    if (limit == n) EXPECT_TRUE(std::equal(whole.begin(), whole.end(), out.Memory()));
  }
}

TEST_F(JpegWriter, ShortWriteSetsTheAbortFlag) {
  // A read-only memory view accepts no byte.
  TKQMemStream readOnly(picture.px.data(), 0);
  TIOParamsVals params(nullptr);
  bool aborted = false;
  TProgressRec p;
  p.Aborting = &aborted;
  TKQBitmap big;
  ToBitmap(MakePicture(600, 400), big);
  // A refused write is reported through the flag alone; an exception leaving this call would fail
  // the test.
  KQEncodeJPEG(readOnly, &big, params, p);
  EXPECT_TRUE(aborted);
}

}  // namespace
