// The DVD graph over DVD-Video folders authored at test time (ffmpeg clips,
// a button picture from ImageMagick, spumux and dvdauthor), checked against
// lsdvd and against ffmpeg's frames of the clip.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "acquire/video_graph.h"
#include "core/bitmap.h"
#include "support/media_clips.h"
#include "support/peers.h"

namespace {

namespace fs = std::filesystem;

// Authors small DVD-Video folders with command line tools and drives the DVD graph over them. A
// fixture builds or reuses the first disc, opens it and pauses it, so that a test moves forward
// one frame at a time with Step. What the graph reports is compared with the output of lsdvd, and
// its picture with a frame that ffmpeg decodes from the source clip. Further tests go through menu
// navigation, volumes that cannot be read, and disconnecting during playback.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A PAL title of 2 s (testsrc2, key frames every second) in two chapters of
// 1 s, and a root menu (a still) whose button at (200,200)-(400,300) plays
// title 1. Seed adds seconds to the title so that discs differ.
std::string MakeDisc(const std::string& name, int seed) {
  // Discs are stored beside the other test clips, so they are kept between tests.
  const fs::path clipDir = fs::path(kqtest::TestClip("mjpeg.avi")).parent_path();
  const fs::path dir = clipDir / name;
  // A finished disc is reused on the strength of its name alone. A different seed therefore needs
  // a different name, or the older disc is returned.
  if (fs::exists(dir / "DVD" / "VIDEO_TS" / "VIDEO_TS.IFO")) return (dir / "DVD").string();
  fs::create_directories(dir);
  const std::string d = "cd '" + dir.string() + "' && ";
  // At 25 frames per second, -g 25 places a key frame each second. The huge scene threshold stops
  // extra ones, and closed groups without B-frames let the chapter at 1.000 s start on a frame
  // that decodes by itself.
  const std::string mpeg =
      " -f lavfi -i anullsrc=r=48000:cl=stereo -shortest -target pal-dvd -g 25 "
      "-sc_threshold 1000000000 -flags +cgop -bf 0 ";
  // The steps depend on one another, so the chain stops at the first failure. The rectangles run
  // to 399 and 299 inclusive, which matches button edges given as 400 and 300.
  const bool ok =
      kqtest::RunTool(d +
                      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:"
                      "duration=" +
                      std::to_string(2 + seed) + mpeg + "clip.mpg") &&
      kqtest::RunTool(d +
                      "ffmpeg -nostdin -v error -y -f lavfi -i color=c=navy:size=720x576:"
                      "rate=25:duration=1" +
                      mpeg + "menubg.mpg") &&
      kqtest::RunTool(d +
                      "convert -size 720x576 xc:transparent -fill '#FF0000' -draw "
                      "'rectangle 200,200 399,299' PNG8:button.png") &&
      kqtest::RunTool(d +
                      "convert -size 720x576 xc:transparent -fill '#00FF00' -draw "
                      "'rectangle 200,200 399,299' PNG8:hl.png") &&
      kqtest::RunTool(d + R"(printf '%s' '<subpictures format="PAL"><stream>)"
                          R"(<spu start="00:00:00.00" end="00:00:01.00" image="button.png" )"
                          R"(highlight="hl.png" select="hl.png" force="yes">)"
                          R"(<button name="b1" x0="200" y0="200" x1="400" y1="300" />)"
                          R"(</spu></stream></subpictures>' > spu.xml)") &&
      kqtest::RunTool(d + "spumux -m dvd spu.xml < menubg.mpg > menu.mpg") &&
      kqtest::RunTool(
          d + R"(printf '%s' '<dvdauthor dest="DVD"><vmgm><menus><pgc entry="title">)"
              R"(<post>jump titleset 1 menu;</post></pgc></menus></vmgm><titleset><menus>)"
              R"(<video format="pal" /><pgc entry="root"><button name="b1">jump title 1;</button>)"
              R"(<vob file="menu.mpg" pause="inf" /></pgc></menus><titles><video format="pal" />)"
              R"(<pgc><vob file="clip.mpg" chapters="0,0:00:01.000" /></pgc></titles>)"
              R"(</titleset></dvdauthor>' > dvd.xml)") &&
      kqtest::RunTool(d + "VIDEO_FORMAT=PAL dvdauthor -x dvd.xml");
  // An empty path tells the caller that a tool failed.
  return ok ? (dir / "DVD").string() : std::string();
}

// lsdvd prints a Python assignment. The script parses what follows the first equals sign, then
// evaluates field with d as the whole disc and t as its first track. Text results keep their line
// end, so callers trim them.
std::string Lsdvd(const std::string& disc, const std::string& field) {
  return kqtest::CaptureText("lsdvd -c -Oy '" + disc +
                             "' 2>/dev/null | python3 -c \"import sys,ast;"
                             "d=ast.literal_eval(sys.stdin.read().split('=',1)[1]);"
                             "t=d['track'][0];print(" +
                             field + ")\"");
}

#define KQ_REQUIRE_DVD_PEERS() KQ_REQUIRE_PEERS("ffmpeg", "convert", "spumux", "dvdauthor", "lsdvd")

// The path has to be set before Connect. Failure is not reported here, so callers ask Connected
// themselves.
std::unique_ptr<TKQDirectShow> OpenDisc(const std::string& path) {
  auto g = std::make_unique<TKQDirectShow>();
  g->SetDVDInputPath(path);
  g->Connect();
  return g;
}

// The first disc, opened and paused (frames come by Step).
class DVDGraph : public testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_DVD_PEERS();
    disc = MakeDisc("dvd_a", 0);
    ASSERT_FALSE(disc.empty());
    g = OpenDisc(disc);
    ASSERT_TRUE(g->Connected());
    g->Pause();
  }
  std::string disc;
  std::unique_ptr<TKQDirectShow> g;
};

