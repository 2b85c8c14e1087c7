/*
 * Rows of pixels are converted between colour layouts here, either through ICC transforms of the
 * platform's colour engine or by fixed per-pixel formulas. Profiles are reduced to keys, the keys
 * find parsed engine objects and transforms in two lists shared under gCacheLock, and the row
 * functions apply the transform they get back. TransformFor is the way in for every conversion
 * through a profile; the bitmap functions call it once per row and rely on the cache for speed.
 * DefaultConvertColorFunction tries the profile route first and falls back to the formulas when
 * any condition for it fails.
 */
#include "io/color_management.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/cmyk_lab.h"
#include "core/cmyk_profile.h"
#include "core/color_helpers.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "platform/color_transform.h"

namespace {

// Identifies a profile object together with the bytes it holds, so that a
// cached engine object is never used for other bytes.
struct TProfileKey {
  // The address is compared but never dereferenced from a stored key, so an entry may outlive its
  // profile. A new profile at the same address is told apart by the remaining fields.
  const TKQICC* Object = nullptr;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  bool Builtin = false;
  // Catches bytes rewritten in place, where address and size stay the same.
  uint64_t Sum = 0;
  bool operator==(const TProfileKey&) const = default;
};

// FNV-1a: xor first, then multiply, with the unsigned overflow wrapping by definition. The running
// value comes in as h, so separate ranges can be chained into one sum.
uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Runs on each lookup, hence on each row, so the work is bounded: at most 1536 bytes are hashed
// however long the profile is.
TProfileKey KeyOf(const TKQICC& Profile) {
  TProfileKey k;
  k.Object = &Profile;
  k.Data = Profile.Raw().data();
  k.Size = Profile.Raw().size();
  k.Builtin = Profile.IsBuiltinSRGB();
  // The size goes into the seed as well, so a short profile and a longer one with the same leading
  // bytes start from different values.
  uint64_t h = 1469598103934665603ull ^ k.Size;
  h = Fnv(h, k.Data, std::min<size_t>(k.Size, 1024));
  // The tail begins no earlier than byte 1024, so nothing is hashed twice. A size of 1100 adds the
  // last 76 bytes; a size of 5000 adds the last 512, from byte 4488 on.
  if (k.Size > 1024)
    h = Fnv(h, k.Data + k.Size - std::min<size_t>(k.Size - 1024, 512),
            std::min<size_t>(k.Size - 1024, 512));
  k.Sum = h;
  return k;
}

// ParsedLocked keeps at most one of these per profile object, since it drops the object's older
// entry before adding a new one.
struct TParsed {
  TProfileKey Key;
  std::shared_ptr<TKQCmsProfile> Profile;  // nullptr: the engine refused the bytes
};

// One source profile object has at most one entry: TransformFor removes the previous one before it
// builds another. Alternating between two layouts with the same source therefore rebuilds the
// transform each time.
struct TTransformEntry {
  TProfileKey Source, Dest;
  TKQColorSpace In, Out;
  std::shared_ptr<TKQCmsTransform> Transform;
};

// Engine objects of the profiles in use. Few profiles are alive at a time;
// the oldest entries go when the lists grow.
std::mutex gCacheLock;
// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::vector<TParsed>& ParsedProfiles() {
  // The language makes this first initialisation thread-safe, but the contents are not protected
  // by it: hold gCacheLock while using the list.
  static auto* const value = new std::vector<TParsed>();
  return *value;
}
std::vector<TTransformEntry>& Transforms() {
  static auto* const value = new std::vector<TTransformEntry>();
  return *value;
}
// Applies to each list separately. New entries are added at the back, so the front one is the
// oldest.
constexpr size_t kCacheLimit = 32;

