// The TIFF reader's pixel conversion: decompressed rows of a block, by
// photometric interpretation, samples and bits per sample, into the
// bitmap's pixel format and the alpha mask. Each conversion works on whole
// rows; what has no conversion is left as the allocation gave it.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_reader_rows.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/progress.h"
#include "io/color_management.h"
#include "io/params.h"

namespace {

// Assembles the sample byte by byte, so the result does not depend on the host's byte order or on
// the alignment of p. The bytes 0x12 0x34 give 0x3412 when Little is set and 0x1234 otherwise.
inline uint16_t Word(const uint8_t* p, bool Little) {
  return Little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The row's alpha target: mask row y from column X0, clipped to the mask,
// so that edge tiles never write past it.
struct TAlphaRow {
  uint8_t* Row = nullptr;
  int32_t Count = 0;  // pixels of the block that have a mask column
  // Does nothing for an empty target or a column at or past Count, so the conversions can call it
  // for every pixel without testing for a mask first. x counts from the block's left edge, not the
  // mask's.
  void Set(int32_t x, uint8_t v) const {
    if (Row && x < Count) Row[x] = v;
  }
  explicit operator bool() const { return Row != nullptr; }
};

// Gives an empty target when alpha is ignored, when there is no mask, or when the row or first
// column lies outside it. Callers pass the result on unchecked, because an empty target turns Set
// into a no-op.
TAlphaRow AlphaFor(const TTIFFReaderContext& c, int32_t y, int32_t X0, int32_t Width) {
  TAlphaRow a;
  if (c.IgnoreAlpha || !c.AlphaChannel || y >= c.AlphaChannel->Height() ||
      X0 >= c.AlphaChannel->Width())
    return a;
  a.Row = c.AlphaChannel->GetScanline(y);
  if (!a.Row) return a;
  // A row with a target is about to receive its own alpha values, so the mask can no longer count
  // as full.
  c.AlphaChannel->SetFull(false);
  a.Row += X0;
  // A block of 256 columns starting at column 200 of a 300-wide mask gets a Count of 100; the
  // remaining 156 columns are dropped by Set.
  a.Count = std::min(Width, c.AlphaChannel->Width() - X0);
  return a;
}

// A colour-map entry; indexes past the map are black.
inline TRGB MapEntry(const TTIFFReaderContext& c, unsigned i) {
  return i < c.ColorMap.size() ? c.ColorMap[i] : TRGB{0, 0, 0};
}

// Converts the rows of one block into one bitmap. The pixel format is read once at construction,
// and the two buffers grow to the longest row needed and are then reused, so an instance holds
// state between calls and cannot serve two rows at once.
class TConverter {
 public:
  TConverter(TTIFFReaderContext& Context, TKQBitmap* Bitmap)
      : c(Context), fmt(Bitmap->PixelFormat()) {}

  // Chunky row: n pixels of in to out, alpha to a.
  void Chunky(const uint8_t* in, uint8_t* out, int32_t n, const TAlphaRow& a);
  // Planar row: one row per plane.
  void Planar(const uint8_t* const* planes, uint8_t* out, int32_t n, const TAlphaRow& a);

 private:
  // The output is three bytes a pixel in blue, green, red order, so out needs 3 * n bytes.
  // RefParams is dereferenced here and has to be set before a conversion that comes this way.
  void Convert(const void* in, TKQColorSpace space, uint8_t* out, int32_t n) {
    KQConvertColor(in, space, out, kqcmsBGR, n, *c.RefParams);
  }
  // The buffer only grows, and it still holds whatever the previous user wrote. A larger request
  // may move it, so a pointer from an earlier call must not be used after a later one.
  uint8_t* Scratch(size_t bytes) {
    if (fScratch.size() < bytes) fScratch.resize(bytes);
    return fScratch.data();
  }
  // The planes of a row interleaved, for Chunky (which uses the scratch).
  uint8_t* Interleaved(size_t bytes) {
    if (fInterleaved.size() < bytes) fInterleaved.resize(bytes);
    return fInterleaved.data();
  }
  void Grey16(const uint8_t* in, uint8_t* out, int32_t n, bool little);
  void CMYK8(const uint8_t* in, int spp, uint8_t* out, int32_t n, const TAlphaRow& a);

  TTIFFReaderContext& c;
  TKQPixelFormat fmt;
  std::vector<uint8_t> fScratch;
  // Kept apart from fScratch because Planar hands this buffer to Chunky as input; if both were one
  // buffer, a Scratch call in Chunky could overwrite or move the row while it is being read.
  std::vector<uint8_t> fInterleaved;
};

// Turns 16-bit grey into either 16-bit levels or three equal bytes, with the same level function
// feeding both outputs.
void TConverter::Grey16(const uint8_t* in, uint8_t* out, int32_t n, bool little) {
  const bool signedSamples = c.SampleFormat == 2;
  const bool white = c.PhotometricInterpretation == 0;
  // Sample x as an unsigned level, black at 0.
  const auto level = [&](int32_t x) {
    const uint16_t v = Word(in + 2 * x, little);
    if (white) return static_cast<uint16_t>(~v);
    // Adding 0x8000 moves the signed range onto the unsigned one while keeping its order: -32768
    // becomes 0, 0 becomes 32768 and 32767 becomes 65535.
    return signedSamples ? static_cast<uint16_t>(v + 0x8000) : v;
  };
  if (fmt == kq16g) {
    auto* o = reinterpret_cast<uint16_t*>(out);
    for (int32_t x = 0; x < n; ++x) o[x] = level(x);
    return;
  }
  // A shift of 8 keeps the high byte of the level. The shift of 4 suits levels that use only the
  // low 12 bits: 0x0FFF becomes 255, where a shift of 8 would leave 15.
  const int shift = c.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
  for (int32_t x = 0; x < n; ++x) {
    const uint8_t g = static_cast<uint8_t>(level(x) >> shift);
    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
  }
}

// Inverts the four inks, so a sample of 0 becomes 255, and steps by spp to pass over extra
// samples. For a kqCMYK bitmap the inks go straight to out; otherwise they are built in the
// scratch and converted from there, which is why in must never point into the scratch.
void TConverter::CMYK8(const uint8_t* in, int spp, uint8_t* out, int32_t n, const TAlphaRow& a) {
  uint8_t* inks = fmt == kqCMYK ? out : Scratch(size_t(n) * 4);
  for (int32_t x = 0; x < n; ++x)
    for (int k = 0; k < 4; ++k) inks[4 * x + k] = static_cast<uint8_t>(255 - in[spp * x + k]);
  // The fifth sample is the first one after the inks; it is taken as alpha only when the page
  // declares an extra sample and the row has a mask target.
  if (spp >= 5 && c.ExtraSamplesCount >= 1 && a)
    for (int32_t x = 0; x < n; ++x) a.Set(x, in[spp * x + 4]);
  if (fmt != kqCMYK) Convert(inks, kqcmsCMYK, out, n);
}

// The first branch that matches the layout takes the row, so their order matters: the special
// palette cases have to stand before the general one. When no branch matches, or the matching
// branch does not write this pixel format, the function returns with out untouched.
void TConverter::Chunky(const uint8_t* in, uint8_t* out, int32_t n, const TAlphaRow& a) {
  const int pi = c.PhotometricInterpretation, spp = c.SamplesPerPixel, bps = c.BitsPerSample;
  const bool little = c.LittleEndian;
  if (pi == 2 && bps == 8 && (spp == 3 || spp == 4)) {
    if (fmt != kq24RGB) return;
    // With a mask target the colours are only reordered to blue, green, red. Without one, the
    // fourth sample is dropped and the row goes through colour conversion in the same way as a
    // three-sample row.
    if (spp == 4 && a) {
      for (int32_t x = 0; x < n; ++x) {
        const uint8_t* p = in + 4 * x;
        out[3 * x] = p[2], out[3 * x + 1] = p[1], out[3 * x + 2] = p[0];
        a.Set(x, p[3]);
      }
      return;
    }
    if (spp == 3) return Convert(in, kqcmsRGB, out, n);
    uint8_t* rgb = Scratch(size_t(n) * 3);
    for (int32_t x = 0; x < n; ++x) std::memcpy(rgb + 3 * x, in + 4 * x, 3);
    return Convert(rgb, kqcmsRGB, out, n);
  }
  if (pi == 2 && bps == 8 && spp >= 5) {
    if (fmt != kq24RGB) return;
    for (int32_t x = 0; x < n; ++x) {
      const uint8_t* p = in + size_t(spp) * x;
      int r = p[0], g = p[1], b = p[2];
      // Walks the declared extra samples but stays within the pixel's spp samples. Type 1 is
      // associated alpha and type 2 unassociated; other types are skipped, and if several alphas
      // are declared the last one stays in the mask.
      for (int k = 0; k < c.ExtraSamplesCount && 3 + k < spp; ++k) {
        const uint8_t v = p[3 + k];
        if (c.ExtraSamplesVal[k] == 1) {
          a.Set(x, v);
          // Associated alpha: colours back from their premultiplied form.
          const double d = std::max(1.0 / 255.0, v / 255.0);
          r = std::min(255, static_cast<int>(r / d));
          g = std::min(255, static_cast<int>(g / d));
          b = std::min(255, static_cast<int>(b / d));
        } else if (c.ExtraSamplesVal[k] == 2) {
          a.Set(x, v);
        }
      }
      out[3 * x] = static_cast<uint8_t>(b), out[3 * x + 1] = static_cast<uint8_t>(g);
      out[3 * x + 2] = static_cast<uint8_t>(r);
    }
    return;
  }
  if (pi == 2 && bps == 16 && spp >= 3) {
    const uint8_t* rgb = in;
    if (spp >= 4) {
      // Only the first three samples, six bytes, are packed together, still in the file's byte
      // order. The later steps rely on that: they either read them with Word or pick the colour
      // space by little.
      uint8_t* packed = Scratch(size_t(n) * 6);
      for (int32_t x = 0; x < n; ++x) std::memcpy(packed + 6 * x, in + size_t(2 * spp) * x, 6);
      rgb = packed;
      // The fourth sample is the alpha a mask was made for.
      if (a)
        for (int32_t x = 0; x < n; ++x)
          a.Set(x, static_cast<uint8_t>(Word(in + size_t(2 * spp) * x + 6, little) >> 8));
    }
    if (fmt == kq48RGB) {
      auto* o = reinterpret_cast<uint16_t*>(out);
      for (int32_t k = 0; k < n * 3; ++k) o[k] = Word(rgb + 2 * k, little);
      return;
    }
    return Convert(rgb, little ? kqcmsRGB48 : kqcmsRGB48_SE, out, n);
  }
  if (pi == 2 && bps == 16 && spp == 1) {
    if (fmt != kq24RGB) return;
    // One 16-bit value holds three five-bit fields, red highest. Each is multiplied by 8, so 31
    // becomes 248, and red goes to the third byte because the pixel is stored blue first.
    for (int32_t x = 0; x < n; ++x) {
      uint16_t v;
      std::memcpy(&v, in + 2 * x, 2);
      out[3 * x + 2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
      out[3 * x + 1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
      out[3 * x] = static_cast<uint8_t>((v & 31) * 8);
    }
    return;
  }
  if (pi == 3 && bps == 1 && spp == 1) {
    for (int32_t x = 0; x < n; ++x) {
      // The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1 and needs a shift
      // of 5.
      const unsigned bit = (in[x >> 3] >> (7 - (x & 7))) & 1;
      if (fmt == kq8p)
        out[x] = static_cast<uint8_t>(bit);
      else if (fmt == kq24RGB)
        reinterpret_cast<TRGB*>(out)[x] = MapEntry(c, bit);
    }
    return;
  }
  if (pi == 3 && spp == 2 && bps == 8) {
    if (fmt != kq24RGB) return;
    for (int32_t x = 0; x < n; ++x) {
      reinterpret_cast<TRGB*>(out)[x] = MapEntry(c, in[2 * x]);
      // The second sample is inverted on its way to the mask, unlike the alpha of the RGB and grey
      // layouts: a stored 0 gives 255.
      a.Set(x, static_cast<uint8_t>(255 - in[2 * x + 1]));
    }
    return;
  }
  if (pi == 3 && bps <= 8) {
    for (int32_t x = 0; x < n; ++x) {
      // Reads one byte per sample whatever the bit depth, so packed indexes must have been
      // expanded before. With more than one sample a pixel, the first is the index.
      const uint8_t i = in[size_t(spp) * x];
      if (fmt == kq8p)
        out[x] = i;
      else if (fmt == kq24RGB)
        reinterpret_cast<TRGB*>(out)[x] = MapEntry(c, i);
    }
    return;
  }
  if (pi <= 1 && spp == 1 && bps >= 2 && bps <= 8) {
    // XOR with 255 is the same as 255 minus the level, which makes white-is-zero samples black at
    // 0; XOR with 0 leaves the others as they are.
    const uint8_t flip = pi == 0 ? 255 : 0;
    // 3-, 5- and 6-bit samples come unscaled from the row decoder: scaled
    // apart first, so that the loops below stay plain copies.
    const uint8_t* level = in;
    if (bps == 3 || bps == 5 || bps == 6) {
      const int max = (1 << bps) - 1;
      uint8_t* scaled = Scratch(size_t(n));
      // Adding max / 2 rounds to the nearest level. For 3 bits max is 7, so 3 gives (765 + 3) / 7
      // = 109 and 7 gives 255.
      for (int32_t x = 0; x < n; ++x)
        scaled[x] = static_cast<uint8_t>((in[x] * 255 + max / 2) / max);
      level = scaled;
    }
    if (fmt == kq8g) {
      for (int32_t x = 0; x < n; ++x) out[x] = level[x] ^ flip;
    } else if (fmt == kq24RGB) {
      for (int32_t x = 0; x < n; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = level[x] ^ flip;
    }
    return;
  }
  if (pi <= 1 && spp >= 2 && bps == 16) {
    // Grey and alpha as 16-bit samples: their high bytes.
    if (fmt != kq24RGB) return;
    const size_t step = size_t(2) * spp;
    for (int32_t x = 0; x < n; ++x) {
      uint8_t g = static_cast<uint8_t>(Word(in + step * x, little) >> 8);
      if (pi == 0) g = static_cast<uint8_t>(255 - g);
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
      a.Set(x, static_cast<uint8_t>(Word(in + step * x + 2, little) >> 8));
    }
    return;
  }
  if (pi <= 1 && spp >= 2 && bps == 8) {
    if (fmt != kq24RGB) return;
    for (int32_t x = 0; x < n; ++x) a.Set(x, in[size_t(spp) * x + 1]);
    // Black-is-zero grey goes through colour conversion from a packed copy, because the samples in
    // the row are interleaved with alpha. White-is-zero grey is inverted and copied to the three
    // bytes directly.
    if (pi == 1) {
      uint8_t* grey = Scratch(size_t(n));
      for (int32_t x = 0; x < n; ++x) grey[x] = in[size_t(spp) * x];
      return Convert(grey, kqcmsGray8, out, n);
    }
    for (int32_t x = 0; x < n; ++x)
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] =
          static_cast<uint8_t>(255 - in[size_t(spp) * x]);
    return;
  }
  if (pi <= 1 && spp == 1 && bps == 16) return Grey16(in, out, n, little);
  if (pi <= 1 && spp == 1 && bps == 12) {
    // Pairs of pixels in three bytes; an odd last pixel has its first two.
    // White-is-zero samples are the same levels inverted.
    const uint16_t flip16 = pi == 0 ? 0xFFF0 : 0;
    const uint8_t flip8 = pi == 0 ? 0xFF : 0;
    for (int32_t x = 0; x < n; ++x) {
      // The bytes AB CD EF hold the pixels ABC and DEF. In 16 bits they become ABC0 and DEF0, in 8
      // bits AB and DE. Flipping with 0xFFF0 rather than 0xFFFF keeps the low four bits at zero
      // for inverted samples too.
      const uint8_t* p = in + (x / 2) * 3;
      const bool second = x & 1;
      if (fmt == kq16g) {
        reinterpret_cast<uint16_t*>(out)[x] =
            (second ? static_cast<uint16_t>((p[1] & 0x0F) * 4096 + p[2] * 16)
                    : static_cast<uint16_t>(p[0] * 256 + (p[1] & 0xF0))) ^
            flip16;
      } else if (fmt == kq24RGB) {
        const uint8_t g = second ? static_cast<uint8_t>((p[1] & 0x0F) * 16 + p[2] / 16) : p[0];
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<uint8_t>(g ^ flip8);
      }
    }
    return;
  }
  if (pi <= 1 && spp == 1 && bps == 1) {
    if (fmt != kq1g) return;
    const int comp = c.Compression;
    // For compressions 2 to 4 the rule is the reverse of the others: there black-is-zero rows are
    // inverted and white-is-zero rows copied, while uncompressed rows and compressions from 5 up
    // are inverted when white is zero.
    const bool invert =
        (pi == 0 && (comp == 1 || comp >= 5)) || (pi == 1 && comp >= 2 && comp <= 4);
    // Whole bytes are copied, so 10 pixels take 2 bytes and the 6 unused bits of the last byte are
    // copied or inverted along with the rest.
    const int32_t bytes = (n + 7) / 8;
    for (int32_t k = 0; k < bytes; ++k) out[k] = invert ? static_cast<uint8_t>(~in[k]) : in[k];
    return;
  }
  if (pi == 5 && bps == 8 && spp >= 4) return CMYK8(in, spp, out, n, a);
  if (pi == 5 && bps == 16 && spp >= 4) {
    // The high bytes apart from the scratch, which the 8-bit path uses.
    std::vector<uint8_t> high(size_t(n) * spp);
    for (int32_t k = 0; k < n * spp; ++k)
      high[k] = static_cast<uint8_t>(Word(in + 2 * k, little) >> 8);
    return CMYK8(high.data(), spp, out, n, a);
  }
  if (pi == 8 && spp == 3 && bps == 8) {
    if (fmt == kq24RGB) Convert(in, kqcmsCIELab, out, n);
    return;
  }
  if (pi == 6 && spp == 3 && bps == 8 && fmt == kq24RGB) {
    // Two neighbouring pixels share four bytes: two luma samples, then one Cb and one Cr. Pixel 5
    // is in the group at byte 8, takes its luma from byte 9 and its chroma from bytes 10 and 11.
    // The row is spread to full triples before conversion.
    if (c.YCbCrSubSampling[0] == 2 && c.YCbCrSubSampling[1] == 1) {
      uint8_t* ycc = Scratch(size_t(n) * 3);
      for (int32_t x = 0; x < n; ++x) {
        const uint8_t* p = in + (x / 2) * 4;
        ycc[3 * x] = p[x & 1], ycc[3 * x + 1] = p[2], ycc[3 * x + 2] = p[3];
      }
      return Convert(ycc, kqcmsYCBCR, out, n);
    }
    if (c.YCbCrSubSampling[0] == 1 && c.YCbCrSubSampling[1] == 1)
      return Convert(in, kqcmsYCBCR, out, n);
  }
}

// Takes the common layouts directly from their planes and sends the rest through Chunky by way of
// an interleaved row. The entries planes[0] to planes[spp - 1] have to be valid for that last
// path.
void TConverter::Planar(const uint8_t* const* planes, uint8_t* out, int32_t n, const TAlphaRow& a) {
  const int pi = c.PhotometricInterpretation, spp = c.SamplesPerPixel, bps = c.BitsPerSample;
  const bool little = c.LittleEndian;
  if (pi == 3 && spp == 1 && bps == 8) {
    for (int32_t x = 0; x < n; ++x) {
      if (fmt == kq8p)
        out[x] = planes[0][x];
      else if (fmt == kq24RGB)
        reinterpret_cast<TRGB*>(out)[x] = MapEntry(c, planes[0][x]);
    }
    return;
  }
  if (pi == 2 && spp >= 3 && bps == 8) {
    if (fmt != kq24RGB) return;
    for (int32_t x = 0; x < n; ++x) {
      out[3 * x] = planes[2][x], out[3 * x + 1] = planes[1][x], out[3 * x + 2] = planes[0][x];
    }
    if (spp >= 4 && a)
      for (int32_t x = 0; x < n; ++x) a.Set(x, planes[3][x]);
    return;
  }
  if (pi == 2 && spp == 3 && bps == 16) {
    // The samples are interleaved without swapping their bytes, so the byte order is still the
    // file's when Word or the colour space chosen by little deals with it.
    uint8_t* rgb = Scratch(size_t(n) * 6);
    for (int32_t x = 0; x < n; ++x)
      for (int k = 0; k < 3; ++k) std::memcpy(rgb + 6 * x + 2 * k, planes[k] + 2 * x, 2);
    if (fmt == kq48RGB) {
      auto* o = reinterpret_cast<uint16_t*>(out);
      for (int32_t k = 0; k < n * 3; ++k) o[k] = Word(rgb + 2 * k, little);
    } else if (fmt == kq24RGB) {
      Convert(rgb, little ? kqcmsRGB48 : kqcmsRGB48_SE, out, n);
    }
    return;
  }
  if (pi == 5 && spp >= 4 && bps == 8) {
    uint8_t* chunky = Interleaved(size_t(n) * 4);
    for (int32_t x = 0; x < n; ++x)
      for (int k = 0; k < 4; ++k) chunky[4 * x + k] = planes[k][x];
    // The row was packed to four samples a pixel, so 4 is passed in place of the page's own count;
    // with a larger step CMYK8 would read across pixels.
    CMYK8(chunky, 4, out, n, TAlphaRow{});
    return;
  }
  // Any other layout: the planes interleaved into a chunky row (samples of
  // 2 to 8 bits come one a byte from the row decoder, 16-bit ones two).
  const size_t bytes = bps == 16 ? 2 : 1;
  uint8_t* chunky = Interleaved(size_t(n) * spp * bytes);
  for (int32_t x = 0; x < n; ++x)
    for (int k = 0; k < spp; ++k)
      std::memcpy(&chunky[(size_t(x) * spp + k) * bytes], planes[k] + size_t(x) * bytes, bytes);
  Chunky(chunky, out, n, a);
}

// Whether Chunky has a row for this page in Format.
bool ChunkyConverts(const TTIFFReaderContext& c, TKQPixelFormat fmt) {
  const int pi = c.PhotometricInterpretation, spp = c.SamplesPerPixel, bps = c.BitsPerSample;
  // Floating-point samples have no row.
  if (c.SampleFormat == 3) return false;
  const bool rgb24 = fmt == kq24RGB;
  // These cases repeat the conditions of Chunky's branches, so the two must be changed together. A
  // layout accepted here but not handled there would leave its rows as allocated, and one missing
  // here would be reported as not convertible.
  switch (pi) {
    case 0:
    case 1:
      if (spp == 1 && bps == 1) return fmt == kq1g;
      if (spp == 1 && bps >= 2 && bps <= 8) return fmt == kq8g || rgb24;
      if (spp == 1 && bps == 12) return fmt == kq16g || rgb24;
      if (spp == 1 && bps == 16) return fmt == kq16g || rgb24;
      return spp >= 2 && (bps == 8 || bps == 16) && rgb24;
    case 2:
      if (bps == 8) return spp >= 3 && rgb24;
      if (bps == 16) return spp >= 3 || (spp == 1 && rgb24);
      return false;
    case 3:
      if (spp == 2 && bps == 8) return rgb24;
      return bps <= 8 && (fmt == kq8p || rgb24);
    case 5:
      return spp >= 4 && (bps == 8 || bps == 16);
    case 6:
      return spp == 3 && bps == 8 && rgb24 &&
             ((c.YCbCrSubSampling[0] == 2 && c.YCbCrSubSampling[1] == 1) ||
              (c.YCbCrSubSampling[0] == 1 && c.YCbCrSubSampling[1] == 1));
    case 8:
      return spp == 3 && bps == 8 && rgb24;
    default:
      return false;
  }
}

}  // namespace

bool TTIFFReaderContext::CanConvert(TKQPixelFormat Format) const {
  // Separate planes matter only with more than one sample a pixel; a single-sample page has the
  // same rows either way and is judged as a chunky one.
  if (PlanarConfiguration == 2 && SamplesPerPixel > 1) {
    const int pi = PhotometricInterpretation, spp = SamplesPerPixel, bps = BitsPerSample;
    // The rows Planar converts itself, else through an interleaved row.
    if ((pi == 2 && spp >= 3 && bps == 8) || (pi == 2 && spp == 3 && bps == 16) ||
        (pi == 5 && spp >= 4 && bps == 8))
      return SampleFormat != 3;
    // Interleaving copies whole bytes per sample, which works for depths of 2 to 8 bits after
    // expansion and for 16 bits. Planes of 1-bit or 12-bit samples stay packed and are refused.
    if (!(bps >= 2 && bps <= 8) && bps != 16) return false;
  }
  return ChunkyConverts(*this, Format);
}

int64_t TTIFFReaderContext::BlockRowLength(int32_t Width) const {
  if (PhotometricInterpretation == 6 && YCbCrSubSampling[0] == 2 && YCbCrSubSampling[1] == 1)
    return (int64_t(Width) + 1) / 2 * 4;
  return ChunkyRowLength(Width);
}

// Decodes and converts a block row by row, with the decoder handing each row to ConvertRows
// through a callback. A row length that is not positive or is above INT32_MAX / 4 sets the abort
// flag before a decoder is made.
void TTIFFReaderContext::DecodeBlock(TKQBitmap* Bitmap, TProgressRec& Prog,
                                     const TTIFFBlock& Block) {
  const int64_t rowLength = BlockRowLength(Block.Width);
  if (rowLength <= 0 || rowLength > INT32_MAX / 4) {
    *Prog.Aborting = true;
    return;
  }
  TTIFFRowDecoder decoder(*this, Block.Buffer, Block.Size, rowLength, Block.Width, Block.Rows);
  // For one-bit grey pages in these compressions, running out of data ends the block quietly: the
  // rows not reached stay as allocated and the abort flag is not set.
  const bool stopsAtEnd = BitsPerSample == 1 && SamplesPerPixel == 1 &&
                          PhotometricInterpretation <= 1 &&
                          (Compression == kTIFFCompNone || Compression == kTIFFCompCCITT1D ||
                           Compression == kTIFFCompPackBits);
  ConvertRows(
      Bitmap, Prog, Block,
      [&](int32_t r) {
        bool failed = false;
        return decoder.Prepared(r, failed);
      },
      [&] { return stopsAtEnd && decoder.ReadPointerAtEnd(); });
}

// Gives the distance in bytes between the rows that DecompressBlock writes, or -1 for a row length
// that DecodeBlock would refuse as well. Whoever allocates the buffer needs Block.Rows times this
// value.
int64_t TTIFFReaderContext::DecompressStride(int32_t Width) const {
  const int64_t rowLength = BlockRowLength(Width);
  if (rowLength <= 0 || rowLength > INT32_MAX / 4) return -1;
  const int bps = BitsPerSample;
  const bool ccitt = Compression >= kTIFFCompCCITT1D && Compression <= kTIFFCompCCITT4;
  // What Expand leaves of a row, as the converter reads it.
  return bps >= 2 && bps <= 7 && !ccitt
             ? std::max<int64_t>(rowLength * 2, int64_t(Width) * SamplesPerPixel)
             : rowLength;
}

// Returns how many rows were decoded: Block.Rows on success, the index of the first failing row
// otherwise, or -1 if there is no usable stride. Rows before a failure are already in place.
int32_t TTIFFReaderContext::DecompressBlock(const TTIFFBlock& Block, uint8_t* Rows,
                                            std::unique_ptr<TTIFFRowDecoder>& Decoder) const {
  const int64_t stride = DecompressStride(Block.Width);
  if (stride < 0) return -1;
  const int64_t rowLength = BlockRowLength(Block.Width);
  // Restart is given the new data and row count but no width, so a decoder passed in again must
  // have been made for blocks of the same width.
  if (Decoder)
    Decoder->Restart(Block.Buffer, Block.Size, Block.Rows);
  else
    Decoder = std::make_unique<TTIFFRowDecoder>(*this, Block.Buffer, Block.Size, rowLength,
                                                Block.Width, Block.Rows);
  for (int32_t r = 0; r < Block.Rows; ++r) {
    bool failed = false;
    uint8_t* to = Rows + r * stride;
    // Rows of whole bytes may be written where they go.
    const uint8_t* row = Decoder->Prepared(r, failed, stride == rowLength ? to : nullptr);
    if (failed) return r;
    if (row != to) std::memcpy(to, row, static_cast<size_t>(stride));
  }
  return Block.Rows;
}

// Fetches rows through Row and writes them to the bitmap and mask. A null row sets the abort flag;
// AtEnd may be an empty function and is asked only after a row has been converted, so the row that
// used up the data is kept.
void TTIFFReaderContext::ConvertRows(TKQBitmap* Bitmap, TProgressRec& Prog,
                                     const TTIFFBlock& Block,
                                     const std::function<const uint8_t*(int32_t Row)>& Row,
                                     const std::function<bool()>& AtEnd) {
  // A reference to the shared flag, not a copy, so an abort raised elsewhere during the block is
  // noticed before the next row.
  bool& aborting = *Prog.Aborting;
  TConverter convert(*this, Bitmap);
  TKQProgressSteps reporter(Prog, kqprChanges);
  for (int32_t r = 0; r < Block.Rows && !aborting; ++r) {
    const int32_t y = Block.FirstRow + r;
    // A block may reach below the bitmap, as a bottom tile can; its surplus rows are neither
    // fetched nor counted as progress.
    if (y >= Bitmap->Height()) break;
    const uint8_t* row = Row(r);
    if (!row) {
      aborting = true;
      break;
    }
    // XOffset is in bytes, while FirstColumn, used for the mask, is in pixels. Chunky writes
    // Block.Width pixels from here without clipping, so the block must already fit the scanline.
    auto* out = static_cast<uint8_t*>(Bitmap->Scanline(y)) + Block.XOffset;
    convert.Chunky(row, out, Block.Width, AlphaFor(*this, y, Block.FirstColumn, Block.Width));
    ++Prog.val;
    reporter.Step(Prog.val);
    if (AtEnd && AtEnd()) break;
  }
}

// Decodes the planes of a block side by side, one row of each at a time, and joins them in Planar.
// Sizes and Buffers need an entry for each plane. A failure in one plane sets the abort flag and
// leaves that row unwritten.
void TTIFFReaderContext::DecodePlanarBlock(TKQBitmap* Bitmap, int32_t FirstRow, TProgressRec& Prog,
                                           int32_t Rows, int32_t Width, const int64_t* Sizes,
                                           uint8_t* const* Buffers, int32_t Planes) {
  bool& aborting = *Prog.Aborting;
  const int64_t rowLength = PlaneRowLength(Width);
  if (rowLength <= 0 || rowLength > INT32_MAX / 4) {
    aborting = true;
    return;
  }
  // One decoder per plane lives through the whole block, so that each keeps its own position in
  // its own data as the rows alternate between planes.
  std::vector<std::unique_ptr<TTIFFRowDecoder>> decoders;
  for (int k = 0; k < Planes; ++k) {
    decoders.push_back(
        std::make_unique<TTIFFRowDecoder>(*this, Buffers[k], Sizes[k], rowLength, Width, Rows));
    decoders.back()->SetPlanar(true);
  }
  TConverter convert(*this, Bitmap);
  TKQProgressSteps reporter(Prog, kqprEveryStep);
  // Each plane's row is kept apart: the next plane's decoder reuses its buffers.
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(Planes));
  // The array is of fixed size, so Planes must not exceed kTIFFMaxPlanes.
  const uint8_t* planes[kTIFFMaxPlanes] = {};
  for (int32_t r = 0; r < Rows && !aborting; ++r) {
    const int32_t y = FirstRow + r;
    if (y >= Bitmap->Height()) break;
    for (int k = 0; k < Planes; ++k) {
      bool failed = false;
      const uint8_t* row = decoders[k]->Decompress(r, failed);
      if (failed) {
        aborting = true;
        return;
      }
      decoders[k]->Expand(row);
      // The order matters: Expand changes the decoder's row in place, then the result is copied,
      // and the predictor is undone on the copy. The longer of the two lengths is copied because
      // 100 four-bit samples fill 50 bytes packed but 100 expanded, while 16-bit rows are longer
      // than Width.
      rows[k].assign(row, row + std::max<int64_t>(rowLength, Width));
      if (Compression != kTIFFCompNone) UndoPredictor(rows[k].data(), Width, true);
      planes[k] = rows[k].data();
    }
    auto* out = static_cast<uint8_t*>(Bitmap->Scanline(y));
    // Planar blocks are written from the left edge, so the mask target starts at column 0 and the
    // scanline has no offset.
    convert.Planar(planes, out, Width, AlphaFor(*this, y, 0, Width));
    ++Prog.val;
    reporter.Step(Prog.val);
  }
}
