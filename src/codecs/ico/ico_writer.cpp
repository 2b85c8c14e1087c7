// Writing icons: the directory, then one bitmap image per entry (colour rows
// at 1, 4, 8, 24 or 32 bits and the transparency rows), the directory filled
// in last. An abort ends the loop before the next image and leaves the
// directory unwritten.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_format.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"

using namespace kq_ico;

namespace {

// How one image is written: KQEncodeICO reserves palette index 0 for
// transparent pixels and states no SizeImage at 24 bits; the multi-image
// writer uses the whole palette and states it.
struct TImageStyle {
  bool ReserveIndex0 = true;
  bool SizeImage24 = false;
};

// The depth a bit count of 0 takes from the parameters.
int32_t DepthFromParams(const TIOParamsVals& P) {
  // Three samples of 8 bits give 24, four give 32, and a single sample of 1 or 4 bits gives that
  // depth. Every other mix, such as one sample of 8 bits or three of 16, ends at 8.
  const int32_t spp = P.SamplesPerPixel(), bps = P.BitsPerSample();
  if (spp == 3 && bps == 8) return 24;
  if (spp == 4 && bps == 8) return 32;
  if (spp == 1 && bps == 1) return 1;
  if (spp == 1 && bps == 4) return 4;
  return 8;
}

// An explicit 1, 4, 8 or 32 wins over the parameters, and only 0 asks them. Any other value, 16
// included, becomes 24, so the result is one of the five depths WriteColourRows has a case for.
int32_t DepthFor(int32_t BitCount, const TIOParamsVals& P) {
  switch (BitCount) {
    case 1:
    case 4:
    case 8:
    case 32:
      return BitCount;
    case 0:
      return DepthFromParams(P);
    default:
      return 24;
  }
}

// The work image in a format the depth can be written from: palette
// indexes (kept) or colour for 4 and 8, colour above. Bilevel rows are made
// apart (WriteImage), so that their colours are kept.
void FitFormat(TKQBitmap& Work, int32_t Depth) {
  const TKQPixelFormat f = Work.PixelFormat();
  if (Depth == 1) return;
  // At 24 and 32 bits the row code reads three bytes per pixel, so palette indexes may stay only
  // up to depth 8. A kq8p image asked for at 32 bits is converted here.
  if (!(f == kq24RGB || (f == kq8p && Depth <= 8))) {
    Work.SetPixelFormat(kq24RGB);
  }
}

// The stream and the abort flag belong to the caller and must outlive the writer. WriteImage
// appends header, palette, colour rows and AND rows at the current position, so nothing else may
// move the stream during a call.
class TIconWriter {
 public:
  TIconWriter(TStream& s, bool& aborting) : fStream(s), fAborting(aborting) {}

  // Does nothing once the flag is set, so callers can go on to the next write without testing it
  // each time.
  void Put(const void* p, int64_t n) {
    if (!fAborting) KQStreamWriteOrAbort(fStream, fAborting, p, n);
  }
  // Writes the image; answers its directory entry (offset relative to Base).
  TIconEntry WriteImage(TKQBitmap& Bitmap, TIOParamsVals& Params, int32_t Depth,
                        const TImageStyle& Style, int64_t Base);

 private:
  // Indexes holds one byte per pixel, top row first. It is empty when the scanlines of B can be
  // used as they are.
  void WriteColourRows(TKQBitmap& B, int32_t Depth, const std::vector<uint8_t>& Indexes);
  void WriteAndRows(TKQBitmap& B);

