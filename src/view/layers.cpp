/*
 * Implements one layer of a viewer: what it owns, how its coordinates map to the screen, and how
 * it is stored in a stream. The bitmap, the user block and the cached mask are each released by
 * their own method, which the destructor calls. A displayed size of 0 means the bitmap's own size,
 * and the coordinate conversions scale between the two after or before asking the owning view for
 * its zoom and scroll mapping. SaveInfo and LoadInfo are a pair that must list the same fields in
 * the same order and widths.
 */
#include "view/layers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/numeric.h"
#include "core/raw_dump.h"
#include "core/streams.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "view/pictrel_view.h"

TGUID KQNewLayerGUID() {
  // One generator per thread, seeded once, so that concurrent callers share no state and need no
  // lock.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  TGUID g{};
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t r = gen();
    std::memcpy(b + i, &r, 8);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  std::memcpy(&g, b, 16);
  return g;
}

// ---------------------------------------------------------------- life

TKQLayer::TKQLayer(TPictrelView* Owner, TKQBitmap* TemplateBitmap, bool JustAssign)
    : GUID(KQNewLayerGUID()), fOwner(Owner) {
  // The layer takes the given bitmap itself here, and as FreeBitmapOnDestroy is set below, it will
  // delete it. A caller that wants to keep the bitmap must clear that flag afterwards.
  if (JustAssign) {
    Bitmap = TemplateBitmap;
  } else {
    Bitmap = new TKQBitmap();
    // Just the storage place, size and pixel format are taken from the template; its pixels are
    // not copied.
    if (TemplateBitmap) {
      if (TemplateBitmap->EncapsulatedFromTBitmap() || TemplateBitmap->Location() == kqTBitmap) {
        // A framework bitmap of the same shape, held by the new bitmap.
        Bitmap->SetLocation(kqTBitmap);
      } else {
        Bitmap->SetLocation(TemplateBitmap->Location());
      }
      if (TemplateBitmap->Width() > 0 && TemplateBitmap->Height() > 0 &&
          TemplateBitmap->PixelFormat() != kqnull)
        Bitmap->Allocate(TemplateBitmap->Width(), TemplateBitmap->Height(),
                         TemplateBitmap->PixelFormat());
    }
  }
  FreeBitmapOnDestroy = true;
  SetDefaults();
}

TKQLayer::~TKQLayer() {
  if (FreeBitmapOnDestroy) FreeBitmap();
  FreeUserData();
  FreeCachedLayerMask();
}

void TKQLayer::FreeBitmap() {
  // The bitmap first: it may still wrap the framework bitmap.
  delete Bitmap;
  Bitmap = nullptr;
  FreeFramework();
}

void TKQLayer::HoldFramework(TBitmap* Framework) {
  // Ownership passes to the layer and a framework bitmap held before is released, so Bitmap must
  // no longer wrap the former one.
  fFramework.reset(Framework);
}

void TKQLayer::FreeFramework() {
  fFramework.reset();
}

void TKQLayer::FreeUserData() {
  // A pointer with length 0 is a plain value set by a caller, not a block of this layer, so it is
  // dropped without being freed.
  if (UserData && UserDataLen > 0) std::free(UserData);
  UserData = nullptr;
  UserDataLen = 0;
}

void TKQLayer::SetUserData(const void* Data, int32_t Len) {
  // The old block goes first, so Data must not point into it. The fields are then null and 0,
  // which is also the state left by empty input or a failed allocation.
  FreeUserData();
  if (!Data || Len <= 0) return;
  UserData = std::malloc(static_cast<size_t>(Len));
  if (!UserData) return;
  std::memcpy(UserData, Data, static_cast<size_t>(Len));
  UserDataLen = Len;
}

void TKQLayer::SetCachedLayerMask(TKQBitmap* Mask) {
  // Storing the mask already held must do nothing: the delete below would otherwise free the very
  // bitmap being kept. Any other mask becomes the layer's to delete.
  if (Mask == fCachedLayerMask) return;
  delete fCachedLayerMask;
  fCachedLayerMask = Mask;
}

void TKQLayer::FreeCachedLayerMask() {
  delete fCachedLayerMask;
  fCachedLayerMask = nullptr;
}

