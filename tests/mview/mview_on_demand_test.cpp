// Images the thumbnail viewer knows only by a file name or as a frame of a
// video file: the picture accessors read them when they are not in memory,
// so saving, printing and contact sheets work on them; frames of a video
// file are read through one reader kept open per file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/printer.h"
#include "proc/pictrel_proc.h"
#include "support/application.h"
#include "support/files.h"
#include "support/library.h"
#include "support/media_clips.h"
#include "support/metafiles.h"
#include "support/pdf_printer.h"
#include "support/peers.h"
#include "support/pnm.h"

using mviewtest::FormWithMView;

namespace {

class MViewOnDemand : public kqtest::StartedLibrary {};

kqtest::TRGBImage Decode(const std::string& File) {
  return kqtest::ParsePNMRGB(
      kqtest::RunCapture("convert '" + File + "' -depth 8 -type TrueColor ppm:-"));
}

kqtest::TRGBImage Rows(TKQBitmap& Source) {
  TKQBitmap b(&Source);
  b.SetPixelFormat(kq24RGB);
  kqtest::TRGBImage out;
  out.w = b.Width();
  out.h = b.Height();
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      out.px.insert(out.px.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return out;
}

// The largest sample difference; 1000 when the sizes differ.
int MaxDiff(const kqtest::TRGBImage& A, const kqtest::TRGBImage& B) {
  if (A.w != B.w || A.h != B.h || A.px.size() != B.px.size() || A.w == 0) return 1000;
  int m = 0;
  for (size_t i = 0; i < A.px.size(); ++i) m = std::max(m, std::abs(int(A.px[i]) - int(B.px[i])));
  return m;
}

// Three pictures of different formats, each only named by the viewer.
struct TNamedFile {
  const char* name;
  const char* make;  // ImageMagick's arguments before the name
  int tolerance;     // JPEG decoders may round differently
};
const TNamedFile kNamedFiles[] = {
    {"a.png", "-size 24x16 gradient:red-blue", 0},
    {"b.jpg", "-size 20x12 gradient:lime-yellow -quality 95", 3},
    {"c.tif", "-size 16x20 plasma:red-navy -seed 3 -depth 8", 0},
};

TEST_F(MViewOnDemand, PicturesKnownByNameReachEveryCaller) {
  KQ_REQUIRE_PEERS("convert", "tiffinfo");
  kqtest::TScratchDir dir("kq_mview_named");
  FormWithMView f;
  TPictrelMView& v = *f.view;
  std::vector<kqtest::TRGBImage> sources;
  for (const TNamedFile& c : kNamedFiles) {
    const std::string file = dir / c.name;
    ASSERT_TRUE(kqtest::RunTool("convert " + std::string(c.make) + " " + file));
    sources.push_back(Decode(file));
    ASSERT_GT(sources.back().w, 0);
    const int32_t idx = v.AppendImage();
    v.SetImageFileName(idx, file);
  }
  const int32_t n = v.ImageCount();
  auto release = [&] {
    for (int32_t i = 0; i < n; ++i) v.ReloadImage(i);
    for (int32_t i = 0; i < n; ++i) ASSERT_FALSE(v.HasPicture(i));
  };
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kNamedFiles[i].name);
    EXPECT_FALSE(v.HasPicture(i));
    TKQBitmap copy;
    v.CopyToKQBitmap(i, &copy);
    EXPECT_LE(MaxDiff(Rows(copy), sources[size_t(i)]), kNamedFiles[i].tolerance);
    v.ReloadImage(i);
    ASSERT_FALSE(v.HasPicture(i));
    TKQBitmap* lent = v.GetTKQBitmap(i);
    ASSERT_NE(lent, nullptr);
    EXPECT_LE(MaxDiff(Rows(*lent), sources[size_t(i)]), kNamedFiles[i].tolerance);
    v.ReleaseBitmap(i, false);
    v.ReloadImage(i);
    ASSERT_NE(v.GetBitmap(i), nullptr);
    v.ReleaseBitmap(i, false);
  }

