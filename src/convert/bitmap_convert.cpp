// TKQBitmap: pixel-format conversion - the per-pair rules that fill one
// bitmap from another, the in-place conversion behind SetPixelFormat, and
// the allowed-format check with its preference table.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "base/numeric.h"
#include "convert/bilevel.h"
#include "convert/pixel_convert.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "core/cmyk_profile.h"
#include "core/color_helpers.h"
#include "platform/bitmap.h"

namespace {

uint16_t Grey16(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint16_t>((212 * r + 713 * g + 75 * b) / 1000);
}

float GreyF(double r, double g, double b) {
  return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

// Float samples scaled to Scale and truncated; outside 0..1 they saturate
// rather than keep the low bits of an out-of-range number.
int32_t ScaleFloat(float v, int32_t scale) {
  return static_cast<int32_t>(std::clamp<int64_t>(Trunc(static_cast<double>(v) * scale), 0, scale));
}

// Direct rules exist only for these pairs; every other pair of different
// formats goes through a kq24RGB image.
bool NeedsRGB24(TKQPixelFormat s, TKQPixelFormat d) {
  switch (s) {
    case kq1g:
    case kq8p:
    case kq8g:
    case kq16g:
    case kq32f:
      return d == kqCMYK || d == kqCIELab;
    case kq24RGB:
      return false;
    case kq48RGB:
      return d == kq8p || d == kqCMYK || d == kqCIELab;
    case kqCMYK:
    case kqCIELab:
      return d != kq24RGB && d != kq32RGB;
    case kq32RGB:
      return d != kq24RGB;
    default:
      return false;
  }
}

void GreyRampPalette(TKQBitmap* d) {
  TRGB* pal = d->PaletteBuffer();
  const int32_t n = std::min(d->PaletteLength(), 256);
  for (int32_t i = 0; i < n; ++i)
    pal[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
}

// kq8g or kq16g into kq24RGB, stretched between the target's BlackValue and
// WhiteValue when they differ (then reset).
void StretchGreyTo24(TKQBitmap* src, TKQBitmap* dst) {
  const int32_t w = src->Width(), h = src->Height();
  const double black = dst->BlackValue(), white = dst->WhiteValue();
  const bool words = src->PixelFormat() == kq16g;
  const int64_t lo = Trunc(black), hi = Trunc(white);
  const int64_t lower = std::min(lo, hi), upper = std::max(lo, hi);
  const double range = white - black;
  for (int32_t y = 0; y < h; ++y) {
    const void* s = src->GetScanline(y);
    auto* d = static_cast<TRGB*>(dst->GetScanline(y));
    if (!s || !d) return;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t v =
          words ? static_cast<const uint16_t*>(s)[x] : static_cast<const uint8_t*>(s)[x];
      const int64_t c = std::clamp(v, lower, upper);
      const auto o = static_cast<uint8_t>(
          std::clamp<int64_t>(Trunc(static_cast<double>(c - lo) / range * 255.0), 0, 255));
      d[x] = TRGB{o, o, o};
    }
  }
  dst->SetBlackValue(0);
  dst->SetWhiteValue(0);
}

void ToBilevel(TKQBitmap* src, TKQBitmap* dst) {
  switch (dst->DefaultDitherMethod()) {
    case kqOrdered:
      KQOrderedToBilevel(src, dst);
      break;
    case kqThreshold:
      KQThresholdToBilevel(src, dst, -1, nullptr);
      break;
    default:
      // Error diffusion: the target gets a real image, not unset pixels.
      KQDiffuseToBilevel(src, dst, nullptr);
      break;
  }
}

void ToPalette(TKQBitmap* src, TKQBitmap* dst) {
  const int32_t w = src->Width(), h = src->Height();
  TRGB* pal = dst->PaletteBuffer();
  if (!pal || dst->PaletteLength() < 256) return;
  switch (src->PixelFormat()) {
    case kq1g:
      pal[0] = TRGB{0, 0, 0};
      pal[1] = TRGB{255, 255, 255};
      for (int32_t y = 0; y < h; ++y) {
        const auto* s = static_cast<const uint8_t*>(src->GetScanline(y));
        auto* d = static_cast<uint8_t*>(dst->GetScanline(y));
        if (!s || !d) return;
        for (int32_t x = 0; x < w; ++x) d[x] = KQGetBit(s, x) ? 1 : 0;
      }
      return;
    case kq8g:
    case kq16g:
    case kq32f: {
      GreyRampPalette(dst);
      const TKQGrayCoefs k = KQCurrentGrayCoefs();
      for (int32_t y = 0; y < h; ++y) {
        auto* d = static_cast<uint8_t*>(dst->GetScanline(y));
        if (!d || !KQReadRowGray(src, y, d, k)) return;
      }
      return;
    }
    case kq24RGB: {
      // The target's PaletteUsed is the colour count; outside 1..256 it
      // means a full palette.
      int32_t n = dst->PaletteUsed();
      if (n < 1 || n > 256) n = 256;
      TKQQuantizer q(src, std::span<TRGB>(pal, 256), n);
      for (int32_t y = 0; y < h; ++y) {
        const auto* s = static_cast<const TRGB*>(src->GetScanline(y));
        auto* d = static_cast<uint8_t*>(dst->GetScanline(y));
        if (!s || !d) return;
        for (int32_t x = 0; x < w; ++x)
          d[x] = static_cast<uint8_t>(std::clamp(q.RGBIndex(s[x]), 0, 255));
      }
      return;
    }
    default:
      return;
  }
}

void ToGrey16(TKQBitmap* src, TKQBitmap* dst) {
  const int32_t w = src->Width(), h = src->Height();
  const TKQPixelFormat sf = src->PixelFormat();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    auto* d = static_cast<uint16_t*>(dst->GetScanline(y));
    const void* s = src->GetScanline(y);
    if (!s || !d) return;
    switch (sf) {
      case kq1g:
        for (int32_t x = 0; x < w; ++x)
          d[x] = KQGetBit(static_cast<const uint8_t*>(s), x) ? 65535 : 0;
        break;
      case kq8g:
        for (int32_t x = 0; x < w; ++x)
          d[x] = static_cast<uint16_t>(static_cast<const uint8_t*>(s)[x] * 257);
        break;
      case kq32f:
        for (int32_t x = 0; x < w; ++x)
          d[x] = static_cast<uint16_t>(ScaleFloat(static_cast<const float*>(s)[x], 65535));
        break;
      case kq48RGB: {
        const auto* p = static_cast<const TRGB48*>(s);
        for (int32_t x = 0; x < w; ++x) d[x] = Grey16(p[x].r, p[x].g, p[x].b);
        break;
      }
      default:  // kq8p, kq24RGB: the colours' bytes as words
        if (!KQReadRowRGB(src, y, rgb.data())) return;
        d = static_cast<uint16_t*>(dst->GetScanline(y));
        for (int32_t x = 0; x < w; ++x)
          d[x] = Grey16(rgb[x].r * 257, rgb[x].g * 257, rgb[x].b * 257);
        break;
    }
  }
}

void ToFloat(TKQBitmap* src, TKQBitmap* dst) {
  const int32_t w = src->Width(), h = src->Height();
  const TKQPixelFormat sf = src->PixelFormat();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const void* s = src->GetScanline(y);
    auto* d = static_cast<float*>(dst->GetScanline(y));
    if (!s || !d) return;
    switch (sf) {
      case kq1g:
        for (int32_t x = 0; x < w; ++x)
          d[x] = KQGetBit(static_cast<const uint8_t*>(s), x) ? 1.0f : 0.0f;
        break;
      case kq8g:
        for (int32_t x = 0; x < w; ++x)
          d[x] = static_cast<float>(static_cast<const uint8_t*>(s)[x] / 255.0);
        break;
      case kq16g:
        for (int32_t x = 0; x < w; ++x)
          d[x] = static_cast<float>(static_cast<const uint16_t*>(s)[x] / 65535.0);
        break;
      case kq48RGB: {
        const auto* p = static_cast<const TRGB48*>(s);
        for (int32_t x = 0; x < w; ++x)
          d[x] = GreyF(p[x].r / 256.0, p[x].g / 256.0, p[x].b / 256.0);
        break;
      }
      default:  // kq8p, kq24RGB
        if (!KQReadRowRGB(src, y, rgb.data())) return;
        d = static_cast<float*>(dst->GetScanline(y));
        for (int32_t x = 0; x < w; ++x) d[x] = GreyF(rgb[x].r, rgb[x].g, rgb[x].b);
        break;
    }
  }
}