// The caller must hold gCacheLock, which is not recursive, so this cannot take it itself. A
// refused profile is remembered as a nullptr entry, which spares the engine from parsing the same
// bad bytes for every row.
std::shared_ptr<TKQCmsProfile> ParsedLocked(const TKQICC& Profile) {
  const TProfileKey key = KeyOf(Profile);
  for (auto& p : ParsedProfiles())
    if (p.Key == key) return p.Profile;
  // Stays nullptr for a profile that is not the built-in one and has no bytes.
  std::shared_ptr<TKQCmsProfile> parsed;
  if (key.Builtin)
    parsed = TKQCmsProfile::SRGB();
  else if (key.Size > 0)
    parsed = TKQCmsProfile::FromMemory(key.Data, key.Size);
  // A stale entry of the same object (its bytes changed) is replaced.
  std::erase_if(ParsedProfiles(), [&](const TParsed& p) { return p.Key.Object == key.Object; });
  // Checked after the stale entry is gone, so replacing a profile's own entry in a full list does
  // not push out another profile. Callers that still hold the evicted object keep it alive through
  // their shared_ptr.
  if (ParsedProfiles().size() >= kCacheLimit) ParsedProfiles().erase(ParsedProfiles().begin());
  ParsedProfiles().push_back({key, parsed});
  return parsed;
}

// On false, Layout is left unset and must not be read.
bool LayoutOf(TKQColorSpace Space, TKQCmsPixelLayout& Layout) {
  switch (Space) {
    case kqcmsRGB:
      Layout = kqplRGB8;
      return true;
    case kqcmsBGR:
      Layout = kqplBGR8;
      return true;
    // The two CMYK forms differ in more than width: kqcmsCMYK holds inverted values in 4 bytes,
    // while kqcmsCMYK6 holds plain ink amounts in the first 4 of 6 bytes.
    case kqcmsCMYK:
      Layout = kqplCMYK8Inverted;
      return true;
    case kqcmsCMYK6:
      Layout = kqplCMYK8Skip2;
      return true;
    case kqcmsCIELab:
      Layout = kqplLab8;
      return true;
    case kqcmsGray8:
      Layout = kqplGray8;
      return true;
    case kqcmsRGB48:
      Layout = kqplRGB16;
      return true;
    case kqcmsRGB48_SE:
      Layout = kqplRGB16Swapped;
      return true;
    case kqcmsYCBCR:
      Layout = kqplYCbCr8;
      return true;
  }
  return false;
}

// Narrower than LayoutOf: Lab, YCbCr and the 6-byte CMYK have engine layouts but are accepted as
// input only. KQICCInitTransform does not ask this, so its success alone does not mean that
// KQICCTransform will write.
bool WritableOutput(TKQColorSpace Space) {
  return Space == kqcmsRGB || Space == kqcmsBGR || Space == kqcmsCMYK || Space == kqcmsGray8 ||
         Space == kqcmsRGB48 || Space == kqcmsRGB48_SE;
}

// Finds or builds the transform under the lock, then returns a shared_ptr so that callers apply it
// without holding the lock. Eviction or KQICCFreeTransform on another thread cannot destroy it
// while a row is in progress.
std::shared_ptr<TKQCmsTransform> TransformFor(const TKQICC& Source, const TKQICC& Dest,
                                              TKQColorSpace In, TKQColorSpace Out) {
  std::lock_guard lock(gCacheLock);
  const TProfileKey s = KeyOf(Source);
  for (auto& e : Transforms())
    if (e.Source == s && e.In == In && e.Out == Out) return e.Transform;  // Dest not compared
  // Another transform of this profile: layouts changed, so it goes.
  std::erase_if(Transforms(), [&](const TTransformEntry& e) { return e.Source.Object == &Source; });
  TKQCmsPixelLayout li, lo;
  // The profile's former entry is already gone here, so a request that fails from this point on
  // leaves the profile without a transform, and KQICCIsTransforming answers false.
  if (!LayoutOf(In, li) || !LayoutOf(Out, lo)) return nullptr;
  auto sp = ParsedLocked(Source);
  auto dp = ParsedLocked(Dest);
  if (!sp || !dp) return nullptr;
  std::shared_ptr<TKQCmsTransform> t = TKQCmsTransform::Create(*sp, li, *dp, lo);
  // Failures are not stored, unlike refused profiles: the next call asks the engine again.
  if (!t) return nullptr;
  if (Transforms().size() >= kCacheLimit) Transforms().erase(Transforms().begin());
  Transforms().push_back({s, KeyOf(Dest), In, Out, t});
  return t;
}

}  // namespace

