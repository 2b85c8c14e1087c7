// The processing dialog's remembered values: the binary record, its
// version gates, and the text keys.

#include <gtest/gtest.h>

#include <cstring>

#include "proc/proc_dialog_params.h"

namespace {

// The record of a fresh object, item by item from the documented table.
std::vector<uint8_t> Golden(int32_t version) {
  std::vector<uint8_t> g;
  // Lowest byte first: 10003 is stored as 13 27 00 00 in hex. The cast to unsigned makes the
  // shifts of -1 plain bit shifts, giving four FF bytes.
  auto i32 = [&](int32_t v) {
    for (int k = 0; k < 4; ++k)
      g.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
  };
  auto u8 = [&](uint8_t v) { g.push_back(v); };
  // Colours are stored blue first, the same order in which TRGB takes its values.
  auto rgb = [&](uint8_t b, uint8_t gg, uint8_t r) { u8(b), u8(gg), u8(r); };
  auto f64 = [&](double d) {
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    g.insert(g.end(), b, b + 8);
  };
  i32(version);
  // The gated fields sit inside the record, not at its end, so a gate that is wrong by one version
  // shifts every item behind it.
  if (version > 10000) i32(-1), i32(-1), i32(50);
  if (version > 10001) i32(3), i32(3);
  for (int k = 0; k < 11; ++k) i32(0);
  // The nine filter cells: only the centre, index 4, is 1, which TextKeys reads back as
  // USERFILTER_VALUES11.
  for (int k = 0; k < 9; ++k) i32(k == 4 ? 1 : 0);
  i32(0);
  rgb(0, 0, 0), rgb(255, 255, 255), rgb(0, 0, 0), rgb(255, 255, 255);
  if (version > 9999) u8(0);
  i32(0), i32(0), i32(150), i32(150);
  rgb(255, 255, 255);
  i32(0);
  u8(1);
  i32(0), i32(0), i32(150), i32(150);
  f64(1.7);
  u8(1);
  i32(10), i32(10), i32(0);
  u8(0);
  i32(0), i32(1);
  f64(0);
  if (version > 10002) u8(0), u8(0);
  f64(1.0);
  i32(1), i32(4);
  i32(-1), i32(-1), i32(-1), i32(-1);
  u8(1);
  return g;
}

std::vector<uint8_t> Saved(TIPDialogParams& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

}  // namespace

TEST(ProcDialogParams, FreshRecordIsTheDocumented238Bytes) {
  TIPDialogParams p;
  std::vector<uint8_t> want = Golden(10003);
  for (int k = 0; k < 4; ++k) want.push_back(0);  // empty selection count
  // The fixed part of version 10003 takes 234 bytes and the selection count 4 more, so the count
  // lies at offsets 234 to 237.
  EXPECT_EQ(want.size(), 238u);
  EXPECT_EQ(Saved(p), want);
}

TEST(ProcDialogParams, RoundTripKeepsEveryStoredField) {
  TIPDialogParams a;
  a.DialogWidth = 640;
  a.Shadow_Offset = 9;
  a.USERFILTER_Values.Values[0][2] = -4;
  a.BUMPMAP_Col = TRGB{1, 2, 3};
  a.LENS_Ref = 2.25;
  a.FLIP_Vert = true;
  // Called before the selection is filled: TextKeys shows that setting FFT_LEFT empties
  // FFT_Selection, so bytes written ahead of an FFT setter could be lost.
  a.SetFFT_Right(77);
  const uint8_t sel[3] = {9, 8, 7};
  a.FFT_Selection->WriteBuffer(sel, 3);
  a.AutoEnhance1_Slope = 99;  // not stored
  TMemoryStream s;
  a.SaveToStream(s);
  // Saving leaves the position behind the record, and loading starts from the current position.
  s.SetPosition(0);
  TIPDialogParams b;
  b.LoadFromStream(s);
  // Comparing the saved bytes covers the stored fields at once. It cannot show a field that is
  // never stored, so the slope is checked apart: b keeps its default 20, not the 99 set in a.
  EXPECT_EQ(Saved(b), Saved(a));
  EXPECT_EQ(b.FFT_Right(), 77);
  EXPECT_EQ(b.FFT_Selection->Size(), 3);
  EXPECT_EQ(b.AutoEnhance1_Slope, 20);
}

TEST(ProcDialogParams, OlderVersionsLoadByTheirGates) {
  struct Case {
    int32_t version;
    bool size, shadow, equalize, flip;
  } cases[] = {{10000, false, false, true, false},
               {10001, true, false, true, false},
               {10002, true, true, true, false},
               {9000, false, false, false, false}};
  for (const Case& c : cases) {
    // A record of that version whose stored fields all differ from the defaults' neighbours.
    std::vector<uint8_t> rec = Golden(c.version >= 10000 ? c.version : 0);
    if (c.version < 10000) rec.erase(rec.begin(), rec.begin() + 4);  // the oldest has no version
    rec.insert(rec.begin(), {0xAA, 0xBB});                           // bytes before the record
    TMemoryStream s;
    s.WriteBuffer(rec.data(), int64_t(rec.size()));
    // Skips the two leading bytes, so the versioned record must load from the current position and
    // not from the start of the stream.
    s.SetPosition(2);
    TIPDialogParams p;
    // Values that differ from the record's, to tell a field that was read from one that was passed
    // over. Version 10001 stores the dialog size but no shadow, so DialogWidth becomes -1 while
    // Shadow_Radius stays 5.
    p.DialogWidth = 5, p.Shadow_Radius = 5, p.EQUALIZATION_EqualizeButton = true,
    p.FLIP_Horz = true;
    // One old byte, which the load must drop although these records end before any selection
    // count.
    p.FFT_Selection->WriteBuffer("x", 1);
    if (c.version < 10000) {
      // The oldest layout is read from the stream's very start.
      TMemoryStream o;
      o.WriteBuffer(rec.data() + 2, int64_t(rec.size() - 2));
      o.SetPosition(0);
      p.LoadFromStream(o);
    } else {
      p.LoadFromStream(s);
    }
    EXPECT_EQ(p.DialogWidth, c.size ? -1 : 5) << c.version;
    EXPECT_EQ(p.Shadow_Radius, c.shadow ? 3 : 5) << c.version;
    EXPECT_EQ(p.EQUALIZATION_EqualizeButton, !c.equalize) << c.version;
    EXPECT_EQ(p.FLIP_Horz, !c.flip) << c.version;
    EXPECT_EQ(p.FFT_GrayScale, true);
    EXPECT_EQ(p.SHARPEN_Size, 4) << c.version;
    EXPECT_EQ(p.FFT_Selection->Size(), 0) << c.version;  // ended after FFT_GrayScale
  }
}

TEST(ProcDialogParams, DamagedSelectionCountTakesOnlyWhatIsThere) {
  TIPDialogParams p;
  std::vector<uint8_t> rec = Saved(p);
  // Overwrites the count with 0x7FFFFFFF, about two thousand million bytes, while only the two
  // bytes added next follow it. The load must stop at the end of the stream and keep those two.
  rec[234] = 0xFF, rec[235] = 0xFF, rec[236] = 0xFF, rec[237] = 0x7F;
  rec.push_back(1), rec.push_back(2);
  TMemoryStream s;
  s.WriteBuffer(rec.data(), int64_t(rec.size()));
  s.SetPosition(0);
  p.LoadFromStream(s);
  EXPECT_EQ(p.FFT_Selection->Size(), 2);
}

TEST(ProcDialogParams, TextKeys) {
  TIPDialogParams p;
  // Keys match whatever their case, and the tab inside the last one is ignored. A bare prefix such
  // as SHADOW, or cell indexes outside the table, gives the INVALID PROPERTY text.
  struct Get {
    const char* key;
    const char* value;
  } gets[] = {{"userfilter_values11", "1"},
              {"USERFILTER_VALUES", "0"},
              {"BUMPMAP_COL", "255, 255, 255"},
              {"LENS_AUTO", "1"},
              {"SHADOW", "INVALID PROPERTY"},
              {"LENS_REF", "1.7"},
              {"USERFILTER_VALUES39", "INVALID PROPERTY"},
              {"dialog\tWidth", "-1"}};
  for (const Get& g : gets) EXPECT_EQ(p.GetProperty(g.key), g.value) << g.key;

  p.SetProperty("USERFILTER_VALUES02", "5");
  EXPECT_EQ(p.USERFILTER_Values.Values[0][2], 5);
  p.SetProperty("USERFILTER_VALUES93", "7");  // outside the table: nothing written
  EXPECT_EQ(p.USERFILTER_Values.Divisor, 0);
  p.SetProperty("RESIZE_PERCENT", "abc");
  EXPECT_EQ(p.Resize_Percent, 100);
  // A comma is accepted as the decimal separator here, although values are read out with a point.
  p.SetProperty("LENS_REF", "2,5");
  EXPECT_DOUBLE_EQ(p.LENS_Ref, 2.5);
  p.SetProperty("flip_vert", "true");
  EXPECT_TRUE(p.FLIP_Vert);
  p.SetProperty("EQUALIZATION_EQUP", "1, 2, 3");
  // The text lists red, green, blue while TRGB starts with blue, so "1, 2, 3" becomes {3, 2, 1}.
  EXPECT_EQ(p.EQUALIZATION_EqUp, (TRGB{3, 2, 1}));
  p.FFT_Selection->WriteBuffer("ab", 2);
  p.SetProperty("FFT_LEFT", "-1");  // even the current value clears the selection
  EXPECT_EQ(p.FFT_Selection->Size(), 0);
  // Nothing to compare: the test passes as long as a key that names no field does not throw.
  p.SetProperty("NOPE", "1");
}