  {
    SCOPED_TRACE("a multi-page TIFF");
    release();
    const std::string pages = dir / "pages.tif";
    v.MIO()->SaveToFile(pages, false);
    EXPECT_FALSE(v.MIO()->Aborting());
    const std::string info = kqtest::CaptureText("tiffinfo " + pages + " 2>/dev/null");
    int directories = 0;
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
         at = info.find("TIFF Directory", at + 1))
      ++directories;
    EXPECT_EQ(directories, 3) << info;
    for (int32_t i = 0; i < n; ++i)
      EXPECT_LE(MaxDiff(Decode(pages + "[" + std::to_string(i) + "]"), sources[size_t(i)]),
                kNamedFiles[i].tolerance)
          << "page " << i;
  }
  {
    SCOPED_TRACE("one image to a file");
    release();
    for (int32_t i = 0; i < n; ++i) {
      const std::string out = dir / ("copy" + std::to_string(i) + ".png");
      v.GetImageToFile(i, out);
      EXPECT_LE(MaxDiff(Decode(out), sources[size_t(i)]), kNamedFiles[i].tolerance) << i;
    }
  }
  {
    SCOPED_TRACE("the current image for the processing component");
    release();
    v.SetSelectedImage(2);
    TKQBitmap* current = v.GetKQBitmap();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(MaxDiff(Rows(*current), sources[2]), 0);
    EXPECT_EQ(v.Proc()->AttachedKQBitmap(), current);
  }
}

// Seven solid-colour files of three formats, each with a text.
class MViewOnDemandSheets : public MViewOnDemand {
 protected:
  void SetUp() override {
    MViewOnDemand::SetUp();
    KQ_REQUIRE_PEERS("convert");
    f = std::make_unique<FormWithMView>();
    // Bold texts large enough to ink a coarse page.
    f->view->BottomTextFont()->Size = 14;
    f->view->BottomTextFont()->Style = TFontStyles{fsBold};
    const char* kinds[] = {".png", ".tif", ".bmp"};
    for (int i = 0; i < 7; ++i) {
      const TRGB c = kColours[i];
      const std::string file = dir / ("solid" + std::to_string(i) + kinds[i % 3]);
      ASSERT_TRUE(kqtest::RunTool("convert -size 40x30 xc:'rgb(" + std::to_string(c.r) + "," +
                                  std::to_string(c.g) + "," + std::to_string(c.b) + ")' " + file));
      const int32_t idx = f->view->AppendImage();
      f->view->SetImageFileName(idx, file);
      f->view->SetImageBottomText(idx, "Picture " + std::to_string(i));
    }
  }
  // Saturated colours: each has a channel at 255, so none reads as text.
  static constexpr TRGB kColours[7] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},  {255, 255, 0},
                                       {0, 255, 255}, {255, 0, 255}, {255, 128, 0}};
  void TearDown() override {
    f.reset();
    MViewOnDemand::TearDown();
  }
  kqtest::TScratchDir dir{"kq_mview_sheets"};
  std::unique_ptr<FormWithMView> f;
};

bool Near(const kqtest::TRGBImage& Image, int x, int y, TRGB c, int Tolerance) {
  return std::abs(Image.At(x, y, 0) - c.r) <= Tolerance &&
         std::abs(Image.At(x, y, 1) - c.g) <= Tolerance &&
         std::abs(Image.At(x, y, 2) - c.b) <= Tolerance;
}

// Dark pixels (text) inside the rectangle.
int Inked(const kqtest::TRGBImage& Image, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, Image.h); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, Image.w); ++x)
      n += std::max({Image.At(x, y, 0), Image.At(x, y, 1), Image.At(x, y, 2)}) < 100;
  return n;
}

