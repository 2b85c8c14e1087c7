// The program's main window driven as a user drives it: the dialogs answer
// through their hooks, the buttons are clicked, the track bar is moved.
// Pictures are made at test time by ImageMagick and libjpeg's tools and read
// back through netpbm, so the library is checked against other readers and
// writers, and the filter against a plain reference written here.

#include "app/form_demo.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/file_buffer.h"
#include "core/settings.h"
#include "core/store_write_hook.h"
#include "core/word_table.h"
#include "library/library_startup.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/keys.h"
#include "platform/std_controls.h"
#include "support/application.h"
#include "support/hook_scope.h"
#include "view/pictrel_view.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] testing::Environment* const g_env =
    kqtest::AddApplicationEnvironment("test_app", true);

// An image as red, green, blue bytes, row 0 at the top.
struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t* At(int x, int y) { return px.data() + 3 * (static_cast<size_t>(y) * w + x); }
  const uint8_t* At(int x, int y) const { return px.data() + 3 * (static_cast<size_t>(y) * w + x); }
  bool operator==(const Rgb&) const = default;
};

// Flat areas, a diagonal edge and noise: the filter keeps the edge and
// smooths the noise, so a wrong tie or a wrong border shows.
Rgb Pattern(int w, int h) {
  Rgb img{w, h, std::vector<uint8_t>(3 * static_cast<size_t>(w) * h)};
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 41) - 20;
      const bool upper = x * h > y * w;
      const int r = (upper ? 200 : 40) + noise, g = (upper ? 90 : 160) + noise / 2,
                b = (x * 255) / (w - 1);
      uint8_t* p = img.At(x, y);
      p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<uint8_t>(b);
    }
  return img;
}

void WritePpm(const fs::path& path, const Rgb& img) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << img.w << " " << img.h << "\n255\n";
  f.write(reinterpret_cast<const char*>(img.px.data()),
          static_cast<std::streamsize>(img.px.size()));
}

// Reads a binary PPM as netpbm and djpeg write it.
Rgb ReadPpm(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  Rgb img;
  if (!f || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return img;
  img.w = w;
  img.h = h;
  img.px.resize(3 * static_cast<size_t>(w) * h);
  f.read(reinterpret_cast<char*>(img.px.data()), static_cast<std::streamsize>(img.px.size()));
  if (!f) img = Rgb{};
  return img;
}

void Shell(const std::string& cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A PNG as another reader sees it.
Rgb DecodePng(const fs::path& png, const fs::path& scratch) {
  const std::string cmd = "pngtopnm '" + png.string() + "' > '" + scratch.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadPpm(scratch);
}

Rgb FromBitmap(TKQBitmap& b) {
  Rgb img{b.Width(), b.Height(), {}};
  img.px.reserve(3 * static_cast<size_t>(img.w) * img.h);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const TRGB p = b.Pixels(x, y);
      img.px.insert(img.px.end(), {p.r, p.g, p.b});
    }
  return img;
}

// The filter written plainly, one pixel and one offset at a time.
Rgb ReferenceSnn(const Rgb& src, int radius) {
  Rgb out = src;
  const int n = (2 * radius + 1) * (2 * radius + 1);
  auto dist = [](const uint8_t* m, const uint8_t* p) {
    const int rm = (m[0] + p[0]) >> 1;
    const int dr = m[0] - p[0], dg = m[1] - p[1], db = m[2] - p[2];
    return (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8);
  };
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      const uint8_t* m = src.At(x, y);
      int sum[3] = {0, 0, 0};
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const uint8_t* p1 =
              src.At(std::clamp(x + dx, 0, src.w - 1), std::clamp(y + dy, 0, src.h - 1));
          const uint8_t* p2 =
              src.At(std::clamp(x - dx, 0, src.w - 1), std::clamp(y - dy, 0, src.h - 1));
          const uint8_t* p = dist(m, p1) < dist(m, p2) ? p1 : p2;
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      for (int c = 0; c < 3; ++c) out.At(x, y)[c] = static_cast<uint8_t>(sum[c] / n);
    }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) != nullptr ? fs::path(tmpl) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The real form on the program's window host, shown; the file dialogs answer
