#include "core/virtual_image_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/bitmap_test_support.h"
#include "platform/bitmap.h"
#include "platform/stream.h"

namespace {

class VirtualImageList : public BitmapFixture {};

// A bitmap whose every byte (rows, palette, alpha) depends on Seed.
std::unique_ptr<TKQBitmap> Pattern(int32_t w, int32_t h, TKQPixelFormat pf, int Seed, bool alpha) {
  auto b = std::make_unique<TKQBitmap>(w, h, pf);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    for (int64_t i = 0; i < b->RowLen(); ++i) row[i] = uint8_t(Seed * 31 + y * 7 + i * 13);
  }
  if (pf == kq8p)
    for (int i = 0; i < 256; ++i)
      b->SetPalette(i, TRGB{uint8_t(i), uint8_t(Seed), uint8_t(255 - i)});
  if (alpha) {
    TKQBitmap* a = b->AlphaChannel();
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(Seed + x * 5 + y);
    }
    a->SetFull(false);
  }
  return b;
}

// Rows (the image's bytes, not the row padding), palette and alpha equal.
void ExpectSameImage(TKQBitmap& a, TKQBitmap& b, const char* what) {
  ASSERT_EQ(a.Width(), b.Width()) << what;
  ASSERT_EQ(a.Height(), b.Height()) << what;
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat()) << what;
  const int64_t used = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y) {
    ASSERT_EQ(0, std::memcmp(a.GetScanline(y), b.GetScanline(y), size_t(used)))
        << what << " row " << y;
  }
  if (a.PixelFormat() == kq8p) {
    EXPECT_EQ(0, std::memcmp(a.PaletteBuffer(), b.PaletteBuffer(), 768)) << what;
  }
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel()) << what;
  if (!a.HasAlphaChannel()) return;
  for (int32_t y = 0; y < a.Height(); ++y) {
    ASSERT_EQ(0, std::memcmp(a.AlphaChannel()->GetScanline(y), b.AlphaChannel()->GetScanline(y),
                             size_t(a.Width())))
        << what << " alpha row " << y;
  }
}

constexpr TKQPixelFormat kFormats[] = {kq1g,  kq8p,   kq8g,    kq16g,    kq24RGB,
                                       kq32f, kqCMYK, kq48RGB, kqCIELab, kq32RGB};

TEST_F(VirtualImageList, ReservesTheDataSizeAndPacksImagesBackToBack) {
  TKQVirtualImageList store("ILIST", false);
  auto rgb = Pattern(10, 10, kq24RGB, 1, false);
  auto pal = Pattern(10, 10, kq8p, 2, true);
  TKQVirtualImageHandle a = store.AddKQBitmap(rgb.get());
  TKQVirtualImageHandle b = store.AddKQBitmap(pal.get());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Rec.Size, 320);
  EXPECT_EQ(b->Rec.Size, 120 + 768 + 121);
  EXPECT_EQ(store.GetImageFilePos(a), 0);
  EXPECT_EQ(store.GetImageFilePos(b), 320);
  EXPECT_EQ(store.GetImageCount(), 2);
  EXPECT_EQ(store.FindImageIndex(b), 1);
  EXPECT_EQ(store.GetImageFromIndex(0), a);
  EXPECT_EQ(store.GetImageFromIndex(-1), nullptr);
  EXPECT_EQ(store.FindImageIndex(nullptr), -1);
  try {
    store.GetImageFromIndex(2);
    FAIL() << "no index error";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
  EXPECT_EQ(store.GetImageOriginalWidth(a), 10);
  store.SetImageOriginalWidth(a, 640);
  EXPECT_EQ(store.GetImageOriginalWidth(a), 640);
  EXPECT_EQ(store.GetImageWidth(a), 10);
  // Not valid image sizes: no space is taken.
  EXPECT_EQ(store.AddBlankImage(0, 10, 24, kq24RGB, false), nullptr);
  EXPECT_EQ(store.AddBlankImage(10, 10, 32, kq24RGB, false), nullptr);
  EXPECT_EQ(store.AddBlankImage(10, 10, 8, kqnull, false), nullptr);
  EXPECT_EQ(store.GetImageCount(), 2);
}

