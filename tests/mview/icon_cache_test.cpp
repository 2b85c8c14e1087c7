/*
 * Checks which pictures a viewer's icon cache shares, refuses, drops and forgets. One test runs a
 * table of named cases: each saves small grey bitmaps under invented paths, then looks paths up,
 * often ones that were never saved. A hit on such a path shows that only part of the name forms
 * the key, and Count() tells a refused save from a refused lookup.
 */
#include "mview/icon_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mview/pictrel_mview.h"

namespace {

// Repeats the grey in all three colour bytes, so a pixel reads back the same whatever the channel
// order: 10 becomes 0x0A0A0A.
std::unique_ptr<TKQBitmap> Icon(uint8_t grey, int32_t w = 8) {
  auto b = std::make_unique<TKQBitmap>(w, 8, kq24RGB);
  b->Fill(grey | (grey << 8) | (grey << 16));
  return b;
}

// Not a neutral probe: a hit counts as use and moves the entry to the front, which changes what is
// dropped next.
bool Has(TKQCachedIconList& c, const std::string& file, bool folder = false) {
  TKQBitmap* out = nullptr;
  return c.RetrieveFromCache(citIconOnly, file, folder, out, false);
}

// Each case works on a fresh cache of 50 entries owned by a viewer.
struct CacheCase {
  const char* name;
  std::function<void(TPictrelMView&, TKQCachedIconList&)> run;
};

TEST(MViewIconCache, KeysLimitsAndShadowChanges) {
  const CacheCase cases[] = {
      {".JPG and .jpg share one entry",
       [](TPictrelMView&, TKQCachedIconList& c) {
         c.SaveToCache(Icon(10).get(), citIconOnly, "/a/one.JPG", false);
         c.SaveToCache(Icon(20).get(), citIconOnly, "/b/two.jpg", false);
         EXPECT_EQ(c.Count(), 1);
         TKQBitmap copy;
         TKQBitmap* dest = &copy;
         ASSERT_TRUE(c.RetrieveFromCache(citIconOnly, "x.Jpg", false, dest, true));
         EXPECT_EQ(static_cast<uint8_t*>(copy.GetScanline(0))[0], 10);  // the first picture stays
         EXPECT_FALSE(Has(c, "x.png"));
         // The draw kind belongs to the key as well, so the icon-only entry does not answer a
         // full-draw lookup.
         TKQBitmap* full = nullptr;
         EXPECT_FALSE(c.RetrieveFromCache(citFullDraw, "x.jpg", false, full, false));
       }},
      {"a file without extension is never cached",
       [](TPictrelMView&, TKQCachedIconList& c) {
         c.SaveToCache(Icon(1).get(), citIconOnly, "/a/README", false);
         // The dot here is in the directory name and must not pass for an extension.
         c.SaveToCache(Icon(1).get(), citIconOnly, "/a.dir/README", false);
         EXPECT_EQ(c.Count(), 0);
         EXPECT_FALSE(Has(c, "/a/README"));
       }},
      {"folders and .lnk, .exe, .ico are saved but never served",
       [](TPictrelMView&, TKQCachedIconList& c) {
         c.SaveToCache(Icon(1).get(), citIconOnly, "/a/folder", true);
         c.SaveToCache(Icon(1).get(), citIconOnly, "/a/x.lnk", false);
         c.SaveToCache(Icon(1).get(), citIconOnly, "/a/x.EXE", false);
         c.SaveToCache(Icon(1).get(), citIconOnly, "/a/x.ico", false);
         // Four entries prove the saves went through, so the misses below come from the lookup.
         EXPECT_EQ(c.Count(), 4);
         EXPECT_FALSE(Has(c, "/a/folder", true));
         EXPECT_FALSE(Has(c, "/b/y.LNK"));
         EXPECT_FALSE(Has(c, "/b/y.exe"));
         EXPECT_FALSE(Has(c, "/b/y.ico"));
       }},
      {"images narrower than 2 pixels are not saved",
       [](TPictrelMView&, TKQCachedIconList& c) {
         c.SaveToCache(Icon(1, 1).get(), citIconOnly, "a.txt", false);
         EXPECT_EQ(c.Count(), 0);
       }},
      {"the 51st key drops the least recently used",
       [](TPictrelMView&, TKQCachedIconList& c) {
         // Extensions e0 to e49 are fifty distinct keys, which fill the cache exactly.
         for (int i = 0; i < 50; ++i)
           c.SaveToCache(Icon(1).get(), citIconOnly, "f.e" + std::to_string(i), false);
         EXPECT_TRUE(Has(c, "g.e0"));  // used: moves to the front
         c.SaveToCache(Icon(1).get(), citIconOnly, "f.e50", false);
         EXPECT_EQ(c.Count(), 50);
         EXPECT_TRUE(Has(c, "g.e0"));
         EXPECT_FALSE(Has(c, "g.e1"));  // the oldest unused one went
         EXPECT_TRUE(Has(c, "g.e50"));
       }},
      {"a change of the owner's soft shadow empties the cache",
       [](TPictrelMView& v, TKQCachedIconList& c) {
         c.SaveToCache(Icon(1).get(), citFullDraw, "a.txt", false);
         EXPECT_EQ(c.Count(), 1);
         v.SoftShadow().Enabled = true;
         TKQBitmap* out = nullptr;
         EXPECT_FALSE(c.RetrieveFromCache(citFullDraw, "a.txt", false, out, false));
         EXPECT_EQ(c.Count(), 0);
         c.SaveToCache(Icon(1).get(), citFullDraw, "a.txt", false);
         // Enabled stays true here, so the radius alone must make the entry stale.
         v.SoftShadow().Radius = 5;
         EXPECT_FALSE(c.RetrieveFromCache(citFullDraw, "a.txt", false, out, false));
       }},
  };
  for (const CacheCase& k : cases) {
    SCOPED_TRACE(k.name);
    // The cache holds a pointer to the view, so the view is declared first and destroyed last.
    TPictrelMView view(nullptr);
    TKQCachedIconList cache(&view, 50);
    k.run(view, cache);
  }
}

}  // namespace