  TStream& fStream;
  bool& fAborting;
};

TIconEntry TIconWriter::WriteImage(TKQBitmap& B, TIOParamsVals& Params, int32_t Depth,
                                   const TImageStyle& Style, int64_t Base) {
  FitFormat(B, Depth);
  const int32_t w = B.Width(), h = B.Height();
  const int64_t start = fStream.Position();
  const int64_t andRow = StoredRowBytes(w, 1);
  const int64_t colourRow = StoredRowBytes(w, Depth);
  TKQBitmap* alpha = B.AlphaChannelOpt();

  // The palette and, for a colour image at 4 or 8 bits, its indexes.
  std::vector<TRGB> palette;
  std::vector<uint8_t> indexes;
  // The colour rows: the image itself, or at 1 bit its bilevel form with
  // the palette of its one or two colours (more are dithered).
  TKQBitmap* rows = &B;
  // Owns the 1-bit copy that rows may point to, so it has to live until the colour rows are
  // written.
  std::unique_ptr<TKQBitmap> bilevel;
  if (Depth == 1) {
    palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (B.PixelFormat() != kq1g) {
      TKQTwoColours two = KQTwoColours(&B);
      if (two.Count > 0) {
        palette = {two.Color1, two.Color2};
        bilevel = std::move(two.Bits);
      } else {
        bilevel = std::make_unique<TKQBitmap>(&B);
        bilevel->SetPixelFormat(kq1g);
      }
      rows = bilevel.get();
    }
  } else if (Depth == 4 || Depth == 8) {
    const int32_t entries = 1 << Depth;
    // The header leaves its count of used colours at 0, which means a full table of 2^Depth
    // entries. The table therefore keeps its full size, with black in the unused places.
    palette.assign(static_cast<size_t>(entries), TRGB{0, 0, 0});
    if (B.PixelFormat() == kq8p) {
      // At 4 bits a longer source palette is cut to its first 16 entries; WriteColourRows then
      // turns the higher indexes into 0.
      for (int32_t i = 0; i < entries && i < B.PaletteLength(); ++i)
        palette[static_cast<size_t>(i)] = B.Palette(i);
    } else {
      const int32_t shift = Style.ReserveIndex0 ? 1 : 0;
      std::vector<TRGB> map(static_cast<size_t>(entries), TRGB{0, 0, 0});
      // With index 0 reserved, 8 bits leave 255 colours for the quantizer. They land at palette
      // indexes 1 to 255, while index 0 stays black, the colour that goes with a set AND bit for a
      // transparent pixel.
      const int32_t colours = entries - shift;
      TKQQuantizer q(&B, std::span<TRGB>(map), colours);
      // The parameters get the colours in the quantizer's order, without the shift applied to the
      // palette in the stream.
      Params.SetColorMap(map.data(), entries);
      for (int32_t i = 0; i < colours; ++i)
        palette[static_cast<size_t>(i + shift)] = map[static_cast<size_t>(i)];
      // Only an image that had to be quantized fills this; for a palette image it stays empty,
      // which tells WriteColourRows to use the scanlines.
      indexes.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
      for (int32_t y = 0; y < h; ++y) {
        const auto* rgb = static_cast<const TRGB*>(B.GetScanline(y));
        const auto* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanline(y)) : nullptr;
        uint8_t* out = indexes.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
          // There is no partial transparency here: an alpha of 200 counts as transparent just like
          // 0, the same test WriteAndRows uses for its bits.
          if (Style.ReserveIndex0 && a && a[x] != 255) {
            out[x] = 0;
            continue;
          }
          const int32_t idx = q.RGBIndex(rgb[x]);
          // Clamping before the shift keeps the result inside the palette: at 4 bits with index 0
          // reserved, colours is 15, so the highest index is 14 + 1 = 15.
          out[x] = static_cast<uint8_t>(std::clamp(idx, 0, colours - 1) + shift);
        }
      }
    }
  }

  uint8_t header[kBitmapHeaderSize] = {};
  const auto ppm = [](double dpi) {
    // Dots per inch become pixels per metre: 96 / 2.54 * 100 = 3779.5, stored as 3780.
    return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(dpi / 2.54 * 100)));
  };
  int64_t sizeImage = 0;
  // Palette images count both row blocks: 32 x 32 at 4 bits gives 32 * (16 + 4) = 640. At 32 bits
  // the field stays 0, and at 24 bits the style decides, counting the colour rows alone.
  if (Depth <= 8) sizeImage = h * (colourRow + andRow);
  if (Depth == 24 && Style.SizeImage24) sizeImage = h * colourRow;
  KQPutLE32(header + 0, kBitmapHeaderSize);
  KQPutLE32(header + 4, static_cast<uint32_t>(w));
  // An icon's header states twice the height because the colour rows and the AND rows are counted
  // together.
  KQPutLE32(header + 8, static_cast<uint32_t>(2 * h));
  KQPutLE16(header + 12, 1);
  KQPutLE16(header + 14, static_cast<uint32_t>(Depth));
  KQPutLE32(header + 20, static_cast<uint32_t>(sizeImage));
  KQPutLE32(header + 24, ppm(Params.DpiX()));
  KQPutLE32(header + 28, ppm(Params.DpiY()));
  Put(header, kBitmapHeaderSize);
  if (!palette.empty()) {
    // Each entry takes four bytes in the order blue, green, red, with the last one left at 0.
    std::vector<uint8_t> raw(palette.size() * 4, 0);
    for (size_t i = 0; i < palette.size(); ++i)
      raw[i * 4] = palette[i].b, raw[i * 4 + 1] = palette[i].g, raw[i * 4 + 2] = palette[i].r;
    Put(raw.data(), static_cast<int64_t>(raw.size()));
  }
  WriteColourRows(*rows, Depth, indexes);
  // The AND rows come from B and not from the bilevel copy, so the transparency is read from the
  // image's own alpha channel.
  WriteAndRows(B);

  TIconEntry e;
  // The directory has one byte per side, so 256 is stored as 0, which icon readers take as 256.
  // The bitmap header above carries the full size.
  e.Width = static_cast<uint8_t>(w & 0xFF);
  e.Height = static_cast<uint8_t>(h & 0xFF);
  if (Depth >= 24) {
    e.Planes = 1;
    e.BitCount = static_cast<uint16_t>(Depth);
  } else {
    // The count must fit a byte: 2 and 16 are stored as they are, 256 as 255.
    e.ColorCount = static_cast<uint8_t>(std::min(1 << Depth, 255));
  }
  // The distance from start covers header, palette and both row blocks, so this must follow the
  // last write of the image.
  e.BytesInRes = static_cast<uint32_t>(fStream.Position() - start);
  e.ImageOffset = static_cast<uint32_t>(start - Base);
  return e;
}

