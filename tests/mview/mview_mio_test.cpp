/*
 * Tests how the file component of an image viewer loads, saves and lists pictures while keeping
 * one parameter object for each image. Most tests take a viewer from FormWithMView, reach the
 * component through MIO(), act on either of the two, and then check that ImageCount and
 * ParamsCount still agree. Input files are made on the spot in scratch folders, by the library's
 * own writer or by ImageMagick, and address loads go to a small local HTTP server. Failures are
 * read from return values and from Aborting(), and handlers that count or record calls show which
 * events fired.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/dialogs.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/peers.h"
#include "view/save_picture_dialog.h"

using mviewtest::FormWithMView;
using mviewtest::Solid;

namespace {

// A viewer that reports a structural change of its own making.
class TReportingMView : public TPictrelMView {
 public:
  using TPictrelMView::TPictrelMView;
  // Announces a change without touching the images themselves, so a test can drive the parameter
  // list with exact operation codes and arguments. The operation and its group must be stored
  // before the events are called, because listeners read them from the viewer.
  void Report(TKQMLastOp Op, int32_t Idx, int32_t P1, TKQArrayOfInteger Group = {}) {
    StoreLastOp(Op, Idx, P1);
    fLastImGroup = std::move(Group);
    CallBitmapChangeEvents();
  }
};

// True for folders as well as files, since any successful stat counts.
bool Exists(const std::string& Name) {
  struct stat st {};
  return stat(Name.c_str(), &st) == 0;
}

// Also used with .bmp and .jpg names by the folder test. The ASSERT ends this helper alone: the
// calling test goes on after a failed write, with the failure recorded.
void WritePng(const std::string& Name, int32_t w, int32_t h, TRGB c) {
  auto b = Solid(w, h, c);
  std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(b.get());
  io->SaveToFile(Name, -1);
  ASSERT_FALSE(io->Aborting()) << Name;
}

class MViewMIO : public kqtest::StartedLibrary {};

TEST_F(MViewMIO, TheParameterListFollowsTheViewer) {
  TForm form(nullptr);
  auto* view = new TReportingMView(&form);
  view->SetParent(&form);
  for (int i = 0; i < 5; ++i) view->AppendImage(4, 4, kq24RGB);
  TPictrelMIO mio(nullptr);
  mio.SetAttachedMView(view);
  ASSERT_EQ(mio.ParamsCount(), 5);
  // An index just outside either end answers null instead of failing, so callers can probe without
  // checking the count first.
  EXPECT_EQ(mio.Params(-1), nullptr);
  EXPECT_EQ(mio.Params(5), nullptr);
  mio.Params(2)->SetTIFF_Compression(ioTIFF_LZW);
  // Entries are followed by address from here on, which tells a moved object from a new one with
  // equal settings.
  TIOParamsVals* old2 = mio.Params(2);
  view->InsertImageEx(2, imsNever);
  ASSERT_EQ(mio.ParamsCount(), 6);
  EXPECT_EQ(mio.Params(3), old2);
  // The new entry at 2 is a separate object that starts with the settings of the entry it pushed
  // to 3, here LZW.
  EXPECT_EQ(mio.Params(2)->TIFF_Compression(), ioTIFF_LZW);
  view->DeleteImage(2);
  ASSERT_EQ(mio.ParamsCount(), 5);
  EXPECT_EQ(mio.Params(2), old2);

  // Moves, swaps and group moves on seven objects A..G.
  view->AppendImage(4, 4, kq24RGB);
  view->AppendImage(4, 4, kq24RGB);
  std::vector<TIOParamsVals*> abc;
  for (int i = 0; i < 7; ++i) abc.push_back(mio.Params(i));
  // Spells the current order as letters by matching each entry's address against the addresses
  // taken at the start. An entry that was replaced by a copy would match nothing and leave its
  // letter out.
  auto order = [&] {
    std::string s;
    for (int i = 0; i < mio.ParamsCount(); ++i)
      for (int k = 0; k < 7; ++k)
        if (mio.Params(i) == abc[size_t(k)]) s += char('A' + k);
    return s;
  };
  // The target of a group move counts in the old list: A and C go before old index 5, which is F,
  // so B D E, then A C, then F G.
  view->Report(kqloGroupMoved, 0, 5, {0, 2});
  EXPECT_EQ(order(), "BDEACFG");
  view->Report(kqloSwapped, 0, 6);
  EXPECT_EQ(order(), "GDEACFB");
  // A single move names the final index instead: G leaves index 0 and ends at index 3 of the
  // result, behind D E A.
  view->Report(kqloMoved, 0, 3);
  EXPECT_EQ(order(), "DEAGCFB");
  view->Report(kqloMoved, 1, 9);  // beyond the end: appended
  EXPECT_EQ(order(), "DAGCFBE");
  view->Report(kqloMoved, 2, 2);  // onto itself: nothing
  EXPECT_EQ(order(), "DAGCFBE");

  // The viewer's end detaches the component.
  delete view;
  // The component outlives the viewer here, so its pointer must be cleared, while the seven
  // entries stay in place.
  EXPECT_EQ(mio.AttachedMView(), nullptr);
  EXPECT_EQ(mio.ParamsCount(), 7);
}

TEST_F(MViewMIO, LoadsAndSavesByFileType) {
  kqtest::TScratchDir dir("kqmio");
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  int finished = 0;
  mio.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_TRUE(KQIsMultiImageFileType(28));
  EXPECT_FALSE(KQIsMultiImageFileType(3));
  EXPECT_EQ(MultiImageFileTypeFromExtension("a/b.TIFF"), 1);
  EXPECT_EQ(MultiImageFileTypeFromExtension("x.v2"), 28);
  EXPECT_EQ(MultiImageFileTypeFromExtension("x.png"), 0);

  EXPECT_FALSE(mio.LoadFromFile("   ", false));
  EXPECT_TRUE(mio.Aborting());
  // A blank name is refused before any work begins, so the finish event does not fire. Compare the
  // failed address loads further down, which do fire it.
  EXPECT_EQ(finished, 0);

  const std::string png = dir / "one.png";
  WritePng(png, 30, 20, TRGB{0, 0, 255});
  EXPECT_TRUE(mio.LoadFromFile(png, false));
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(f.view->ImageCount(), 1);
  EXPECT_EQ(f.view->ImageOriginalWidth(0), 30);
  ASSERT_EQ(mio.ParamsCount(), 1);
  EXPECT_EQ(mio.Params(0)->Width(), 30);

  // An unreadable picture is reported, its placeholder stored.
  const std::string junk = dir / "junk.png";
  std::ofstream(junk) << "not a picture";
  // The return value and the image count disagree on purpose: the load answers false, yet the list
  // grows from 1 to 2.
  EXPECT_FALSE(mio.LoadFromFile(junk, false));
  EXPECT_TRUE(mio.Aborting());
  EXPECT_EQ(f.view->ImageCount(), 2);

  // A video name goes to the media loader, which inserts nothing here.
  EXPECT_FALSE(mio.LoadFromFile(dir / "clip.mpg", false));
  // The name is remembered even though the load failed.
  EXPECT_EQ(mio.LastFilename(), dir / "clip.mpg");
  EXPECT_EQ(f.view->ImageCount(), 2);

  // Saving: a single-image extension writes nothing and reports nothing.
  mio.SaveToFile(dir / "out.jpg", false);
  EXPECT_FALSE(mio.Aborting());
  EXPECT_FALSE(Exists(dir / "out.jpg"));
  mio.SaveToFile(" ", false);
  EXPECT_TRUE(mio.Aborting());
}

TEST_F(MViewMIO, MultiPageFiles) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqmio");
  const std::string tif = dir / "three.tif";
  // The first size covers the red and lime pages and the second the blue one, so a width of 30
  // identifies the third page.
  ASSERT_TRUE(kqtest::RunTool("convert -size 20x10 xc:red xc:lime -size 30x15 xc:blue " + tif));
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  EXPECT_TRUE(mio.LoadFromFile(tif, false));
  ASSERT_EQ(f.view->ImageCount(), 3);
  ASSERT_EQ(mio.ParamsCount(), 3);
  EXPECT_EQ(f.view->ImageOriginalWidth(2), 30);
  EXPECT_EQ(mio.Params(2)->ImageIndex(), 2);

  // Frames on demand: named "file::n", appended or replacing.
  f.view->LoadFromFileOnDemand(tif, true);
  // Appending adds the three frames behind the three loaded pages, 3 + 3 = 6. Frame numbers
  // restart at 0 for the file, so image 3 is frame 0.
  ASSERT_EQ(f.view->ImageCount(), 6);
  EXPECT_EQ(f.view->ImageFileName(3), tif + "::0");
  f.view->LoadFromFileOnDemand(tif, false);
  ASSERT_EQ(f.view->ImageCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.view->ImageFileName(i), tif + "::" + std::to_string(i));
  EXPECT_EQ(mio.ParamsCount(), 3);
}

// Thumbnail stores drop a document's embedded layer data with the picture's
// parameters; the full store keeps it.
TEST_F(MViewMIO, ThumbnailStoresDropEmbeddedLayerData) {
  kqtest::TScratchDir dir("kqmio");
  const std::string tif = dir / "layers.tif";
  {
    auto b = Solid(12, 8, TRGB{10, 20, 30});
    std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(b.get());
    io->Params().SetTIFF_PhotoshopImageResources(TKQArrayOfByte(64, 7));
    io->SaveToFile(tif, -1);
    ASSERT_FALSE(io->Aborting());
  }
  for (TKQStoreType st : {kqtNormal, kqtThumb}) {
    SCOPED_TRACE(int(st));
    FormWithMView f;
    f.view->SetStoreType(st);
    // SetImageFromFile fills an existing image, so a blank one has to be there first.
    f.view->InsertImageEx(0, imsNever);
    ASSERT_TRUE(f.view->SetImageFromFile(0, tif, 0));
    EXPECT_EQ(f.view->MIO()->Params(0)->TIFF_PhotoshopImageResources().size(),
              st == kqtNormal ? 64u : 0u);
  }
}

// The processing component works on the current image; an undo entry goes
// back to the image it was taken from, not to whichever is current later.
TEST_F(MViewMIO, ProcessingUndoReturnsToItsImage) {
  FormWithMView f;
  TPictrelMView& v = *f.view;
  for (uint8_t c : {10, 20, 30}) v.AppendImage(Solid(6, 4, TRGB{c, c, c}).get());
  // Reads the pixel from a copy of the viewer's image, not from the working bitmap, so it shows
  // what the viewer really holds.
  auto red = [&](int32_t idx) {
    TKQBitmap b;
    v.CopyToKQBitmap(idx, &b);
    return int(b.Pixels(1, 1).r);
  };
  v.DeSelect();
  TPictrelProc* proc = v.Proc();
  // Asking for the processing component with nothing selected has made the first image current.
  EXPECT_EQ(v.SelectedImage(), 0);
  v.SetSelectedImage(1);
  // Proc() is asked for again after each change of selection, and the test uses its working bitmap
  // only after that.
  proc = v.Proc();
  ASSERT_EQ(proc->WorkingBitmap()->Width(), 6);
  proc->SaveUndo();
  proc->WorkingBitmap()->Fill(200);
  v.SetSelectedImage(2);
  ASSERT_EQ(red(1), 200);
  // Image 2 is current at this moment, but the entry was taken from image 1: image 1 returns from
  // 200 to 20 and image 2 keeps its 30.
  v.Proc()->Undo();
  EXPECT_EQ(red(1), 20);
  EXPECT_EQ(red(2), 30);

  // The entry's image has gone: nothing else is overwritten.
  v.SetSelectedImage(2);
  proc = v.Proc();
  proc->SaveUndo();
  v.SetSelectedImage(0);
  // The deleted image is the one the newest undo entry belongs to. Undo must then leave both
  // remaining images alone, including image 0, which is current.
  v.DeleteImage(2);
  v.Proc()->Undo();
  EXPECT_EQ(red(0), 10);
  EXPECT_EQ(red(1), 20);
}

// A file that can't be opened gives an empty text, which atoi turns into 0. TServer relies on this
// to read a missing port or pid as "not started".
std::string ReadText(const std::string& Name) {
  std::ifstream in(Name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test's HTTP server on 127.0.0.1, stopped by its process id.
class TServer {
 public:
  // The shell puts the server in the background and writes its process id, so RunTool returns
  // while the server keeps running. The port file appears later, hence the polling: at most 200
  // rounds of 25 ms, about five seconds.
  TServer(const std::string& Root, const std::string& Work) {
    const std::string portFile = Work + "/port", pidFile = Work + "/pid";
    if (!kqtest::RunTool("/usr/bin/python3 " + kqtest::SourcePath("tests/mview/mio_server.py") + " " +
                         Root + " " + portFile + " >/dev/null 2>&1 & echo $! > " + pidFile))
      return;
    pid_ = std::atoi(ReadText(pidFile).c_str());
    for (int i = 0; i < 200 && !Exists(portFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    port_ = std::atoi(ReadText(portFile).c_str());
  }
  ~TServer() {
    // The check matters: kill with process id 0 would signal the test's whole process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  std::string Address(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Path;
  }
  bool Started() const { return port_ > 0; }

 private:
  int pid_ = 0, port_ = 0;
};

TEST_F(MViewMIO, AddressLoads) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  // Separate folders for the served files, the server's port and pid files, and the downloads, so
  // that anything found in the last one was left by a load.
  kqtest::TScratchDir root("kqmioweb"), work("kqmiowork"), temp("kqmiotemp");
  WritePng(root / "pic.png", 12, 9, TRGB{0, 200, 0});
  TServer server(root.Dir(), work.Dir());
  ASSERT_TRUE(server.Started());
  // Set after the server has started, so the server keeps the earlier setting and only this
  // process uses the watched folder.
  kqtest::TScopedEnv tmp("TMPDIR", temp.Dir());
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  int finished = 0;
  mio.OnFinishWork = [&](TObject*) { ++finished; };
  struct TCase {
    const char* name;
    std::string path;
    bool loads;
  } cases[] = {
      {"a picture by its type", "/pic.png", true},
      {"a type naming a path stays a plain suffix", "/pic.png?type=image/../../kqmio-escape",
       false},
      {"a missing file", "/gone.png", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t before = f.view->ImageCount();
    finished = 0;
    EXPECT_EQ(mio.LoadFromFile(server.Address(c.path), false), c.loads);
    EXPECT_EQ(mio.Aborting(), !c.loads);
    // The finish event is expected for failed addresses too, which is why the counter is reset for
    // each case.
    EXPECT_GE(finished, 1);
    EXPECT_EQ(f.view->ImageCount(), before + (c.loads ? 1 : 0));
    if (c.loads) EXPECT_EQ(f.view->ImageOriginalWidth(before), 12);
    // Nothing is left behind in the temporary folder, nothing escaped it.
    EXPECT_TRUE(kqtest::FolderEntries(temp.Dir()).empty());
    EXPECT_FALSE(Exists(temp.Dir() + "/../kqmio-escape"));
  }
  // The viewer's own address load: a failed one changes nothing.
  EXPECT_TRUE(f.view->SetImageFromFile(0, server.Address("/pic.png"), 0));
  // Image 0 holds the 12 pixel wide picture from the line before, and the refused connection must
  // leave it there.
  EXPECT_FALSE(f.view->SetImageFromFile(0, "http://127.0.0.1:1/none.png", 0));
  EXPECT_EQ(f.view->ImageOriginalWidth(0), 12);
}

TEST_F(MViewMIO, DoPreviewsWithoutADialog) {
  FormWithMView f;
  f.Append(3, 8, 8);
  f.view->DeSelect();
  TPictrelMIO& mio = *f.view->MIO();
  mio.Params(0)->SetTIFF_Compression(ioTIFF_LZW);
  bool handle = true;
  // The handler captures the flag by reference, so changing it later changes the answer without
  // setting the handler again.
  mio.OnDoPreviews = [&](TObject*, bool& Handled) { Handled = handle; };
  EXPECT_FALSE(mio.DoPreviews(-9, {}));
  // A handler that reports the call as handled takes over completely, so image 0's LZW setting is
  // not copied to image 1.
  EXPECT_TRUE(mio.DoPreviews(-7, {}));
  EXPECT_NE(mio.Params(1)->TIFF_Compression(), ioTIFF_LZW);  // nothing duplicated
  handle = false;
  mio.DoPreviews(-7, {});  // no dialog installed: settings still duplicated
  EXPECT_EQ(mio.Params(1)->TIFF_Compression(), ioTIFF_LZW);
}

TEST_F(MViewMIO, FillFromDirectory) {
  kqtest::TScratchDir dir("kqfill");
  // Four readable pictures, one text file, one hidden entry and one folder. The expected counts
  // follow: unknown formats add notes.txt for 5, hidden entries add .hidden.png for 6, and the
  // folder case gives d.jpg plus the folder, 2.
  for (const char* name : {"a.png", "b.PNG", "c.bmp", "d.jpg"})
    WritePng(dir / name, 6, 4, TRGB{10, 20, 30});
  std::ofstream(dir / "notes.txt") << "text";
  std::ofstream(dir / ".hidden.png") << "x";
  mkdir((dir / "sub.png.d").c_str(), 0755);
  struct TCase {
    const char* name;
    int32_t limit;
    const char* exclude;
    const char* filter;
    bool unknown, hidden, folders, veto;
    int expected;
  } cases[] = {
      {"everything readable", -1, "", "", false, false, false, false, 4},
      {"limit 0", 0, "", "", false, false, false, false, 0},
      {"limit 2", 2, "", "", false, false, false, false, 2},
      {"filter png jpg, any case", -1, "", "PNG, jpg", false, false, false, false, 3},
      {"exclusion wins over the filter", -1, "png", "png jpg", false, false, false, false, 1},
      {"unknown formats", -1, "", "", true, false, false, false, 5},
      {"hidden entries", -1, "", "", true, true, false, false, 6},
      {"folders are never filtered", -1, "", "jpg", false, false, true, false, 2},
      {"a vetoed entry is not counted", 2, "", "", false, false, false, true, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FormWithMView f;
    int vetoed = 0;
    if (c.veto)
      f.view->OnImageAdd = [&](TObject*, int32_t, const std::string& name, bool, bool, int64_t,
                               double, double, bool& allow) {
        // The comma joins both assignments under the one condition, so the counter rises just for
        // a.png.
        if (name.find("a.png") != std::string::npos) allow = false, ++vetoed;
      };
    f.view->FillFromDirectory(dir.Dir(), c.limit, c.unknown, c.exclude, false, c.filter, false,
                              true, kqdtNone, kqdtNone, kqdtFilename, c.hidden, c.folders);
    // In the veto case a limit of 2 still yields 2 images. If the refused a.png used up a place,
    // one would be left.
    EXPECT_EQ(f.view->ImageCount(), c.expected);
    if (c.veto) {
      EXPECT_EQ(vetoed, 1);
      for (int i = 0; i < f.view->ImageCount(); ++i)
        EXPECT_EQ(f.view->ImageFileName(i).find("a.png"), std::string::npos);
    }
    for (int i = 0; i < f.view->ImageCount(); ++i)
      if (f.view->ImageFileName(i).find("sub.png.d") != std::string::npos)
        EXPECT_EQ(f.view->ImageSourceType(i), kqstFolderIcon);
    EXPECT_EQ(f.view->MIO()->ParamsCount(), f.view->ImageCount());
  }
}

TEST_F(MViewMIO, RemoveBlankPagesStopsAtTheFirstPageWithContent) {
  FormWithMView f;
  // Every second row loses the first byte of each pixel, so half of the page differs from white,
  // far above the 0.05 passed below.
  auto stripes = Solid(20, 20, TRGB{255, 255, 255});
  for (int y = 0; y < 20; y += 2)
    for (int x = 0; x < 20; ++x) static_cast<uint8_t*>(stripes->GetScanline(y))[3 * x] = 0;
  auto white = Solid(20, 20, TRGB{255, 255, 255});
  for (TKQBitmap* b : {white.get(), white.get(), stripes.get(), white.get()})
    f.view->AppendImage(b);
  // The last argument picks the end to work from. With true, the two white pages at the front go
  // and the striped page stops the run, although another white page follows it.
  EXPECT_EQ(f.view->RemoveBlankPages(0.05, false, true), 2);
  EXPECT_EQ(f.view->ImageCount(), 2);
  // With false the run starts at the back: the remaining white page goes and the striped one
  // stays.
  EXPECT_EQ(f.view->RemoveBlankPages(0.05, false, false), 1);
  EXPECT_EQ(f.view->ImageCount(), 1);
  EXPECT_EQ(f.view->MIO()->ParamsCount(), 1);
}

TEST_F(MViewMIO, PictureDialogsAnswerTheChosenNames) {
  kqtest::TScratchDir dir("kqmiodlg");
  WritePng(dir / "a.png", 4, 4, TRGB{1, 2, 3});
  KQInstallPictureDialogRunner();
  bool save = false, answer = true;
  // Stands in for the file dialog: it records whether a save was asked for, always fills in a.png
  // and returns the answer variable as the user's choice.
  kqtest::THookScope fileDialog(KQFileDialogHook, [&](bool Save, const std::string&,
                                                      const std::string&, std::string& FileName) {
    save = Save;
    FileName = dir / "a.png";
    return answer;
  });
  TPictrelMIO mio(nullptr);
  EXPECT_EQ(mio.ExecuteOpenDialog("Open", 0, 0, false, false), dir / "a.png");
  EXPECT_FALSE(save);
  EXPECT_EQ(mio.ExecuteSaveDialog("Save", 0, 0, false), dir / "a.png");
  EXPECT_TRUE(save);
  answer = false;
  // The hook still fills in a name when it answers false, so the empty result shows that a
  // cancelled dialog's name is dropped.
  EXPECT_EQ(mio.ExecuteOpenDialog("Open", 0, 0, false, false), "");
  fileDialog.Restore();
  KQRemovePictureDialogRunner();
}

}  // namespace

// The viewer's handlers reach its components whether they are set before or
// after the components are made.
TEST_F(MViewMIO, HandlersReachTheComponents) {
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "set before" : "set after");
    FormWithMView f;
    std::vector<std::string> calls;
    auto set = [&] {
      f.view->SetOnProgress([&](TObject*, int per) { calls.push_back("p" + std::to_string(per)); });
      f.view->SetOnFinishWork([&](TObject*) { calls.push_back("f"); });
      f.view->SetOnAcquireBitmap([&](TObject*, TKQBitmap*, int32_t DpiX, int32_t, bool& Handled) {
        calls.push_back("a" + std::to_string(DpiX));
        Handled = true;
      });
    };
    if (before) set();
    TPictrelMIO* mio = f.view->MIO();
    TPictrelProc* proc = f.view->Proc();
    if (!before) set();
    // Checked before the calls below, which need handlers to be present.
    ASSERT_TRUE(mio->OnProgress && mio->OnFinishWork && proc->OnProgress && proc->OnFinishWork);
    mio->OnProgress(mio, 40);
    mio->OnFinishWork(mio);
    proc->OnProgress.Call(proc, 70);
    proc->OnFinishWork(proc);
    // The acquire handler is called only in the "set before" round, so "a300" is expected in that
    // round alone.
    if (before) {
      ASSERT_TRUE(mio->OnAcquireBitmap);
      bool handled = false;
      mio->OnAcquireBitmap(mio, nullptr, 300, 300, handled);
      EXPECT_TRUE(handled);
    }
    const std::vector<std::string> expected =
        before ? std::vector<std::string>{"p40", "f", "p70", "f", "a300"}
               : std::vector<std::string>{"p40", "f", "p70", "f"};
    EXPECT_EQ(calls, expected);
  }
}

// A frame read on demand takes the frame's display time; frames of formats
// without one show for no set time.
TEST_F(MViewMIO, FramesOnDemandTakeTheirDelays) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqmio");
  struct Case {
    const char* name;
    const char* args;
    std::vector<double> delays;
  };
  // GIF delays are given in hundredths of a second and read back in milliseconds: 20 becomes 200
  // and 7 becomes 70. The TIFF gets the same option but is expected to report 0.
  const Case cases[] = {
      {"anim.gif", "-size 8x8 -delay 20 xc:red -delay 7 xc:lime -delay 0 xc:blue", {200, 70, 0}},
      {"pages.tif", "-size 8x8 -delay 20 xc:red xc:lime", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / c.name;
    ASSERT_TRUE(kqtest::RunTool("convert " + std::string(c.args) + " " + file));
    FormWithMView f;
    f.view->LoadFromFileOnDemand(file, false);
    ASSERT_EQ(f.view->ImageCount(), static_cast<int32_t>(c.delays.size()));
    // Read last to first so a frame cannot inherit a neighbour's time.
    for (int32_t i = f.view->ImageCount() - 1; i >= 0; --i) {
      // A marker that no case expects: even an expected 0 then proves that the load wrote the
      // time.
      f.view->SetImageDelayTime(i, 12345);
      EXPECT_TRUE(f.view->LoadImageNow(i)) << i;
      EXPECT_EQ(f.view->ImageDelayTime(i), c.delays[i]) << i;
    }
  }
}