TEST_F(VirtualImageList, EveryFormatRoundTripsWithPaletteAndAlpha) {
  for (bool disk : {false, true}) {
    TKQVirtualImageList store("ILIST", disk);
    std::vector<std::unique_ptr<TKQBitmap>> originals;
    std::vector<TKQVirtualImageHandle> handles;
    int seed = 0;
    for (TKQPixelFormat pf : kFormats)
      for (bool alpha : {false, true}) {
        originals.push_back(Pattern(7, 5, pf, ++seed, alpha));
        handles.push_back(store.AddKQBitmap(originals.back().get()));
        ASSERT_NE(handles.back(), nullptr);
      }
    // More images than are kept in memory: the first ones were written back
    // and are read again.
    for (size_t i = 0; i < handles.size(); ++i) {
      const std::string what = std::string(disk ? "disk " : "memory ") + std::to_string(i);
      TKQBitmap* out = store.GetBitmap(handles[i]);
      ASSERT_NE(out, nullptr);
      ExpectSameImage(*originals[i], *out, what.c_str());
      store.ReleaseBitmap(out, false);
      TKQBitmap copy;
      store.CopyToKQBitmap(handles[i], &copy);
      ExpectSameImage(*originals[i], copy, what.c_str());
    }
    EXPECT_LE(store.ImagesInMemory(), 11);
  }
}

// Framework bitmaps go in whole or by rectangle, in their own depth.
TEST_F(VirtualImageList, FrameworkBitmapRectangles) {
  TKQVirtualImageList store("ILIST", false);
  struct Case {
    TPixelFormat depth;
    TKQPixelFormat stored;
  } cases[] = {{pf1bit, kq1g}, {pf8bit, kq8p}, {pf24bit, kq24RGB}};
  for (const Case& c : cases) {
    TBitmap fw;
    fw.SetPixelFormat(c.depth);
    fw.SetSize(20, 9);
    for (int32_t y = 0; y < 9; ++y)
      for (int64_t i = 0; i < (20 * KQPixelFormatBits[c.stored] + 7) / 8; ++i)
        fw.ScanLine(y)[i] = uint8_t(y * 29 + i * 3);
    if (c.depth == pf8bit) {
      TRGBQuad q[256];
      for (int i = 0; i < 256; ++i) q[i] = TRGBQuad{uint8_t(i), uint8_t(255 - i), 7, 0};
      fw.SetColorTable(0, 256, q);
    }
    TKQVirtualImageHandle part = store.AddBitmapRect(&fw, 8, 2, 8, 5);
    ASSERT_NE(part, nullptr) << c.depth;
    TKQBitmap* out = store.GetBitmap(part);
    ASSERT_EQ(out->PixelFormat(), c.stored);
    ASSERT_EQ(out->Width(), 8);
    const int32_t bytesAt8 = 8 * KQPixelFormatBits[c.stored] / 8;
    for (int32_t y = 0; y < 5; ++y)
      EXPECT_EQ(0, std::memcmp(out->GetScanline(y), fw.ScanLine(y + 2) + bytesAt8,
                               size_t(std::max(1, bytesAt8))))
          << c.depth << " row " << y;
    if (c.depth == pf8bit) {
      EXPECT_EQ(out->Palette(200).b, 200);
    }
    store.ReleaseBitmap(out, false);
    TKQVirtualImageHandle whole = store.AddBitmap(&fw);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(store.GetImageWidth(whole), 20);
    EXPECT_EQ(store.AddBitmapRect(&fw, 15, 0, 8, 5), nullptr);  // past the right edge
    EXPECT_EQ(store.AddBitmapRect(&fw, 0, 0, 0, 5), nullptr);
  }
}

TEST_F(VirtualImageList, OpaqueAlphaComesBackAbsentButAStaleFlagKeepsTheValues) {
  TKQVirtualImageList store("ILIST", false);
  auto opaque = Pattern(4, 4, kq24RGB, 1, false);
  opaque->AlphaChannel();  // all 255
  TKQVirtualImageHandle h = store.AddKQBitmap(opaque.get());
  EXPECT_EQ(h->Rec.HasAlpha, 1);
  TKQBitmap* out = store.GetBitmap(h);
  EXPECT_FALSE(out->HasAlphaChannel());
  store.ReleaseBitmap(out, false);
  EXPECT_EQ(store.GetAlphaBits(h), nullptr);

  // A row written directly leaves the channel's flag set.
  auto stale = Pattern(4, 4, kq24RGB, 2, false);
  TKQBitmap* a = stale->AlphaChannel();
  static_cast<uint8_t*>(a->GetScanline(2))[1] = 9;
  ASSERT_TRUE(a->Full());
  h = store.AddKQBitmap(stale.get());
  out = store.GetBitmap(h);
  ASSERT_TRUE(out->HasAlphaChannel());
  EXPECT_EQ(static_cast<uint8_t*>(out->AlphaChannel()->GetScanline(2))[1], 9);
  store.ReleaseBitmap(out, false);
}

