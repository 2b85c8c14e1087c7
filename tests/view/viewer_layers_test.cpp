// The layer list and the layer record.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/resource_limits.h"
#include "platform/stream.h"
#include "viewer_test_support.h"

namespace {

// Names the layers by their Name field, bottom first; masks end in "*".
std::vector<std::string> Stack(const TPictrelView& v) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < v.LayersCount(); ++i)
    r.push_back(v.Layers(i)->Name + (v.Layers(i)->IsMask ? "*" : ""));
  return r;
}

// The viewer's current bitmap is its current layer's and no two layers share one.
void ExpectConsistent(TPictrelView& v) {
  // These ASSERTs end only this helper, not the calling test. They keep CurrentLayer() below from
  // being used with an index outside the list.
  ASSERT_GE(v.LayersCurrent(), 0);
  ASSERT_LT(v.LayersCurrent(), v.LayersCount());
  EXPECT_EQ(v.KQBitmap(), v.CurrentLayer()->Bitmap);
  // insert().second is false when the pointer is already in the set, so the first layer that
  // repeats a lower layer's bitmap is the one reported.
  std::set<TKQBitmap*> seen;
  for (int32_t i = 0; i < v.LayersCount(); ++i)
    EXPECT_TRUE(seen.insert(v.Layers(i)->Bitmap).second) << "layer " << i;
}

// Builds layers named from a pattern: "a b m* c" (a is layer 0, m a mask of b).
std::unique_ptr<TPictrelView> Build(const std::vector<std::string>& names) {
  // A fresh viewer already has layer 0, so the first name goes to that one and only the later
  // names add a layer. LayersAdd makes the new layer current, which is why naming goes through
  // CurrentLayer(). The last layer named is therefore current on return, and a test that needs
  // another one has to select it.
  auto v = std::make_unique<TPictrelView>(nullptr);
  v->KQBitmap()->Allocate(20, 20, kq24RGB);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string n = names[i];
    // The empty test comes first because back() on an empty string is undefined; an empty name
    // simply builds an unnamed layer that is no mask.
    const bool mask = !n.empty() && n.back() == '*';
    if (mask) n.pop_back();
    if (i > 0) v->LayersAdd(10, 10, kq24RGB);
    v->CurrentLayer()->Name = n;
    v->CurrentLayer()->IsMask = mask;
  }
  return v;
}

TEST(ViewerLayers, AddMakesTheNewLayerCurrent) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(30, 20, kq8g);
  // Without arguments the new layer takes its size and pixel format from the existing picture,
  // here 30 wide and kq8g. The return value is the index of the new layer, which is also the
  // current one.
  EXPECT_EQ(v.LayersAdd(), 1);
  EXPECT_EQ(v.LayersCurrent(), 1);
  EXPECT_EQ(v.KQBitmap()->Width(), 30);
  EXPECT_EQ(v.KQBitmap()->PixelFormat(), kq8g);
  EXPECT_EQ(v.LayersAdd(5, 6, kq24RGB, 3, 4), 2);
  EXPECT_EQ(v.CurrentLayer()->PosX, 3);
  EXPECT_EQ(v.CurrentLayer()->PosY, 4);
  EXPECT_EQ(v.KQBitmap()->Height(), 6);
  // With true the layer gets a copy. A layer that held the address of this local would be left
  // with a dangling pointer, hence the check that the two bitmaps differ.
  TKQBitmap own(7, 7, kq24RGB);
  EXPECT_EQ(v.LayersAdd(&own, true), 3);
  EXPECT_NE(v.KQBitmap(), &own);
  EXPECT_EQ(v.KQBitmap()->Width(), 7);
  EXPECT_EQ(v.MaxLayerWidth(), 30);  // layer 0 decides
  ExpectConsistent(v);
}