void ToRGB48(TKQBitmap* src, TKQBitmap* dst) {
  const int32_t w = src->Width(), h = src->Height();
  const TKQPixelFormat sf = src->PixelFormat();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  auto grey = [](int32_t v) {
    const auto g = static_cast<uint16_t>(v);
    return TRGB48{g, g, g};
  };
  for (int32_t y = 0; y < h; ++y) {
    const void* s = src->GetScanline(y);
    auto* d = static_cast<TRGB48*>(dst->GetScanline(y));
    if (!s || !d) return;
    switch (sf) {
      case kq16g:
        for (int32_t x = 0; x < w; ++x) d[x] = grey(static_cast<const uint16_t*>(s)[x]);
        break;
      case kq32f:
        for (int32_t x = 0; x < w; ++x)
          d[x] = grey(ScaleFloat(static_cast<const float*>(s)[x], 65535));
        break;
      default:  // kq1g, kq8p, kq8g, kq24RGB: bytes widened by 257
        if (!KQReadRowRGB(src, y, rgb.data())) return;
        d = static_cast<TRGB48*>(dst->GetScanline(y));
        for (int32_t x = 0; x < w; ++x)
          d[x] =
              TRGB48{static_cast<uint16_t>(rgb[x].r * 257), static_cast<uint16_t>(rgb[x].g * 257),
                     static_cast<uint16_t>(rgb[x].b * 257)};
        break;
    }
  }
}

