// The object heap, its handles, record copies and the shared picture table.

#include <cstdlib>
#include <cstring>

#include "core/kq_canvas.h"
#include "platform/canvas.h"
#include "vect_fixture.h"
#include "vector/extended_object.h"
#include "vector/text_format.h"

namespace {

// The template is a record of its own outside the heap: it counts as no object, yet its icon
// already takes entry 0 of the picture table. Pictures set on objects therefore start at entry 1.
TEST(VectLayer, NewLayerHoldsOnlyTheTemplate) {
  auto v = OffscreenVect();
  EXPECT_EQ(v->ObjectsCount(), 0);
  EXPECT_EQ(v->SelObjectsCount(), 0);
  ASSERT_EQ(v->BitmapsCount(), 1);
  EXPECT_EQ(v->BitmapRefCount(0), 1);
  TKQBitmap* icon = v->GetObjBitmap(kKQVTemplate);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Width(), 64);
  EXPECT_EQ(icon->Height(), 64);
  // The icon is drawn, not left black.
  EXPECT_NE(icon->Pixels(32, 32), (TRGB{0, 0, 0}));
  EXPECT_EQ(v->GetObjFontName(kKQVTemplate), "Arial");
  const TKQVObject& t = v->Template();
  EXPECT_EQ(t.Kind, kqkNONE);
  EXPECT_EQ(t.Transparency, 255);
  EXPECT_EQ(t.RulerType, kqrtQUOTECENTER);
  EXPECT_EQ(t.Style, (TKQVStyle{kqvsSelectable, kqvsMoveable, kqvsSizeable, kqvsVisible}));
  EXPECT_EQ(t.AnglePoints[2], (TPoint{50, 50}));
  EXPECT_EQ((TRect{t.x1, t.y1, t.x2, t.y2}), (TRect{0, 0, 63, 63}));
}

TEST(VectLayer, AnswersDialogCodeForArrowsAndCharacters) {
  auto v = OffscreenVect();
  TMessage m{};
  m.Msg = WM_GETDLGCODE;
  v->Dispatch(m);
  // 129 is DLGC_WANTARROWS (1) plus DLGC_WANTCHARS (128), so a dialog leaves arrow keys and typed
  // characters to the layer.
  EXPECT_EQ(m.Result, 129);
}

// An empty heap and a bad index in a filled heap raise different messages, so the first lookup has
// to run before any object is added. The template resolves even while the heap is empty.
TEST(VectHeap, HandleLookupAndErrors) {
  auto v = OffscreenVect();
  ExpectKQError([&] { v->GetObj(0); }, "Invalid Object Heap");
  EXPECT_EQ(v->GetObj(kKQVTemplate), &v->Template());
  EXPECT_EQ(v->AddNewObject(true), 0);
  ExpectKQError([&] { v->GetObj(1); }, "Invalid object index");
  ExpectKQError([&] { v->GetObj(-5); }, "Invalid object index");
  EXPECT_EQ(v->GetObj(kKQVLast), v->GetObj(0));
  // All and none are valid handles that name no single record, so they give null instead of
  // raising. Code that uses the result of GetObj has to allow for that.
  EXPECT_EQ(v->GetObj(kKQVAll), nullptr);
  EXPECT_EQ(v->GetObj(kKQVNone), nullptr);
}

// GetObj answers null for these two handles, so each operation on one object has to turn that into
// the index error before it touches a record. The object added first rules out the empty-heap
// message.
TEST(VectHeap, SingleObjectOperationsRejectAllAndNone) {
  auto v = OffscreenVect();
  v->AddNewObject(true);
  for (int32_t h : {kKQVAll, kKQVNone}) {
    SCOPED_TRACE(h);
    ExpectKQError([&] { v->SetObjPenColor(h, 0xFF); }, "Invalid object index");
    ExpectKQError([&] { v->GetObjRect(h); }, "Invalid object index");
    ExpectKQError([&] { v->SetObjText(h, u"x"); }, "Invalid object index");
    ExpectKQError([&] { v->RemoveObject(h); }, "Invalid object index");
  }
  EXPECT_EQ(v->ObjectsCount(), 1);
}