TEST_F(MViewOnDemandSheets, ContactSheetsOfNamedFiles) {
  TPictrelMIO& mio = *f->view->MIO();
  // Two sheets of 2 x 2 cells of 150 x 150 pixels, texts below the pictures.
  const std::string sheet = dir / "sheet.png";
  mio.PrintImagesToFile(sheet, 90, 300, 300, 2, 2, 0, 0, false, 0, 0, false, true, false, 0xFFFFFF,
                        0, -1);
  const kqtest::TRGBImage sheets[2] = {Decode(sheet), Decode(dir / "sheet_2.png")};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const kqtest::TRGBImage& page = sheets[i / 4];
    ASSERT_EQ(page.w, 300);
    const int x0 = (i % 2) * 150, y0 = (i % 4) / 2 * 150;
    EXPECT_TRUE(Near(page, x0 + 75, y0 + 60, kColours[i], 2));
    // The picture fills the cell's width above the text; the text is below it.
    EXPECT_EQ(Inked(page, x0, y0, x0 + 150, y0 + 100), 0);
    EXPECT_GT(Inked(page, x0, y0 + 115, x0 + 150, y0 + 150), 10);
  }
  // The eighth cell is empty.
  EXPECT_EQ(Inked(sheets[1], 150, 150, 300, 300), 0);
  EXPECT_TRUE(Near(sheets[1], 225, 225, TRGB{255, 255, 255}, 0));
}

TEST_F(MViewOnDemandSheets, PrintedPagesOfNamedFiles) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  kqtest::TPdfPrinterScope pdf(dir / "out.pdf", 100);
  TPrinter* printer = pdf.Printer();
  const double pw = double(printer->PageWidth()) / 100, ph = double(printer->PageHeight()) / 100;
  ASSERT_TRUE(printer->BeginDoc());
  f->view->MIO()->PrintImages(2, 2, 0, 0, false, 0.5, 0.5, 0.5, 0.5, false, true, false, 0);
  ASSERT_TRUE(printer->EndDoc());
  ASSERT_EQ(pdf.Pages(), 2);
  const double cw = (pw - 1) / 2, ch = (ph - 1) / 2;
  for (int p = 0; p < 2; ++p) {
    const kqtest::TRGBImage page = pdf.Page(p + 1);
    ASSERT_GT(page.w, 0);
    for (int k = 0; k < 4 && p * 4 + k < 7; ++k) {
      SCOPED_TRACE(p * 4 + k);
      const double x0 = 0.5 + (k % 2) * cw, y0 = 0.5 + (k / 2) * ch;
      EXPECT_TRUE(
          Near(page, int((x0 + cw / 2) * 100), int((y0 + ch / 2) * 100), kColours[p * 4 + k], 16));
      // The text sits at the bottom of the cell, below the picture.
      EXPECT_GT(Inked(page, int(x0 * 100), int((y0 + ch) * 100) - 25, int((x0 + cw) * 100),
                      int((y0 + ch) * 100)),
                10);
    }
  }
}

// Metafiles are drawn at the width of the thumbnail box, whether read at
// once or in the background; one that cannot be played gets the wrong-image
// picture, and so does one that is not there.
TEST_F(MViewOnDemand, MetafilesAreDrawnAtTheBoxWidth) {
  kqtest::TScratchDir dir("kq_mview_meta");
  // Red on the left half, blue on the right, 40 x 20.
  const std::vector<kqtest::TMetafileShape> halves = {
      {.l = 0, .t = 0, .r = 20, .b = 20}, {.l = 20, .t = 0, .r = 40, .b = 20, .brush = 0xFF0000}};
  kqtest::WriteFileBytes(dir / "halves.wmf", kqtest::MakeWMF(40, 20, halves));
  kqtest::WriteFileBytes(dir / "halves.emf", kqtest::MakeEMF(40, 20, halves));
  kqtest::WriteFileBytes(dir / "broken.wmf", {0xD7, 0xCD, 0xC6, 0x9A, 1, 2, 3});
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background loads" : "synchronous loads");
    FormWithMView f;
    TPictrelMView& v = *f.view;
    v.SetStoreType(background ? kqtThumb : kqtNormal);
    for (const char* name : {"halves.wmf", "halves.emf", "broken.wmf", "missing.emf"})
      v.SetImageFileName(v.AppendImage(), dir / name);
    if (background) {
      TKQBitmap back(v.ClientWidth(), v.ClientHeight(), kq24RGB);
      ASSERT_TRUE(kqtest::WaitUntil([&] {
        v.PaintTo(&back);
        return v.HasPicture(0) && v.HasPicture(1) && v.HasPicture(2) && v.HasPicture(3) &&
               v.JobsRunning() == 0;
      }));
    } else {
      EXPECT_TRUE(v.LoadImageNow(0));
      EXPECT_TRUE(v.LoadImageNow(1));
      EXPECT_FALSE(v.LoadImageNow(2));
      EXPECT_FALSE(v.LoadImageNow(3));
    }
    const int32_t box = v.ThumbWidth() - v.GetTextBlockWidth();
    ASSERT_GT(box, 80);
    for (int32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      TKQBitmap b;
      v.CopyToKQBitmap(i, &b);
      ASSERT_EQ(b.Width(), box);
      EXPECT_EQ(b.Height(), box / 2);
      const kqtest::TRGBImage rgb = Rows(b);
      EXPECT_EQ(rgb.At(box / 4, box / 4, 0), 255);
      EXPECT_EQ(rgb.At(box * 3 / 4, box / 4, 2), 255);
      EXPECT_EQ(rgb.At(box * 3 / 4, box / 4, 0), 0);
    }
    for (int32_t i = 2; i < 4; ++i) {
      EXPECT_EQ(v.ImageSourceType(i), kqstFileIcon) << i;
      TKQBitmap b;
      v.CopyToKQBitmap(i, &b);
      EXPECT_GT(b.Width(), 0) << i;
    }
  }
}