TEST_F(VirtualImageList, HandOutsAreSharedCountedAndWrittenBack) {
  TKQVirtualImageList store("ILIST", true);
  auto src = Pattern(6, 3, kq24RGB, 4, false);
  TKQVirtualImageHandle h = store.AddKQBitmap(src.get());
  TKQBitmap* one = store.GetBitmap(h);
  TKQBitmap* two = store.GetBitmap(h);
  ASSERT_EQ(one, two);
  EXPECT_EQ(h->Rec.HandedOut, 1);
  store.ReleaseBitmap(one, false);
  EXPECT_EQ(h->Rec.HandedOut, 1);
  EXPECT_EQ(store.GetImageBits(h), one->GetScanline(2));  // the hand-out's lowest row
  // A change made through the hand-out is stored on release and reported
  // while the bitmap is out.
  one->Allocate(8, 2, kq8g);
  one->Fill(77);
  EXPECT_EQ(store.GetImageWidth(h), 8);
  store.ReleaseBitmap(two, true);
  EXPECT_EQ(h->Rec.HandedOut, 0);
  EXPECT_EQ(store.GetImageWidth(h), 8);
  EXPECT_EQ(store.GetImagePixelFormat(h), kq8g);
  TKQBitmap back;
  store.CopyToKQBitmap(h, &back);
  EXPECT_EQ(back.GetPixelByte(7, 1), 77);
  store.ReleaseBitmap(&back, true);  // not handed out: nothing happens
  store.ReleaseBitmap(nullptr, true);
}

TEST_F(VirtualImageList, FreedSpaceIsReusedFirstFitAlsoAfterTheStoreGrows) {
  TKQVirtualImageList store("ILIST", false);
  auto big = Pattern(10, 10, kq24RGB, 1, false);   // 320 bytes
  auto small = Pattern(10, 5, kq24RGB, 2, false);  // 160 bytes
  TKQVirtualImageHandle a = store.AddKQBitmap(big.get());
  TKQVirtualImageHandle b = store.AddKQBitmap(big.get());
  store.Delete(a);
  TKQVirtualImageHandle c = store.AddKQBitmap(small.get());
  TKQVirtualImageHandle d = store.AddKQBitmap(small.get());
  EXPECT_EQ(store.GetImageFilePos(c), 0);
  EXPECT_EQ(store.GetImageFilePos(d), 160);
  TKQVirtualImageHandle e = store.AddKQBitmap(small.get());
  EXPECT_EQ(store.GetImageFilePos(e), 640);  // nothing free: appended

  // A stored image that changes size frees its old range.
  TKQBitmap wide(20, 10, kq24RGB);
  store.CopyFromKQBitmap(b, &wide);
  EXPECT_EQ(store.GetImageFilePos(b), 800);
  TKQVirtualImageHandle f = store.AddKQBitmap(big.get());
  EXPECT_EQ(store.GetImageFilePos(f), 320);

  // Growing the store keeps the free list: the range freed before it is
  // the next small image's.
  store.Delete(c);
  TKQBitmap huge(400, 400, kq24RGB);
  ASSERT_NE(store.AddKQBitmap(&huge), nullptr);
  EXPECT_GT(store.StoreSize(), 262144);
  TKQVirtualImageHandle g = store.AddKQBitmap(small.get());
  EXPECT_EQ(store.GetImageFilePos(g), 0);

  // Deleting the last image resets the store to one growth step.
  while (store.GetImageCount() > 0) store.Delete(store.GetImageFromIndex(0));
  const int64_t step = 400 * 1200 + 600;  // the big image plus the one appended before it
  EXPECT_EQ(store.StoreSize(), step);
  EXPECT_EQ(store.GetImageFilePos(store.AddKQBitmap(small.get())), 0);
}