TEST_F(DVDGraph, PropertiesMatchLsdvd) {
  // The second disc has a title of 3 s instead of 2, which gives it different contents for the
  // disc ID check.
  const std::string other = MakeDisc("dvd_b", 1);
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(g->RenderVideo());
  // Property names are accepted in any letter case, as the next query shows.
  EXPECT_EQ(g->DVDGetProperty("NUMOFTITLES", ""), Trim(Lsdvd(disc, "len(d['track'])")));
  EXPECT_EQ(g->DVDGetProperty("NumOfChapters", "1"), Trim(Lsdvd(disc, "len(t['chapter'])")));
  // A chapter count needs a title argument: an empty one is invalid, while text that is no number
  // falls back to title 1.
  EXPECT_EQ(g->DVDGetProperty("NUMOFCHAPTERS", ""), "Invalid Property");
  EXPECT_EQ(g->DVDGetProperty("NUMOFCHAPTERS", "x"), "2");  // not a number: title 1
  for (const char* p : {"NUMOFVOLUMES", "VOLUME", "SIDE"})
    EXPECT_EQ(g->DVDGetProperty(p, ""), "1") << p;
  EXPECT_EQ(g->DVDGetProperty("COLOUR", ""), "Invalid Property");
  const std::string id = g->DVDGetProperty("discid", "");
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The ID depends on the disc and not on the session: opening the same folder again repeats it,
  // and the other disc gives a different one.
  EXPECT_EQ(OpenDisc(disc)->DVDGetProperty("DISCID", ""), id);
  EXPECT_NE(OpenDisc(other)->DVDGetProperty("DISCID", ""), id);

  // Title 1, chapter 2: its first picture is the clip's frame at 1 s.
  g->DVDPlayAt(1, 2);
  ASSERT_TRUE(g->Step(1));
  EXPECT_EQ(g->DVDGetProperty("TITLE", ""), "1");
  EXPECT_EQ(g->DVDGetProperty("CHAPTER", ""), "2");
  TKQBitmap b;
  g->GetSample(&b, false);
  ASSERT_EQ(b.Width(), 720);
  ASSERT_EQ(b.Height(), 576);
  const std::string clip = fs::path(disc).parent_path() / "clip.mpg";
  // Frame 25 is the one at 1 s. A difference of up to 2 per byte is allowed for rounding in the
  // colour conversion.
  EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), kqtest::FfmpegFrameBGR(clip, 25)), 2);
  // lsdvd's chapter-2 start: the length of chapter 1.
  const double start = std::stod(Lsdvd(disc, "t['chapter'][0]['length']"));
  // Splits seconds into whole seconds and frames, rounded to the nearest: 1.04 s gives 1 and 0.04
  // * 25 = 1 frame, so the text ends in "01: 01".
  const int s = static_cast<int>(start), f = static_cast<int>((start - s) * 25 + 0.5);
  char want[32];
  std::snprintf(want, sizeof(want), "00: 00: %02d: %02d", s, f);
  EXPECT_EQ(g->DVDGetProperty("time", ""), want);
  const double length = std::stod(Lsdvd(disc, "t['length']"));
  std::snprintf(want, sizeof(want), "00: 00: %02d: %02d", static_cast<int>(length),
                static_cast<int>((length - static_cast<int>(length)) * 25 + 0.5));
  EXPECT_EQ(g->DVDGetProperty("TOTALTITLETIME", ""), want);
}