// ---------------------------------------------------------------- profiles

TKQICCHeaderInfo KQICCReadHeaderInfo(const TKQICC& Profile) {
  TKQICCHeaderInfo info;
  const std::vector<uint8_t>& raw = Profile.Raw();
  const size_t len = raw.size();
  if (len <= 128) return info;
  // The header stores both signatures as four characters padded with spaces, so comparisons must
  // include the blank, as in "RGB ".
  info.InputColorSpace.assign(reinterpret_cast<const char*>(raw.data() + 16), 4);
  info.OutputColorSpace.assign(reinterpret_cast<const char*>(raw.data() + 20), 4);
  const uint32_t count = KQGetBE32(raw.data() + 128);
  // An implausible tag count ends the reading, but the two colour spaces already taken are still
  // returned.
  if (count > 1000) return info;
  // Copies up to a zero byte or the end of the profile. A start past the end gives an empty text,
  // and so does a text of 1000 characters or more, which is dropped rather than cut.
  auto text = [&](size_t at) {
    std::string s;
    for (size_t i = at; i < len && raw[i] != 0; ++i) s.push_back(static_cast<char>(raw[i]));
    return s.size() < 1000 ? s : std::string();
  };
  for (uint32_t i = 0; i < count; ++i) {
    // Tag entries are 12 bytes each: signature, offset, size. Entry 2 starts at 132 + 24 = 156 and
    // needs the profile to reach byte 168.
    const size_t e = 132 + size_t(i) * 12;
    if (e + 12 > len) break;
    const uint32_t offset = KQGetBE32(&raw[e + 4]), size = KQGetBE32(&raw[e + 8]);
    // The first entry that points outside ends the loop; texts found before it are kept.
    if (offset > len || size > len) break;
    const std::string sig(reinterpret_cast<const char*>(&raw[e]), 4);
    // The text follows 8 bytes of type signature and reserved space; in "desc" a 4-byte length
    // comes next, hence the 12 below.
    if (sig == "cprt" && size < 1000) info.Copyright = text(size_t(offset) + 8);
    if (sig == "desc" && size < 1000) info.Description = text(size_t(offset) + 12);
  }
  return info;
}

// Parsing happens here on first use and is then shared with TransformFor, so asking before each
// row costs a key computation and a list search.
bool KQICCIsUsable(const TKQICC& Profile) {
  std::lock_guard lock(gCacheLock);
  return ParsedLocked(Profile) != nullptr;
}

bool KQICCCheckTransform(const TKQICC& Profile, TKQColorSpace InputFormat) {
  const std::string space = KQICCReadHeaderInfo(Profile).InputColorSpace;
  // A profile too short to have a header is let through; whether it works is then decided by the
  // engine.
  if (space.empty()) return true;
  switch (InputFormat) {
    case kqcmsCMYK:
    case kqcmsCMYK6:
      return space == "CMYK";
    case kqcmsCIELab:
      return space == "Lab ";
    case kqcmsGray8:
      return space == "GRAY";
    case kqcmsYCBCR:
      return space == "YCbr";
    case kqcmsRGB:
    case kqcmsBGR:
    case kqcmsRGB48:
    case kqcmsRGB48_SE:
      return space == "RGB ";
  }
  return false;
}

bool KQICCInitTransform(const TKQICC& Source, const TKQICC& Dest, TKQColorSpace InputFormat,
                        TKQColorSpace OutputFormat) {
  return TransformFor(Source, Dest, InputFormat, OutputFormat) != nullptr;
}

// Compares the full key, so a profile whose bytes changed since its transform was made counts as
// not transforming.
bool KQICCIsTransforming(const TKQICC& Profile) {
  std::lock_guard lock(gCacheLock);
  const TProfileKey k = KeyOf(Profile);
  return std::any_of(Transforms().begin(), Transforms().end(),
                     [&](const TTransformEntry& e) { return e.Source == k; });
}