void ToRGB(TKQBitmap* src, TKQBitmap* dst, bool withFourth) {
  const TKQPixelFormat sf = src->PixelFormat();
  if (!withFourth && (sf == kq8g || sf == kq16g) && dst->WhiteValue() - dst->BlackValue() != 0) {
    StretchGreyTo24(src, dst);
    return;
  }
  const int32_t w = src->Width(), h = src->Height();
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowRGB(src, y, rgb.data())) return;
    auto* d = static_cast<uint8_t*>(dst->GetScanline(y));
    if (!d) return;
    if (!withFourth) {
      std::memcpy(d, rgb.data(), static_cast<size_t>(w) * 3);
      continue;
    }
    for (int32_t x = 0; x < w; ++x, d += 4) {
      d[0] = rgb[x].b;
      d[1] = rgb[x].g;
      d[2] = rgb[x].r;
      d[3] = 255;
    }
  }
}

// From kq24RGB into kqCMYK or kqCIELab.
void FromRGB24(TKQBitmap* src, TKQBitmap* dst) {
  const int32_t w = src->Width(), h = src->Height();
  const bool cmyk = dst->PixelFormat() == kqCMYK;
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const TRGB*>(src->GetScanline(y));
    void* d = dst->GetScanline(y);
    if (!s || !d) return;
    if (cmyk) {
      RGBRowToCMYK(s, static_cast<TCMYK*>(d), w);
    } else {
      auto* l = static_cast<TKQCIELab*>(d);
      for (int32_t x = 0; x < w; ++x) l[x] = KQRGBToCIELab(s[x]);
    }
  }
}

// The pixels of src into dst (same size, different formats, dst allocated).
void ConvertPixels(TKQBitmap* src, TKQBitmap* dst) {
  const TKQPixelFormat sf = src->PixelFormat(), df = dst->PixelFormat();
  if (sf == kqnull || df == kqnull || sf == df) return;
  if (NeedsRGB24(sf, df)) {
    // A scratch kq24RGB copy: the caller's source keeps its own format
    // (converting it would lose the depth of 16-bit and CMYK images).
    TKQBitmap rgb;
    rgb.SetLocation(dst->Location() == kqTBitmap ? kqMemory : dst->Location());
    if (!rgb.Allocate(src->Width(), src->Height(), kq24RGB)) return;
    ConvertPixels(src, &rgb);
    ConvertPixels(&rgb, dst);
    return;
  }
  switch (df) {
    case kq1g:
      ToBilevel(src, dst);
      break;
    case kq8p:
      ToPalette(src, dst);
      break;
    case kq8g: {
      const TKQGrayCoefs k = KQCurrentGrayCoefs();
      for (int32_t y = 0; y < src->Height(); ++y) {
        auto* d = static_cast<uint8_t*>(dst->GetScanline(y));
        if (!d || !KQReadRowGray(src, y, d, k)) return;
      }
      break;
    }
    case kq16g:
      ToGrey16(src, dst);
      break;
    case kq24RGB:
      ToRGB(src, dst, false);
      break;
    case kq32f:
      ToFloat(src, dst);
      break;
    case kq48RGB:
      ToRGB48(src, dst);
      break;
    case kqCMYK:
    case kqCIELab:
      FromRGB24(src, dst);
      break;
    case kq32RGB:
      ToRGB(src, dst, true);
      break;
    default:
      break;
  }
}