void TKQLayer::SetDefaults() {
  Visible = true;
  // 255 is the upper bound for a pixel's alpha and 1.0 leaves it unscaled, so a new layer shows
  // its bitmap at full strength.
  Transparency = 255;
  Opacity = 1.0;
  PosX = 0;
  PosY = 0;
  ClientAreaBox = TRect{0, 0, 0, 0};
  // 0 in either size makes Width or Height fall back to the bitmap's.
  ResizedWidth = 0;
  ResizedHeight = 0;
  Cropped = false;
  VisibleBox = true;
  Selectable = true;
  Locked = false;
  Magnify = TKQLayerMagnification{false, 2.0, kqmRectangle, kqmCanvas};
  Operation = kqlNormal;
  // The pointer is dropped, not freed: a caller's block stays the caller's.
  UserData = nullptr;
  UserDataLen = 0;
  IsMask = false;
  DrawOuter = false;
  DrawingInfo = TKQDrawingInfo{};
  fRotate = 0.0;
  RotateCenterX = 0.5;
  RotateCenterY = 0.5;
}

void TKQLayer::Assign(TKQLayer* Source) {
  if (!Source || Source == this) return;
  ResizedWidth = Source->ResizedWidth;
  ResizedHeight = Source->ResizedHeight;
  // The pixels are assigned into the existing bitmap, so the target's Bitmap pointer stays the
  // same. If either layer has no bitmap, only the settings are taken over. The GUID is not copied
  // either: the target keeps its identity.
  if (Bitmap && Source->Bitmap) Bitmap->Assign(Source->Bitmap);
  Visible = Source->Visible;
  VisibleBox = Source->VisibleBox;
  Selectable = Source->Selectable;
  Transparency = Source->Transparency;
  Opacity = Source->Opacity;
  AlphaEdgeFeathering = Source->AlphaEdgeFeathering;
  PosX = Source->PosX;
  PosY = Source->PosY;
  ClientAreaBox = Source->ClientAreaBox;
  Cropped = Source->Cropped;
  Locked = Source->Locked;
  Magnify = Source->Magnify;
  Operation = Source->Operation;
  // Each layer frees its own block: the copy gets a block of its own.
  if (Source->UserData && Source->UserDataLen > 0) {
    SetUserData(Source->UserData, Source->UserDataLen);
  } else {
    FreeUserData();
    // Reached when the source owns no block: its pointer, if there is one, is shared as a plain
    // value, and the length of 0 keeps both layers from freeing it.
    UserData = Source->UserData;
  }
  ResampleFilter = Source->ResampleFilter;
  UseResampleFilter = Source->UseResampleFilter;
  Name = Source->Name;
  IsMask = Source->IsMask;
  DrawOuter = Source->DrawOuter;
}

void TKQLayer::Swap(TKQLayer* OtherLayer) {
  if (!OtherLayer || OtherLayer == this) return;
  TKQLayer& o = *OtherLayer;
  std::swap(ResizedWidth, o.ResizedWidth);
  std::swap(ResizedHeight, o.ResizedHeight);
  std::swap(Visible, o.Visible);
  std::swap(VisibleBox, o.VisibleBox);
  std::swap(Selectable, o.Selectable);
  std::swap(Transparency, o.Transparency);
  std::swap(Opacity, o.Opacity);
  std::swap(PosX, o.PosX);
  std::swap(PosY, o.PosY);
  std::swap(Cropped, o.Cropped);
  std::swap(Locked, o.Locked);
  std::swap(Magnify, o.Magnify);
  std::swap(Operation, o.Operation);
  // Pointer and length must move together, since the length decides whether the destructor frees
  // the block.
  std::swap(UserData, o.UserData);
  std::swap(UserDataLen, o.UserDataLen);
  std::swap(ResampleFilter, o.ResampleFilter);
  std::swap(UseResampleFilter, o.UseResampleFilter);
  std::swap(Name, o.Name);
  std::swap(IsMask, o.IsMask);
  std::swap(DrawOuter, o.DrawOuter);
  std::swap(FreeBitmapOnDestroy, o.FreeBitmapOnDestroy);
  std::swap(GUID, o.GUID);
  std::swap(AlphaEdgeFeathering, o.AlphaEdgeFeathering);
  // The Bitmap pointers stay with their layers; what they hold is exchanged through SwitchTo.
  if (Bitmap && o.Bitmap) {
    // The framework bitmap follows the pixels that may wrap it.
    o.Bitmap->SwitchTo(Bitmap);
    std::swap(fFramework, o.fFramework);
  }
}