// Matches by object address alone, so a transform made from earlier bytes of the same profile is
// released too.
void KQICCFreeTransform(TKQICC& Profile) {
  size_t removed;
  {
    std::lock_guard lock(gCacheLock);
    removed = std::erase_if(Transforms(),
                            [&](const TTransformEntry& e) { return e.Source.Object == &Profile; });
  }
  // Called after the lock's scope has closed, because gCacheLock is not recursive and the
  // profile's own member should be free to use the cache. With nothing removed, the profile is not
  // marked applied.
  if (removed > 0) Profile.FreeTransform();
}

bool KQICCTransform(const TKQICC& Source, const TKQICC& Dest, TKQColorSpace InputFormat,
                    TKQColorSpace OutputFormat, const void* InputBuffer, void* OutputBuffer,
                    int32_t ImageWidth) {
  if (!WritableOutput(OutputFormat)) return false;
  auto t = TransformFor(Source, Dest, InputFormat, OutputFormat);
  if (!t) return false;
  // An empty row succeeds, but only after the transform was obtained, so the answer still tells
  // whether the conversion is possible.
  if (ImageWidth <= 0) return true;
  if (InputFormat == kqcmsCIELab) {
    // Stored a and b are signed; the engine's 8-bit Lab is offset by 128.
    thread_local std::vector<uint8_t> lab;
    // One buffer per thread, reused from row to row, so concurrent conversions do not share it and
    // the caller's input stays unchanged.
    lab.resize(size_t(ImageWidth) * 3);
    const auto* in = static_cast<const uint8_t*>(InputBuffer);
    for (size_t i = 0; i < lab.size(); i += 3) {
      lab[i] = in[i];
      // Flipping the top bit adds 128 to a signed byte: -10 is 0xF6, which becomes 0x76, or 118.
      lab[i + 1] = static_cast<uint8_t>(in[i + 1] ^ 0x80);
      lab[i + 2] = static_cast<uint8_t>(in[i + 2] ^ 0x80);
    }
    t->Apply(lab.data(), OutputBuffer, ImageWidth);
  } else {
    t->Apply(InputBuffer, OutputBuffer, ImageWidth);
  }
  return true;
}

// ---------------------------------------------------------------- TKQICC's transform members

namespace {

// Must agree with the layouts in LayoutOf, since RowsHold and Apply2 size rows by it. The default
// covers the three-byte forms: RGB, BGR, Lab and YCbCr.
int32_t LayoutBytes(TKQColorSpace Format) {
  switch (Format) {
    case kqcmsGray8:
      return 1;
    case kqcmsCMYK:
      return 4;
    case kqcmsCMYK6:
    case kqcmsRGB48:
    case kqcmsRGB48_SE:
      return 6;
    default:
      return 3;
  }
}

// A row of Width pixels in Format fits Bitmap's rows.
bool RowsHold(TKQBaseBitmap& Bitmap, TKQColorSpace Format, int32_t Width) {
  // The product is formed in 64 bits: 800 million pixels of 3 bytes would already overflow an
  // int32_t.
  return int64_t(LayoutBytes(Format)) * Width <= Bitmap.RowLen();
}

}  // namespace

bool TKQICC::InitTransform(const TKQICC* Destination, TKQColorSpace InputFormat,
                           TKQColorSpace OutputFormat, int32_t, int32_t) const {
  return Destination && KQICCInitTransform(*this, *Destination, InputFormat, OutputFormat);
}

bool TKQICC::IsTransforming() const {
  return KQICCIsTransforming(*this);
}

bool TKQICC::CheckTransform(TKQColorSpace InputFormat) const {
  return KQICCCheckTransform(*this, InputFormat);
}