// from a queue (an empty entry cancels) and message boxes are recorded.
class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    fileDialog.emplace(KQFileDialogHook, [this](bool Save, const std::string&, const std::string&,
                                                std::string& FileName) {
      dialogs.push_back(Save ? "save" : "open");
      if (answers.empty()) return false;
      FileName = answers.front();
      answers.pop_front();
      return !FileName.empty();
    });
    messageBox.emplace(KQMessageBoxHook,
                       [this](const std::string& Text, const std::string&, uint32_t Flags) {
                         boxes.push_back(Text);
                         boxFlags.push_back(Flags);
                         return IDOK;
                       });
    form = std::make_unique<TfrmFx>(nullptr);
    form->Show();
  }
  void TearDown() override {
    form.reset();
    fileDialog.reset();
    messageBox.reset();
  }
  std::optional<kqtest::THookScope> fileDialog, messageBox;

  void Open(const fs::path& file) {
    answers.push_back(file.string());
    ASSERT_TRUE(KQTestHost::Click(form->btnOpen, 10, 10));
  }
  void SaveAs(const fs::path& file) {
    answers.push_back(file.string());
    ASSERT_TRUE(KQTestHost::Click(form->btnSave, 10, 10));
  }
  void Preview() { ASSERT_TRUE(KQTestHost::Click(form->btnPreview, 10, 10)); }
  Rgb Shown() { return FromBitmap(*form->imgView->KQBitmap()); }

  TempDir dir;
  std::deque<std::string> answers;
  std::vector<std::string> dialogs, boxes;
  std::vector<uint32_t> boxFlags;
  std::unique_ptr<TfrmFx> form;
};