// A handle must keep naming the same object when others go. Removing 0 of 0, 1, 2 leaves a hole,
// so the heap count stays 3 while 2 objects remain; removing 2, the last, cuts the heap to 2.
// Index 0 then skips the hole and gives handle 1.
TEST(VectHeap, RemovedHandlesStayHolesAndTheLastShrinks) {
  auto v = OffscreenVect();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v->AddNewObject(true), i);
  v->RemoveObject(0);
  EXPECT_EQ(v->ObjHeapCount(), 3);
  EXPECT_EQ(v->ObjectsCount(), 2);
  EXPECT_NO_THROW(v->GetObjRect(1));
  EXPECT_NO_THROW(v->GetObjRect(2));
  v->RemoveObject(2);
  EXPECT_EQ(v->ObjHeapCount(), 2);
  EXPECT_EQ(v->ObjectsCount(), 1);
  EXPECT_EQ(v->GetObjFromIndex(0), 1);
}

// Removing a whole selection must also empty it, or it would keep handles of removed objects. With
// 1 and 3 gone, the indexes close up over the hole: index 1 now gives handle 2.
TEST(VectHeap, RemovesTheSelectedObjects) {
  auto v = OffscreenVect();
  for (int i = 0; i < 4; ++i) v->AddNewObject(true);
  v->AddSelObject(1);
  v->AddSelObject(3);
  v->RemoveObject(kKQVSelected);
  EXPECT_EQ(v->SelObjectsCount(), 0);
  EXPECT_EQ(v->ObjectsCount(), 2);
  EXPECT_EQ(v->GetObjFromIndex(0), 0);
  EXPECT_EQ(v->GetObjFromIndex(1), 2);
}

TEST(VectHeap, NewObjectsTakeTheTemplateDefaultsAfterAReset) {
  auto v = OffscreenVect();
  v->SetObjPenColor(kKQVTemplate, 0x123456);
  v->SetObjPenWidth(kKQVTemplate, 7);
  // True resets the template once the new record has taken its values, so object 0 gets the custom
  // pen and object 1 the plain one, white and 1 wide.
  EXPECT_EQ(v->AddNewObject(true), 0);
  EXPECT_EQ(v->AddNewObject(true), 1);
  EXPECT_EQ(v->GetObjPenColor(0), 0x123456);
  EXPECT_EQ(v->GetObjPenWidth(0), 7);
  EXPECT_EQ(v->GetObjPenColor(1), 0xFFFFFF);
  EXPECT_EQ(v->GetObjPenWidth(1), 1);
  // Without the reset the template keeps its custom values.
  v->SetObjPenWidth(kKQVTemplate, 9);
  v->AddNewObject(false);
  EXPECT_EQ(v->GetObjPenWidth(kKQVTemplate), 9);
}

TEST(VectHeap, AddNewObjectWithKindRectAndColour) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkTEXT, TRect{5, 6, 50, 20}, 0xFF00, true);
  EXPECT_EQ(v->GetObjKind(h), kqkTEXT);
  EXPECT_EQ(v->GetObjRect(h), (TRect{5, 6, 50, 20}));
  EXPECT_EQ(v->GetObjPenColor(h), 0xFF00);
  EXPECT_EQ(v->GetObjText(h), u"");
  EXPECT_EQ(v->GetObjFontName(h), "Arial");
}

// The first object brings room for 522 records. The 513th adds a step of 512, giving 1034,
// although ten places were still free.
TEST(VectHeap, GrowsByTheFixedSteps) {
  auto v = OffscreenVect();
  v->AddNewObject(true);
  EXPECT_EQ(v->ObjHeapCapacity(), 522);
  for (int i = 1; i < 513; ++i) v->AddNewObject(true);
  EXPECT_EQ(v->ObjHeapCapacity(), 512 + 522);
}