// A store whose pictures come and go, as the frames of an animation shown
// and dropped again: with at most Live pictures at a time, of sizes that
// vary and now and then larger than any before (so the store grows), the
// store stays within a few times what is live, whatever order pictures are
// freed in.
TEST_F(VirtualImageList, PicturesThatComeAndGoKeepTheStoreBounded) {
  struct TCase {
    const char* name;
    bool disk;
    bool freeOldestFirst;  // else a random one
    int32_t live;
  };
  const TCase cases[] = {
      {"oldest first, in memory", false, true, 4},
      {"random, on disk", true, false, 6},
      {"random, one at a time", false, false, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQVirtualImageList store("ILIST", c.disk);
    std::mt19937 rng(7);
    std::vector<TKQVirtualImageHandle> live;
    int64_t largest = 0, peakLive = 0, liveBytes = 0;
    for (int i = 0; i < 1000; ++i) {
      // Now and then a picture larger than any before: the store must grow.
      const int32_t side = i % 50 == 49 ? 100 + i / 4 : 20 + int32_t(rng() % 60);
      TKQBitmap b(side, side, kq24RGB);
      const int64_t bytes = KQVirtualImageDataSize(side, side, 24, kq24RGB, false);
      largest = std::max(largest, bytes);
      if (int32_t(live.size()) == c.live) {
        const size_t at = c.freeOldestFirst ? 0 : rng() % live.size();
        liveBytes -= KQVirtualImageDataSize(store.GetImageWidth(live[at]),
                                            store.GetImageHeight(live[at]), 24, kq24RGB, false);
        store.Delete(live[at]);
        live.erase(live.begin() + ptrdiff_t(at));
      }
      TKQVirtualImageHandle h = store.AddKQBitmap(&b);
      ASSERT_NE(h, nullptr) << "picture " << i;
      live.push_back(h);
      liveBytes += bytes;
      peakLive = std::max(peakLive, liveBytes);
    }
    // Forgetting the ranges freed before each growth made the store some
    // ten times what was ever live at once.
    EXPECT_LE(store.StoreSize(), 2 * peakLive + 2 * largest + 262144);
  }
}

TEST_F(VirtualImageList, AtMostOneMoreThanTheBoundIsLent) {
  for (int32_t bound : {10, 3}) {
    TKQVirtualImageList store("ILIST", true);
    store.SetMaxImagesInMemory(bound);
    std::vector<TKQVirtualImageHandle> handles;
    for (int i = 0; i < 30; ++i) {
      auto b = Pattern(5, 5, kq8p, i, i % 2 == 1);
      handles.push_back(store.AddKQBitmap(b.get()));
      EXPECT_LE(store.ImagesInMemory(), bound + 1);
    }
    for (int i = 0; i < 30; ++i) {
      store.Lock();
      const auto* bits = static_cast<const uint8_t*>(store.GetImageBits(handles[i]));
      const auto* pal = static_cast<const TRGB*>(store.GetImagePalette(handles[i]));
      ASSERT_TRUE(bits && pal);
      EXPECT_EQ(bits[0], uint8_t(i * 31 + 4 * 7));  // bottom row first
      EXPECT_EQ(pal[3].g, uint8_t(i));
      EXPECT_EQ(store.GetAlphaBits(handles[i]) != nullptr, i % 2 == 1);
      store.Unlock();
      EXPECT_LE(store.ImagesInMemory(), bound + 1);
    }
  }
}

TEST_F(VirtualImageList, SavedStoreReloadsCompactAndEqual) {
  TKQVirtualImageList store("ILIST", false);
  std::vector<std::unique_ptr<TKQBitmap>> kept;
  for (int i = 0; i < 5; ++i) {
    kept.push_back(Pattern(9, 4 + i, kFormats[i * 2], i, i % 2 == 0));
    store.AddKQBitmap(kept.back().get());
  }
  store.SetImageOriginalHeight(store.GetImageFromIndex(4), 333);
  store.Delete(store.GetImageFromIndex(1));  // a hole
  kept.erase(kept.begin() + 1);
  TMemoryStream saved;
  store.SaveToStream(saved);

  TKQVirtualImageList loaded("ICACHE", true);
  saved.SetPosition(0);
  ASSERT_TRUE(loaded.LoadFromStream(saved));
  ASSERT_EQ(loaded.GetImageCount(), 4);
  int64_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    TKQVirtualImageHandle h = loaded.GetImageFromIndex(i);
    EXPECT_EQ(loaded.GetImageFilePos(h), pos);
    pos += h->Rec.Size;
    TKQBitmap out;
    loaded.CopyToKQBitmap(h, &out);
    ExpectSameImage(*kept[i], out, std::to_string(i).c_str());
  }
  EXPECT_EQ(loaded.GetImageOriginalHeight(loaded.GetImageFromIndex(3)), 333);
  // Saving what was loaded gives the same bytes.
  TMemoryStream again;
  loaded.SaveToStream(again);
  TMemoryStream compact;
  TKQVirtualImageList reload("ILIST", false);
  again.SetPosition(0);
  ASSERT_TRUE(reload.LoadFromStream(again));
  reload.SaveToStream(compact);
  EXPECT_EQ(again.Size(), compact.Size());
  EXPECT_EQ(0, std::memcmp(again.Memory(), compact.Memory(), size_t(again.Size())));
}

