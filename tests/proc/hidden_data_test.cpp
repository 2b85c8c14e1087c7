// Data hidden in pixels: round trips (also through a PNG file), the bit
// rule, invalidation, wiping, capacity and the blocks that are refused.

#include "proc/hidden_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/library.h"

namespace {

std::unique_ptr<TKQBitmap> Noise(int w, int h, uint32_t seed = 3) {
  auto b = std::make_unique<TKQBitmap>(w, h, kq24RGB);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanline(y));
    for (int i = 0; i < 3 * w; ++i) {
      seed = seed * 1103515245u + 12345u;
      r[i] = static_cast<uint8_t>(seed >> 16);
    }
  }
  return b;
}

std::vector<uint8_t> Carrier(TKQBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), r, r + 3 * b.Width());
  }
  return v;
}

class HiddenData : public kqtest::StartedLibrary {};

}  // namespace

TEST_F(HiddenData, TextRoundTripsInMemoryAndThroughPng) {
  struct Case {
    int w, h;
    std::string text;
  } cases[] = {{40, 30, "abc"}, {22, 8, "narrowest rows"}, {64, 64, "Grüße"}};
  kqtest::TScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto b = Noise(c.w, c.h);
    const std::vector<uint8_t> before = Carrier(*b);
    auto proc = TPictrelProc::CreateFromBitmap(b.get());
    const int32_t stored = proc->WriteHiddenText(c.text);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(proc->ReadHiddenText(), c.text);
    const std::vector<uint8_t> after = Carrier(*b);
    for (size_t i = 0; i < after.size(); ++i) ASSERT_LE(std::abs(after[i] - before[i]), 1) << i;

    const std::string name = dir / ("hidden" + std::to_string(c.w) + ".png");
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(b.get());
    io.SaveToFile(name, -1);
    ASSERT_FALSE(io.Aborting());
    TKQBitmap loaded;
    TPictrelIO in(nullptr);
    in.SetAttachedKQBitmap(&loaded);
    ASSERT_TRUE(in.LoadFromFile(name, -1));
    EXPECT_EQ(TPictrelProc::CreateFromBitmap(&loaded)->ReadHiddenText(), c.text);
  }
}