// ---------------------------------------------------------------- sizes and rotation

int32_t TKQLayer::Width() const {
  // Each axis decides alone: with a bitmap of 800 x 600, a ResizedWidth of 400 and a ResizedHeight
  // of 0, the layer measures 400 x 600.
  if (ResizedWidth != 0) return ResizedWidth;
  return Bitmap ? Bitmap->Width() : 0;
}

int32_t TKQLayer::Height() const {
  if (ResizedHeight != 0) return ResizedHeight;
  return Bitmap ? Bitmap->Height() : 0;
}

void TKQLayer::SetRotate(double Value) {
  double ip = 0.0;
  // Whole turns are stored as exactly 0, so a test for no rotation can compare with 0: 720 and
  // -360 become 0, while 450 and 360.5 are kept as given.
  const double frac = std::modf(Value, &ip);
  if (frac == 0.0 && std::fmod(ip, 360.0) == 0.0)
    fRotate = 0.0;
  else
    fRotate = Value;
}

// ---------------------------------------------------------------- conversions

int32_t TKQLayer::ConvXScr2Bmp(int32_t x) const {
  const int32_t w = Width();
  if (w == 0 || !fOwner || !Bitmap) return 0;
  // The layer's offset is removed in screen pixels, the owner maps the rest to unzoomed units, and
  // the last step scales from displayed to bitmap width. PosX 100 at zoom 200 gives p = 200; if
  // the owner then answers 50, a bitmap 800 wide shown at 400 yields 100. The product is formed as
  // a double so that it cannot overflow an integer.
  const int32_t p = TruncInt(PosX * fOwner->ZoomX() / 100.0);
  const int32_t b = fOwner->XScr2Bmp(x - p);
  return TruncInt(static_cast<double>(b) * Bitmap->Width() / w);
}

int32_t TKQLayer::ConvYScr2Bmp(int32_t y) const {
  const int32_t h = Height();
  // The displayed height is the divisor of the last step, so a layer without height answers 0
  // here.
  if (h == 0 || !fOwner || !Bitmap) return 0;
  const int32_t p = TruncInt(PosY * fOwner->ZoomY() / 100.0);
  const int32_t b = fOwner->YScr2Bmp(y - p);
  return TruncInt(static_cast<double>(b) * Bitmap->Height() / h);
}

int32_t TKQLayer::ConvXBmp2Scr(int32_t x) const {
  // The reverse path scales to the displayed size first, then lets the owner map it, then adds the
  // zoomed offset. For a bitmap 800 wide shown at 400, x = 100 is passed to the owner as 50, and
  // PosX 30 at zoom 150 adds 45.
  if (!fOwner || !Bitmap || Bitmap->Width() == 0) return 0;
  // Both terms may be near the ends of the integer range: add them wide.
  return TruncInt(static_cast<double>(fOwner->XBmp2Scr(
                      TruncInt(static_cast<double>(Width()) * x / Bitmap->Width()))) +
                  Trunc(PosX * fOwner->ZoomX() / 100.0));
}

int32_t TKQLayer::ConvYBmp2Scr(int32_t y) const {
  if (!fOwner || !Bitmap || Bitmap->Height() == 0) return 0;
  return TruncInt(static_cast<double>(fOwner->YBmp2Scr(
                      TruncInt(static_cast<double>(Height()) * y / Bitmap->Height()))) +
                  Trunc(PosY * fOwner->ZoomY() / 100.0));
}

int32_t TKQLayer::GetIndex() const {
  // The index is searched for on each call, not stored, so it stays right when layers are moved.
  // -1 stands for no owner as well as for a layer its owner does not list.
  if (!fOwner) return -1;
  for (int32_t i = 0; i < fOwner->LayersCount(); ++i)
    if (fOwner->Layers(i) == this) return i;
  return -1;
}

TKQLayer* TKQLayer::GetLayerMask() const {
  const int32_t i = GetIndex();
  // GetIndex answers -1 without an owner, so the first test also keeps fOwner from being used when
  // null. The topmost layer has nothing above it and hence no mask.
  if (i < 0 || i + 1 >= fOwner->LayersCount()) return nullptr;
  TKQLayer* above = fOwner->Layers(i + 1);
  return above->IsMask ? above : nullptr;
}

// ---------------------------------------------------------------- the record

