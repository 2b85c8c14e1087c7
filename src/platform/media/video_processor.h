#pragma once

// Crop, rotation and mirror of 32-bit video frames (4 bytes a pixel, top row
// first), what a media reader applies to its samples on the way out. In
// this order: the source rectangle is cut from the frame (empty: the whole
// frame); the picture is turned counter-clockwise by the frame's rotation
// (0, 90, 180 or 270 degrees) when rotation is on; it is mirrored; and when
// a destination rectangle is set the output frame is that rectangle's size,
// the picture scaled into it by nearest pixels. Every output frame is a
// buffer of its own.
//
// Not thread-safe: the settings and Process belong to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/export.h"

namespace media {

struct KQ_API TVideoRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
};

// (Unmirrored, not None: X11's header defines None as a macro.)
enum class TVideoMirror : int { Unmirrored, Horizontal, Vertical };

class KQ_API TVideoProcessor {
 public:
  void SetSourceRect(const TVideoRect& Rect) { src_ = Rect; }
  void SetDestRect(const TVideoRect& Rect) { dst_ = Rect; }
  void SetMirror(TVideoMirror Mirror) { mirror_ = Mirror; }
  void SetRotate(bool Rotate) { rotate_ = Rotate; }

  // One frame Width x Height, rows Stride bytes apart, in Size bytes. False
  // (Out untouched) for a frame shorter than its rows, a rotation that is
  // not a multiple of 90, or a source rectangle outside the frame.
  bool Process(const uint8_t* In, size_t Size, int32_t Width, int32_t Height, int64_t Stride,
               int32_t Rotation, std::vector<uint8_t>& Out, int32_t& OutWidth,
               int32_t& OutHeight) const;

 private:
  TVideoRect src_, dst_;
  TVideoMirror mirror_ = TVideoMirror::Unmirrored;
  bool rotate_ = true;
};

}  // namespace media