// Bytes of a saved store with one changed field.
std::vector<uint8_t> Corrupt(const std::vector<uint8_t>& s, size_t at, const void* v, size_t n) {
  std::vector<uint8_t> out = s;
  std::memcpy(out.data() + at, v, n);
  return out;
}

TEST_F(VirtualImageList, BadStreamsChangeNothing) {
  TKQVirtualImageList source("ILIST", false);
  auto b = Pattern(4, 4, kq8p, 3, true);
  source.AddKQBitmap(b.get());
  TMemoryStream saved;
  source.SaveToStream(saved);
  const auto* p = static_cast<const uint8_t*>(saved.Memory());
  const std::vector<uint8_t> good(p, p + saved.Size());
  constexpr size_t kN = 21, kRec = 25;  // offsets of N and of the first record
  const int32_t hugeN = 0x7FFFFFFF, zero = 0, wide = 5000000;
  const int64_t bigSize = int64_t(1) << 40;
  const uint8_t alpha2 = 2, badFormat = 11;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"tag", Corrupt(good, 4, "virtualimagelisT", 16)},
      {"tag length", Corrupt(good, 0, &wide, 4)},
      {"count beyond the bytes", Corrupt(good, kN, &hugeN, 4)},
      {"size not the data size", Corrupt(good, kRec + 8, &bigSize, 8)},
      {"width", Corrupt(good, kRec + 36, &wide, 4)},
      {"zero height", Corrupt(good, kRec + 40, &zero, 4)},
      {"bit count", Corrupt(good, kRec + 44, &zero, 4)},
      {"pixel format", Corrupt(good, kRec + 48, &badFormat, 1)},
      {"alpha flag", Corrupt(good, kRec + 32, &alpha2, 1)},
      {"truncated data", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"truncated record", std::vector<uint8_t>(good.begin(), good.begin() + kRec + 30)},
      {"only the tag", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
  };
  for (const Case& c : cases) {
    TKQVirtualImageList store("ILIST", false);
    auto keep = Pattern(3, 3, kq24RGB, 9, false);
    TKQVirtualImageHandle h = store.AddKQBitmap(keep.get());
    TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(0);
    EXPECT_FALSE(store.LoadFromStream(s)) << c.name;
    ASSERT_EQ(store.GetImageCount(), 1) << c.name;
    TKQBitmap out;
    store.CopyToKQBitmap(h, &out);
    ExpectSameImage(*keep, out, c.name);
  }
  // No images: accepted, the content stays.
  TKQVirtualImageList store("ILIST", false);
  TKQVirtualImageHandle h = store.AddKQBitmap(b.get());
  TMemoryStream none;
  TKQVirtualImageList("ILIST", false).SaveToStream(none);
  none.SetPosition(0);
  EXPECT_TRUE(store.LoadFromStream(none));
  EXPECT_EQ(store.GetImageFromIndex(0), h);
}