// A copy added as a layer is the picture or nothing: an empty picture
// makes an empty layer, a file-held one whose rows cannot be read adds no
// layer and raises the store's read error (never an empty layer in its
// place, nor a lack of memory that was not).
TEST(ViewerLayers, AddingACopyThatCannotBeMadeAddsNoLayer) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(8, 8, kq24RGB);
  TKQBitmap empty;
  EXPECT_EQ(v.LayersAdd(&empty, true), 1);
  EXPECT_TRUE(v.KQBitmap()->IsEmpty());
  TKQBitmap lost(6, 5, kq24RGB);
  // The minimum file size drops to 0 before the move so that even a 6 x 5 picture goes to a file.
  // The ASSERT on Location() proves it did; a picture in memory would copy without an error and
  // the test would check nothing.
  lost.SetMinFileSize(0);
  lost.SetLocation(kqFile);
  ASSERT_EQ(lost.Location(), kqFile);
  // The order matters: rows are written back while the file is still whole, then the mappings go,
  // and only then is the file cut to nothing. The copy now has to read its rows from a file that
  // no longer holds them.
  lost.WriteBackRows();
  ASSERT_TRUE(lost.FileStore().UnMapAll());
  ASSERT_TRUE(lost.FileStore().ReAllocateFile(0));
  try {
    v.LayersAdd(&lost, true);
    ADD_FAILURE() << "added";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  // The two layers are layer 0 and the empty one added above. The failed add has neither grown the
  // list nor moved the current index from 1.
  EXPECT_EQ(v.LayersCount(), 2);
  EXPECT_EQ(v.LayersCurrent(), 1);
  ExpectConsistent(v);
}

TEST(ViewerLayers, AddFromAFileThatFailsKeepsTheClearedLayer) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(8, 8, kq24RGB);
  // A load that fails does not undo the add: the call still returns the new index 1, the layer
  // stays current and it keeps the offset 2, 3 that was passed in.
  EXPECT_EQ(v.LayersAdd(std::string("/nonexistent/none.png"), 2, 3), 1);
  EXPECT_EQ(v.LayersCurrent(), 1);
  EXPECT_EQ(v.CurrentLayer()->PosX, 2);
  ExpectConsistent(v);
}

// One removal: before is written in Build's pattern and after in Stack's form. Both indices refer
// to the list in before, with masks counted as layers, and currentName carries no star even for a
// mask.
struct RemoveCase {
  const char* name;
  std::vector<std::string> before;
  int32_t current;
  int32_t remove;
  std::vector<std::string> after;
  std::string currentName;
};

// A layer takes its mask along, while a mask can go alone. The current index has to follow: with a
// b m* c and c current at 3, removing 1 takes out two layers and c is current at 1. A removal that
// would leave no layer is refused, so neither a single layer nor a layer with its mask as the
// whole list can go.
TEST(ViewerLayers, Remove) {
  const RemoveCase cases[] = {
      {"background with two layers", {"a", "b"}, 1, 0, {"b"}, "b"},
      {"the only layer stays", {"a"}, 0, 0, {"a"}, "a"},
      {"out of range", {"a", "b"}, 1, 5, {"a", "b"}, "b"},
      {"layer with mask", {"a", "b", "m*", "c"}, 0, 1, {"a", "c"}, "a"},
      {"below the current one, with its mask", {"a", "b", "m*", "c"}, 3, 1, {"a", "c"}, "c"},
      {"the current one, with its mask", {"a", "b", "m*"}, 1, 1, {"a"}, "a"},
      {"the current mask's layer", {"a", "b", "m*", "c"}, 2, 1, {"a", "c"}, "c"},
      {"the current top layer", {"a", "b", "c"}, 2, 2, {"a", "b"}, "b"},
      {"a mask alone", {"a", "b", "m*"}, 2, 2, {"a", "b"}, "b"},
      {"a layer and its mask are all there is", {"a", "m*"}, 0, 0, {"a", "m*"}, "a"},
      {"above the current one", {"a", "b", "c"}, 1, 2, {"a", "b"}, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Build(c.before);
    // Build leaves the top layer current, so the starting point of the case has to be set before
    // the removal.
    v->SetLayersCurrent(c.current);
    v->LayersRemove(c.remove);
    EXPECT_EQ(Stack(*v), c.after);
    EXPECT_EQ(v->CurrentLayer()->Name, c.currentName);
    ExpectConsistent(*v);
    // The viewer keeps working on what it now shows.
    v->KQBitmap()->Fill(0);
    v->Update();
  }
}

TEST(ViewerLayers, RemoveTellsListenersAboutTheNewBitmap) {
  // The current layer c survives the removal and only slides from index 3 to 1, yet listeners must
  // still be told. The callback reads KQBitmap() while it runs, so the viewer has to have settled
  // on its new state before it calls them.
  auto v = Build({"a", "b", "m*", "c"});
  TKQBitmap* seen = nullptr;
  // Not when the viewer goes (Destroying): seen is gone by then.
  v->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying) seen = v->KQBitmap();
  });
  v->SetLayersCurrent(3);
  // Selecting a layer may have called the listener as well; clearing the pointer leaves only the
  // removal to fill it in.
  seen = nullptr;
  v->LayersRemove(1);
  EXPECT_EQ(seen, v->Layers(1)->Bitmap);
}

