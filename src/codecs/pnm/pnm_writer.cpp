// Writing portable anymaps: P4 for bilevel images, P5 for 8-bit grey and
// P6 for colour at 8 or 16 bits (also for one sample per pixel that indexes
// a colour table), with the comment lines of the parameters.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "codecs/pnm/pnm_codec.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/row_source.h"
#include "core/streams.h"
#include "io/color_management.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

constexpr int64_t kBlockBytes = 64 * 1024;

enum TPnmForm : int { kNone, kP4, kP5, kP6Wide24, kP6Wide48, kP6 };

// Whether the parameters hold the colour table of an indexed colour picture
// (a GIF, or a PNG or BMP with a palette): its one sample per pixel is an
// index into colours, not grey, and the picture must not lose them.
bool IndexedColour(const TIOParamsVals& IOParams) {
  const TRGB* map = IOParams.ColorMap();
  for (int32_t i = 0; map && i < IOParams.ColorMapCount(); ++i)
    if (map[i].r != map[i].g || map[i].g != map[i].b) return true;
  return false;
}

TPnmForm FormFor(TKQPixelFormat pf, int32_t bits, int32_t samples, bool indexedColour) {
  if (pf == kq1g) return kP4;
  if (pf == kq24RGB && bits == 1 && samples == 1) return kP4;
  if (pf == kq24RGB && bits == 8 && samples == 1) return indexedColour ? kP6 : kP5;
  if (pf == kq24RGB && bits == 16 && samples == 3) return kP6Wide24;
  if (pf == kq48RGB) return kP6Wide48;
  if (pf == kq24RGB) return kP6;
  return kNone;
}

}  // namespace

void KQEncodePNM(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) {
      aborting = true;
      return;
    }
    const int32_t W = Bitmap->Width(), H = Bitmap->Height();
    const TKQPixelFormat pf = Bitmap->PixelFormat();
    TPnmForm form =
        FormFor(pf, IOParams.BitsPerSample(), IOParams.SamplesPerPixel(), IndexedColour(IOParams));
    // A colour bitmap asked for as one bit goes out as 8-bit colour: P4
    // rows come straight from 1-bit bitmap rows.
    if (form == kP4 && pf != kq1g) form = kP6;
    if (form == kNone) {
      aborting = true;
      return;
    }
    // Rows a reader hands on as they are read may come red first, as P6
    // stores them: they are then copied as they are.
    bool redFirst = false;
    if (form == kP6 && pf == kq24RGB && Bitmap->IsVirtual())
      if (auto* rows = dynamic_cast<TKQRowSource*>(Bitmap->VirtualBitmapProvider()))
        redFirst = rows->GiveRedFirst();
    std::string comments;
    for (const std::string& c : IOParams.PXM_Comments()) comments += "\n# " + c + "\n";
    static constexpr char kMagic[][4] = {"", "P4 ", "P5 ", "P6 ", "P6 ", "P6 "};
    std::string header = kMagic[form] + comments + std::to_string(W) + " " + std::to_string(H);
    if (form == kP5 || form == kP6)
      header += " 255";
    else if (form != kP4)
      header += " 65535";
    header += "\n";
    KQStreamWriteOrAbort(Stream, aborting, header.data(), static_cast<int64_t>(header.size()));

    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(H);
    Progress.val = 0;
    const int64_t rowBytes = form == kP4   ? (W + 7) / 8
                             : form == kP5 ? W
                             : form == kP6 ? 3 * int64_t(W)
                                           : 6 * int64_t(W);
    // Rows go out a block of about 64 KiB at a time: few calls on the
    // stream, and a file stream takes blocks of that size straight to the
    // file. Larger blocks cost more in fresh pages than they save in calls.
    const int64_t blockRows = std::clamp<int64_t>((kBlockBytes + rowBytes - 1) / rowBytes, 1, H);
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(size_t(blockRows * rowBytes));
    TKQAccessGuard access(Bitmap, TKQDataAccess{kqdRead});
    int64_t filled = 0;  // rows waiting in the block
    for (int32_t y = 0; y < H; ++y) {
      const auto* row = static_cast<const uint8_t*>(Bitmap->Scanline(y));
      uint8_t* out = block.get() + filled * rowBytes;
      switch (form) {
        case kP4:
          for (int64_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(~row[i]);
          break;
        case kP5:
          KQConvertColor(row, kqcmsBGR, out, kqcmsGray8, W, IOParams);
          break;
        case kP6:
          if (redFirst)
            std::memcpy(out, row, static_cast<size_t>(rowBytes));
          else
            KQCopySwapRB(out, row, W);
          break;
        case kP6Wide24:
          for (int32_t x = 0; x < W; ++x) {
            const uint8_t* p = row + 3 * int64_t(x);
            uint8_t* q = out + 6 * int64_t(x);
            for (int c = 0; c < 3; ++c) q[2 * c] = q[2 * c + 1] = p[2 - c];  // v x 257
          }
          break;
        default: {
          const auto* w16 = reinterpret_cast<const uint16_t*>(row);
          for (int64_t i = 0; i < 3 * int64_t(W); ++i) {
            out[2 * i] = static_cast<uint8_t>(w16[i] >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(w16[i] & 0xFF);
          }
          break;
        }
      }
      ++filled;
      ++Progress.val;
      progress.Step(Progress.val);
      // The caller may stop the rows at any step: the rows stepped over go out.
      if (filled == blockRows || y + 1 == H || aborting) {
        KQStreamWriteOrAbort(Stream, aborting, block.get(), filled * rowBytes);
        filled = 0;
      }
      // A short write, or the caller, stops the rows here.
      if (aborting) break;
    }
  } catch (const std::exception&) {
    aborting = true;
  }
}