TEST_F(HiddenData, BitRuleMovesBytesUpExcept255) {
  // All 255: the header's zero bits turn them to 254. All 0: the
  // invalidating header's one bits turn them to 1.
  TKQBitmap white(30, 1, kq24RGB), black(30, 1, kq24RGB);
  white.Fill(0xFFFFFF);
  black.Fill(0);
  ASSERT_TRUE(KQWriteHiddenBlock(&white, "", 0));
  ASSERT_TRUE(KQWriteHiddenBlock(&black, nullptr, -1));
  const std::vector<uint8_t> w = Carrier(white), b = Carrier(black);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(w[i], 254) << i;
  for (int i = 0; i < 56; ++i) EXPECT_EQ(b[i], 1) << i;
  for (int i = 64; i < 90; ++i) EXPECT_EQ(w[i], 255) << i;
  for (int i = 56; i < 90; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(HiddenData, InvalidateAndClear) {
  auto b = Noise(20, 20);
  auto proc = TPictrelProc::CreateFromBitmap(b.get());
  ASSERT_EQ(proc->WriteHiddenText("secret"), 6);
  EXPECT_EQ(proc->WriteHiddenData(nullptr, -1), -1);
  char buf[16] = {};
  EXPECT_EQ(proc->ReadHiddenData(buf, 16), 0);
  EXPECT_EQ(proc->ReadHiddenText(), "");

  proc->ClearHiddenText();
  EXPECT_EQ(proc->ReadHiddenData(buf, 16), 0);
  EXPECT_EQ(KQReadHiddenBlock(b.get(), nullptr, 0), 0);
  const std::vector<uint8_t> c = Carrier(*b);
  for (size_t i = 0; i < c.size() / 8 * 8; ++i)
    ASSERT_EQ(c[i] & 1, 0) << i;  // header and all bits after it
  // A valid block: a one-byte write reads back.
  EXPECT_EQ(proc->WriteHiddenData("z", 1), 1);
  EXPECT_EQ(proc->ReadHiddenText(), "z");
}

TEST_F(HiddenData, CapacityAndBlocksLargerThanTheImage) {
  struct Space {
    int w, h, room;
  } spaces[] = {{100, 100, 3742}, {21, 1, 0}, {22, 1, 0}, {23, 1, 0}, {24, 1, 1}, {1, 1, 0}};
  for (const Space& s : spaces) {
    TKQBitmap b(s.w, s.h, kq24RGB);
    EXPECT_EQ(TPictrelProc::CreateFromBitmap(&b)->GetHiddenDataSpace(), s.room) << s.w;
  }
  TKQBitmap grey(100, 100, kq8g);
  auto greyProc = TPictrelProc::CreateFromBitmap(&grey);
  greyProc->SetAutoConvertFormat(false);
  EXPECT_EQ(greyProc->GetHiddenDataSpace(), 0);
  EXPECT_EQ(greyProc->WriteHiddenText("abc"), 0);

  // A block one byte too large for 24 x 4 pixels (room 28): what fits is
  // written and the answer is the count asked for; the header then
  // announces one byte more than the image holds, and that byte reads as 0.
  auto b = Noise(24, 4);
  TComponent owner(nullptr);
  TPictrelProc proc(&owner);
  proc.SetAttachedKQBitmap(b.get());
  const std::string big(29, 'x');
  EXPECT_EQ(proc.WriteHiddenData(big.data(), 29), 29);
  EXPECT_EQ(proc.UndoCount(), 1);
  char back[40] = {};
  EXPECT_EQ(proc.ReadHiddenData(back, 40), 29);
  EXPECT_EQ(std::string(back, 28), big.substr(0, 28));
  EXPECT_EQ(back[28], 0);
  EXPECT_EQ(proc.WriteHiddenData(big.data(), 28), 28);
  EXPECT_EQ(proc.ReadHiddenText(), big.substr(0, 28));
}

// The reader's rules: a count is accepted below Width x Height x 3 (the
// carrier's bits), and a count query reads the first row only, so a header
// that row does not complete is judged with its missing bytes as 0.
TEST_F(HiddenData, ReaderCountRuleAndFirstRowHeader) {
  // 24 x 4: 288 carrier bits; a header announcing 287 bytes is valid, 288 not.
  for (const auto& [count, want] : {std::pair{287, 287}, std::pair{288, 0}}) {
    auto b = Noise(24, 4);
    ASSERT_TRUE(KQWriteHiddenBlock(b.get(), nullptr, count));
    EXPECT_EQ(KQReadHiddenBlock(b.get(), nullptr, 0), want) << count;
  }
  // A negative count under a valid mark is below the limit too.
  auto neg = Noise(24, 4);
  ASSERT_TRUE(KQWriteHiddenBlock(neg.get(), "", 0));
  auto* first = static_cast<uint8_t*>(neg->GetScanline(0));
  for (int i = 32; i < 64; ++i) first[i] |= 1;
  EXPECT_EQ(KQReadHiddenBlock(neg.get(), nullptr, 0), -1);
  EXPECT_EQ(TPictrelProc::CreateFromBitmap(neg.get())->ReadHiddenText(), "");

  // 10 pixels a row: 30 carrier bytes, so the first row completes three
  // mark bytes; the count query sees mark 0 and count 0 whatever follows.
  auto narrow = Noise(10, 8);
  auto proc = TPictrelProc::CreateFromBitmap(narrow.get());
  EXPECT_EQ(proc->WriteHiddenText("narrow rows"), 11);
  EXPECT_EQ(KQReadHiddenBlock(narrow.get(), nullptr, 0), 0);
  EXPECT_EQ(proc->ReadHiddenText(), "");
  // Mark bits set in the first row make the header invalid.
  static_cast<uint8_t*>(narrow->GetScanline(0))[0] |= 1;
  EXPECT_EQ(KQReadHiddenBlock(narrow.get(), nullptr, 0), 0);
}