// Every truncation of a saved store, and random byte changes, are refused or
// loaded whole; a refused stream leaves the store as it was.
TEST_F(VirtualImageList, TruncatedAndMutatedStreamsNeverHalfLoad) {
  TKQVirtualImageList source("ILIST", false);
  auto pal = Pattern(5, 3, kq8p, 1, true);
  auto rgb = Pattern(4, 4, kq24RGB, 2, false);
  source.AddKQBitmap(pal.get());
  source.AddKQBitmap(rgb.get());
  TMemoryStream saved;
  source.SaveToStream(saved);
  const auto* p = static_cast<const uint8_t*>(saved.Memory());
  const std::vector<uint8_t> good(p, p + saved.Size());
  auto load = [](const std::vector<uint8_t>& bytes, TKQVirtualImageList& store) {
    TMemoryStream s;
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    return store.LoadFromStream(s);
  };
  auto keep = Pattern(3, 3, kq24RGB, 9, false);
  for (size_t n = 0; n < good.size(); ++n) {
    TKQVirtualImageList store("ILIST", false);
    store.AddKQBitmap(keep.get());
    EXPECT_FALSE(load(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), store)) << n;
    EXPECT_EQ(store.GetImageCount(), 1) << n;
  }
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes = good;
    const int changes = 1 + int(rng() % 4);
    for (int c = 0; c < changes; ++c) bytes[rng() % bytes.size()] = uint8_t(rng());
    TKQVirtualImageList store("ILIST", round % 2 == 0);
    store.AddKQBitmap(keep.get());
    if (!load(bytes, store)) {
      EXPECT_EQ(store.GetImageCount(), 1) << round;
      continue;
    }
    // Accepted: every image reads back in full.
    for (int32_t i = 0; i < store.GetImageCount(); ++i) {
      TKQBitmap out;
      store.CopyToKQBitmap(store.GetImageFromIndex(i), &out);
      EXPECT_FALSE(out.IsEmpty()) << round;
    }
  }
}

// Four threads add and hand out images of every format through a store
// that lends at most three at a time; every image reads back byte-equal.
TEST_F(VirtualImageList, FourThreadsAddAndHandOutWithThreeLent) {
  for (bool disk : {false, true}) {
    TKQVirtualImageList store("ILIST", disk);
    store.SetMaxImagesInMemory(3);
    constexpr int kThreads = 4, kEach = 24;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        std::vector<std::pair<TKQVirtualImageHandle, std::unique_ptr<TKQBitmap>>> mine;
        for (int i = 0; i < kEach; ++i) {
          const int seed = t * 100 + i;
          auto b =
              Pattern(6 + i % 3, 4, kFormats[size_t(i) % std::size(kFormats)], seed, i % 2 == 0);
          TKQVirtualImageHandle h = store.AddKQBitmap(b.get());
          if (!h) ++failures;
          mine.emplace_back(h, std::move(b));
          // Hand out an earlier one of ours while others add.
          auto& [eh, eb] = mine[size_t(i) / 2];
          TKQBitmap* out = store.GetBitmap(eh);
          if (!out || out->Width() != eb->Width()) ++failures;
          if (out) store.ReleaseBitmap(out, false);
        }
        for (auto& [h, b] : mine) {
          TKQBitmap copy;
          store.CopyToKQBitmap(h, &copy);
          ExpectSameImage(*b, copy, "thread image");
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store.GetImageCount(), kThreads * kEach);
    EXPECT_LE(store.ImagesInMemory(), 4);
  }
}

// The viewer's loader thread stores while the user-interface thread reads.
TEST_F(VirtualImageList, LoaderThreadAddsWhileAnotherReads) {
  TKQVirtualImageList store("ILIST", true);
  constexpr int kImages = 200;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < kImages; ++i) {
      auto b = Pattern(8, 6, i % 3 == 0 ? kq8p : kq24RGB, i, i % 4 == 0);
      store.AddKQBitmap(b.get());
    }
    done = true;
  });
  int checked = 0;
  while (!done || checked < kImages) {
    const int32_t n = store.GetImageCount();
    for (; checked < n; ++checked) {
      TKQVirtualImageHandle h = store.GetImageFromIndex(checked);
      TKQBitmap* out = store.GetBitmap(h);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(static_cast<uint8_t*>(out->GetScanline(0))[0], uint8_t(checked * 31));
      store.ReleaseBitmap(out, false);
      store.Lock();
      const auto* bits = static_cast<const uint8_t*>(store.GetImageBits(h));
      ASSERT_NE(bits, nullptr);
      EXPECT_EQ(bits[0], uint8_t(checked * 31 + 5 * 7));
      store.Unlock();
    }
  }
  loader.join();
  EXPECT_EQ(store.GetImageCount(), kImages);
  EXPECT_LE(store.ImagesInMemory(), 11);
}

}  // namespace