TEST_F(DVDGraph, RootMenuButtonPlaysTheTitle) {
  g->DVDPlayAt(1, 1);
  // A frame of the title is played first, so that the later change to title 0 is known to come
  // from the menu call.
  ASSERT_TRUE(g->Step(1));
  EXPECT_EQ(g->DVDGetProperty("TITLE", ""), "1");
  g->DVDShowMenu(kqdmROOT);
  g->Step(1);                                      // reads up to the menu's still picture
  EXPECT_EQ(g->DVDGetProperty("TITLE", ""), "0");  // a menu
  // The point is the middle of the button. Selecting highlights it, and activating then runs its
  // jump to title 1.
  g->DVDSelectAt(300, 250);
  g->DVDActivateButton();
  ASSERT_TRUE(g->Step(1));
  EXPECT_EQ(g->DVDGetProperty("TITLE", ""), "1");
  EXPECT_EQ(g->DVDGetProperty("CHAPTER", ""), "1");
}

TEST_F(DVDGraph, UnreadableVolumesPlayNothing) {
  const fs::path broken = fs::path(disc).parent_path().parent_path() / "dvd_truncated";
  // A copy left by an earlier run is removed first, so the truncation starts from intact files.
  fs::remove_all(broken);
  fs::create_directories(broken);
  fs::copy(disc, broken, fs::copy_options::recursive);
  // The BUP file is the backup of the IFO, so both are cut. Otherwise a reader could fall back on
  // the good one.
  for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"})
    fs::resize_file(broken / "VIDEO_TS" / name, 100);
  const fs::path empty = broken.parent_path() / "dvd_empty";
  fs::create_directories(empty);
  for (const std::string& path :
       {broken.string(), empty.string(), std::string("DEFAULT"), std::string("/no/such/folder")}) {
    auto none = OpenDisc(path);
    EXPECT_FALSE(none->Connected()) << path;
    EXPECT_EQ(none->Run(), kqdsError) << path;
    EXPECT_EQ(none->DVDGetProperty("NUMOFTITLES", ""), "") << path;
    // These calls have no result to check. The test requires that they return normally without a
    // disc.
    none->DVDShowMenu(kqdmROOT);
    none->DVDPlayAt(1, 2);
  }
}

TEST_F(DVDGraph, TimePlayAndDisconnectWhilePlaying) {
  // The arguments after the title are hours, minutes, seconds and frames: 1 s and 12 frames at 25
  // per second.
  g->DVDPlayAt(1, 0, 0, 1, 12);  // 1.48 s: inside chapter 2
  ASSERT_TRUE(g->Step(1));
  EXPECT_EQ(g->DVDGetProperty("TITLE", ""), "1");
  EXPECT_EQ(g->DVDGetProperty("CHAPTER", ""), "2");
  g->DVDPlayAdvanced(true, 4);
  EXPECT_EQ(g->Rate(), 4);
  EXPECT_EQ(g->Run(), kqdsSuccess);
  // Gives playback time to start before the disconnect below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  g->Disconnect();  // while frames stream
  EXPECT_FALSE(g->Connected());
  // After the disconnect a property query answers with an empty text, as for a disc that was not
  // opened.
  EXPECT_EQ(g->DVDGetProperty("TITLE", ""), "");
}

}  // namespace