bool TKQICC::Transform(const TKQICC* Destination, TKQColorSpace InputFormat,
                       TKQColorSpace OutputFormat, int32_t, int32_t, const void* InputBuffer,
                       void* OutputBuffer, int32_t ImageWidth) const {
  return Destination && KQICCTransform(*this, *Destination, InputFormat, OutputFormat, InputBuffer,
                                       OutputBuffer, ImageWidth);
}

bool TKQICC::Apply(TKQBaseBitmap* SourceBitmap, TKQColorSpace SourceFormat,
                   TKQBaseBitmap* DestinationBitmap, TKQColorSpace DestinationFormat,
                   const TKQICC* DestinationProfile, int32_t, int32_t) const {
  if (!SourceBitmap || !DestinationBitmap || !DestinationProfile) return false;
  const int32_t w = SourceBitmap->Width(), h = SourceBitmap->Height();
  if (w <= 0 || h <= 0) return false;
  // Keeps the destination's own pixel format and changes its size. This has to precede the row
  // check, which depends on the allocated row length.
  if (!DestinationBitmap->Allocate(w, h, DestinationBitmap->PixelFormat())) return false;
  // Layouts wider than the rows would read or write past them.
  if (!RowsHold(*SourceBitmap, SourceFormat, w) ||
      !RowsHold(*DestinationBitmap, DestinationFormat, w))
    return false;
  bool ok = false;
  for (int32_t y = 0; y < h; ++y) {
    ok = KQICCTransform(*this, *DestinationProfile, SourceFormat, DestinationFormat,
                        SourceBitmap->GetScanline(y), DestinationBitmap->GetScanline(y), w);
    // Rows converted before a failure stay in the destination.
    if (!ok) break;
  }
  return ok;
}

// Rewrites the rows in place without changing the bitmap's pixel format or size, so the rows must
// be long enough for both layouts.
bool TKQICC::Apply2(TKQBaseBitmap* Bitmap, TKQColorSpace SourceFormat,
                    TKQColorSpace DestinationFormat, const TKQICC* DestinationProfile, int32_t,
                    int32_t) const {
  if (!Bitmap || !DestinationProfile) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0 || !RowsHold(*Bitmap, SourceFormat, w) ||
      !RowsHold(*Bitmap, DestinationFormat, w))
    return false;
  // A wider output layout would overwrite pixels not read yet: the input
  // goes through a copy.
  std::vector<uint8_t> input(size_t(LayoutBytes(SourceFormat)) * size_t(w));
  bool ok = false;
  for (int32_t y = 0; y < h; ++y) {
    void* row = Bitmap->GetScanline(y);
    // Without the copy, going from 3-byte BGR to 4-byte CMYK, the first output pixel would cover
    // bytes 0 to 3 and destroy byte 3, the start of the second input pixel.
    std::memcpy(input.data(), row, input.size());
    ok = KQICCTransform(*this, *DestinationProfile, SourceFormat, DestinationFormat, input.data(),
                        row, w);
    if (!ok) break;
  }
  return ok;
}

bool TKQICC::ConvertBitmap(TKQBitmap* Bitmap, TKQPixelFormat DestPixelFormat,
                           const TKQICC* DestProfile) {
  return Bitmap && DestProfile && KQICCConvertBitmap(*this, *Bitmap, DestPixelFormat, *DestProfile);
}