// Preferred targets per current format, in order. A fixed table: choosing a
// format allocates nothing, so that no operation can fail in it.
std::span<const TKQPixelFormat> Preferences(TKQPixelFormat pf) {
  struct TRow {
    TKQPixelFormat f[6];
    size_t n;
  };
  static constexpr TRow kRows[kKQPixelFormatCount] = {
      {{}, 0},
      {{kq8g, kq16g, kq32f, kq24RGB}, 4},
      {{kq24RGB, kqCMYK, kq48RGB, kqCIELab}, 4},
      {{kq16g, kq32f, kq24RGB, kqCMYK, kq48RGB}, 5},
      {{kq32f, kq8g, kq48RGB, kq24RGB, kqCMYK}, 5},
      {{kqCMYK, kqCIELab, kq48RGB, kq8p, kq16g, kq8g}, 6},
      {{kq16g, kq8g, kq24RGB, kq48RGB, kqCIELab}, 5},
      {{kq24RGB, kq48RGB, kqCIELab, kq8g}, 4},
      {{kq24RGB, kqCMYK, kqCIELab, kq16g}, 4},
      {{kq24RGB, kqCMYK, kq48RGB, kq8g}, 4},
      {{kq24RGB, kqCMYK, kq48RGB, kq8g}, 4},
  };
  if (pf < 0 || pf >= kKQPixelFormatCount) return {};
  return {kRows[pf].f, kRows[pf].n};
}

void SetGreyColorTable(TBitmap* b) {
  TRGBQuad t[256];
  for (int i = 0; i < 256; ++i)
    t[i] = TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  b->SetColorTable(0, 256, t);
}

}  // namespace

void TKQBitmap::CopyAndConvertFormat(TKQBitmap* Source) {
  if (!Source || Source == this || fLocation == kqTBitmap) return;
  if (Source->Width() != Width() || Source->Height() != Height()) return;
  if (Source->PixelFormat() == kqnull || Source->PixelFormat() == PixelFormat()) return;
  ConvertPixels(Source, this);
  if (Source->HasAlphaChannel() && !fIsAlpha) AlphaChannel()->Assign(Source->AlphaChannelOpt());
}