void TIconWriter::WriteColourRows(TKQBitmap& B, int32_t Depth,
                                  const std::vector<uint8_t>& Indexes) {
  const int32_t w = B.Width(), h = B.Height();
  const int64_t rowBytes = StoredRowBytes(w, Depth);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  TKQBitmap* alpha = B.AlphaChannelOpt();
  // Bitmap rows are stored bottom up, so the last scanline goes first.
  for (int32_t y = h - 1; y >= 0 && !fAborting; --y) {
    // The row buffer is reused. Clearing it keeps the padding at 0, and the 4-bit case needs it
    // because it only ORs nibbles in.
    std::fill(row.begin(), row.end(), 0);
    const auto* src = static_cast<const uint8_t*>(B.GetScanline(y));
    const uint8_t* idx =
        Indexes.empty() ? src : Indexes.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    switch (Depth) {
      case 1:
      case 24:
        // The two row lengths can differ, so the shorter one limits the copy and the rest of the
        // row stays 0.
        std::memcpy(row.data(), src, static_cast<size_t>(std::min<int64_t>(rowBytes, B.RowLen())));
        break;
      case 32: {
        const auto* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanline(y)) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
          uint8_t* p = row.data() + static_cast<size_t>(x) * 4;
          p[0] = src[x * 3], p[1] = src[x * 3 + 1], p[2] = src[x * 3 + 2];
          // Without an alpha channel each pixel is written as opaque.
          p[3] = a ? a[x] : 255;
        }
        break;
      }
      case 8:
        std::memcpy(row.data(), idx, static_cast<size_t>(w));
        break;
      case 4:
        // An odd last pixel fills the high nibble; indexes past 15 read 0.
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = idx[x] < 16 ? idx[x] : 0;
          // The left pixel of a pair takes the high nibble: indexes 10 and 3 give the byte 0xA3.
          row[static_cast<size_t>(x >> 1)] |= (x & 1) ? v : static_cast<uint8_t>(v << 4);
        }
        break;
      default:
        break;
    }
    Put(row.data(), rowBytes);
  }
}