// ---------------------------------------------------------------- video frames

// Every frame of a clip as ffmpeg decodes it, top-down bgr24 rows.
std::vector<std::vector<uint8_t>> FfmpegFrames(const std::string& Clip, int32_t W, int32_t H) {
  const std::vector<uint8_t> all =
      kqtest::RunCapture("ffmpeg -nostdin -v error -i '" + Clip +
                         "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -");
  const size_t frame = size_t(W) * H * 3;
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + frame <= all.size(); at += frame)
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + frame));
  return out;
}

struct TClip {
  const char* name;
  const char* rate;
  const char* encode;
  double delay;  // milliseconds a frame
};
const TClip kClips[] = {
    {"mjpeg-25.avi", "25", "-c:v mjpeg -q:v 3", 40},
    {"mpeg4-2997.mp4", "30000/1001", "-c:v mpeg4 -q:v 3", 33},
    {"mpeg2-25.mpg", "25", "-c:v mpeg2video -q:v 3", 40},
    {"mpeg2-2997.mpg", "30000/1001", "-c:v mpeg2video -q:v 3", 33},
};

std::string MakeClip(const TClip& c) {
  return kqtest::MakeMediaClip(c.name, std::string("testsrc2=size=64x48:duration=1:rate=") + c.rate,
                               c.encode);
}

TEST_F(MViewOnDemand, VideoFramesReadThroughOneReaderPerFile) {
  KQ_REQUIRE_PEERS("ffmpeg");
  FormWithMView f;
  TPictrelMView& v = *f.view;
  int32_t readers = 0;
  for (const TClip& c : kClips) {
    SCOPED_TRACE(c.name);
    const std::string clip = MakeClip(c);
    ASSERT_FALSE(clip.empty());
    const std::vector<std::vector<uint8_t>> peer = FfmpegFrames(clip, 64, 48);
    const int64_t frames = int64_t(peer.size());
    ASSERT_GT(frames, 20);
    const int32_t first = v.ImageCount();
    v.LoadFromFileOnDemand(clip, true);
    ASSERT_EQ(v.ImageCount() - first, frames);
    EXPECT_EQ(v.OnDemandReadersCount(), readers);  // nothing read yet
    for (int32_t k = 0; k < frames; ++k) {
      const int32_t idx = first + k;
      ASSERT_TRUE(v.LoadImageNow(idx)) << k;
      EXPECT_EQ(v.ImageDelayTime(idx), c.delay) << k;
      TKQBitmap b;
      v.CopyToKQBitmap(idx, &b);
      ASSERT_EQ(b.Width(), 64) << k;
      EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), peer[size_t(k)]), 2) << k;
    }
    // Frames of one file share its reader.
    EXPECT_EQ(v.OnDemandReadersCount(), ++readers);
    // Read again backwards, by the accessor, after the pictures were released.
    for (int32_t k = int32_t(frames) - 1; k >= 0; k -= 7) {
      v.ReloadImage(first + k);
      TKQBitmap* b = v.GetTKQBitmap(first + k);
      ASSERT_NE(b, nullptr);
      EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(*b), peer[size_t(k)]), 2) << k;
      v.ReleaseBitmap(first + k, false);
    }
    EXPECT_EQ(v.OnDemandReadersCount(), readers);
  }
  v.Clear();
  EXPECT_EQ(v.OnDemandReadersCount(), 0);
  EXPECT_EQ(v.ImageCount(), 0);
}