// Past 8192 objects the heap grows by half its count instead of by 512. The 8193rd object takes
// the capacity from 8202 to 12288. That lasts through 11776 objects, and the 11777th makes it
// 17664, again before the room has run out.
TEST(VectHeap, LargeHeapsGrowByHalfTheirSizeAndKeepTheirRecords) {
  TPictrelVect v(nullptr);
  v.LockUpdate();
  const auto add = [&v](int32_t upTo) {
    while (v.ObjectsCount() < upTo) {
      const int32_t n = v.ObjectsCount();
      // Each record gets values computed from its own number, so one that is lost or misplaced in
      // a move shows up. A line keeps its corners as given: for 8191 the rectangle runs from y 43
      // up to y 3.
      v.AddNewObject(kqkLINE, TRect{n, n % 97, n + 1, n % 89}, n & 0xFFFFFF, false);
    }
  };
  add(8192);
  EXPECT_EQ(v.ObjHeapCapacity(), 8192 - 512 + 522);  // the fixed steps so far
  add(8193);
  EXPECT_EQ(v.ObjHeapCapacity(), 8192 + 8192 / 2);
  add(11776);
  EXPECT_EQ(v.ObjHeapCapacity(), 8192 + 8192 / 2);
  add(11777);
  EXPECT_EQ(v.ObjHeapCapacity(), 11776 + 11776 / 2);
  // The samples are the first record, the last of the first 512, both sides of the change at 8192
  // and the newest one. With no removals, index and handle are equal.
  for (int32_t h : {0, 511, 8191, 8192, 11776}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(v.GetObjRect(h), (TRect{h, h % 97, h + 1, h % 89}));
    EXPECT_EQ(v.GetObjPenColor(h), h & 0xFFFFFF);
    EXPECT_EQ(v.GetObjFromIndex(h), h);
  }
  v.UnLockUpdateEx();
}

// A source record with every owned part filled for its kind.
int32_t AddRichObject(VectProbe& v, TKQVObjectKind kind) {
  TKQVObject& t = v.Template();
  const int32_t h = v.AddNewObject(false);
  v.SetObjKind(h, kind);
  // The corners are given in reverse on purpose, so that the copy test can tell which kinds put
  // them in order.
  v.SetObjRect(h, TRect{40, 30, 10, 5});
  TKQVObject& o = *v.GetObj(h);
  // The record owns its name as a raw array, so the old one is freed before the pointer is
  // overwritten.
  delete[] o.Name;
  o.Name = KQVStrNewA("named");
  if (kind == kqkTEXT || kind == kqkLINELABEL || kind == kqkEXTENDED || kind == kqkMEMO) {
    v.SetObjText(h, u"hello");
    if (kind != kqkMEMO) {
      // The record takes over this array, and CurvedLen has to match its length because the
      // pointer alone does not carry it.
      o.CurvedPos = new TDPoint[2]{{1, 2}, {3, 4}};
      o.CurvedLen = 2;
    }
  }
  if (kind == kqkMEMO) {
    // The values index the two entries of TextFormat made next, so none may exceed 1. Only the
    // second entry gets a height of -30, which lets the copy test check that the entries were
    // duplicated in order.
    o.TextFormatRef = new int32_t[6]{0, 0, 1, 1, 1, 0};
    o.TextFormat = new std::vector<TKQCharInfo*>{new TKQCharInfo(), new TKQCharInfo()};
    (*o.TextFormat)[1]->height = -30;
    o.MemoHasBitmap = true;
  }
  if (kind == kqkBITMAP || kind == kqkMEMO) {
    // The picture dies at the end of this block, so the layer has to keep a copy of its own.
    auto pic = SolidPicture(4, 3, 77);
    v.SetObjBitmap(h, pic.get());
  }
  if (kind == kqkPOLYLINE) v.SetObjPolylinePoints(h, {{1, 1}, {9, 3}, {4, 8}});
  if (kind == kqkEXTENDED) {
    o.extendedObject = new TKQExtendedObject();
    o.extendedObject->SetParent(&v);
  }
  void* block = std::malloc(8);
  std::memset(block, 1, 8);
  // The pointer goes in first, then the length. A length above 0 makes the block the layer's to
  // free; with 0 it would stay the caller's.
  v.SetObjUserData(h, block);
  v.SetObjUserDataLength(h, 8);
  (void)t;
  return h;
}

