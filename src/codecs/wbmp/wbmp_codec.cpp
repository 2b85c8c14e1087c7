// Reading and writing wireless bitmaps. Sides are written as proper
// multi-byte integers and read from their whole value, so files of 128
// pixels or more read back as written.

#include <exception>
#include <memory>
#include <vector>

#include "codecs/wbmp/wbmp_codec.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

// Longest side KQEncodeWBMP writes; larger pictures are scaled down to it. Sides from 128 to 255
// still take two bytes in WriteInteger.
constexpr int32_t kMaxWrittenSide = 255;

// Cuts v into 7-bit groups, lowest first, then reverses them so that the most significant goes out
// first. Five bytes hold any 32-bit value, and the do-while gives zero its one byte. 200 splits
// into 0x48 and 0x01 and is written as 0x81 0x48.
void WriteInteger(TStream& s, bool& aborting, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  uint8_t out[5];
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(bytes[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  KQStreamWriteOrAbort(s, aborting, out, n);
}

}  // namespace

int64_t KQReadWBMPInteger(TStream& Stream) {
  int64_t v = 0;
  // Undoes WriteInteger: 0x81 0x48 gives 1 * 128 + 72 = 200. Stopping after four bytes keeps the
  // result below 2^28, so a side read here fits an int32_t.
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (Stream.Read(&b, 1) != 1) return -1;
    v = v * 128 + (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return v;
}

void KQDecodeWBMP(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool Preview) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    const int64_t type = KQReadWBMPInteger(Stream);
    const int64_t fixed = KQReadWBMPInteger(Stream);
    const int64_t width = KQReadWBMPInteger(Stream);
    const int64_t height = KQReadWBMPInteger(Stream);
    // A type or fixed header cut off by the end of the data arrives here as -1. The sides are
    // checked against the bytes left in the stream before they are narrowed or size an allocation.
    if (type < 0 || fixed < 0 || (type & 0xFF) != 0 || (fixed & 0xFF) != 0 ||
        !KQCheckImageSize(width, height, 1, KQStreamRemaining(Stream), kKQRatioUncompressed)) {
      aborting = true;
      return;
    }
    const auto W = static_cast<int32_t>(width), H = static_cast<int32_t>(height);
    IOParams.SetBitsPerSample(1);
    IOParams.SetSamplesPerPixel(1);
    IOParams.SetWidth(W);
    IOParams.SetOriginalWidth(W);
    IOParams.SetHeight(H);
    IOParams.SetOriginalHeight(H);
    IOParams.SetDpiX(GlobalSettings().DefaultDPIX());
    IOParams.SetDpiY(GlobalSettings().DefaultDPIY());
    IOParams.FreeColorMap();
    // A preview ends with the parameters set and the bitmap untouched, so Bitmap may be null in
    // that case.
    if (Preview) return;
    if (!Bitmap || !Bitmap->Allocate(W, H, kq1g)) {
      aborting = true;
      return;
    }
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(H);
    // File rows start on a byte boundary and have the bit order of kq1g, so they are read straight
    // into the scanlines. A width of 10 takes 2 bytes.
    const int64_t rowBytes = (W + 7) / 8;
    TKQAccessGuard access(Bitmap, TKQDataAccess{kqdWrite});
    for (int32_t y = 0; y < H; ++y) {
      if (Stream.Read(Bitmap->Scanline(y), rowBytes) != rowBytes) {
        // Rows read so far stay; the load fails.
        aborting = true;
        return;
      }
      progress.Step(y);
    }
  } catch (const std::exception&) {
    aborting = true;
  }
}

void KQEncodeWBMP(TStream& Stream, TKQBitmap* Bitmap, TProgressRec& Progress) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) {
      aborting = true;
      return;
    }
    TKQBitmap* work = Bitmap;
    std::unique_ptr<TKQBitmap> copy, scaled;
    // The conversion works on a copy, so the caller's bitmap keeps its format.
    if (work->PixelFormat() != kq1g) {
      copy = std::make_unique<TKQBitmap>();
      copy->Assign(Bitmap);
      copy->SetPixelFormat(kq1g);
      work = copy.get();
    }
    int32_t W = work->Width(), H = work->Height();
    if (W > kMaxWrittenSide || H > kMaxWrittenSide) {
      // The whole picture, scaled to fit 255 on its longer side.
      if (H < W) {
        // The shorter side follows in proportion, rounded down: 1000 x 500 becomes 255 x 127.
        H = static_cast<int32_t>(int64_t(H) * kMaxWrittenSide / W);
        W = kMaxWrittenSide;
      } else {
        W = static_cast<int32_t>(int64_t(W) * kMaxWrittenSide / H);
        H = kMaxWrittenSide;
      }
      // Rounding down can reach 0, as with 1000 x 2, where 2 * 255 / 1000 is 0; a side has to stay
      // at least 1.
      W = std::max(W, 1);
      H = std::max(H, 1);
      scaled = std::make_unique<TKQBitmap>();
      if (!scaled->Allocate(W, H, kq1g)) {
        aborting = true;
        return;
      }
      KQStretchNearest(work, scaled.get(), nullptr, KQNoProgressEvent());
      work = scaled.get();
    }
    // Type and fixed header, which KQDecodeWBMP reads back as two one-byte integers.
    const uint8_t head[2] = {0, 0};
    KQStreamWriteOrAbort(Stream, aborting, head, 2);
    WriteInteger(Stream, aborting, static_cast<uint32_t>(W));
    WriteInteger(Stream, aborting, static_cast<uint32_t>(H));
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(H);
    const int64_t rowBytes = (W + 7) / 8;
    TKQAccessGuard access(work, TKQDataAccess{kqdRead});
    for (int32_t y = 0; y < H && !aborting; ++y) {
      KQStreamWriteOrAbort(Stream, aborting, work->Scanline(y), rowBytes);
      progress.Step(y);
    }
  } catch (const std::exception&) {
    aborting = true;
  }
}

void KQWriteWBMPStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals&,
                       TProgressRec& Progress) {
  KQEncodeWBMP(Stream, Bitmap, Progress);
}