// A frame of a file that is not there, or past a clip's end, gets the
// wrong-image picture; the reader stays for the frames that are there.
TEST_F(MViewOnDemand, FramesThatCannotBeRead) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string clip = MakeClip(kClips[0]);
  ASSERT_FALSE(clip.empty());
  FormWithMView f;
  TPictrelMView& v = *f.view;
  const char* names[] = {"::3", "::999", "::x"};
  for (const char* frame : names) v.SetImageFileName(v.AppendImage(), clip + frame);
  v.SetImageFileName(v.AppendImage(), "/no/such/clip.mp4::1");
  EXPECT_TRUE(v.LoadImageNow(0));
  EXPECT_FALSE(v.LoadImageNow(1));
  EXPECT_EQ(v.ImageSourceType(1), kqstFileIcon);
  EXPECT_TRUE(v.LoadImageNow(2));  // not a number: frame 0
  EXPECT_FALSE(v.LoadImageNow(3));
  EXPECT_EQ(v.OnDemandReadersCount(), 2);
  // The wrong-image picture is what the accessors hand out then.
  TKQBitmap b;
  v.CopyToKQBitmap(1, &b);
  EXPECT_GT(b.Width(), 0);
  // While the multi-image component is aborting, frames are not read.
  v.ReloadImage(0);
  v.MIO()->SetAborting(true);
  EXPECT_FALSE(v.LoadImageNow(0));
  v.MIO()->SetAborting(false);
  EXPECT_TRUE(v.LoadImageNow(0));
}

// Background loads of files and frames read by the painter at the same
// time: the kept readers live under the loader lock.
TEST_F(MViewOnDemand, FramesBesideBackgroundLoads) {
  KQ_REQUIRE_PEERS("ffmpeg", "convert");
  const std::string clip = MakeClip(kClips[0]);
  ASSERT_FALSE(clip.empty());
  kqtest::TScratchDir dir("kq_mview_mixed");
  FormWithMView f(900, 400);
  TPictrelMView& v = *f.view;
  v.SetStoreType(kqtThumb);
  v.SetGridWidth(-1);
  v.LockPaint();
  for (int i = 0; i < 8; ++i) {
    const std::string file = dir / ("p" + std::to_string(i) + ".png");
    ASSERT_TRUE(kqtest::RunTool("convert -size 60x40 xc:'rgb(" + std::to_string(i * 30) +
                                ",90,200)' " + file));
    v.SetImageFileName(v.AppendImage(), file);
    v.SetImageFileName(v.AppendImage(), clip + "::" + std::to_string(i * 3));
  }
  v.UnLockPaint();
  TKQBitmap back(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  const bool all = kqtest::WaitUntil(
      [&] {
        v.PaintTo(&back);
        for (int32_t i = 0; i < v.ImageCount(); ++i)
          if (!v.HasPicture(i)) return false;
        return v.JobsRunning() == 0 && v.JobsWaiting() == 0;
      },
      20000);
  ASSERT_TRUE(all);
  EXPECT_EQ(v.OnDemandReadersCount(), 1);
  for (int32_t i = 1; i < v.ImageCount(); i += 2) EXPECT_EQ(v.ImageDelayTime(i), 40) << i;
  v.Clear();
  EXPECT_EQ(v.OnDemandReadersCount(), 0);
}

}  // namespace
