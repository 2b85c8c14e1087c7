#pragma once

// A bitmap made ready to be written as one GIF frame: its colour count, the
// palette and one index a pixel. Shared by the one-frame writer and the
// frame inserter.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

namespace kq_gif {

struct TFrameData {
  int32_t Width = 0;
  int32_t Height = 0;
  int Bits = 8;              // bits per pixel in the file
  int NCol = 256;            // colours; with alpha the next index is transparent
  bool Alpha = false;
  std::vector<TRGB> Palette;  // 2^Bits entries, unused ones black
  std::vector<uint8_t> Indexes;
  int TranspIndex = 0;       // of the graphic control extension
  int BackgroundIndex = 0;
};

// Reduces Bitmap to indexes. ForInsert: a 1-bit request on an image that is
// not two-coloured keeps the image at 8 bits instead of dithering it.
// Sets GIF_FlagTranspColor when the bitmap has an alpha channel. False
// (nothing to write) for an empty bitmap or one beyond 65,535 pixels a side.
bool PrepareFrame(TKQBitmap* Bitmap, TIOParamsVals& Params, bool ForInsert, TFrameData& Frame);

// The pieces of a frame as the writers put them out; false after a short write.
bool WriteGraphicControl(TStream& s, const TFrameData& f, const TIOParamsVals& p, bool& aborting);
// The descriptor; with LocalTable the frame's palette follows it.
bool WriteDescriptor(TStream& s, const TFrameData& f, const TIOParamsVals& p, bool LocalTable,
                     bool& aborting);
bool WriteColorTable(TStream& s, const TFrameData& f, bool& aborting);
// The LZW data through the parameters' or the settings' encoder; false
// (aborting set) when neither slot holds one.
bool WriteImageData(TStream& s, TFrameData& f, const TIOParamsVals& p, bool& aborting);

}  // namespace kq_gif