void TKQBitmap::SetPixelFormat(TKQPixelFormat Value) {
  if (Value == PixelFormat()) return;
  if (IsVirtual()) {
    fPixelFormat = Value;
    ComputeFormatFacts();
    return;
  }
  if (fLocation == kqTBitmap) {
    const TKQPixelFormat current = PixelFormat();
    const int32_t w = Width(), h = Height();
    if (!fBitmap || w == 0 || h == 0) {
      if (Value == kq1g || Value == kq24RGB) {
        if (!fBitmap) {
          fBitmap = new TBitmap();
          fEncapsulatedFromTBitmap = false;
        }
        fBitmap->SetPixelFormat(Value == kq1g ? pf1bit : pf24bit);
      }
    } else if (current == kq1g && Value == kq24RGB) {
      KQTBitmapBilevelTo24(fBitmap, fBitmap, nullptr);
    } else if ((current == kq8p || current == kq8g) && Value == kq24RGB) {
      fBitmap->SetPixelFormat(pf24bit);
    } else if (current == kq24RGB && Value == kq1g) {
      if (fDefaultDitherMethod == kqOrdered)
        KQConvertToBWOrdered(this, nullptr);
      else if (fDefaultDitherMethod == kqThreshold)
        KQConvertToBWThreshold(this, -1, nullptr);
      else
        KQApplyBWFloydSteinberg(this, nullptr);
    } else if (current == kq24RGB && Value == kq8g) {
      TKQBitmap grey;
      if (grey.Allocate(w, h, kq8g)) {
        const TKQGrayCoefs k = KQCurrentGrayCoefs();
        bool ok = true;
        for (int32_t y = 0; y < h && ok; ++y)
          ok = KQReadRowGray(this, y, static_cast<uint8_t*>(grey.GetScanline(y)), k);
        if (ok) {
          fBitmap->SetSize(1, 1);
          fBitmap->SetPixelFormat(pf8bit);
          fBitmap->SetSize(w, h);
          SetGreyColorTable(fBitmap);
          for (int32_t y = 0; y < h; ++y)
            std::memcpy(fBitmap->ScanLine(y), grey.GetScanline(y), static_cast<size_t>(w));
        }
      }
    } else if (current == kq24RGB && Value == kq32RGB) {
      fBitmap->SetPixelFormat(pf32bit);
    }
    // A request the framework bitmap could not carry out reads back as the
    // format it actually holds.
    fPixelFormat = Value;
    ComputeFormatFacts();
    RebuildScanlineTable();
    UpdateFromTBitmap();
    return;
  }

  const TKQBitmapOrigin origin = fOrigin;
  auto tmp = std::make_unique<TKQBitmap>();
  SwitchTo(tmp.get());
  fOrigin = origin;
  const bool hadPixels = tmp->fPixelFormat != kqnull && !tmp->IsEmpty();
  if (!Allocate(tmp->fWidth, tmp->fHeight, Value)) {
    // Not enough room for the new form: keep the image rather than lose it.
    tmp->SwitchTo(this);
    fOrigin = origin;
    if (!hadPixels) fPixelFormat = Value;
    return;
  }
  // The alpha channel does not depend on the format: it moves over as it is.
  delete SetAlphaChannel(tmp->SetAlphaChannel(nullptr));
  if (hadPixels) ConvertPixels(tmp.get(), this);
}

TKQKeptPixels::TKQKeptPixels() = default;
TKQKeptPixels::~TKQKeptPixels() = default;

void TKQKeptPixels::Clear() {
  Pixels.reset();
  Store.reset();
}

namespace {

// Dest becomes a copy of Source: format, size, colour table and rows.
void CopyFrameworkPicture(TBitmap& Source, TBitmap& Dest) {
  Dest.SetPixelFormat(Source.PixelFormat());
  Dest.SetSize(Source.Width(), Source.Height());
  if (Dest.Width() != Source.Width() || Dest.Height() != Source.Height() ||
      Dest.PixelFormat() != Source.PixelFormat())
    throw std::bad_alloc();
  const int32_t n = Source.ColorTableSize();
  if (n > 0) {
    std::vector<TRGBQuad> table(static_cast<size_t>(n));
    Source.GetColorTable(0, n, table.data());
    Dest.SetColorTable(0, n, table.data());
  }
  const auto bytes = static_cast<size_t>(std::min(Source.BytesPerLine(), Dest.BytesPerLine()));
  for (int32_t y = 0; y < Source.Height(); ++y)
    std::memcpy(Dest.ScanLine(y), Source.ScanLine(y), bytes);
}

}  // namespace