// The source is removed before anything is checked, so a part that was shared instead of
// duplicated would be read after it was freed.
TEST(VectHeap, CopiesOfEveryKindOutliveTheirSource) {
  for (int k = kqkNONE; k <= kqkEXTENDED; ++k) {
    const auto kind = static_cast<TKQVObjectKind>(k);
    SCOPED_TRACE(k);
    auto v = OffscreenVect();
    const int32_t src = AddRichObject(*v, kind);
    const int32_t copy = v->AddObjectCopy(*v->GetObj(src));
    v->RemoveObject(src);
    const TKQVObject& c = *v->GetObj(copy);
    EXPECT_EQ(c.Kind, kind);
    EXPECT_STREQ(c.Name, "named");
    // User data is not carried over: with the same pointer and length in both records, the block
    // would be freed twice.
    EXPECT_EQ(c.UserData, nullptr);
    EXPECT_EQ(c.UserDataLength, 0);
    ASSERT_NE(c.softShadow, nullptr);
    // In these four kinds the order of the points has a meaning, so it is not normalised. For the
    // others {40, 30, 10, 5} becomes {10, 5, 40, 30}.
    const bool ordered =
        kind != kqkLINE && kind != kqkRULER && kind != kqkPOLYLINE && kind != kqkLINELABEL;
    if (ordered) {
      EXPECT_EQ(v->GetObjRect(copy), (TRect{10, 5, 40, 30}));
    }
    if (kind == kqkTEXT || kind == kqkLINELABEL || kind == kqkEXTENDED) {
      EXPECT_EQ(v->GetObjText(copy), u"hello");
      ASSERT_EQ(c.CurvedLen, 2);
      EXPECT_EQ(c.CurvedPos[1].Y, 4);
      EXPECT_EQ(v->GetObjFontName(copy), "Arial");
    }
    if (kind == kqkMEMO) {
      EXPECT_EQ(v->GetObjText(copy), u"hello");
      ASSERT_NE(c.TextFormat, nullptr);
      ASSERT_EQ(c.TextFormat->size(), 2u);
      EXPECT_EQ((*c.TextFormat)[1]->height, -30);
      EXPECT_EQ(c.TextFormatRef[3], 1);
    }
    if (kind == kqkBITMAP || kind == kqkMEMO) {
      ASSERT_NE(v->GetObjBitmap(copy), nullptr);
      EXPECT_EQ(v->GetObjBitmap(copy)->Width(), 4);
      // Source and copy shared one entry with a count of 2, and removing the source brought it
      // down to 1.
      EXPECT_EQ(v->BitmapRefCount(c.BitmapIdx), 1);
    } else {
      EXPECT_EQ(c.BitmapIdx, -1);
    }
    if (kind == kqkPOLYLINE) {
      ASSERT_EQ(v->GetObjPolylinePointsCount(copy), 3);
      EXPECT_EQ(v->GetObjPolylinePoints(copy, 1), (TPoint{9, 3}));
    } else {
      EXPECT_EQ(c.PolyPoints, nullptr);
    }
    if (kind == kqkEXTENDED) {
      ASSERT_NE(c.extendedObject, nullptr);
      // The duplicated extended object has to be bound to the new handle and record; still bound
      // to the source, it would work on a removed object.
      EXPECT_EQ(c.extendedObject->HOBJ(), copy);
      EXPECT_EQ(c.extendedObject->Object(), &c);
    } else {
      EXPECT_EQ(c.extendedObject, nullptr);
    }
  }
}