void TIconWriter::WriteAndRows(TKQBitmap& B) {
  const int32_t w = B.Width(), h = B.Height();
  const int64_t andRow = StoredRowBytes(w, 1);
  std::vector<uint8_t> row(static_cast<size_t>(andRow));
  TKQBitmap* alpha = B.AlphaChannelOpt();
  for (int32_t y = h - 1; y >= 0 && !fAborting; --y) {
    std::fill(row.begin(), row.end(), 0);
    if (alpha) {
      const auto* a = static_cast<const uint8_t*>(alpha->GetScanline(y));
      // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Without an alpha channel
      // the rows stay 0, which means opaque.
      for (int32_t x = 0; x < w; ++x)
        if (a[x] != 255) row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    Put(row.data(), andRow);
  }
}

// The directory header, and room for Count entries.
int64_t BeginDirectory(TIconWriter& Out, TStream& Stream, int32_t Count) {
  uint8_t h[kHeaderSize] = {};
  KQPutLE16(h + 2, kTypeIcon);
  KQPutLE16(h + 4, static_cast<uint32_t>(Count));
  Out.Put(h, kHeaderSize);
  const int64_t d = Stream.Position();
  // Sizes and offsets are known only after the images are written, so zeros hold the place and the
  // position returned lets EndDirectory come back to it.
  const std::vector<uint8_t> room(static_cast<size_t>(Count) * kEntrySize, 0);
  Out.Put(room.data(), static_cast<int64_t>(room.size()));
  return d;
}

void EndDirectory(TIconWriter& Out, TStream& Stream, int64_t At,
                  const std::vector<TIconEntry>& Entries) {
  const int64_t end = Stream.Position();
  std::vector<uint8_t> dir(Entries.size() * kEntrySize);
  for (size_t i = 0; i < Entries.size(); ++i) Entries[i].To(dir.data() + i * kEntrySize);
  Stream.Seek(At, soBeginning);
  Out.Put(dir.data(), static_cast<int64_t>(dir.size()));
  // Leaves the stream behind the last image, not behind the directory, so that whatever the caller
  // writes next does not overwrite the images.
  Stream.Seek(end, soBeginning);
}

}  // namespace