void TKQBitmap::SetPixelFormatKeeping(TKQPixelFormat Value, TKQKeptPixels& Kept) {
  if (!Kept && fLocation == kqTBitmap && fBitmap && Value != PixelFormat() && Value > kqnull &&
      !IsVirtual() && !IsEmpty()) {
    // The framework converts its bitmap in place: the picture it held is
    // copied first, into a framework bitmap of a bitmap of our own, so that
    // an operation that fails after the conversion puts it back. Without
    // room for the copy the picture is not converted.
    std::unique_ptr<TKQBitmap> held;
    try {
      held = std::make_unique<TKQBitmap>();
      held->SetLocation(kqTBitmap);
      if (!held->Allocate(1, 1, kq24RGB)) return;
      TBitmap* slot = held->VclBitmap();
      if (!slot) return;
      CopyFrameworkPicture(*fBitmap, *slot);
      held->EncapsulateTBitmap(slot, false);
    } catch (const std::bad_alloc&) {
      return;
    } catch (const EOutOfResources&) {
      return;
    }
    const TKQPixelFormat was = PixelFormat();
    Kept.Pixels = std::move(held);
    try {
      SetPixelFormat(Value);
    } catch (const EOutOfResources&) {
      // The framework had no room for the converted picture: out of memory
      // like any other, with the copy put back.
      PutBackKept(Kept);
      throw std::bad_alloc();
    } catch (...) {
      // A conversion that raised part way has the copy put back.
      PutBackKept(Kept);
      throw;
    }
    // One the framework did not make: its bitmap gets the copy back, in case
    // it was changed on the way.
    if (PixelFormat() == was) PutBackKept(Kept);
    return;
  }
  if (Kept || Value == PixelFormat() || Value <= kqnull || IsVirtual() ||
      fLocation == kqTBitmap || IsEmpty()) {
    SetPixelFormat(Value);
    return;
  }
  auto store = std::make_unique<TKQFileBuffer>();
  auto was = std::make_unique<TKQBitmap>();
  const TKQBitmapOrigin origin = fOrigin;
  SwitchTo(was.get());
  fOrigin = origin;
  if (!Allocate(was->fWidth, was->fHeight, Value)) {
    was->SwitchTo(this, std::move(store));
    fOrigin = origin;
    return;
  }
  delete SetAlphaChannel(was->SetAlphaChannel(nullptr));
  // Kept before the pixels are converted: nothing that fails from here on
  // can lose the original.
  Kept.Pixels = std::move(was);
  Kept.Store = std::move(store);
  ConvertPixels(Kept.Pixels.get(), this);
}

void TKQBitmap::PutBackKept(TKQKeptPixels& Kept) noexcept {
  if (Kept.Pixels && !Kept.Store && fLocation == kqTBitmap && fBitmap &&
      Kept.Pixels->Location() == kqTBitmap) {
    // A framework-held picture: its framework bitmap takes the copy's
    // picture back (the object stays, so whoever holds it sees it).
    try {
      fBitmap->Swap(*Kept.Pixels->VclBitmap());
      EncapsulateTBitmap(fBitmap, false);
      Kept.Pixels->EncapsulateTBitmap(Kept.Pixels->VclBitmap(), false);
    } catch (...) {
    }
    Kept.Clear();
    return;
  }
  if (!Kept.Pixels || !Kept.Store) return;
  const TKQBitmapOrigin origin = Kept.Pixels->fOrigin;
  delete Kept.Pixels->SetAlphaChannel(SetAlphaChannel(nullptr));
  // The pixels have moved before the colour profile is copied: a profile
  // that cannot be copied costs the profile, never the pixels.
  try {
    Kept.Pixels->SwitchTo(this, std::move(Kept.Store));
  } catch (...) {
  }
  fOrigin = origin;
  Kept.Clear();
}

bool TKQBitmap::CheckedFormat(TKQPixelFormatSet AllowedFormats, bool AutoConvert,
                              TKQPixelFormat& Target) const {
  const TKQPixelFormat current = PixelFormat();
  Target = current;
  if (AllowedFormats.Empty() || AllowedFormats.Contains(current)) return true;
  if (!AutoConvert) return false;
  for (TKQPixelFormat f : Preferences(current)) {
    if (AllowedFormats.Contains(f)) {
      Target = f;
      return true;
    }
  }
  for (int f = kq32RGB; f >= kqnull; --f) {
    if (AllowedFormats.Contains(static_cast<TKQPixelFormat>(f))) {
      Target = static_cast<TKQPixelFormat>(f);
      return true;
    }
  }
  Target = kqnull;
  return true;
}

bool TKQBitmap::CheckFormat(TKQPixelFormatSet AllowedFormats, bool AutoConvert) {
  const TKQPixelFormat current = PixelFormat();
  TKQPixelFormat target;
  if (!CheckedFormat(AllowedFormats, AutoConvert, target)) return false;
  if (target == current) return true;
  SetPixelFormat(target);
  // A conversion that could not be made is not reported as done.
  return PixelFormat() == target;
}