// Sharing goes by content: p1 and p2 are separate bitmaps with equal pixels. When the count falls
// to 0 the picture is freed but its slot stays, and the next new picture takes that slot, so an
// index may not be kept after its last user is gone.
TEST(VectPictures, EqualPicturesShareOneCountedEntry) {
  auto v = OffscreenVect();
  const int32_t a = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
  const int32_t b = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
  auto p1 = SolidPicture(5, 5, 100);
  auto p2 = SolidPicture(5, 5, 100);
  v->SetObjBitmap(a, p1.get());
  v->SetObjBitmap(b, p2.get());
  const int32_t idx = v->GetObj(a)->BitmapIdx;
  EXPECT_EQ(v->GetObj(b)->BitmapIdx, idx);
  EXPECT_EQ(v->BitmapRefCount(idx), 2);
  v->RemoveObject(a);
  EXPECT_EQ(v->BitmapRefCount(idx), 1);
  v->RemoveObject(b);
  EXPECT_EQ(v->BitmapRefCount(idx), 0);
  EXPECT_EQ(v->GetBitmapByIndex(idx), nullptr);
  const int32_t c = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
  auto p3 = SolidPicture(6, 2, 10);
  v->SetObjBitmap(c, p3.get());
  EXPECT_EQ(v->GetObj(c)->BitmapIdx, idx);
}

TEST(VectPictures, WithoutSharingEqualPicturesGetTheirOwnEntries) {
  auto v = OffscreenVect();
  v->SetShareBitmaps(false);
  const int32_t a = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
  const int32_t b = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
  auto p = SolidPicture(5, 5, 100);
  v->SetObjBitmap(a, p.get());
  v->SetObjBitmap(b, p.get());
  // Even the very same bitmap set twice gives two entries, each with a count of 1.
  EXPECT_NE(v->GetObj(a)->BitmapIdx, v->GetObj(b)->BitmapIdx);
  EXPECT_EQ(v->BitmapRefCount(v->GetObj(a)->BitmapIdx), 1);
  // A copy of a record gets its own picture too.
  const int32_t c = v->AddObjectCopy(*v->GetObj(a));
  EXPECT_NE(v->GetObj(c)->BitmapIdx, v->GetObj(a)->BitmapIdx);
}

TEST(VectPictures, ReassigningAnObjectsOwnPictureKeepsIt) {
  for (bool share : {true, false}) {
    SCOPED_TRACE(share);
    auto v = OffscreenVect();
    v->SetShareBitmaps(share);
    const int32_t a = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
    auto p = SolidPicture(5, 4, 60);
    v->SetObjBitmap(a, p.get());
    // The source here is the table's own entry. Releasing the old picture before taking the new
    // one would drop the count to 0 and free the bitmap being assigned.
    v->SetObjBitmap(a, v->GetObjBitmap(a));
    v->SetObjBitmapIndex(a, v->GetObj(a)->BitmapIdx);
    ASSERT_NE(v->GetObjBitmap(a), nullptr);
    EXPECT_EQ(v->GetObjBitmap(a)->Width(), 5);
    EXPECT_EQ(v->BitmapRefCount(v->GetObj(a)->BitmapIdx), 1);
  }
}

TEST(VectPictures, RemoveAllKeepsTheTemplatePictureAndCompactRenumbers) {
  auto v = OffscreenVect();
  int32_t last = -1;
  for (double value : {10.0, 20.0, 30.0}) {
    last = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
    auto p = SolidPicture(3, 3, value);
    v->SetObjBitmap(last, p.get());
  }
  v->RemoveObject(1);
  // Entry 0 is the template's and the three pictures take 1 to 3. Removing object 1 empties entry
  // 2, so compacting moves entry 3 down to 2 and has to rewrite the index in the last object's
  // record. Red 30 proves that it still finds its own picture.
  v->CompactBitmaps();
  EXPECT_EQ(v->BitmapsCount(), 3);
  EXPECT_EQ(v->GetObj(last)->BitmapIdx, 2);
  EXPECT_EQ(v->GetObjBitmap(last)->Pixels(0, 0).r, 30);

  v->RemoveAllObjects();
  EXPECT_EQ(v->ObjectsCount(), 0);
  // The template still refers to entry 0, so clearing the objects must not clear the whole table.
  ASSERT_EQ(v->BitmapsCount(), 1);
  EXPECT_EQ(v->BitmapRefCount(0), 1);
  EXPECT_EQ(v->GetObjBitmap(kKQVTemplate)->Width(), 64);
  ExpectKQError([&] { v->GetObj(0); }, "Invalid Object Heap");
}