// Builds the result in a second bitmap and assigns it at the end, so each early return leaves both
// the pixels and the profile's applied mark as they were.
bool KQICCConvertBitmap(TKQICC& Profile, TKQBitmap& Bitmap, TKQPixelFormat DestPixelFormat,
                        const TKQICC& DestProfile) {
  auto spaceOf = [](TKQPixelFormat f, TKQColorSpace& s) {
    switch (f) {
      case kq8g:
        s = kqcmsGray8;
        return true;
      case kq24RGB:
        // Rows of 24-bit bitmaps hold blue first, hence BGR for a format named RGB.
        s = kqcmsBGR;
        return true;
      case kqCMYK:
        s = kqcmsCMYK;
        return true;
      case kq48RGB:
        s = kqcmsRGB48;
        return true;
      case kqCIELab:
        s = kqcmsCIELab;
        return true;
      default:
        return false;
    }
  };
  TKQColorSpace in, out;
  if (!spaceOf(Bitmap.PixelFormat(), in) || !spaceOf(DestPixelFormat, out) || !WritableOutput(out))
    return false;
  // Tried before the new bitmap is allocated; the row loop then finds this transform in the cache.
  if (!KQICCInitTransform(Profile, DestProfile, in, out)) return false;
  TKQBitmap converted(Bitmap.Width(), Bitmap.Height(), DestPixelFormat);
  // A size other than the requested one means the new bitmap has no rows for the loop to fill.
  if (converted.Width() != Bitmap.Width() || converted.Height() != Bitmap.Height()) return false;
  for (int32_t y = 0; y < Bitmap.Height(); ++y)
    KQICCTransform(Profile, DestProfile, in, out, Bitmap.Scanline(y), converted.Scanline(y),
                   Bitmap.Width());
  // Marks the profile applied, which makes DefaultConvertColorFunction pass over it later instead
  // of converting the pixels twice.
  KQICCFreeTransform(Profile);
  Bitmap.AssignImage(&converted);
  return true;
}

// ---------------------------------------------------------------- CMYK rows

bool CMYKRowToRGBWithProfile(const TCMYK* Source, TRGB* Dest, int32_t Count, const int32_t* Weights,
                             const TKQICC& Profile, const TKQICC& Dest_) {
  auto t = TransformFor(Profile, Dest_, kqcmsCMYK, kqcmsBGR);
  if (!t) return false;
  if (Count <= 0) return true;
  if (!Weights) {
    t->Apply(Source, Dest, Count);
    return true;
  }
  // The engine would overwrite Dest outright, so with weights the converted row goes to a
  // temporary first and KQStoreRGBRow brings it together with Dest.
  std::vector<TRGB> fresh(static_cast<size_t>(Count));
  t->Apply(Source, fresh.data(), Count);
  KQStoreRGBRow(fresh.data(), Dest, Count, Weights);
  return true;
}

// ---------------------------------------------------------------- scan-line converter

