/*
 * Pins the process-wide settings object: its defaults, the lower bound on its thread limit, its
 * reset when destroyed, the mapping of version numbers to systems and the spread of a language
 * change through the component tree. The object is shared by the tests of one process, and what a
 * setter stores stays there for the next test. A test that needs defaults therefore destroys the
 * singleton, and the next GlobalSettings() call gives a fresh one. References taken before the
 * destruction must not be used after it.
 */
#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/application.h"
#include "platform/component.h"

TEST(Settings, Defaults) {
  // An earlier test may have changed the shared object, so it is dropped before the reference is
  // taken, not after.
  TKQPictrelGlobalSettings::DestroySingletonInstance();
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  EXPECT_EQ(s.MsgLanguage(), msSystem);
  EXPECT_EQ(s.DefaultCoresCount(), -1);
  EXPECT_EQ(s.DefMinFileSize(), -1);
  EXPECT_EQ(s.DefaultDPIX(), 300);
  EXPECT_EQ(s.DefaultDPIY(), 300);
  // The three gray weights add up to 100 (21 + 71 + 8); changing one default alone breaks that
  // sum.
  EXPECT_EQ(s.RedToGrayCoef(), 21);
  EXPECT_EQ(s.GreenToGrayCoef(), 71);
  EXPECT_EQ(s.BlueToGrayCoef(), 8);
  EXPECT_EQ(s.ObjectsTIFFTag(), 40101);
  EXPECT_EQ(s.ImageProcMaxThreads(), 4);
  EXPECT_EQ(s.ImageProcThreadsMinSize(), 65536);
  EXPECT_EQ(s.DefaultResampleFilter(), rfFastLinear);
  EXPECT_EQ(s.DefaultPreviewsZoomFilter(), rfFastLinear);
  EXPECT_EQ(s.DefaultRotateAntiAlias(), kqrFast);
  EXPECT_EQ(s.PanZoomQualityFilter(), rfNone);
  EXPECT_EQ(s.PreviewImageBackgroundColor(), clBtnFace);
  EXPECT_EQ(s.PreviewAdditionalMultipageExts(), "mpg,mpeg,wmv,avi");
  EXPECT_EQ(s.MinZoomDisplayGrid(), 400);
  EXPECT_EQ(s.SelectionGridColor(), 0xA0A0A0);
  EXPECT_EQ(s.MaxImageEMFSize(), 8000);
  EXPECT_EQ(s.EXIFInteroperabilityIndexUsage(), kqiiApplyAndReset);
  EXPECT_DOUBLE_EQ(s.PrintDialogMarginsIncrement(), 0.01);
  EXPECT_TRUE(s.AutoLocateOnDisk());
  EXPECT_TRUE(s.AutoFragmentBitmap());
  EXPECT_TRUE(s.UseCMYKProfile());
  EXPECT_FALSE(s.EnableCMS());
  EXPECT_TRUE(s.ApplyColorProfileOnRendering());
  EXPECT_TRUE(s.DefTempPath().empty());
  EXPECT_FALSE(s.DefGIF_LZWDECOMPFUNC());
  EXPECT_FALSE(s.DefGIF_LZWCOMPFUNC());
  EXPECT_FALSE(s.DefTIFF_LZWDECOMPFUNC());
  EXPECT_FALSE(s.DefTIFF_LZWCOMPFUNC());
  EXPECT_EQ(s.FileFormats(), nullptr);
  EXPECT_EQ(s.DefaultDialogFont(), nullptr);
  // The grid pen exists from the start, while the dialog font and the format registry stay null
  // until one is set.
  ASSERT_NE(s.GridPen(), nullptr);
  EXPECT_EQ(s.MemoShortCuts[kqsLEFTALIGN], scCtrl | 'L');
  EXPECT_EQ(s.MemoShortCuts[kqsBACKCOLORSELECT], scCtrl | 'G');
  EXPECT_EQ(s.MeasureUnits[kquMETERS], "mt");
  EXPECT_EQ(s.MeasureUnits[kquMILES], "miles");
  auto& w = GlobalSettings().WordTransitionParams();
  EXPECT_EQ(w.Word, "A");
  EXPECT_EQ(w.FontName, "Arial");
  EXPECT_TRUE(w.Style.Contains(fsBold));
  EXPECT_EQ(w.Quality, 200);
  // On this system the generation is unknown, which counts as a Unicode system.
  EXPECT_EQ(s.OpSys(), kqosUnknown);
  EXPECT_TRUE(s.UnicodeOS());
  // These two depend on the machine the test runs on, so only their sign is checked.
  EXPECT_GT(s.SystemDPIX(), 0);
  EXPECT_GT(s.SystemColors(), 0);
}