TEST(VectHeap, OwnedUserDataIsFreedWhenReplacedOrRemoved) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(true);
  v->SetObjUserData(h, std::malloc(16));
  v->SetObjUserDataLength(h, 16);
  // The leak checker fails the run if the first block is lost here.
  v->SetObjUserData(h, std::malloc(32));
  // Replacing the pointer leaves the length alone: it still says 16 for a block of 32 bytes, and
  // being above 0 it keeps the new block owned by the layer.
  EXPECT_EQ(v->GetObj(h)->UserDataLength, 16);
  // A caller's block (length 0) stays the caller's.
  static char mine[4];
  // The length stays 0 here. The block is static, so an attempt to free it when null replaces it
  // would be an error.
  const int32_t g = v->AddNewObject(true);
  v->SetObjUserData(g, mine);
  v->SetObjUserData(g, nullptr);
  v->RemoveObject(h);
}

// No object is removed by hand, so destroying the form is what has to release every owned part of
// every kind, this time for a layer that has a window.
TEST(VectLayer, DestroysWithEveryKindOfOwnedPart) {
  FormWithVect f;
  for (int k = kqkNONE; k <= kqkEXTENDED; ++k)
    AddRichObject(*f.view, static_cast<TKQVObjectKind>(k));
  f.view->SetExtendedObjectToPut("nothing registered");
  // The form frees the layer with its objects, pictures and editors.
}

}  // namespace

namespace {

// An extended object draws in its record's font: CreateFont puts it on the
// canvas at the height asked for and in the pen's colour, DestroyFont puts
// the canvas's own font back; on a smooth canvas the same.
TEST(VectExtendedFont, CreateFontSelectsTheRecordsFontUntilDestroyFont) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkEXTENDED, {0, 0, 10, 10}, 0, false);
  v->SetObjFontName(h, "DejaVu Serif");
  v->SetObjFontStyles(h, {fsItalic});
  TKQExtendedObject eo;
  // The extended object is a local one that the record does not own. The parent and the handle
  // together lead it to the record whose font is used.
  eo.SetParent(v.get());
  eo.Instance(h);
  for (const bool smooth : {false, true}) {
    SCOPED_TRACE(smooth);
    TCanvas canvas;
    canvas.Font()->Name = "Tahoma";
    canvas.Font()->Color = clBlue;
    canvas.Pen()->Color = clRed;
    // This wraps the same canvas, so in the smooth pass the font is selected through the wrapper,
    // while the checks read the canvas beneath and must see the same result.
    TKQCanvas kq(&canvas, true, false);
    if (smooth)
      eo.CreateFont(&kq, -33);
    else
      eo.CreateFont(&canvas, -33);
    EXPECT_EQ(canvas.Font()->Name, "DejaVu Serif");
    EXPECT_EQ(canvas.Font()->Height(), -33);
    EXPECT_TRUE(canvas.Font()->Style.Contains(fsItalic));
    // The canvas font was blue and the pen red, so red can only have come from the pen.
    EXPECT_EQ(canvas.Font()->Color, clRed);
    if (smooth)
      eo.DestroyFont(&kq);
    else
      eo.DestroyFont(&canvas);
    EXPECT_EQ(canvas.Font()->Name, "Tahoma");
    EXPECT_EQ(canvas.Font()->Color, clBlue);
    eo.DestroyFont(&canvas);  // nothing selected: nothing changes
    EXPECT_EQ(canvas.Font()->Name, "Tahoma");
  }
}

}  // namespace