void KQEncodeICO(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, std::span<const TIOICOSize> Sizes,
                 std::span<const int32_t> BitCounts) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    const int32_t n = static_cast<int32_t>(Sizes.size());
    // The directory stores its count in 16 bits, hence the upper limit. BitCounts may be longer
    // than Sizes but not shorter. These checks come before the first write, so a refused call
    // leaves the stream as it was.
    if (!Bitmap || n < 1 || n > 65535 || BitCounts.size() < Sizes.size()) {
      aborting = true;
      return;
    }
    for (const TIOICOSize& s : Sizes)
      if (s.cx < 1 || s.cy < 1 || s.cx > 65535 || s.cy > 65535) {
        aborting = true;
        return;
      }
    TIconWriter out(Stream, aborting);
    // Image offsets count from here, so an icon may start anywhere in a stream. With base 100 and
    // one entry, the image begins at 122 and its offset is 22.
    const int64_t base = Stream.Position();
    TKQProgressSteps steps(Progress, kqprEveryStep);
    const int64_t dirAt = BeginDirectory(out, Stream, n);
    steps.SetUnits(n);
    IOParams.FreeColorMap();
    // For these formats a bit count of 0 now resolves to depth 1 in DepthFor; an explicit bit
    // count is not affected.
    if (Bitmap->PixelFormat() != kq24RGB) {
      IOParams.SetBitsPerSample(1);
      IOParams.SetSamplesPerPixel(1);
    }
    const TResampleFilter filter =
        Bitmap->PixelFormat() == kq1g ? rfNone : GlobalSettings().DefaultResampleFilter();
    std::vector<TIconEntry> entries;
    for (int32_t i = 0; i < n; ++i) {
      steps.Step(i);
      if (aborting) return;
      // Each entry starts from a fresh copy of the source, so a small size is not resampled from
      // an earlier, already reduced one, and Bitmap itself is left alone.
      TKQBitmap work(Bitmap);
      const auto proc = TPictrelProc::CreateFromBitmap(&work);
      proc->Resample(Sizes[static_cast<size_t>(i)].cx, Sizes[static_cast<size_t>(i)].cy, filter,
                     false);
      const int32_t depth = DepthFor(BitCounts[static_cast<size_t>(i)], IOParams);
      entries.push_back(out.WriteImage(work, IOParams, depth, TImageStyle{}, base));
    }
    if (aborting) return;
    EndDirectory(out, Stream, dirAt, entries);
  } catch (...) {
    // Exceptions end here; the caller learns of a failure through the abort flag alone.
    aborting = true;
  }
}

void KQEncodeICOImages(TStream& Stream, std::span<const TKQICOImage> Images,
                       TProgressRec& Progress) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    const int32_t n = static_cast<int32_t>(Images.size());
    if (n < 1 || n > 65535) {
      aborting = true;
      return;
    }
    // The whole list is checked before the directory is begun, so one unusable image refuses the
    // call with nothing written.
    for (const TKQICOImage& im : Images)
      if (!im.Bitmap || !im.Params || im.Bitmap->Width() < 1 || im.Bitmap->Height() < 1) {
        aborting = true;
        return;
      }
    TIconWriter out(Stream, aborting);
    const int64_t base = Stream.Position();
    TKQProgressSteps steps(Progress, kqprEveryStep);
    const int64_t dirAt = BeginDirectory(out, Stream, n);
    steps.SetUnits(n);
    std::vector<TIconEntry> entries;
    for (const TKQICOImage& im : Images) {
      steps.Step(static_cast<double>(entries.size()));
      if (aborting) return;
      TIOParamsVals& p = *im.Params;
      p.FreeColorMap();
      const TKQPixelFormat f = im.Bitmap->PixelFormat();
      // Unlike in KQEncodeICO, palette images also keep the depth their parameters state. No
      // resampling takes place, so each image is written at its own size.
      if (f != kq24RGB && f != kq8p) {
        p.SetBitsPerSample(1);
        p.SetSamplesPerPixel(1);
      }
      const int32_t depth = DepthFromParams(p);
      // Only a format the depth cannot be written from is converted, on a copy.
      TKQBitmap work(im.Bitmap);
      entries.push_back(out.WriteImage(
          work, p, depth, TImageStyle{.ReserveIndex0 = false, .SizeImage24 = true}, base));
    }
    if (aborting) return;
    EndDirectory(out, Stream, dirAt, entries);
  } catch (...) {
    aborting = true;
  }
}

void KQWriteICOStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  // The spans below point into these local arrays, which live until the call returns.
  const TIOICOSizes sizes = IOParams.ICO_Sizes();
  const TIOICOBitCount bitCounts = IOParams.ICO_BitCount();
  // Counts the leading sizes in use: widths 48, 32, 0 give 2, and entries after the first width of
  // 0 are ignored. With none in use, KQEncodeICO gets an empty list and sets the abort flag.
  size_t n = 0;
  while (n < sizes.size() && sizes[n].cx > 0) ++n;
  KQEncodeICO(Stream, Bitmap, IOParams, Progress, std::span<const TIOICOSize>(sizes.data(), n),
              std::span<const int32_t>(bitCounts.data(), n));
}
