/*
 * Converts pixels, rows, bitmaps and image files between CMYK, RGB and grey, and checks the
 * results against fixed values, the colour engine called directly, and Pillow or LittleCMS run as
 * outside tools. TCMYK holds inverted inks, 255 meaning no ink, while the tools take ink amounts,
 * so values pass through 255 - v on the way to a tool and back; TRGB holds blue first. CMYK
 * without an embedded profile goes through the built-in CMYK profile unless a TArithmeticCMYK
 * object is alive, which brings in the plain arithmetic rule. These settings are global, so a test
 * that changes one has to put it back. Tests that depend on an outside tool or a system profile
 * ask for it before anything else.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "core/cmyk_profile.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/color_transform.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/settings.h"

namespace {

std::vector<uint8_t> Load(const char* path) {
  return kqtest::ReadFileBytes(path);
}

// A CMYK profile from the system, not one the library carries. Tests that load it name it in
// KQ_REQUIRE_PEERS first, because Load would have nothing to read on a machine without it.
const char kCMYK[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

TEST(ColorManagement, HeaderAndCheckTransform) {
  TKQICC small;
  // An ICC header takes 128 bytes, so 100 bytes cannot hold one. The header info then comes back
  // with an empty colour space, and the check has nothing to compare kqcmsCMYK with.
  std::vector<uint8_t> hundred(100, 1);
  small.LoadFromBuffer(hundred.data(), 100);
  EXPECT_TRUE(KQICCReadHeaderInfo(small).InputColorSpace.empty());
  EXPECT_TRUE(KQICCCheckTransform(small, kqcmsCMYK)) << "no header: every colour space passes";

  TKQICC adobe;
  adobe.Assign_AdobeRGB1998();
  const TKQICCHeaderInfo info = KQICCReadHeaderInfo(adobe);
  // ICC colour space signatures are four characters long and padded with a blank, so "RGB " must
  // be compared with its trailing space.
  EXPECT_EQ(info.InputColorSpace, "RGB ");
  EXPECT_EQ(info.OutputColorSpace, "XYZ ");
  // The check looks at the kind of colour space, not at the byte order: a profile with RGB input
  // accepts kqcmsBGR and refuses kqcmsCMYK.
  EXPECT_TRUE(KQICCCheckTransform(adobe, kqcmsBGR));
  EXPECT_FALSE(KQICCCheckTransform(adobe, kqcmsCMYK));
  EXPECT_TRUE(KQICCIsUsable(adobe));
}

TEST(ColorManagement, BuiltInRulesWithoutProfiles) {
  // The object must live to the end of the test. The built-in CMYK profile is on by default and
  // would give the CMYK rows other values than the exact ones listed below.
  const kqtest::TArithmeticCMYK arithmetic;  // the CMYK rows' profile-free rule
  TIOParamsVals params(nullptr);
  // Each row converts one pixel. Red as blue, green, red is {0, 0, 255} and becomes {255, 0, 0,
  // 255}: no cyan, full magenta and yellow, no black. A stored black of 0 is full ink, so {10, 20,
  // 30, 0} is black whatever the other inks are. In kqcmsRGB48 the high byte comes second, so
  // 0x11, 0xA0 gives 0xA0; the _SE layout has it first. kqcmsCMYK6 counts the other way round:
  // zeros in its first four bytes give white.
  struct Case {
    TKQColorSpace in;
    std::vector<uint8_t> input;
    TKQColorSpace out;
    std::vector<uint8_t> want;
  } cases[] = {
      {kqcmsRGB, {1, 2, 3}, kqcmsBGR, {3, 2, 1}},
      {kqcmsGray8, {77}, kqcmsBGR, {77, 77, 77}},
      {kqcmsCMYK, {255, 255, 255, 255}, kqcmsBGR, {255, 255, 255}},
      {kqcmsCMYK, {10, 20, 30, 0}, kqcmsBGR, {0, 0, 0}},
      {kqcmsBGR, {0, 0, 0}, kqcmsCMYK, {255, 255, 255, 0}},
      {kqcmsBGR, {0, 0, 255}, kqcmsCMYK, {255, 0, 0, 255}},
      {kqcmsRGB48, {0x11, 0xA0, 0x22, 0xB0, 0x33, 0xC0}, kqcmsBGR, {0xC0, 0xB0, 0xA0}},
      {kqcmsRGB48_SE, {0xA0, 0x11, 0xB0, 0x22, 0xC0, 0x33}, kqcmsBGR, {0xC0, 0xB0, 0xA0}},
      {kqcmsCMYK6, {0, 0, 0, 0, 9, 9}, kqcmsBGR, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    // The buffer starts as 0xEE, a value that no row expects, so a byte the converter leaves
    // unwritten shows up as a difference.
    std::vector<uint8_t> out(c.want.size(), 0xEE);
    DefaultConvertColorFunction(c.input.data(), c.in, out.data(), c.out, 1, params);
    EXPECT_EQ(out, c.want) << c.in << " -> " << c.out;
  }
}

TEST(ColorManagement, ProfileTransformsAndRelease) {
  KQ_REQUIRE_PEERS(kCMYK);
  const std::vector<uint8_t> bytes = Load(kCMYK);
  TIOParamsVals params(nullptr);
  params.InputICCProfile().LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // EnableCMS is global and is put back by hand further down. The checks in between are EXPECTs,
  // which do not leave the test on failure, so the old value is restored even when one of them
  // fails.
  const bool was = GlobalSettings().EnableCMS();
  GlobalSettings().SetEnableCMS(true);
  const uint8_t white[4] = {255, 255, 255, 255};  // no ink
  uint8_t out[3] = {0, 0, 0};
  DefaultConvertColorFunction(white, kqcmsCMYK, out, kqcmsBGR, 1, params);
  EXPECT_GE(out[0], 240);  // paper white, close to sRGB white
  EXPECT_TRUE(KQICCIsTransforming(params.InputICCProfile()));
  // Freeing the transform also marks the profile as applied. That mark outlives the transform and
  // tells the converter not to send pixels through the same profile again.
  KQICCFreeTransform(params.InputICCProfile());
  EXPECT_TRUE(params.InputICCProfile().IsApplied());
  EXPECT_FALSE(KQICCIsTransforming(params.InputICCProfile()));
  // Applied: the converter falls back to its built-in rule.
  const uint8_t inks[4] = {255, 0, 255, 255};
  // Full magenta alone is a colour on which the press profile and the arithmetic may well differ.
  // The expected value comes from CMYKToRGB without a profile argument, and out is compared blue
  // first because kqcmsBGR was asked for.
  TRGB builtIn;
  CMYKToRGB(TCMYK{255, 0, 255, 255}, builtIn);
  DefaultConvertColorFunction(inks, kqcmsCMYK, out, kqcmsBGR, 1, params);
  EXPECT_EQ(out[0], builtIn.b);
  EXPECT_EQ(out[1], builtIn.g);
  EXPECT_EQ(out[2], builtIn.r);
  GlobalSettings().SetEnableCMS(was);

  // A CMYK bitmap converted through the profile becomes kq24RGB.
  TKQICC profile;
  // A fresh object is needed here, because the profile inside params already counts as applied.
  profile.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  TKQICC srgb;
  srgb.LoadBuiltinSRGB();
  TKQBitmap cmyk(3, 2, kqCMYK);
  // With every byte at 255 the four stored inks of each pixel read as no ink, so the bitmap is
  // blank paper.
  cmyk.Fill(0xFFFFFFFF);
  EXPECT_TRUE(KQICCConvertBitmap(profile, cmyk, kq24RGB, srgb));
  EXPECT_EQ(cmyk.PixelFormat(), kq24RGB);
  EXPECT_TRUE(profile.IsApplied());
  // A refused conversion must report false and leave the bitmap in its old format, so a caller can
  // go on using it.
  TKQBitmap bilevel(3, 2, kq1g);
  EXPECT_FALSE(KQICCConvertBitmap(profile, bilevel, kq24RGB, srgb));
  EXPECT_EQ(bilevel.PixelFormat(), kq1g);
}

TEST(ColorManagement, ProfileRowMatchesTheEngine) {
  KQ_REQUIRE_PEERS(kCMYK);
  const std::vector<uint8_t> bytes = Load(kCMYK);
  TKQICC profile, srgb;
  profile.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  srgb.LoadBuiltinSRGB();
  // Blank paper, full cyan, and a mixture with heavy black: a stored 40 is 215 of 255 parts of
  // ink.
  const TCMYK src[3] = {{255, 255, 255, 255}, {0, 255, 255, 255}, {128, 128, 128, 40}};
  TRGB dest[3] = {};
  ASSERT_TRUE(CMYKRowToRGBWithProfile(src, dest, 3, nullptr, profile, srgb));
  // The same bytes are opened a second time and run through the engine without the library's row
  // function in between. Both sides do the same calculation, so the results have to be equal to
  // the last bit and no tolerance is given.
  auto p = TKQCmsProfile::FromMemory(bytes.data(), bytes.size());
  auto s = TKQCmsProfile::SRGB();
  // The layouts must match the structs: kqplCMYK8Inverted because TCMYK stores 255 for no ink, and
  // kqplBGR8 because TRGB starts with blue. With a layout of plain ink amounts, paper would be
  // read as full ink.
  auto t = TKQCmsTransform::Create(*p, kqplCMYK8Inverted, *s, kqplBGR8);
  TRGB want[3];
  t->Apply(src, want, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dest[i], want[i]);
  // Half weight moves each byte halfway.
  TRGB blended[1] = {{100, 100, 100}};
  // A weight of 131072 is half of 262144, which stands for the full new colour. If the profile
  // gives a green of 250, the old 100 becomes 100 + 150 / 2 = 175.
  const int32_t half[1] = {131072};
  CMYKRowToRGBWithProfile(src, blended, 1, half, profile, srgb);
  EXPECT_EQ(blended[0].g, 100 + (want[0].g - 100) / 2);
}

}  // namespace

namespace {

TEST(ColorManagement, RawLengthFollowsTheProfileBytes) {
  const std::vector<uint8_t> hundred(100, 1);
  struct Case {
    const char* what;
    void (*make)(TKQICC&, const std::vector<uint8_t>&);
    // RawLength counts stored bytes, which is not the same as having a profile: an object with the
    // built-in sRGB assigned is valid, as a later test shows, and still has length 0.
    int32_t length;
  } cases[] = {
      {"new", [](TKQICC&, const std::vector<uint8_t>&) {}, 0},
      {"buffer", [](TKQICC& p, const std::vector<uint8_t>& b) { p.LoadFromBuffer(b.data(), 100); },
       100},
      {"cleared",
       [](TKQICC& p, const std::vector<uint8_t>& b) {
         p.LoadFromBuffer(b.data(), 100);
         p.Clear();
       },
       0},
      {"built-in sRGB (no stored bytes)",
       [](TKQICC& p, const std::vector<uint8_t>&) { p.Assign_sRGBProfile(); }, 0},
  };
  for (const Case& c : cases) {
    TKQICC p;
    // The lambdas capture nothing, so they convert to the plain function pointer in Case; a case
    // with a capture would not compile.
    c.make(p, hundred);
    EXPECT_EQ(p.RawLength(), c.length) << c.what;
  }
}

TEST(ColorManagement, ProfileStreamForms) {
  // The flag picks one of two forms: true writes the profile bytes alone, false puts a four-byte
  // length before them. An empty profile in the second form is therefore just a length of zero.
  TKQICC empty;
  TMemoryStream s;
  empty.SaveToStream(s, false);
  ASSERT_EQ(s.Size(), 4);
  EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + 4), std::vector<uint8_t>(4, 0));

  TKQICC adobe;
  adobe.Assign_AdobeRGB1998();
  TMemoryStream prefixed, raw;
  prefixed.WriteBuffer("xy", 2);  // profiles are read from the position on
  adobe.SaveToStream(prefixed, false);
  adobe.SaveToStream(raw, true);
  EXPECT_EQ(raw.Size(), static_cast<int64_t>(adobe.Raw().size()));
  prefixed.Seek(2, soBeginning);
  raw.Seek(0, soBeginning);
  // Each form has to be read back with the flag it was written with. The length tells the reader
  // where a prefixed profile ends, while the raw form starts directly with the profile bytes.
  TKQICC a, b;
  a.LoadFromStream(prefixed, false);
  b.LoadFromStream(raw, true);
  EXPECT_EQ(a.Raw(), adobe.Raw());
  EXPECT_EQ(b.Raw(), adobe.Raw());

  // A stored length beyond the stream raises and keeps nothing.
  TMemoryStream lying;
  // The length claims 1 << 30 = 1073741824 bytes and four follow. The object a still holds Adobe
  // RGB from the step above, so finding it invalid afterwards proves that a failed load also drops
  // the earlier profile.
  const int32_t n = 1 << 30;
  lying.WriteBuffer(&n, 4);
  lying.WriteBuffer("abcd", 4);
  lying.Seek(0, soBeginning);
  EXPECT_THROW(a.LoadFromStream(lying, false), EReadError);
  EXPECT_FALSE(a.IsValid());

  // The built-in sRGB profile is written as the engine's bytes.
  TKQICC srgb;
  // Nothing is stored for this profile, so SaveToStream has to fetch the bytes from the engine.
  // The comparison is made with the engine's own function for that reason.
  srgb.Assign_sRGBProfile();
  TMemoryStream out;
  srgb.SaveToStream(out, true);
  EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), KQCmsSRGBProfileBytes());

  kqtest::TScratchDir dir("kqicc");
  kqtest::WriteFileBytes(dir / "a.icc", adobe.Raw());
  TKQICC fromFile;
  fromFile.LoadFromFile(dir / "a.icc");
  EXPECT_EQ(fromFile.Raw(), adobe.Raw());
  EXPECT_ANY_THROW(fromFile.LoadFromFile(dir / "missing.icc"));

  // The unary plus turns each lambda into a function pointer. Every lambda has a type of its own,
  // and the list in the loop needs a single one.
  for (auto assign :
       {+[](TKQICC& p) { p.Assign_LabProfile(0.3457, 0.3585, 1); },
        +[](TKQICC& p) { p.Assign_LabProfileFromTemp(5000); },
        +[](TKQICC& p) { p.Assign_LabProfileD50(); }, +[](TKQICC& p) { p.Assign_XYZProfile(); }}) {
    TKQICC p;
    // The object starts out valid, so the check below proves that the assignment drops the old
    // profile instead of leaving it in place.
    p.Assign_AdobeRGB1998();
    assign(p);
    EXPECT_FALSE(p.IsValid());
  }
}

// A profile is valid only when the engine opens it: the bytes of anything
// else are kept (and saved) but never taken for a profile.
TEST(ColorManagement, ValidOnlyWhenTheEngineOpensTheProfile) {
  TKQICC adobe, cmyk;
  adobe.Assign_AdobeRGB1998();
  cmyk.Assign_CMYKProfile();
  // 200 bytes hold the whole 128-byte header but not the data that follows it. A test of the
  // header alone would let this profile pass, while opening it in the engine does not.
  std::vector<uint8_t> cut(adobe.Raw().begin(), adobe.Raw().begin() + 200);
  std::vector<uint8_t> garbage(4000, 0x5A);
  // An otherwise complete copy of Adobe RGB with four header bytes set to zero. It separates the
  // signature check from the check for missing data.
  std::vector<uint8_t> header = adobe.Raw();
  std::fill(header.begin() + 36, header.begin() + 40, 0);  // no "acsp" signature
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"Adobe RGB", adobe.Raw(), true},
      {"built-in CMYK", cmyk.Raw(), true},
      {"garbage", garbage, false},
      {"a profile cut short", cut, false},
      {"no profile signature", header, false},
      {"empty", {}, false},
  };
  // Bytes reach a profile by buffer, by stream or from another profile, and validity has to come
  // out the same on each way. Raw must give back even the invalid bytes unchanged, since they are
  // still saved with the picture.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKQICC p;
    p.LoadFromBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(p.IsValid(), c.valid);
    EXPECT_EQ(p.Raw(), c.bytes);
    TMemoryStream stream;
    p.SaveToStream(stream, true);
    stream.Seek(0, soBeginning);
    TKQICC back;
    back.LoadFromStream(stream, true);
    EXPECT_EQ(back.IsValid(), c.valid);
    TKQICC copy;
    copy.Assign(&p);
    EXPECT_EQ(copy.IsValid(), c.valid);
  }
  TKQICC srgb;
  srgb.Assign_sRGBProfile();
  EXPECT_TRUE(srgb.IsValid());
  srgb.Clear();
  EXPECT_FALSE(srgb.IsValid());
}

// The built-in CMYK profile converts CMYK to RGB and back through the
// profile transforms as the engine's own tool does on the same profile
// (Pillow's ImageCms: perceptual, no black point compensation, 8 bits).
TEST(ColorManagement, BuiltInCMYKProfileAgreesWithThePeer) {
  if (!kqtest::RunTool("/usr/bin/python3 -c 'import PIL.ImageCms' 2>/dev/null"))
    KQ_MISSING_PREREQUISITE("missing peer: Pillow's ImageCms");
  TKQICC cmyk, srgb;
  cmyk.Assign_CMYKProfile();
  srgb.LoadBuiltinSRGB();
  ASSERT_TRUE(cmyk.IsValid());
  EXPECT_EQ(KQICCReadHeaderInfo(cmyk).InputColorSpace, "CMYK");
  EXPECT_EQ(KQICCReadHeaderInfo(cmyk).OutputColorSpace, "Lab ");
  kqtest::TScratchDir dir("kqcmyk");
  kqtest::WriteFileBytes(dir / "cmyk.icc", cmyk.Raw());

  // Ink amounts as the peer takes them (0 = no ink); TCMYK stores 255 - ink.
  const uint8_t inks[][4] = {{0, 0, 0, 0},       {255, 0, 0, 0},     {0, 255, 0, 0},
                             {0, 0, 255, 0},     {0, 0, 0, 255},     {255, 255, 255, 255},
                             {128, 64, 32, 16},  {20, 200, 120, 60}, {100, 100, 100, 0},
                             {0, 0, 0, 128},     {60, 0, 90, 200},   {255, 255, 0, 0}};
  const uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},
                                {0, 0, 255},     {0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                {128, 128, 128}, {200, 120, 40}, {30, 60, 90},  {250, 240, 230}};
  // The tables are written out as Python tuples such as "(128,64,32,16),". The comma after the
  // last one is allowed in a Python list.
  std::string inkList, colourList;
  for (const auto& k : inks)
    inkList += "(" + std::to_string(k[0]) + "," + std::to_string(k[1]) + "," +
               std::to_string(k[2]) + "," + std::to_string(k[3]) + "),";
  for (const auto& c : colours)
    colourList += "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
                  std::to_string(c[2]) + "),";
  // The script prints one line of numbers for each run call: 12 inks times 3 values, then 12
  // colours times 4. The two zeros given to buildTransform are the perceptual intent and no flags,
  // which is how black point compensation stays off.
  const std::string script =
      "import sys\n"
      "from PIL import Image, ImageCms\n"
      "p = ImageCms.ImageCmsProfile(sys.argv[1]); s = ImageCms.createProfile('sRGB')\n"
      "def run(src, dst, a, b, px):\n"
      "  im = Image.new(a, (len(px), 1)); im.putdata(px)\n"
      "  t = ImageCms.buildTransform(src, dst, a, b, 0, 0)\n"
      "  print(' '.join(' '.join(map(str, v)) for v in ImageCms.applyTransform(im, t).getdata()))\n"
      "run(p, s, 'CMYK', 'RGB', [" + inkList + "])\n"
      "run(s, p, 'RGB', 'CMYK', [" + colourList + "])\n";
  kqtest::WriteFileBytes(dir / "peer.py", std::vector<uint8_t>(script.begin(), script.end()));
  std::istringstream peer(
      kqtest::CaptureText("/usr/bin/python3 " + (dir / "peer.py") + " " + (dir / "cmyk.icc")));
  // Two vectors of 36 and 48 numbers, filled in the order in which the script prints them.
  // Swapping the two loops below would mix the results of one direction into the other.
  std::vector<int> wantRGB(std::size(inks) * 3), wantInks(std::size(colours) * 4);
  // Each read is asserted, so a script that failed or printed too little stops the test here and
  // leaves no zeros to be compared.
  for (int& v : wantRGB) ASSERT_TRUE(peer >> v);
  for (int& v : wantInks) ASSERT_TRUE(peer >> v);

  // Rows of inverted inks (TCMYK) and of blue, green, red, both ways.
  std::vector<TCMYK> row;
  for (const auto& k : inks)
    row.push_back(TCMYK{uint8_t(255 - k[0]), uint8_t(255 - k[1]), uint8_t(255 - k[2]),
                        uint8_t(255 - k[3])});
  std::vector<TRGB> rgbRow(row.size());
  ASSERT_TRUE(KQICCTransform(cmyk, srgb, kqcmsCMYK, kqcmsBGR, row.data(), rgbRow.data(),
                             static_cast<int32_t>(row.size())));
  for (size_t i = 0; i < row.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "inks " << int(inks[i][0]) << "," << int(inks[i][1]) << ","
                                    << int(inks[i][2]) << "," << int(inks[i][3]));
    // One level of difference is allowed, because the library and the tool may round the same
    // colour to neighbouring bytes.
    EXPECT_NEAR(rgbRow[i].r, wantRGB[i * 3], 1);
    EXPECT_NEAR(rgbRow[i].g, wantRGB[i * 3 + 1], 1);
    EXPECT_NEAR(rgbRow[i].b, wantRGB[i * 3 + 2], 1);
  }
  std::vector<TRGB> colourRow;
  // The table lists red, green, blue, while TRGB is filled blue first, hence the reversed indices.
  for (const auto& c : colours) colourRow.push_back(TRGB{c[2], c[1], c[0]});
  std::vector<TCMYK> inkRow(colourRow.size());
  ASSERT_TRUE(KQICCTransform(srgb, cmyk, kqcmsBGR, kqcmsCMYK, colourRow.data(), inkRow.data(),
                             static_cast<int32_t>(colourRow.size())));
  for (size_t i = 0; i < colourRow.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "colour " << int(colours[i][0]) << ","
                                    << int(colours[i][1]) << "," << int(colours[i][2]));
    // The library returns stored inks, so 255 - c turns them into the amounts the tool printed: a
    // stored 55 is an ink of 200.
    EXPECT_NEAR(255 - inkRow[i].c, wantInks[i * 4], 1);
    EXPECT_NEAR(255 - inkRow[i].m, wantInks[i * 4 + 1], 1);
    EXPECT_NEAR(255 - inkRow[i].y, wantInks[i * 4 + 2], 1);
    EXPECT_NEAR(255 - inkRow[i].k, wantInks[i * 4 + 3], 1);
  }
  // Paper white is no ink and no ink is white.
  EXPECT_EQ(wantInks[0] + wantInks[1] + wantInks[2] + wantInks[3], 0);
  EXPECT_EQ(wantRGB[0] + wantRGB[1] + wantRGB[2], 3 * 255);
}

// The built-in CMYK profile describes the coated press it was made from:
// every measured patch of the press's characterisation data, sent through the
// profile's CMYK to Lab by LittleCMS's transicc (absolute colorimetric, so the
// paper keeps its own white), lands near its measured colour.
TEST(ColorManagement, BuiltInCMYKProfileMatchesThePressMeasurements) {
  const std::string data = "/usr/share/color/icc/FOGRA39L.ti3";
  KQ_REQUIRE_PEERS(data, "transicc");
  // CGATS text with CR LF lines: the field names between BEGIN_DATA_FORMAT and
  // END_DATA_FORMAT, the count of patches, then a patch a line between
  // BEGIN_DATA and END_DATA.
  std::ifstream file(data);
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
  // Minus one stands for a file that declares no count. Converted to size_t it is a huge number,
  // so the comparison with the rows read then fails.
  int declared = -1;
  // The state goes back to kHeader after END_DATA_FORMAT, because the count and BEGIN_DATA are
  // looked for only in that state. They may therefore stand before or after the format block.
  enum { kHeader, kFormat, kData } part = kHeader;
  for (std::string line; std::getline(file, line);) {
    // Splitting by >> treats the CR at the end of a line as white space. Without that, the last
    // word of each line would carry it and keywords such as END_DATA would not match.
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    // The keywords are tested before the branches that collect words. In the other order
    // END_DATA_FORMAT would become a field name and END_DATA a patch.
    if (part == kHeader && words[0] == "BEGIN_DATA_FORMAT")
      part = kFormat;
    else if (part == kFormat && words[0] == "END_DATA_FORMAT")
      part = kHeader;
    else if (part == kFormat)
      fields.insert(fields.end(), words.begin(), words.end());
    else if (part == kHeader && words[0] == "NUMBER_OF_SETS" && words.size() > 1)
      declared = std::stoi(words[1]);
    else if (part == kHeader && words[0] == "BEGIN_DATA")
      part = kData;
    else if (part == kData && words[0] == "END_DATA")
      break;
    else if (part == kData)
      rows.push_back(words);
  }
  // Columns are found by name, so their order in the file does not matter. The check is an EXPECT
  // because ASSERT returns from the function without a value, which a lambda returning size_t does
  // not allow.
  auto column = [&](const char* name) {
    const auto at = std::find(fields.begin(), fields.end(), name);
    EXPECT_NE(at, fields.end()) << name;
    return static_cast<size_t>(at - fields.begin());
  };
  const size_t inkColumns[4] = {column("CMYK_C"), column("CMYK_M"), column("CMYK_Y"),
                                column("CMYK_K")};
  const size_t labColumns[3] = {column("LAB_L"), column("LAB_A"), column("LAB_B")};
  ASSERT_EQ(rows.size(), size_t(declared));
  // A file cut short, or one with no patches, must not pass on a handful of easy colours. The
  // percentile below also needs at least one value.
  ASSERT_GT(rows.size(), 1000u);

  TKQICC cmyk;
  cmyk.Assign_CMYKProfile();
  kqtest::TScratchDir dir("kqpress");
  kqtest::WriteFileBytes(dir / "cmyk.icc", cmyk.Raw());
  std::string inks;
  for (const auto& row : rows) {
    // Each patch must have as many words as there are fields, because the column numbers are used
    // on it without a further check.
    ASSERT_EQ(row.size(), fields.size());
    // The ink percentages are copied as text, since transicc takes CMYK in per cent. One patch
    // goes on each line, and answers are later matched to patches by order alone.
    for (size_t c : inkColumns) inks += row[c] + " ";
    inks += "\n";
  }
  kqtest::WriteFileBytes(dir / "inks.txt", std::vector<uint8_t>(inks.begin(), inks.end()));
  // The quotes around -o*Lab keep the shell from expanding the star. The option -n makes the
  // output bare numbers, which the loop below can read one after another.
  std::istringstream peer(kqtest::CaptureText("transicc -n -t3 -i " + (dir / "cmyk.icc") +
                                              " '-o*Lab' < " + (dir / "inks.txt") +
                                              " 2>/dev/null"));
  // The numbers contain decimal points, so both this stream and the one for the measured values
  // are fixed to the classic locale; a global locale with a decimal comma would stop the reading
  // at the point.
  peer.imbue(std::locale::classic());
  std::vector<double> errors;
  for (const auto& row : rows) {
    double sum = 0;
    for (size_t c : labColumns) {
      double got = 0;
      ASSERT_TRUE(peer >> got) << "transicc answered " << errors.size() << " patches";
      std::istringstream measured(row[c]);
      measured.imbue(std::locale::classic());
      double want = 0;
      ASSERT_TRUE(measured >> want) << row[c];
      // This is the CIE 1976 colour difference, the distance between two points in Lab:
      // differences of 3, 0 and 4 give the square root of 25, which is 5.
      sum += (got - want) * (got - want);
    }
    errors.push_back(std::sqrt(sum));
  }
  // Sorting is needed for the percentile below; the mean does not depend on the order.
  std::sort(errors.begin(), errors.end());
  double mean = 0;
  for (double e : errors) mean += e / double(errors.size());
  // The smallest error that at least 95 per cent of the patches do not exceed. With 1001 patches,
  // 0.95 * 1001 = 950.95 is rounded up to 951, which is index 950.
  const double p95 = errors[size_t(std::ceil(0.95 * double(errors.size()))) - 1];
  // The hand-made press model this profile replaced lay 24.7 off on average
  // (37.4 at the 95th percentile).
  EXPECT_LE(mean, 3.0);
  EXPECT_LE(p95, 6.0);
}

}  // namespace

namespace {

// The profile's members over the engine's rows: Apply into another bitmap
// and Apply2 in place give the rows KQICCTransform gives; layouts that do
// not fit the rows and empty bitmaps are refused.
TEST(ColorManagement, ApplyMembersMatchTheRowTransform) {
  TKQICC adobe, srgb;
  adobe.Assign_AdobeRGB1998();
  srgb.LoadBuiltinSRGB();
  TKQBitmap source(5, 3, kq24RGB);
  for (int32_t y = 0; y < 3; ++y) {
    auto* row = static_cast<uint8_t*>(source.GetScanline(y));
    // Five pixels of three bytes. The values differ along the row and from row to row, and the
    // cast wraps them: the last byte of row 2 is 17 * 14 + 60 * 2 = 358, stored as 102.
    for (int32_t i = 0; i < 15; ++i) row[i] = static_cast<uint8_t>(17 * i + 60 * y);
  }
  // The expected rows are made before anything is applied, straight from the source, so the bitmap
  // functions are measured against the row function and not against each other.
  std::vector<std::vector<uint8_t>> want;
  for (int32_t y = 0; y < 3; ++y) {
    std::vector<uint8_t> row(15);
    ASSERT_TRUE(
        KQICCTransform(adobe, srgb, kqcmsBGR, kqcmsBGR, source.GetScanline(y), row.data(), 5));
    want.push_back(row);
  }
  // The profile has to change the pixels at all. Otherwise an Apply that merely copied its source
  // would pass the comparisons below.
  ASSERT_NE(want[1], std::vector<uint8_t>(static_cast<uint8_t*>(source.GetScanline(1)),
                                          static_cast<uint8_t*>(source.GetScanline(1)) + 15));

  // The target starts at 1 x 1 on purpose: Apply has to give it the size of the source.
  TKQBitmap dest(1, 1, kq24RGB);
  EXPECT_TRUE(adobe.Apply(&source, kqcmsBGR, &dest, kqcmsBGR, &srgb, 0, 0));
  ASSERT_EQ(dest.Width(), 5);
  ASSERT_EQ(dest.Height(), 3);
  // A copy, because Apply2 overwrites the bitmap it is given.
  TKQBitmap inPlace(&source);
  EXPECT_TRUE(adobe.Apply2(&inPlace, kqcmsBGR, kqcmsBGR, &srgb, 0, 0));
  for (int32_t y = 0; y < 3; ++y) {
    const auto* d = static_cast<uint8_t*>(dest.GetScanline(y));
    const auto* p = static_cast<uint8_t*>(inPlace.GetScanline(y));
    EXPECT_EQ(std::vector<uint8_t>(d, d + 15), want[size_t(y)]) << y;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 15), want[size_t(y)]) << y;
  }

  // Five kq8g pixels take 5 bytes, while five BGR pixels need 15. In the next case CMYK would need
  // 20 bytes in a 24-bit row made for 15. Both must be refused before writing, or the row would
  // overflow.
  TKQBitmap grey(1, 1, kq8g);
  EXPECT_FALSE(adobe.Apply(&source, kqcmsBGR, &grey, kqcmsBGR, &srgb, 0, 0)) << "rows too short";
  EXPECT_FALSE(adobe.Apply2(&inPlace, kqcmsBGR, kqcmsCMYK, &srgb, 0, 0)) << "rows too short";
  TKQBitmap empty;
  EXPECT_FALSE(adobe.Apply(&empty, kqcmsBGR, &dest, kqcmsBGR, &srgb, 0, 0));
  // There is no default for the output profile: a null one makes the call fail.
  EXPECT_FALSE(adobe.Apply2(&inPlace, kqcmsBGR, kqcmsBGR, nullptr, 0, 0));
}

}  // namespace

namespace {

// The engine's own transform on the built-in CMYK profile and sRGB, as
// Pillow's ImageCms makes it (perceptual, 8 bits, no black point
// compensation). Rows of "CMYK" (ink amounts, 0 = no ink) or "RGB" bytes.
class TCMYKPeer {
 public:
  // The profile and the script are written once here, and each later run uses them again. In the
  // script the length of the mode name doubles as the bytes per pixel, 4 for "CMYK" and 3 for
  // "RGB", and the source mode also decides the direction.
  TCMYKPeer() : dir_("kqcmykpeer") {
    TKQICC cmyk;
    cmyk.Assign_CMYKProfile();
    kqtest::WriteFileBytes(dir_ / "cmyk.icc", cmyk.Raw());
    const std::string script =
        "import sys\n"
        "from PIL import Image, ImageCms\n"
        "p = ImageCms.ImageCmsProfile(sys.argv[1]); s = ImageCms.createProfile('sRGB')\n"
        "a, b = sys.argv[2], sys.argv[3]\n"
        "data = open(sys.argv[4], 'rb').read()\n"
        "im = Image.frombytes(a, (len(data) // len(a), 1), data)\n"
        "src, dst = (p, s) if a == 'CMYK' else (s, p)\n"
        "t = ImageCms.buildTransform(src, dst, a, b, 0, 0)\n"
        "open(sys.argv[5], 'wb').write(ImageCms.applyTransform(im, t).tobytes())\n";
    kqtest::WriteFileBytes(dir_ / "peer.py", std::vector<uint8_t>(script.begin(), script.end()));
  }
  // Open to the tests, so that they can keep their own pictures and raw files in the same scratch
  // directory.
  std::string Dir(const std::string& name) const { return dir_ / name; }

  // Stored inks (255 = no ink) to red, green, blue.
  std::vector<TRGB> ToRGB(const std::vector<TCMYK>& stored) const {
    std::vector<uint8_t> inks;
    for (const TCMYK& c : stored)
      for (uint8_t v : {c.c, c.m, c.y, c.k}) inks.push_back(uint8_t(255 - v));
    // Run gives back an empty vector when the tool fails, and the result here is then empty too.
    // Callers have to compare sizes before they compare pixels.
    const std::vector<uint8_t> out = Run("CMYK", "RGB", inks);
    std::vector<TRGB> rgb;
    // The tool writes red, green, blue, and TRGB is filled blue first. An incomplete pixel at the
    // end is left out.
    for (size_t i = 0; i + 2 < out.size(); i += 3)
      rgb.push_back(TRGB{out[i + 2], out[i + 1], out[i]});
    return rgb;
  }
  // Colours to ink amounts (0 = no ink), four bytes a pixel.
  std::vector<uint8_t> ToInks(const std::vector<TRGB>& colours) const {
    std::vector<uint8_t> rgb;
    for (const TRGB& c : colours)
      for (uint8_t v : {c.r, c.g, c.b}) rgb.push_back(v);
    return Run("RGB", "CMYK", rgb);
  }

 private:
  // The arguments follow the order in which the script reads them: profile, source mode, target
  // mode, input, output. The file names are the same for each run, so a result has to be read
  // before the next run starts.
  std::vector<uint8_t> Run(const char* from, const char* to, const std::vector<uint8_t>& in) const {
    kqtest::WriteFileBytes(dir_ / "in.raw", in);
    // The output of the previous run is removed first, so it cannot be taken for the result of
    // this one.
    std::filesystem::remove(dir_ / "out.raw");
    if (!kqtest::RunTool("/usr/bin/python3 " + (dir_ / "peer.py") + " " + (dir_ / "cmyk.icc") +
                         " " + from + " " + to + " " + (dir_ / "in.raw") + " " +
                         (dir_ / "out.raw")))
      return {};
    return kqtest::ReadFileBytes(dir_ / "out.raw");
  }
  kqtest::TScratchDir dir_;
};

// Both arrays must hold n bytes. The result for n = 0 is 0, which would look like perfect
// agreement, so callers assert the sizes first.
int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// The library started: files load and save through the codecs.
class ColorManagementPaths : public kqtest::StartedLibrary {};

// Without an embedded profile, CMYK becomes RGB and RGB becomes CMYK through
// the built-in CMYK profile on every path the library has: the single-pixel
// and row conversions, the codecs' scan-line converter, bitmap format
// changes and pixel access, CMYK TIFF and JPEG files loaded as RGB, and RGB
// saved as a CMYK TIFF. Each agrees with the engine's own transform within
// one level; with the setting off the arithmetic rule comes back.
TEST_F(ColorManagementPaths, CMYKWithoutProfileFollowsTheBuiltInProfileOnEveryPath) {
  if (!kqtest::RunTool("/usr/bin/python3 -c 'import PIL.ImageCms' 2>/dev/null"))
    KQ_MISSING_PREREQUISITE("missing peer: Pillow's ImageCms");
  // Both conditions have to hold before any path is compared: the setting has to be on without the
  // test touching it, and the profiles have to be ready.
  ASSERT_TRUE(GlobalSettings().UseCMYKProfile()) << "on by default";
  ASSERT_TRUE(EnsureCMYKProfiles());
  const TCMYKPeer peer;

  // Every stored ink level of a coarse grid, and a colour cube with greys.
  std::vector<TCMYK> inks;
  // Cyan, magenta and yellow take the levels 0, 85, 170 and 255, and black takes six levels in
  // steps of 51, so there are 4 * 4 * 4 * 6 = 384 colours.
  for (int c = 0; c < 256; c += 85)
    for (int m = 0; m < 256; m += 85)
      for (int y = 0; y < 256; y += 85)
        for (int k = 0; k < 256; k += 51)
          inks.push_back(TCMYK{uint8_t(c), uint8_t(m), uint8_t(y), uint8_t(k)});
  std::vector<TRGB> colours;
  // Six levels per channel give 216 colours. The nine greys added after them, 7, 38, 69 and so on
  // up to 255, fall between the cube's levels except for the last.
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 51) colours.push_back(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
  for (int v = 7; v < 256; v += 31) colours.push_back(TRGB{uint8_t(v), uint8_t(v), uint8_t(v)});
  const auto n = static_cast<int32_t>(inks.size());
  const auto nc = static_cast<int32_t>(colours.size());

  // A one-row bitmap of the inks, and of the colours.
  auto inkBitmap = [&] {
    // Each call makes a new bitmap, because some cases convert theirs. With a height of 1 a single
    // copy fills it, with no need to allow for padding between rows.
    auto b = std::make_unique<TKQBitmap>(n, 1, kqCMYK);
    std::memcpy(b->Scanline(0), inks.data(), inks.size() * 4);
    return b;
  };
  auto colourBitmap = [&] {
    auto b = std::make_unique<TKQBitmap>(nc, 1, kq24RGB);
    std::memcpy(b->Scanline(0), colours.data(), colours.size() * 3);
    return b;
  };
  // Loads a file as kq24RGB, and natively (the inks the RGB came from).
  auto load = [&](const std::string& path, bool native, TKQBitmap& b) {
    // The bitmap is attached and the native flag is set before loading, as both decide where and
    // in which format the codec puts the pixels. A load counts only if it returns true and the
    // Aborting flag is clear.
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().SetIsNativePixelFormat(native);
    return io.LoadFromFile(path, -1) && !io.Aborting();
  };
  // A CMYK picture of the inks without a profile, written by the peer.
  auto peerFile = [&](const std::string& name, const std::string& options) {
    // The options text is pasted behind the file name in Python's save call, so it is either empty
    // or begins with a comma, as in ", quality=95".
    std::vector<uint8_t> amounts;
    for (const TCMYK& c : inks)
      for (uint8_t v : {c.c, c.m, c.y, c.k}) amounts.push_back(uint8_t(255 - v));
    kqtest::WriteFileBytes(peer.Dir("inks.raw"), amounts);
    const std::string path = peer.Dir(name);
    EXPECT_TRUE(
        kqtest::RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "Image.frombytes('CMYK', (" +
                        std::to_string(n) +
                        ", 1), open(sys.argv[1], 'rb').read())"
                        ".save(sys.argv[2]" +
                        options + ")\" " + peer.Dir("inks.raw") + " " + path));
    return path;
  };

  using TToRGB = std::function<bool(std::vector<TCMYK>&, std::vector<TRGB>&)>;
  // A peer's file of the inks, loaded as kq24RGB; its inks as loaded natively.
  auto fileCase = [&](const std::string& name, const std::string& options) -> TToRGB {
    // The name and the options are captured by value because this function runs after fileCase has
    // returned. The rest is captured by reference and belongs to the test, which outlives the
    // table.
    return [&, name, options](std::vector<TCMYK>& used, std::vector<TRGB>& rgb) {
      const std::string path = peerFile(name, options);
      TKQBitmap native, b;
      EXPECT_TRUE(load(path, true, native));
      EXPECT_TRUE(load(path, false, b));
      EXPECT_EQ(native.PixelFormat(), kqCMYK);
      EXPECT_EQ(b.PixelFormat(), kq24RGB);
      // The format and width are checked again here because an EXPECT does not stop the function,
      // and the casts below would read wrong pixels from a row of another layout.
      if (native.PixelFormat() != kqCMYK || b.PixelFormat() != kq24RGB || b.Width() != n ||
          native.Width() != n)
        return false;
      const auto* s = static_cast<const TCMYK*>(native.Scanline(0));
      used.assign(s, s + n);
      const auto* p = static_cast<const TRGB*>(b.Scanline(0));
      rgb.assign(p, p + n);
      return true;
    };
  };
  struct ToRGBCase {
    const char* path;
    // Fills the RGB result and the stored inks it came from (a lossy file's
    // own inks, as the reader hands them out natively).
    TToRGB run;
  };
  const ToRGBCase toRGB[] = {
      {"CMYKToRGB",
       [&](std::vector<TCMYK>& used, std::vector<TRGB>& rgb) {
         used = inks;
         rgb.resize(inks.size());
         for (size_t i = 0; i < inks.size(); ++i) CMYKToRGB(inks[i], rgb[i]);
         return true;
       }},
      {"CMYKRowToRGB",
       [&](std::vector<TCMYK>& used, std::vector<TRGB>& rgb) {
         used = inks;
         rgb.resize(inks.size());
         CMYKRowToRGB(inks.data(), rgb.data(), n, nullptr);
         return true;
       }},
      {"scan-line converter",
       [&](std::vector<TCMYK>& used, std::vector<TRGB>& rgb) {
         // New parameters carry no input profile, so the converter has to fall back on the
         // built-in one.
         TIOParamsVals plain(nullptr);
         used = inks;
         rgb.resize(inks.size());
         DefaultConvertColorFunction(inks.data(), kqcmsCMYK, rgb.data(), kqcmsBGR, n, plain);
         return true;
       }},
      {"bitmap to kq24RGB",
       [&](std::vector<TCMYK>& used, std::vector<TRGB>& rgb) {
         auto b = inkBitmap();
         b->SetPixelFormat(kq24RGB);
         if (b->PixelFormat() != kq24RGB) return false;
         used = inks;
         const auto* p = static_cast<const TRGB*>(b->Scanline(0));
         rgb.assign(p, p + n);
         return true;
       }},
      {"bitmap pixel read",
       [&](std::vector<TCMYK>& used, std::vector<TRGB>& rgb) {
         auto b = inkBitmap();
         used = inks;
         rgb.clear();
         for (int32_t x = 0; x < n; ++x) rgb.push_back(b->Pixels(x, 0));
         return true;
       }},
      {"CMYK TIFF loaded as RGB", fileCase("inks.tif", "")},
      {"CMYK JPEG loaded as RGB", fileCase("inks.jpg", ", quality=95")},
  };
  for (const ToRGBCase& c : toRGB) {
    SCOPED_TRACE(c.path);
    std::vector<TCMYK> used;
    std::vector<TRGB> rgb;
    // Each path reports the inks it really started from, and the peer converts exactly those. The
    // expected colours are therefore worked out anew for each path, and both sizes are asserted
    // before the bytes are compared.
    ASSERT_TRUE(c.run(used, rgb));
    const std::vector<TRGB> want = peer.ToRGB(used);
    ASSERT_EQ(want.size(), used.size());
    ASSERT_EQ(rgb.size(), used.size());
    EXPECT_LE(MaxDiff(reinterpret_cast<const uint8_t*>(rgb.data()),
                      reinterpret_cast<const uint8_t*>(want.data()), rgb.size() * 3),
              1);
  }

  struct ToCMYKCase {
    const char* path;
    // Ink amounts (0 = no ink), four bytes a colour.
    std::function<bool(std::vector<uint8_t>& amounts)> run;
  };
  // Turns stored inks into the amounts the peer writes, so the CMYK comparisons below work on the
  // same kind of bytes.
  auto amountsOf = [](const TCMYK* s, size_t count) {
    std::vector<uint8_t> a;
    for (size_t i = 0; i < count; ++i)
      for (uint8_t v : {s[i].c, s[i].m, s[i].y, s[i].k}) a.push_back(uint8_t(255 - v));
    return a;
  };
  const ToCMYKCase toCMYK[] = {
      {"RGBToCMYK",
       [&](std::vector<uint8_t>& a) {
         std::vector<TCMYK> s;
         for (const TRGB& c : colours) s.push_back(RGBToCMYK(c));
         a = amountsOf(s.data(), s.size());
         return true;
       }},
      {"RGBRowToCMYK",
       [&](std::vector<uint8_t>& a) {
         std::vector<TCMYK> s(colours.size());
         RGBRowToCMYK(colours.data(), s.data(), nc);
         a = amountsOf(s.data(), s.size());
         return true;
       }},
      {"scan-line converter",
       [&](std::vector<uint8_t>& a) {
         TIOParamsVals plain(nullptr);
         std::vector<TCMYK> s(colours.size());
         DefaultConvertColorFunction(colours.data(), kqcmsBGR, s.data(), kqcmsCMYK, nc, plain);
         a = amountsOf(s.data(), s.size());
         return true;
       }},
      {"bitmap to kqCMYK",
       [&](std::vector<uint8_t>& a) {
         auto b = colourBitmap();
         b->SetPixelFormat(kqCMYK);
         if (b->PixelFormat() != kqCMYK) return false;
         a = amountsOf(static_cast<const TCMYK*>(b->Scanline(0)), colours.size());
         return true;
       }},
      {"bitmap pixel write",
       [&](std::vector<uint8_t>& a) {
         TKQBitmap b(nc, 1, kqCMYK);
         for (int32_t x = 0; x < nc; ++x) b.SetPixels(x, 0, colours[size_t(x)]);
         a = amountsOf(static_cast<const TCMYK*>(b.Scanline(0)), colours.size());
         return true;
       }},
      {"RGB saved as CMYK TIFF, read by the peer",
       [&](std::vector<uint8_t>& a) {
         auto b = colourBitmap();
         TPictrelIO io(nullptr);
         io.SetAttachedKQBitmap(b.get());
         // The bitmap is kq24RGB; this parameter is what asks for a CMYK file, so the conversion
         // happens while saving.
         io.Params().SetTIFF_PhotometInterpret(ioTIFF_CMYK);
         const std::string path = peer.Dir("colours.tif");
         io.SaveToFile(path, -1);
         if (io.Aborting()) return false;
         const std::string out = peer.Dir("colours.raw");
         // The script asserts the mode, so a file saved as RGB fails the case. The bytes read back
         // are already ink amounts and must not go through amountsOf.
         if (!kqtest::RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "im = Image.open(sys.argv[1]); assert im.mode == 'CMYK'; "
                              "open(sys.argv[2], 'wb').write(im.tobytes())\" " +
                              path + " " + out))
           return false;
         a = kqtest::ReadFileBytes(out);
         return true;
       }},
  };
  // Worked out once, as each of the paths below starts from the same colours.
  const std::vector<uint8_t> wantInks = peer.ToInks(colours);
  ASSERT_EQ(wantInks.size(), colours.size() * 4);
  for (const ToCMYKCase& c : toCMYK) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> amounts;
    ASSERT_TRUE(c.run(amounts));
    ASSERT_EQ(amounts.size(), wantInks.size());
    EXPECT_LE(MaxDiff(amounts.data(), wantInks.data(), amounts.size()), 1);
  }

  // The profile is what made the difference: the arithmetic rule, which the
  // setting brings back, lies far off the engine's colours.
  std::vector<TRGB> managed(inks.size()), plain(inks.size());
  CMYKRowToRGB(inks.data(), managed.data(), n, nullptr);
  {
    // The object lives in a block of its own, so the profile is back in use when the blending is
    // checked after it.
    kqtest::TArithmeticCMYK arithmetic;
    CMYKRowToRGB(inks.data(), plain.data(), n, nullptr);
    for (size_t i = 0; i < inks.size(); ++i) ASSERT_EQ(plain[i], KQCMYKToRGBArithmetic(inks[i]));
    EXPECT_EQ(RGBToCMYK(TRGB{0, 0, 255}), (TCMYK{255, 0, 0, 255}));
  }
  // It is enough that one channel of one colour differs by more than 20 levels. Without such a gap
  // the comparisons above could not tell the profile from the arithmetic.
  EXPECT_GT(MaxDiff(reinterpret_cast<const uint8_t*>(managed.data()),
                    reinterpret_cast<const uint8_t*>(plain.data()), managed.size() * 3),
            20);
  // Weights blend the profile's colours as they blend the rule's.
  std::vector<TRGB> blended(inks.size(), TRGB{100, 100, 100});
  const std::vector<int32_t> half(inks.size(), 131072);
  CMYKRowToRGB(inks.data(), blended.data(), n, half.data());
  // The shift rounds down, also for negative differences. A managed green of 1 gives -99 >> 1 =
  // -50 and so 50, while a division by two would give -49 and 51.
  for (size_t i = 0; i < inks.size(); ++i)
    ASSERT_EQ(blended[i].g, uint8_t(100 + ((int(managed[i].g) - 100) >> 1))) << i;
}

// The largest difference on any channel, and the first value that shows it.
struct TChannelWorst {
  int diff = 0;
  std::string at;
  // The place is passed as a function and turned into text only when a new largest difference is
  // found, because building a string for each of millions of values would be slow. The strict
  // comparison keeps the first place among equal ones.
  template <class Where>
  void Take(const uint8_t* got, const uint8_t* want, int channels, Where where) {
    for (int i = 0; i < channels; ++i)
      if (std::abs(int(got[i]) - int(want[i])) > diff) {
        diff = std::abs(int(got[i]) - int(want[i]));
        at = where();
      }
  }
};

// The built-in profile's conversions interpolate grids sampled from it when
// the library is built. Over a dense sample of stored inks (every seventh
// level of each, which falls at every distance from the grid's nodes, and
// full ink) and of colours (every third red and green with every blue), each
// channel stays within one level of the colour engine's own transform of the
// same profile.
TEST_F(ColorManagementPaths, BuiltInCMYKConversionsHoldToTheEngineOnEveryValue) {
  ASSERT_TRUE(GlobalSettings().UseCMYKProfile()) << "on by default";
  const std::vector<uint8_t> bytes = KQCmsCMYKPrinterProfileBytes();
  auto press = TKQCmsProfile::FromMemory(bytes.data(), bytes.size());
  auto srgb = TKQCmsProfile::SRGB();
  ASSERT_TRUE(press && srgb) << "the colour engine opens the built-in profile";
  // Both directions use the layouts of TCMYK and TRGB, so the same row buffers can be given to the
  // library and to the engine.
  auto engineToRGB = TKQCmsTransform::Create(*press, kqplCMYK8Inverted, *srgb, kqplBGR8);
  auto engineToCMYK = TKQCmsTransform::Create(*srgb, kqplBGR8, *press, kqplCMYK8Inverted);
  ASSERT_TRUE(engineToRGB && engineToCMYK);

  TChannelWorst toRGB;
  std::vector<int> levels;
  // Steps of 7 end at 252, so full scale is added by hand. That makes 38 levels for each ink and
  // 38 to the fourth power, 2085136 inks in all.
  for (int v = 0; v < 255; v += 7) levels.push_back(v);
  levels.push_back(255);
  std::vector<TCMYK> inks;
  for (int c : levels)
    for (int m : levels) {
      // One batch holds a fixed cyan and magenta with 38 * 38 = 1444 pairs of yellow and black,
      // which keeps memory small while the row functions still get long rows.
      inks.clear();
      for (int y : levels)
        for (int k : levels) inks.push_back(TCMYK{uint8_t(c), uint8_t(m), uint8_t(y), uint8_t(k)});
      const auto n = static_cast<int32_t>(inks.size());
      std::vector<TRGB> ours(inks.size()), engine(inks.size());
      CMYKRowToRGB(inks.data(), ours.data(), n, nullptr);
      engineToRGB->Apply(inks.data(), engine.data(), n);
      // The pointers start at b and c, the first members of their structs, and the comparison runs
      // over the 3 or 4 bytes from there.
      for (size_t i = 0; i < inks.size(); ++i)
        toRGB.Take(&ours[i].b, &engine[i].b, 3, [&] {
          return "stored inks " + std::to_string(c) + "," + std::to_string(m) + "," +
                 std::to_string(inks[i].y) + "," + std::to_string(inks[i].k);
        });
    }
  EXPECT_LE(toRGB.diff, 1) << toRGB.at;

  TChannelWorst toCMYK;
  std::vector<TRGB> colours(256);
  std::vector<TCMYK> ours(256), engine(256);
  // Red and green take 86 levels each, from 0 to 255 in steps of 3, and the index in the row is
  // the blue value, which is why i is printed as blue.
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3) {
      for (int b = 0; b < 256; ++b) colours[size_t(b)] = TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
      RGBRowToCMYK(colours.data(), ours.data(), 256);
      engineToCMYK->Apply(colours.data(), engine.data(), 256);
      for (size_t i = 0; i < 256; ++i)
        toCMYK.Take(&ours[i].c, &engine[i].c, 4, [&] {
          return "colour " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(i);
        });
    }
  EXPECT_LE(toCMYK.diff, 1) << toCMYK.at;
}

// A CMYK JPEG without a profile (ImageMagick's, Adobe YCCK) loads its solid
// inks and its paper as LittleCMS's transicc makes them of the built-in
// profile into sRGB (perceptual), within the JPEG's own loss.
TEST_F(ColorManagementPaths, ProfileLessCMYKJpegSolidsLoadThroughTheBuiltInProfile) {
  KQ_REQUIRE_PEERS("convert", "transicc");
  ASSERT_TRUE(GlobalSettings().UseCMYKProfile()) << "on by default";
  kqtest::TScratchDir dir("kqsolids");
  TKQICC cmyk;
  cmyk.Assign_CMYKProfile();
  kqtest::WriteFileBytes(dir / "cmyk.icc", cmyk.Raw());
  const struct {
    const char* name;
    int inks[4];  // per cent
  } solids[] = {{"cyan", {100, 0, 0, 0}},
                {"magenta", {0, 100, 0, 0}},
                {"yellow", {0, 0, 100, 0}},
                {"black", {0, 0, 0, 100}},
                {"paper", {0, 0, 0, 0}}};
  // Blocks of 16 x 16 side by side, so each is flat within its blocks.
  std::string make = "convert -size 16x16", inks;
  // One table feeds both tools in their own units: the picture gets amounts from 0 to 255, so 100
  // per cent becomes 255, and transicc gets the per cent as they are.
  for (const auto& s : solids) {
    make += " 'xc:cmyk(";
    for (int i = 0; i < 4; ++i) {
      make += std::to_string(s.inks[i] * 255 / 100) + (i < 3 ? "," : ")' ");
      inks += std::to_string(s.inks[i]) + (i < 3 ? " " : "\n");
    }
  }
  // The option +append puts the blocks side by side from left to right in table order, which is
  // how pixel columns are matched to inks later.
  ASSERT_TRUE(kqtest::RunTool(make + "+append -quality 100 " + (dir / "solids.jpg")));
  kqtest::WriteFileBytes(dir / "inks.txt", std::vector<uint8_t>(inks.begin(), inks.end()));
  // No output profile is named, so transicc uses its default, sRGB. Its answers come in the order
  // of the table and are read in that order.
  std::istringstream peer(kqtest::CaptureText("transicc -n -t0 -i " + (dir / "cmyk.icc") + " < " +
                                              (dir / "inks.txt") + " 2>/dev/null"));
  peer.imbue(std::locale::classic());

  TKQBitmap b;
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&b);
  ASSERT_TRUE(io.LoadFromFile(dir / "solids.jpg", -1) && !io.Aborting());
  ASSERT_EQ(b.PixelFormat(), kq24RGB);
  ASSERT_EQ(b.Width(), 16 * int32_t(std::size(solids)));
  // Row 8 and column 16 * i + 8 lie in the middle of each block, away from the edges where JPEG
  // blurs neighbouring colours. Yellow, the third block, is read at column 40.
  const auto* row = static_cast<const TRGB*>(b.Scanline(8));
  for (size_t i = 0; i < std::size(solids); ++i) {
    SCOPED_TRACE(solids[i].name);
    double want[3];
    for (double& v : want) {
      ASSERT_TRUE(peer >> v);
      // The tool may print fractions and values slightly outside the byte range, so the number is
      // rounded and limited to 0 to 255 before it is compared with a stored byte.
      v = std::clamp(std::nearbyint(v), 0.0, 255.0);
    }
    const TRGB got = row[16 * i + 8];
    EXPECT_NEAR(got.r, want[0], 6);
    EXPECT_NEAR(got.g, want[1], 6);
    EXPECT_NEAR(got.b, want[2], 6);
  }
}

}  // namespace