TEST_F(FormTest, StartsAtItsDesignLayoutWithAOnePixelGreyPicture) {
  EXPECT_EQ(form->Text(), "Symmetric Nearest Neighbour");
  EXPECT_EQ(form->ClientWidth(), 731);
  EXPECT_EQ(form->ClientHeight(), 537);
  struct Case {
    TControl* c;
    TRect bounds;
  } cases[] = {
      {form->pnlCtrls, {561, 0, 731, 537}}, {form->imgView, {0, 0, 561, 537}},
      {form->tbRadius, {7, 24, 157, 57}},   {form->btnOpen, {7, 499, 82, 524}},
      {form->btnSave, {87, 499, 162, 524}}, {form->btnPreview, {7, 71, 82, 96}},
      {form->shpPrg, {8, 60, 9, 66}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c->BoundsRect(), c.bounds) << c.c->Name();
  EXPECT_EQ(form->lblRadius->Left(), 7);
  EXPECT_EQ(form->lblRadius->Top(), 6);
  EXPECT_EQ(form->lblRadius->Caption(), "Radius (3 Pixels)");
  EXPECT_EQ(form->btnOpen->Caption(), "Open...");
  EXPECT_EQ(form->btnSave->Caption(), "Save as...");
  EXPECT_EQ(form->btnPreview->Caption(), "Preview");
  EXPECT_EQ(form->tbRadius->Min(), 1);
  EXPECT_EQ(form->tbRadius->Max(), 10);
  EXPECT_EQ(form->tbRadius->Position(), 3);
  EXPECT_FALSE(form->shpPrg->Visible());
  EXPECT_EQ(form->imgView->Background(), TColor(0x4C4C4C));
  EXPECT_EQ(form->imgView->MouseWheelParams().Action, kqmwNone);
  EXPECT_EQ(form->TheImage()->Width(), 0);
  EXPECT_EQ(Shown(), (Rgb{1, 1, {0xC4, 0xC4, 0xC4}}));
  // The keyboard starts on the track bar and visits the panel's controls
  // first, in their tab order.
  EXPECT_EQ(KQSelectFirst(form.get()), form->tbRadius);
  std::vector<TWinControl*> order{form->tbRadius};
  for (int i = 0; i < 3; ++i) order.push_back(KQFindNextTabStop(order.back(), true));
  EXPECT_EQ(order, (std::vector<TWinControl*>{form->tbRadius, form->btnOpen, form->btnSave,
                                              form->btnPreview}));
}

TEST_F(FormTest, PanelStaysRightAndButtonsKeepToTheBottomWhenTheWindowGrows) {
  form->SetBounds(0, 0, 900, 700);
  EXPECT_EQ(form->pnlCtrls->BoundsRect(), (TRect{730, 0, 900, 700}));
  EXPECT_EQ(form->imgView->BoundsRect(), (TRect{0, 0, 730, 700}));
  EXPECT_EQ(form->btnOpen->BoundsRect(), (TRect{7, 662, 82, 687}));
  EXPECT_EQ(form->btnSave->BoundsRect(), (TRect{87, 662, 162, 687}));
  EXPECT_EQ(form->btnPreview->BoundsRect(), (TRect{7, 71, 82, 96}));
  EXPECT_EQ(form->tbRadius->BoundsRect(), (TRect{7, 24, 157, 57}));
}

TEST_F(FormTest, LabelFollowsTheTrackBar) {
  EXPECT_EQ(form->lblRadius->Caption(), "Radius (3 Pixels)");
  // Four steps to the right with the keyboard.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(KQTestHost::KeyPress(form->tbRadius, VK_RIGHT));
  EXPECT_EQ(form->tbRadius->Position(), 7);
  EXPECT_EQ(form->lblRadius->Caption(), "Radius(7 Pixels)");
  form->tbRadius->SetPosition(10);
  EXPECT_EQ(form->lblRadius->Caption(), "Radius(10 Pixels)");
}

TEST_F(FormTest, OpenPreviewAndSaveGiveTheFilteredTwentyFourBitCopy) {
  const Rgb src = Pattern(37, 29);
  const fs::path ppm = dir / "src.ppm";
  WritePpm(ppm, src);
  const fs::path png = dir / "in.png", bmp = dir / "in.bmp", jpg = dir / "in.jpg";
  Shell("convert '" + ppm.string() + "' PNG24:'" + png.string() + "'");
  Shell("convert '" + ppm.string() + "' -type truecolor BMP3:'" + bmp.string() + "'");
  Shell("cjpeg -quality 85 '" + ppm.string() + "' > '" + jpg.string() + "'");
  Shell("djpeg -pnm '" + jpg.string() + "' > '" + (dir / "jpg.ppm").string() + "'");
  const Rgb jpgPixels = ReadPpm(dir / "jpg.ppm");
  ASSERT_EQ(jpgPixels.w, 37);
  const fs::path gif = dir / "in.gif";
  Shell("convert '" + ppm.string() + "' '" + gif.string() + "'");
  Shell("giftopnm '" + gif.string() + "' > '" + (dir / "gif.ppm").string() + "'");
  const Rgb gifPixels = ReadPpm(dir / "gif.ppm");

  struct Case {
    fs::path file;
    Rgb expected;  // the picture as other readers decode it
  } cases[] = {{png, src}, {bmp, src}, {jpg, jpgPixels}, {gif, gifPixels}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    Open(c.file);
    ASSERT_EQ(form->TheImage()->PixelFormat(), kq24RGB);
    const Rgb copy = FromBitmap(*form->TheImage());
    EXPECT_EQ(copy, c.expected);
    EXPECT_EQ(Shown(), copy);
    EXPECT_TRUE(form->imgView->Enabled());

    // Saving before any preview writes the 24-bit copy.
    const fs::path plain = dir / "plain.png";
    SaveAs(plain);
    EXPECT_EQ(DecodePng(plain, dir / "out.ppm"), copy);

    const Rgb filtered = ReferenceSnn(copy, 3);
    ASSERT_NE(filtered, copy);
    Preview();
    EXPECT_EQ(Shown(), filtered);
    // Every preview starts again from the copy.
    Preview();
    EXPECT_EQ(Shown(), filtered);
    EXPECT_EQ(FromBitmap(*form->TheImage()), copy);

    const fs::path out = dir / "out.png";
    SaveAs(out);
    // A GIF's parameters (one sample of 8 bits) go on to the PNG: its
    // filtered colours are reduced to a palette.
    if (c.file != gif) {
      EXPECT_EQ(DecodePng(out, dir / "out.ppm"), filtered);
    }
  }
  // The filtered picture saved as GIF and as TIFF reads in the peers at its size.
  for (const auto& [ext, tool] : {std::pair{"gif", "giftopnm"}, std::pair{"tif", "tifftopnm"}}) {
    SCOPED_TRACE(ext);
    const fs::path saved = dir / (std::string("out.") + ext);
    SaveAs(saved);
    Shell(std::string(tool) + " '" + saved.string() + "' > '" + (dir / "saved.ppm").string() + "'");
    const Rgb pixels = ReadPpm(dir / "saved.ppm");
    EXPECT_EQ(pixels.w, 37);
    EXPECT_EQ(pixels.h, 29);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FormTest, PreviewUsesTheTrackBarRadius) {
  const Rgb src = Pattern(23, 19);
  WritePpm(dir / "src.ppm", src);
  Shell("convert '" + (dir / "src.ppm").string() + "' PNG24:'" + (dir / "in.png").string() + "'");
  Open(dir / "in.png");
  form->tbRadius->SetPosition(1);
  Preview();
  EXPECT_EQ(Shown(), ReferenceSnn(src, 1));
  form->tbRadius->SetPosition(10);
  Preview();
  EXPECT_EQ(Shown(), ReferenceSnn(src, 10));
}

TEST_F(FormTest, PreviewBeforeOpenLeavesTheGreyPixelGrey) {
  Preview();
  EXPECT_EQ(Shown(), (Rgb{1, 1, {0xC4, 0xC4, 0xC4}}));
  EXPECT_FALSE(form->shpPrg->Visible());
}

TEST_F(FormTest, CancelledDialogsDoNothing) {
  answers = {"", ""};
  ASSERT_TRUE(KQTestHost::Click(form->btnOpen, 10, 10));
  ASSERT_TRUE(KQTestHost::Click(form->btnSave, 10, 10));
  EXPECT_EQ(dialogs, (std::vector<std::string>{"open", "save"}));
  EXPECT_EQ(Shown(), (Rgb{1, 1, {0xC4, 0xC4, 0xC4}}));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(boxes.empty());
}

// The bar as it is put on the screen: every repaint of the shape is recorded
// with its width and whether it shows, and the surface must already hold
// the bar's colour then.
class RecordingShape : public TShape {
 public:
  using TShape::TShape;
  struct Step {
    int32_t width;
    bool visible;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> steps;
  bool painted = true;
  void Repaint() override {
    TShape::Repaint();
    steps.push_back({Width(), Visible()});
    if (Visible()) {
      // Surface pixels are blue, green, red bytes; the colour is 0x00BBGGRR.
      const uint8_t* row = Surface()->ScanLine(0);
      const uint32_t rgb = row[2] | (row[1] << 8) | (row[0] << 16);
      painted = painted && rgb == static_cast<uint32_t>(ColorToRGB(clHighlight));
    }
  }
};

TEST_F(FormTest, ProgressBarGrowsWithThePreviewAndHidesAtTheEnd) {
  WritePpm(dir / "tall.ppm", Pattern(12, 100));
  Shell("convert '" + (dir / "tall.ppm").string() + "' PNG24:'" + (dir / "tall.png").string() +
        "'");
  Open(dir / "tall.png");
  ASSERT_EQ(form->TheImage()->Height(), 100);

  // The same bar, made observable.
  TShape* original = form->shpPrg;
  auto* bar = new RecordingShape(form.get());
  bar->SetBounds(original->Left(), original->Top(), original->Width(), original->Height());
  bar->SetBrush(original->Brush());
  bar->SetPen(original->Pen());
  bar->SetVisible(false);
  bar->SetParent(form->pnlCtrls);
  delete original;
  form->shpPrg = bar;

  Preview();
  const int32_t full = form->pnlCtrls->Width() - 16;
  ASSERT_EQ(full, 154);
  // What the filter reports for 100 rows: 0, then each changed MulDiv(100, y, 99).
  std::vector<RecordingShape::Step> expected{{1, true}};
  int last = 0;
  for (int y = 0; y < 100; ++y) {
    const int p = MulDiv(100, y, 99);
    if (p == last) continue;
    last = p;
    if (p == 100)
      expected.push_back({expected.back().width, false});
    else
      expected.push_back({p == 99 ? full : MulDiv(p, full, 100), true});
  }
  EXPECT_EQ(bar->steps, expected);
  EXPECT_EQ(bar->steps[bar->steps.size() - 2].width, 154);
  EXPECT_TRUE(bar->painted);
  EXPECT_FALSE(bar->Visible());
}

TEST_F(FormTest, FailedOpenShowsAnErrorAndKeepsThePicture) {
  const Rgb src = Pattern(16, 12);
  WritePpm(dir / "src.ppm", src);
  Shell("convert '" + (dir / "src.ppm").string() + "' PNG24:'" + (dir / "good.png").string() + "'");
  // A PNG cut short in its pixel data, a name the registry does not know and a missing file.
  {
    std::ifstream in(dir / "good.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::ofstream(dir / "notes.xyz") << "not a picture";
  Open(dir / "good.png");
  Preview();
  const Rgb filtered = Shown();
  ASSERT_EQ(filtered, ReferenceSnn(src, 3));

  for (const char* name : {"cut.png", "notes.xyz", "missing.png"}) {
    SCOPED_TRACE(name);
    boxes.clear();
    boxFlags.clear();
    Open(dir / name);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find((dir / name).string()), std::string::npos) << boxes[0];
    EXPECT_EQ(boxFlags[0], MB_OK | MB_ICONERROR);
    EXPECT_EQ(Shown(), filtered);
    EXPECT_EQ(FromBitmap(*form->TheImage()), src);
    // The next preview still starts from the picture opened before.
    Preview();
    EXPECT_EQ(Shown(), filtered);
  }
}

// A preview of a picture held in a temporary file whose store runs out of
// room for a filtered row says so, hides the progress bar and shows the
// opened picture again, never a half-filtered one as if it were the preview.
TEST_F(FormTest, FailedPreviewShowsAnErrorAndTheOpenedPicture) {
  // More rows than a file-held picture keeps on loan: rows go back while it
  // is filtered.
  const Rgb src = Pattern(23, 290);
  WritePpm(dir / "src.ppm", src);
  Shell("convert '" + (dir / "src.ppm").string() + "' PNG24:'" + (dir / "in.png").string() + "'");
  TKQPictrelGlobalSettings& settings = GlobalSettings();
  struct TRestore {
    TKQPictrelGlobalSettings& s;
    int64_t minFile;
    ~TRestore() { s.SetDefMinFileSize(minFile); }
  } restore{settings, settings.DefMinFileSize()};
  settings.SetDefMinFileSize(0);
  form->imgView->SetLegacyBitmap(false);
  form->imgView->KQBitmap()->SetMinFileSize(0);
  form->TheImage()->SetMinFileSize(0);
  Open(dir / "in.png");
  ASSERT_EQ(form->imgView->KQBitmap()->Location(), kqFile);
  ASSERT_EQ(Shown(), src);
  // The first write back of one row finds no room; the others go through.
  static int64_t rowBytes;
  static bool refused;
  rowBytes = form->imgView->KQBitmap()->RowLen();
  refused = false;
  // The rows read above go back before the store fails, and the viewer
  // paints none while it fails: only the filter's rows go back then.
  form->imgView->SetVisible(false);
  form->imgView->KQBitmap()->WriteBackRows();
  form->TheImage()->WriteBackRows();
  kqtest::THookScope storeWrite(KQSetStoreWriteHook, [](int64_t, int64_t Count) -> bool {
    if (Count == rowBytes && !refused) {
      refused = true;
      throw std::bad_alloc();
    }
    return true;
  });
  boxes.clear();
  Preview();
  EXPECT_TRUE(refused);
  ASSERT_EQ(boxes.size(), 1u);
  // The store does not say why it failed: no reason, only what to do.
  EXPECT_EQ(boxes[0],
            "The preview could not be made.\n\nClose other programs or choose a smaller picture, "
            "and try again.");
  EXPECT_FALSE(form->shpPrg->Visible());
  EXPECT_EQ(Shown(), src);
  // With room again the preview is made.
  storeWrite.Restore();
  boxes.clear();
  Preview();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Shown(), ReferenceSnn(src, 3));
}

TEST_F(FormTest, FailedSaveShowsAnErrorNamingTheFile) {
  const fs::path targets[] = {dir / "no-such-folder" / "out.png", dir / "out.xyz"};
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    boxes.clear();
    SaveAs(target);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(target.string()), std::string::npos) << boxes[0];
    EXPECT_FALSE(fs::exists(target));
  }
  // A save that works says nothing.
  boxes.clear();
  SaveAs(dir / "fine.png");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(DecodePng(dir / "fine.png", dir / "fine.ppm"), (Rgb{1, 1, {0xC4, 0xC4, 0xC4}}));
}

// A folder on a read-only file system: a tmpfs mounted read-only in a mount
// namespace of the calling thread (root writes into a folder whatever its
// mode bits say). The save runs on this thread, which alone sees the mount.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& Path) : path_(Path) {
    fs::create_directories(Path);
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    // Nothing mounted here reaches the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", Path.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=16k") !=
            0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string why_;
};