TEST(Settings, ThreadLimitNeverBelowOne) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  // Each pair is the value set and the value read back: 0 and -5 are both raised to 1, while 8
  // passes unchanged.
  const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {8, 8}};
  for (auto [in, out] : cases) {
    s.SetImageProcMaxThreads(in);
    EXPECT_EQ(s.ImageProcMaxThreads(), out) << in;
  }
}

TEST(Settings, DestroyingTheSingletonRestoresDefaults) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  s.SetDefTempPath("/nowhere");
  s.SetRedToGrayCoef(30);
  s.SetDefTIFF_LZWCOMPFUNC([](uint8_t*, int32_t, TStream*&, void*&) {});
  // Static, so the address handed to the settings stays valid even if they outlive this test.
  static std::vector<TKQFileFormatInfo*> registry;
  s.SetFileFormats(&registry);
  TKQPictrelGlobalSettings::DestroySingletonInstance();
  // A new reference is needed here, because s belongs to the destroyed instance.
  const TKQPictrelGlobalSettings& fresh = GlobalSettings();
  EXPECT_TRUE(fresh.DefTempPath().empty());
  EXPECT_EQ(fresh.RedToGrayCoef(), 21);
  EXPECT_FALSE(fresh.DefTIFF_LZWCOMPFUNC());
  EXPECT_EQ(fresh.FileFormats(), nullptr);
  // Destroying twice is harmless.
  TKQPictrelGlobalSettings::DestroySingletonInstance();
  TKQPictrelGlobalSettings::DestroySingletonInstance();
  EXPECT_EQ(GlobalSettings().RedToGrayCoef(), 21);
}

TEST(Settings, OpSysFromVersionRecord) {
  struct Case {
    bool ok;
    uint32_t platform, major, minor;
    TKQOpSys expected;
  };
  // Matching is exact, not by range: 4.50 on platform 1 lies between two known versions and is
  // still unknown. The last row repeats the numbers of kqosWin7 with ok false, which overrides
  // them.
  const Case cases[] = {
      {true, 1, 4, 0, kqosWin95},    {true, 1, 4, 10, kqosWin98},   {true, 1, 4, 90, kqosWinME},
      {true, 1, 4, 50, kqosUnknown}, {true, 2, 4, 0, kqosWinNT4},   {true, 2, 5, 0, kqosWin2000},
      {true, 2, 5, 1, kqosWinXP},    {true, 2, 5, 2, kqosWin2003},  {true, 2, 6, 0, kqosWinVista},
      {true, 2, 6, 1, kqosWin7},     {true, 2, 6, 2, kqosWin8},     {true, 2, 10, 0, kqosUnknown},
      {false, 2, 6, 1, kqosUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQOpSysFromVersion(c.ok, c.platform, c.major, c.minor), c.expected)
        << c.platform << " " << c.major << "." << c.minor;
}

namespace {

class Listener : public TComponent, public IKQLanguageUpdate {
 public:
  using TComponent::TComponent;
  void UpdateLanguage() override { ++calls; }
  int calls = 0;
};

TApplication& App() {
  static int argc = 1;
  static char name[] = "test_core";
  static char* argv[] = {name, nullptr};
  // An application that already exists is reused, so a second one is never created beside it.
  static TApplication* app = Application ? Application : new TApplication(argc, argv);
  return *app;
}

}  // namespace

TEST(Settings, LanguageChangeReachesNestedComponents) {
  TApplication& app = App();
  auto* top = new Listener(&app);
  // This component does not listen itself; nested is reached only if the walk goes on through it.
  auto* plain = new TComponent(top);
  auto* nested = new Listener(plain);
  GlobalSettings().SetMsgLanguage(msGerman);
  EXPECT_EQ(GlobalSettings().MsgLanguage(), msGerman);
  // Exactly one call each: no listener is skipped and none is told twice.
  EXPECT_EQ(top->calls, 1);
  EXPECT_EQ(nested->calls, 1);
  // The owner takes plain and nested with it, so they are not deleted separately.
  delete top;
  // With no listener left the setter only stores the value.
  GlobalSettings().SetMsgLanguage(msItalian);
  EXPECT_EQ(GlobalSettings().MsgLanguage(), msItalian);
}