namespace {

// Writes the value's bytes as they lie in memory, so T must be trivially copyable, and changing
// the type of a stored field changes the record's layout.
template <typename T>
void Put(TStream& s, const T& v) {
  s.WriteBuffer(&v, sizeof(T));
}
void PutBool(TStream& s, bool v) {
  const uint8_t b = v ? 1 : 0;
  s.WriteBuffer(&b, 1);
}

template <typename T>
bool Get(TStream& s, T& v) {
  // A short read may leave v partly overwritten, which is why LoadInfo reads into locals and not
  // into the layer.
  return s.Read(&v, sizeof(T)) == static_cast<int64_t>(sizeof(T));
}
bool GetBool(TStream& s, bool& v) {
  uint8_t b = 0;
  if (s.Read(&b, 1) != 1) return false;
  v = b != 0;
  return true;
}

// The magnifier as stored: Enabled at 0, Rate at 8, Style at 16, Source at 17, zero padding.
void PutMagnify(TStream& s, const TKQLayerMagnification& m) {
  // Filling the bytes by hand keeps the stored form independent of how the struct is laid out, and
  // the zeroed array makes equal settings give equal bytes.
  uint8_t rec[24] = {};
  rec[0] = m.Enabled ? 1 : 0;
  std::memcpy(rec + 8, &m.Rate, 8);
  rec[16] = static_cast<uint8_t>(m.Style);
  rec[17] = static_cast<uint8_t>(m.Source);
  s.WriteBuffer(rec, 24);
}
bool GetMagnify(TStream& s, TKQLayerMagnification& m) {
  uint8_t rec[24];
  if (s.Read(rec, 24) != 24) return false;
  m.Enabled = rec[0] != 0;
  std::memcpy(&m.Rate, rec + 8, 8);
  // Any byte that is not the one known alternative falls back to the rectangle, and below to the
  // canvas, so no invalid enum value enters the layer.
  m.Style = rec[16] == kqmEllipse ? kqmEllipse : kqmRectangle;
  m.Source = rec[17] == kqmBackgroundLayer ? kqmBackgroundLayer : kqmCanvas;
  return true;
}

}  // namespace

void TKQLayer::SaveInfo(TStream& Stream, bool SaveBitmap) {
  // The record's length is known only at the end, so the stream must be able to seek back to this
  // position.
  const int64_t start = Stream.Position();
  Put<int32_t>(Stream, 0);  // patched below
  Put(Stream, GUID);
  Put<int32_t>(Stream, ResizedWidth);
  Put<int32_t>(Stream, ResizedHeight);
  PutBool(Stream, Visible);
  PutBool(Stream, VisibleBox);
  PutBool(Stream, Selectable);
  Put<int32_t>(Stream, Transparency);
  Put<double>(Stream, Opacity);
  Put<int32_t>(Stream, PosX);
  Put<int32_t>(Stream, PosY);
  Put<int32_t>(Stream, ClientAreaBox.Left);
  Put<int32_t>(Stream, ClientAreaBox.Top);
  Put<int32_t>(Stream, ClientAreaBox.Right);
  Put<int32_t>(Stream, ClientAreaBox.Bottom);
  PutBool(Stream, Cropped);
  PutBool(Stream, Locked);
  PutMagnify(Stream, Magnify);
  Put<uint8_t>(Stream, static_cast<uint8_t>(Operation));
  // A pointer without a length has no content that could be stored; it is written as length 0 and
  // is lost on loading.
  const bool hasData = UserData != nullptr && UserDataLen > 0;
  Put<int32_t>(Stream, hasData ? UserDataLen : 0);
  if (hasData) Stream.WriteBuffer(UserData, UserDataLen);
  Put<uint8_t>(Stream, static_cast<uint8_t>(ResampleFilter));
  PutBool(Stream, UseResampleFilter);
  KQWriteAnsiString(Stream, Name);
  PutBool(Stream, IsMask);
  PutBool(Stream, DrawOuter);
  Put<double>(Stream, fRotate);
  Put<double>(Stream, RotateCenterX);
  Put<double>(Stream, RotateCenterY);
  Put<int32_t>(Stream, AlphaEdgeFeathering);
  // The stored flag tells LoadInfo whether pixels follow, so it must reflect the bitmap's presence
  // as well as the caller's wish.
  const bool withBitmap = SaveBitmap && Bitmap != nullptr;
  PutBool(Stream, withBitmap);
  if (withBitmap) KQSaveRAWToBufferOrStream(*Bitmap, nullptr, &Stream, false);
  const int64_t end = Stream.Position();
  // The length counts its own four bytes: a record from 100 to 350 stores 250. Beyond the 32-bit
  // range the largest value is stored instead of a wrapped one.
  const int64_t len = end - start;
  const int32_t len32 = len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len);
  Stream.SetPosition(start);
  Put<int32_t>(Stream, len32);
  // Back to the end, so that whatever is written next follows the record and does not overwrite
  // it.
  Stream.SetPosition(end);
}