// One move: a target of 0 or more is a layer index, and the negative ones are commands, as the
// case names tell: -6 top, -7 up one, -8 down one, -9 bottom.
struct MoveCase {
  const char* name;
  std::vector<std::string> before;
  int32_t current, from, to;
  std::vector<std::string> after;
  std::string currentName;
};

// A layer moves together with its mask and steps over whole neighbours. Moving 1 with -7 in a b m*
// d gives a d b m*. The current layer is kept by identity and not by index: when b and m* go to
// the bottom, m stays current although its index drops from 2 to 1. A step up from the top changes
// nothing.
TEST(ViewerLayers, Move) {
  const MoveCase cases[] = {
      {"to the top", {"a", "b", "c", "d"}, 0, 2, -6, {"a", "b", "d", "c"}, "a"},
      {"up one past its mask", {"a", "b", "m*", "d"}, 1, 1, -7, {"a", "d", "b", "m*"}, "b"},
      {"to the bottom", {"a", "b", "c"}, 2, 2, -9, {"c", "a", "b"}, "c"},
      {"down one", {"a", "b", "c"}, 0, 2, -8, {"a", "c", "b"}, "a"},
      {"with mask to the bottom", {"a", "b", "m*"}, 2, 1, 0, {"b", "m*", "a"}, "m"},
      {"out of range", {"a", "b"}, 0, 1, -7, {"a", "b"}, "a"},
      {"to itself", {"a", "b"}, 0, 1, 1, {"a", "b"}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Build(c.before);
    // With the constraints on, a request for one layer may end at another, as
    // SelectConstrainsSkipsUnselectableLayers shows. Off, the move starts from the index the case
    // names.
    v->SetLayersSelectConstrains(false);
    v->SetLayersCurrent(c.current);
    v->LayersMove(c.from, c.to);
    EXPECT_EQ(Stack(*v), c.after);
    EXPECT_EQ(v->CurrentLayer()->Name, c.currentName);
    ExpectConsistent(*v);
  }
}

TEST(ViewerLayers, InsertNeverSplitsALayerFromItsMask) {
  auto v = Build({"a", "b", "m*"});
  // Index 2 is the mask of b. Inserting there would part the two, so the new layer goes below b,
  // at 1, and becomes current.
  v->LayersInsert(2);
  EXPECT_EQ(v->LayersCurrent(), 1);
  v->CurrentLayer()->Name = "new";
  EXPECT_EQ(Stack(*v), (std::vector<std::string>{"a", "new", "b", "m*"}));
  ExpectConsistent(*v);
}

TEST(ViewerLayers, ClearKeepsLayerZero) {
  auto v = Build({"a", "b", "c"});
  // A position other than 0, so that the check after the clear can tell a reset layer record from
  // one that was merely kept.
  v->Layers(0)->PosX = 9;
  v->LayersClear();
  EXPECT_EQ(v->LayersCount(), 1);
  EXPECT_EQ(v->Layers(0)->PosX, 0);
  EXPECT_TRUE(v->Layers(0)->Locked);
  EXPECT_FALSE(v->Layers(0)->VisibleBox);
  ExpectConsistent(*v);
}

// Layer 0's framework bitmap is the layer's: it goes with the layer even
// after the bitmap let go of it (LeakSanitizer reports it otherwise), and
// moves with the pixels when layers swap. One the caller wraps stays the
// caller's.
TEST(ViewerLayers, Layer0KeepsItsFrameworkBitmapAndNoOther) {
  {
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(20, 20, kq24RGB);
    // Nothing is compared in this block: the viewer goes at its end, and a framework bitmap left
    // behind shows up only as a leak.
    v.KQBitmap()->FreeImage(true);
  }
  {
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(20, 20, kq24RGB);
    v.KQBitmap()->SetPixels(3, 3, TRGB{7, 8, 9});
    v.LayersAdd(5, 5, kq24RGB);
    // The swap puts the 20 x 20 picture into layer 1 and the 5 x 5 one into layer 0, which is then
    // removed. If the framework bitmap had stayed with its old layer, the pixels read below would
    // have gone with it.
    v.Layers(1)->Swap(v.Layers(0));
    v.LayersRemove(0);
    ASSERT_EQ(v.LayersCount(), 1);
    EXPECT_EQ(v.Layers(0)->Bitmap->Width(), 20);
    EXPECT_EQ(v.Layers(0)->Bitmap->Pixels(3, 3).g, 8);
  }
  // Declared outside the inner block so that it outlives the viewer. Reading its height afterwards
  // would touch freed memory if the viewer had deleted it.
  auto mine = std::make_unique<TBitmap>();
  mine->SetPixelFormat(pf24bit);
  mine->SetSize(8, 6);
  {
    TPictrelView v(nullptr);
    v.KQBitmap()->EncapsulateTBitmap(mine.get(), true);
    EXPECT_EQ(v.KQBitmap()->Width(), 8);
  }
  EXPECT_EQ(mine->Height(), 6);
}

TEST(ViewerLayers, SelectConstrainsSkipsUnselectableLayers) {
  auto v = Build({"a", "b", "c"});
  v->SetLayersCurrent(0);
  v->Layers(2)->Selectable = false;
  v->Layers(1)->Selectable = false;
  // The search goes downwards from the layer asked for. With 2 and 1 unselectable it ends at 0,
  // where the viewer already was; the second request, with 1 selectable again, ends at 1 and so
  // shows that it really searches.
  v->SetLayersCurrent(2);
  EXPECT_EQ(v->LayersCurrent(), 0);
  v->Layers(1)->Selectable = true;
  v->SetLayersCurrent(2);
  EXPECT_EQ(v->LayersCurrent(), 1);
}

TEST(ViewerLayers, RotateStoresWholeTurnsAsZero) {
  TKQLayer l(nullptr, nullptr, false);
  // Only exact multiples of 360 become 0. There is no reduction to one turn: 360.5 stays 360.5 and
  // does not become 0.5.
  const std::pair<double, double> cases[] = {{720, 0}, {360.5, 360.5}, {-360, 0}, {45, 45}, {0, 0}};
  for (auto [in, out] : cases) {
    l.SetRotate(in);
    EXPECT_EQ(l.Rotate(), out) << in;
  }
}

TEST(ViewerLayers, RecordRoundTrip) {
  TKQLayer a(nullptr, nullptr, false);
  a.Bitmap->Allocate(3, 2, kq24RGB);
  a.Bitmap->Fill(0x010203);
  a.ResizedWidth = 30;
  a.ResizedHeight = 20;
  a.Visible = false;
  a.VisibleBox = false;
  a.Selectable = false;
  a.Transparency = 77;
  a.Opacity = 0.25;
  a.PosX = -5;
  a.PosY = 6;
  a.ClientAreaBox = TRect{1, 2, 3, 4};
  a.Cropped = true;
  a.Locked = true;
  a.Magnify = TKQLayerMagnification{true, 3.5, kqmEllipse, kqmBackgroundLayer};
  a.Operation = kqlScreen;
  const char data[] = "user";
  // Four bytes, without the terminating zero of data: user data is counted and not a string.
  a.SetUserData(data, 4);
  a.ResampleFilter = rfLanczos3;
  a.UseResampleFilter = true;
  // The name is UTF-8 and takes 8 bytes, six for "Layer " and two for the accented letter. The
  // record length below counts these bytes, not characters.
  a.Name = "Layer \xC3\xA8";
  a.IsMask = true;
  a.DrawOuter = true;
  a.SetRotate(33.5);
  a.RotateCenterX = 0.1;
  a.RotateCenterY = 0.9;
  a.AlphaEdgeFeathering = 4;

  for (bool withBitmap : {false, true}) {
    SCOPED_TRACE(withBitmap);
    TMemoryStream s;
    s.WriteBuffer("xy", 2);  // the record starts where the stream is
    a.SaveInfo(s, withBitmap);
    EXPECT_EQ(s.Position(), s.Size());
    int32_t len = 0;
    s.SetPosition(2);
    s.ReadBuffer(&len, 4);
    // The stored length includes its own 4 bytes: it equals everything after the two bytes of
    // prefix.
    EXPECT_EQ(len, s.Size() - 2);
    if (!withBitmap) {
      EXPECT_EQ(len, 98 + 4 + 2 + 4 + 8 + 1 + 1 + 24 + 4 + 1);
    }
    // The magnifier as stored: Style at record offset 69 + 16, Source at + 17.
    const auto* bytes = static_cast<const uint8_t*>(s.Memory());
    // Reading the raw bytes pins down the layout. The round trip alone would still pass if saving
    // and loading changed in the same way. The 2 is the prefix, so Style is at 2 + 69 + 16 = 87 in
    // the buffer.
    EXPECT_EQ(bytes[2 + 69], 1);
    EXPECT_EQ(bytes[2 + 69 + 16], kqmEllipse);
    EXPECT_EQ(bytes[2 + 69 + 17], kqmBackgroundLayer);

    TKQLayer b(nullptr, nullptr, false);
    // Size and format differ from those of a, so a record without a bitmap can be seen to leave
    // this one alone.
    b.Bitmap->Allocate(1, 1, kq8g);
    s.SetPosition(2);
    ASSERT_TRUE(b.LoadInfo(s));
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(std::memcmp(&a.GUID, &b.GUID, 16), 0);
    EXPECT_EQ(b.ResizedWidth, 30);
    EXPECT_EQ(b.ResizedHeight, 20);
    EXPECT_FALSE(b.Visible);
    EXPECT_FALSE(b.VisibleBox);
    EXPECT_FALSE(b.Selectable);
    EXPECT_EQ(b.Transparency, 77);
    EXPECT_EQ(b.Opacity, 0.25);
    EXPECT_EQ(b.PosX, -5);
    EXPECT_EQ(b.PosY, 6);
    EXPECT_EQ(b.ClientAreaBox, (TRect{1, 2, 3, 4}));
    EXPECT_TRUE(b.Cropped);
    EXPECT_TRUE(b.Locked);
    EXPECT_TRUE(b.Magnify.Enabled);
    EXPECT_EQ(b.Magnify.Rate, 3.5);
    EXPECT_EQ(b.Magnify.Style, kqmEllipse);
    EXPECT_EQ(b.Magnify.Source, kqmBackgroundLayer);
    EXPECT_EQ(b.Operation, kqlScreen);
    ASSERT_EQ(b.UserDataLen, 4);
    EXPECT_EQ(std::memcmp(b.UserData, "user", 4), 0);
    EXPECT_NE(b.UserData, a.UserData);
    EXPECT_EQ(b.ResampleFilter, rfLanczos3);
    EXPECT_TRUE(b.UseResampleFilter);
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_TRUE(b.IsMask);
    EXPECT_TRUE(b.DrawOuter);
    EXPECT_EQ(b.Rotate(), 33.5);
    // The comparison is exact on purpose: 0.1 would not survive being stored as a 4-byte float.
    EXPECT_EQ(b.RotateCenterX, 0.1);
    EXPECT_EQ(b.RotateCenterY, 0.9);
    EXPECT_EQ(b.AlphaEdgeFeathering, 4);
    if (withBitmap) {
      EXPECT_EQ(b.Bitmap->Width(), 3);
      EXPECT_EQ(b.Bitmap->PixelFormat(), kq24RGB);
      EXPECT_EQ(b.Bitmap->Pixels(2, 1).r, 3);  // 0x00BBGGRR
    } else {
      EXPECT_EQ(b.Bitmap->Width(), 1);  // untouched
      EXPECT_EQ(b.Bitmap->PixelFormat(), kq8g);
    }
  }
}

TEST(ViewerLayers, CutRecordsFailCleanly) {
  TKQLayer a(nullptr, nullptr, false);
  a.Bitmap->Allocate(4, 4, kq24RGB);
  a.SetUserData("abcdef", 6);
  TMemoryStream full;
  a.SaveInfo(full, true);
  const auto* bytes = static_cast<const uint8_t*>(full.Memory());
  // The cuts fall at different places: nothing at all, inside the 4-byte length, inside the fixed
  // part, inside the user data (bytes 98 to 103, of which 100 keeps two) and one byte before the
  // end.
  for (int64_t n : {int64_t{0}, int64_t{3}, int64_t{50}, int64_t{100}, full.Size() - 1}) {
    SCOPED_TRACE(n);
    TMemoryStream cut;
    cut.WriteBuffer(bytes, n);
    // Writing leaves the position at the end, where even a whole record would fail to load.
    cut.SetPosition(0);
    TKQLayer b(nullptr, nullptr, false);
    EXPECT_FALSE(b.LoadInfo(cut));
  }
  // A user-data length beyond the stream is refused before allocating.
  TMemoryStream bad;
  bad.WriteBuffer(bytes, full.Size());
  const int32_t huge = 0x7FFFFFF0;
  // The user-data length is the last field of the 98-byte fixed part, so it sits at 94 in a record
  // that starts at 0.
  bad.SetPosition(94);
  bad.WriteBuffer(&huge, 4);
  bad.SetPosition(0);
  TKQLayer c(nullptr, nullptr, false);
  EXPECT_FALSE(c.LoadInfo(bad));
}

TEST(ViewerLayers, AssignAndSwap) {
  TKQLayer a(nullptr, nullptr, false), b(nullptr, nullptr, false);
  a.Bitmap->Allocate(5, 5, kq24RGB);
  a.Name = "a";
  a.PosX = 4;
  a.SetUserData("xyz", 3);
  a.SetRotate(10);
  // Assign copies the content but not the identity: b keeps its own GUID, and the rotation of 10
  // is not taken over either. Swap below exchanges the GUIDs too.
  b.Assign(&a);
  EXPECT_EQ(b.Name, "a");
  EXPECT_EQ(b.PosX, 4);
  EXPECT_EQ(b.Bitmap->Width(), 5);
  EXPECT_NE(b.UserData, a.UserData);  // each frees its own block
  EXPECT_EQ(b.Rotate(), 0.0);
  EXPECT_NE(std::memcmp(&a.GUID, &b.GUID, 16), 0);

  TKQLayer c(nullptr, nullptr, false);
  c.Name = "c";
  // Taken before the swap, because a.GUID holds the other layer's value afterwards.
  const TGUID ga = a.GUID;
  c.Swap(&a);
  EXPECT_EQ(c.Name, "a");
  EXPECT_EQ(a.Name, "c");
  EXPECT_EQ(std::memcmp(&c.GUID, &ga, 16), 0);
  EXPECT_EQ(c.Bitmap->Width(), 5);
  EXPECT_EQ(a.Bitmap->Width(), 0);
}

}  // namespace
