#pragma once

// Windows metafiles (WMF, with or without the placeable header) and enhanced
// metafiles (EMF), played by our own player onto a framework canvas.
//
// The player maps the picture onto the destination rectangle itself: the
// logical coordinates go through the window and viewport of the records
// (map modes MM_TEXT, MM_ISOTROPIC and MM_ANISOTROPIC), then the picture's
// frame is stretched over the rectangle; pen widths scale with it. It draws
// lines, rectangles, rounded rectangles, ellipses and polygons with the
// records' pens and brushes, keeps SaveDC/RestoreDC state, and passes over
// records it does not draw (comments, EMF+ included). Record sizes and
// object indexes are checked; a record that does not fit ends the play.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/graphics.h"

class TCanvas;
class TStream;

// A metafile the player cannot read.
class KQ_API EInvalidMetafile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KQ_API TMetafile : public TObject {
 public:
  // Reads a whole WMF or EMF from the stream's position to its end;
  // EInvalidMetafile "Invalid metafile" when it is neither.
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  bool Enhanced() const { return enhanced_; }
  bool Empty() const { return data_.empty(); }
  // Size at 96 pixels per inch: the placeable box or the EMF frame; for a
  // WMF without the placeable header, its window extent.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Plays the records scaled into Rect (right and bottom exclusive).
  void Draw(TCanvas& Canvas, const TRect& Rect) const;

 private:
  void PlayWMF(TCanvas& Canvas, const TRect& Rect) const;
  void PlayEMF(TCanvas& Canvas, const TRect& Rect) const;

  std::vector<uint8_t> data_;
  bool enhanced_ = false;
  int32_t width_ = 0, height_ = 0;
  // The picture's extent in the units the records map to (WMF: logical
  // units of the box or window; EMF: reference-device pixels).
  double frameX_ = 0, frameY_ = 0, frameW_ = 1, frameH_ = 1;
  size_t recordsAt_ = 0;  // first record after the header(s)
  int32_t objects_ = 0;   // WMF object table size
};