bool TKQLayer::LoadInfo(TStream& Stream) {
  int32_t len = 0;
  if (!Get(Stream, len)) return false;
  TGUID g{};
  int32_t rw = 0, rh = 0, tr = 0, px = 0, py = 0, l = 0, t = 0, r = 0, b = 0;
  bool vis = true, vbox = true, sel = true, crop = false, lock = false;
  double op = 1.0;
  TKQLayerMagnification mag{};
  uint8_t oper = 0;
  int32_t udLen = 0;
  if (!Get(Stream, g) || !Get(Stream, rw) || !Get(Stream, rh) || !GetBool(Stream, vis) ||
      !GetBool(Stream, vbox) || !GetBool(Stream, sel) || !Get(Stream, tr) || !Get(Stream, op) ||
      !Get(Stream, px) || !Get(Stream, py) || !Get(Stream, l) || !Get(Stream, t) ||
      !Get(Stream, r) || !Get(Stream, b) || !GetBool(Stream, crop) || !GetBool(Stream, lock) ||
      !GetMagnify(Stream, mag) || !Get(Stream, oper) || !Get(Stream, udLen))
    return false;
  // The block is read only when the stream holds it all.
  std::vector<uint8_t> ud;
  // A zero or negative length means no block, and reading goes on with the next field.
  if (udLen > 0) {
    if (udLen > Stream.Size() - Stream.Position()) return false;
    ud.resize(static_cast<size_t>(udLen));
    if (Stream.Read(ud.data(), udLen) != udLen) return false;
  }
  uint8_t rf = 0;
  bool useRf = false, isMask = false, drawOuter = false, hasBitmap = false;
  std::string name;
  double rot = 0, rcx = 0.5, rcy = 0.5;
  int32_t feather = 0;
  if (!Get(Stream, rf) || !GetBool(Stream, useRf) || !KQReadAnsiString(Stream, name) ||
      !GetBool(Stream, isMask) || !GetBool(Stream, drawOuter) || !Get(Stream, rot) ||
      !Get(Stream, rcx) || !Get(Stream, rcy) || !Get(Stream, feather) ||
      !GetBool(Stream, hasBitmap))
    return false;

  // Up to here nothing in the layer has changed, so a record cut short in its fields leaves it as
  // it was.
  GUID = g;
  ResizedWidth = rw;
  ResizedHeight = rh;
  Visible = vis;
  VisibleBox = vbox;
  Selectable = sel;
  Transparency = tr;
  Opacity = op;
  PosX = px;
  PosY = py;
  ClientAreaBox = TRect{l, t, r, b};
  Cropped = crop;
  Locked = lock;
  Magnify = mag;
  // An operation number outside the known range becomes the normal one, and an unknown filter
  // below becomes none; the rest of the record is still used.
  Operation = oper < kKQRenderOperationCount ? static_cast<TKQRenderOperation>(oper) : kqlNormal;
  // Copies the bytes into a block of the layer's own and frees the former one; without data it
  // just clears it.
  SetUserData(ud.empty() ? nullptr : ud.data(), udLen);
  ResampleFilter = rf <= rfWICFant ? static_cast<TResampleFilter>(rf) : rfNone;
  UseResampleFilter = useRf;
  Name = std::move(name);
  IsMask = isMask;
  DrawOuter = drawOuter;
  fRotate = rot;  // as stored: no whole-turn rule
  RotateCenterX = rcx;
  RotateCenterY = rcy;
  AlphaEdgeFeathering = feather;
  if (hasBitmap) {
    // Pixels need an existing bitmap to be loaded into. A false from here on, unlike the earlier
    // ones, comes after the fields were replaced.
    if (!Bitmap) return false;
    return KQLoadRAWFromBufferOrStream(*Bitmap, nullptr, 0, &Stream);
  }
  return true;
}