void DefaultConvertColorFunction(const void* InputScanline, TKQColorSpace InputColorSpace,
                                 void* OutputScanline, TKQColorSpace OutputColorSpace,
                                 int32_t ImageWidth, TIOParamsVals& IOParams) {
  if (ImageWidth <= 0) return;
  const TKQICC* input = IOParams.HasInputICCProfile() ? &IOParams.InputICCProfile() : nullptr;
  // The default profile steps in when the input profile is absent or refused by the engine. An
  // input profile that was already applied is not replaced; it sends the row to the built-in
  // rules.
  if ((!input || !KQICCIsUsable(*input)) && IOParams.HasDefaultICCProfile())
    input = &IOParams.DefaultICCProfile();
  // KQICCTransform stands last because it is the one that writes. When it returns false it has
  // written nothing, so the rules below start from an untouched output row.
  if (GlobalSettings().EnableCMS() && input && !input->IsApplied() && KQICCIsUsable(*input) &&
      KQICCIsUsable(IOParams.OutputICCProfile()) && KQICCCheckTransform(*input, InputColorSpace) &&
      KQICCTransform(*input, IOParams.OutputICCProfile(), InputColorSpace, OutputColorSpace,
                     InputScanline, OutputScanline, ImageWidth))
    return;

  const auto* in = static_cast<const uint8_t*>(InputScanline);
  auto* out = static_cast<uint8_t*>(OutputScanline);
  const size_t n = static_cast<size_t>(ImageWidth);
  if (OutputColorSpace == kqcmsBGR) {
    auto* dst = reinterpret_cast<TRGB*>(out);
    switch (InputColorSpace) {
      case kqcmsRGB:
        KQCopySwapRB(out, in, ImageWidth);
        return;
      case kqcmsBGR:
        // memmove, because input and output may be the same row.
        std::memmove(out, in, n * 3);
        return;
      case kqcmsCMYK:
        CMYKRowToRGB(reinterpret_cast<const TCMYK*>(in), dst, ImageWidth, nullptr);
        return;
      case kqcmsCMYK6: {
        // Ink amounts (0 = no ink) become the stored, inverted form first;
        // the input row is left as it is.
        thread_local std::vector<TCMYK> inks;
        inks.resize(n);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* p = in + i * 6;
          // Ink 40 is stored as 215, and no ink as 255. Bytes 4 and 5 of each pixel are ignored.
          inks[i] = TCMYK{uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]),
                          uint8_t(255 - p[3])};
        }
        CMYKRowToRGB(inks.data(), dst, ImageWidth, nullptr);
        return;
      }
      case kqcmsCIELab:
        for (size_t i = 0; i < n; ++i)
          dst[i] = KQCIELabToRGB(TKQCIELab{in[i * 3], static_cast<int8_t>(in[i * 3 + 1]),
                                           static_cast<int8_t>(in[i * 3 + 2])});
        return;
      case kqcmsGray8:
        for (size_t i = 0; i < n; ++i) dst[i] = TRGB{in[i], in[i], in[i]};
        return;
      // The third word goes to TRGB's first member, since blue comes first there. The low bytes
      // are dropped without rounding: 0x12FF becomes 0x12.
      case kqcmsRGB48:
        // Little-endian words: the high byte is the second of each pair.
        for (size_t i = 0; i < n; ++i) dst[i] = TRGB{in[i * 6 + 5], in[i * 6 + 3], in[i * 6 + 1]};
        return;
      // Here the high byte comes first in each pair, so the offsets are 4, 2 and 0.
      case kqcmsRGB48_SE:
        for (size_t i = 0; i < n; ++i) dst[i] = TRGB{in[i * 6 + 4], in[i * 6 + 2], in[i * 6 + 0]};
        return;
      case kqcmsYCBCR:
        for (size_t i = 0; i < n; ++i)
          KQYCbCrToRGB(dst[i], in[i * 3], in[i * 3 + 1], in[i * 3 + 2]);
        return;
    }
    return;
  }
  // From here on the output is not BGR, and the remaining rules all start from BGR.
  if (InputColorSpace != kqcmsBGR) return;
  const auto* src = reinterpret_cast<const TRGB*>(in);
  switch (OutputColorSpace) {
    case kqcmsCMYK: {
      RGBRowToCMYK(src, reinterpret_cast<TCMYK*>(out), ImageWidth);
      return;
    }
    case kqcmsCIELab:
      for (size_t i = 0; i < n; ++i) {
        const TKQCIELab v = KQRGBToCIELab(src[i]);
        // Copies L, a and b as they lie in the struct, with a and b signed, the same form that the
        // Lab input rule reads.
        std::memcpy(out + i * 3, &v, 3);
      }
      return;
    case kqcmsGray8: {
      const auto& s = GlobalSettings();
      // The coefficients are percentages. With 30, 59 and 11, a pixel of r 200, g 100, b 50 gives
      // 12450 / 100 = 124, the fraction being cut. Their sum must not exceed 100, or a bright
      // pixel could pass 255 and wrap in the cast.
      const int32_t rc = s.RedToGrayCoef(), gc = s.GreenToGrayCoef(), bc = s.BlueToGrayCoef();
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((src[i].r * rc + src[i].g * gc + src[i].b * bc) / 100);
      return;
    }
    default:
      return;
  }
}

// A converter from the settings takes over the whole job, including the choice of profiles. It may
// hand rows on to DefaultConvertColorFunction, which does not come back here.
void KQConvertColor(const void* InputScanline, TKQColorSpace InputColorSpace, void* OutputScanline,
                    TKQColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals& IOParams) {
  const TKQConvertColorFunction& f = GlobalSettings().ConvertColorFunction();
  if (f)
    f(InputScanline, InputColorSpace, OutputScanline, OutputColorSpace, ImageWidth, IOParams);
  else
    DefaultConvertColorFunction(InputScanline, InputColorSpace, OutputScanline, OutputColorSpace,
                                ImageWidth, IOParams);
}