// The error boxes say in the user's language what failed, why and what to
// do: a JPEG under a name whose extension no format has, a PNG cut short,
// a clip that is no clip, and a save into a folder on a read-only file
// system, under a German and a Russian locale.
TEST_F(FormTest, ErrorBoxesSayWhyInTheUsersLanguage) {
  WritePpm(dir / "src.ppm", Pattern(16, 12));
  Shell("convert '" + (dir / "src.ppm").string() + "' JPEG:'" + (dir / "photo.xyz").string() + "'");
  Shell("convert '" + (dir / "src.ppm").string() + "' PNG24:'" + (dir / "good.png").string() + "'");
  {
    std::ifstream in(dir / "good.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  // A clip whose extension is played as a media file but whose bytes are
  // no clip at all.
  std::ofstream(dir / "clip.mpg", std::ios::binary) << std::string(4096, '\x5A');
  ReadOnlyFolder readOnly(dir / "ro");
  if (!readOnly.Mounted()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
      FAIL() << "no read-only file system: " << readOnly.Why();
  }
  const TKQLocaleId locale = KQUserLocaleId();
  const TMsgLanguage language = GlobalSettings().MsgLanguage();
  struct Restore {
    TKQLocaleId locale;
    TMsgLanguage language;
    ~Restore() {
      KQSetUserLocaleId(locale);
      GlobalSettings().SetMsgLanguage(language);
    }
  } restore{locale, language};
  GlobalSettings().SetMsgLanguage(msSystem);

  struct Case {
    const char* locale;
    const char* name;
    bool save;
    std::vector<std::string> says;  // in this order
  };
  const std::string xyz = (dir / "photo.xyz").string(), cut = (dir / "cut.png").string(),
                    ro = (dir / "ro" / "out.png").string();
  const Case cases[] = {
      {"de_DE.UTF-8",
       "photo.xyz",
       false,
       {"Das Bild \"" + xyz +
            "\" konnte nicht ge\xC3\xB6"
            "ffnet werden.",
        "Die Endung \".xyz\" geh\xC3\xB6rt zu keinem Bildformat",
        "Geben Sie der Datei die Endung ihres Formats"}},
      {"de_DE.UTF-8",
       "cut.png",
       false,
       {"Das Bild \"" + cut + "\" konnte nicht",
        "besch\xC3\xA4"
        "digt oder unvollst\xC3\xA4ndig",
        "andere Datei"}},
      {"de_DE.UTF-8",
       "clip.mpg",
       false,
       {"besch\xC3\xA4"
        "digt oder unvollst\xC3\xA4ndig",
        "andere Datei"}},
      {"de_DE.UTF-8",
       "ro/out.png",
       true,
       {"Das Bild konnte nicht als \"" + ro + "\" gespeichert werden.",
        "Der Datentr\xC3\xA4ger ist schreibgesch\xC3\xBCtzt.", "anderen Ordner"}},
      {"ru_RU.UTF-8",
       "photo.xyz",
       false,
       {"\xD0\x9D\xD0\xB5 \xD1\x83\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xBE\xD1\x81\xD1\x8C "
        "\xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD1\x8C",  // Не удалось открыть
        "\"" + xyz + "\"",
        "\xD0\xA0\xD0\xB0\xD1\x81\xD1\x88\xD0\xB8\xD1\x80\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 "
        "\".xyz\""}},  // Расширение ".xyz"
      {"ru_RU.UTF-8",
       "cut.png",
       false,
       {"\"" + cut + "\"",
        "\xD0\xBF\xD0\xBE\xD0\xB2\xD1\x80\xD0\xB5\xD0\xB6\xD0\xB4\xD1\x91\xD0\xBD"}},  // повреждён
      {"ru_RU.UTF-8",
       "ro/out.png",
       true,
       {"\xD0\x9D\xD0\xB5 \xD1\x83\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xBE\xD1\x81\xD1\x8C "
        "\xD1\x81\xD0\xBE\xD1\x85\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x82\xD1\x8C",  // Не удалось
                                                                                     // сохранить
        "\"" + ro + "\"",
        "\xD1\x82\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE \xD0\xB4\xD0\xBB\xD1\x8F "
        "\xD1\x87\xD1\x82\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F"}},  // только для чтения
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.name);
    if (c.save && !readOnly.Mounted()) continue;
    KQSetUserLocaleId(KQLocaleIdFromName(c.locale));
    boxes.clear();
    if (c.save)
      SaveAs(dir / c.name);
    else
      Open(dir / c.name);
    ASSERT_EQ(boxes.size(), 1u);
    size_t at = 0;
    for (const std::string& said : c.says) {
      const size_t found = boxes[0].find(said, at);
      EXPECT_NE(found, std::string::npos) << "\"" << said << "\" in\n" << boxes[0];
      if (found != std::string::npos) at = found + said.size();
    }
    // Nothing of the box but the name is left in English.
    std::string words = boxes[0];
    for (size_t p; (p = words.find(dir.path().string())) != std::string::npos;)
      words.erase(p, dir.path().string().size());
    for (const char* english : {"picture", "could not", "extension", "disk", "file", "name"})
      EXPECT_EQ(words.find(english), std::string::npos) << english << " in\n" << boxes[0];
  }
  EXPECT_FALSE(fs::exists(dir / "ro" / "out.png"));
}

TEST_F(FormTest, ClicksZoomMovingScrollsAndTheWheelDoesNothing) {
  Shell("convert -size 900x800 gradient:red-blue PNG24:'" + (dir / "big.png").string() + "'");
  Open(dir / "big.png");
  TPictrelView* v = form->imgView;
  ASSERT_EQ(v->KQBitmap()->Width(), 900);
  const double zoom = v->Zoom();
  const int32_t vx = v->ViewX(), vy = v->ViewY();

  // The wheel neither zooms nor scrolls, with or without Ctrl.
  KQTestHost::Wheel(v, 100, 100, -120);
  KQTestHost::Wheel(v, 100, 100, 240, {ssCtrl});
  Application->ProcessMessagesFor(50);
  EXPECT_EQ(v->Zoom(), zoom);
  EXPECT_EQ(v->ViewX(), vx);
  EXPECT_EQ(v->ViewY(), vy);

  // Moving the pointer without a button scrolls towards where it points.
  KQTestHost::MouseMove(v, 10, 10);
  KQTestHost::MouseMove(v, v->ClientWidth() - 1, v->ClientHeight() - 1);
  EXPECT_TRUE(
      Application->ProcessMessagesUntil([&] { return v->ViewX() > vx && v->ViewY() > vy; }, 30000));

  // A left click zooms in, a right click zooms back out.
  ASSERT_TRUE(KQTestHost::Click(v, 200, 200));
  EXPECT_GT(v->Zoom(), zoom);
  ASSERT_TRUE(KQTestHost::Click(v, 200, 200, mbRight));
  EXPECT_EQ(v->Zoom(), zoom);
}

}  // namespace
