#pragma once

// Photoshop documents (file type 24, extensions PSD and PSB): the reader of
// the merged image, the layers and the image resources, and the writer.
// Failure is reported through Progress.Aborting; nothing raises. The
// layers travel as plain records that the viewer turns into its own layers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

// One layer of a document, or the user mask of the layer before it.
struct TKQPSDLayer {
  std::unique_ptr<TKQBitmap> Bitmap;
  int32_t PosX = 0, PosY = 0;
  double Opacity = 1.0;
  std::string Name;
  bool Visible = true;
  bool Cropped = true;  // clipping 0
  bool IsMask = false;
  // The displayed size the writer resamples the bitmap to (0: the bitmap's).
  int32_t Width = 0, Height = 0;
  bool UseResampleFilter = false;
  TResampleFilter ResampleFilter = rfNone;

  TKQPSDLayer();
  ~TKQPSDLayer();
  TKQPSDLayer(TKQPSDLayer&&) noexcept;
  TKQPSDLayer& operator=(TKQPSDLayer&&) noexcept;
};
using TKQPSDLayers = std::vector<TKQPSDLayer>;

// Reads the document at the stream's position. Bitmap null: parameters
// only. Layers null: no layers are read; with LoadLayers off a document of
// several layers reads none. The merged image is read unless layers were
// loaded, a thumbnail replaced it or PSD_SelectLayer is set.
void KQDecodePSD(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool LoadLayers, TKQPSDLayers* Layers);
// Writes Bitmap as the merged image and Layers (possibly empty) as the
// document's layers; the layers' bitmaps are brought to the document's
// format and displayed size. Refused with the abort flag, nothing written:
// kqnull and kq32f bitmaps, and without PSD_LargeDocumentFormat documents
// over 30,000 pixels on a side or with a packed row over 65,535 bytes.
void KQEncodePSD(TStream& Stream, TIOParamsVals& IOParams, TProgressRec& Progress,
                 TKQBitmap* Bitmap, TKQPSDLayers& Layers);
// PackBits of one row, appended to Out: runs of 4 to 128 equal bytes, the
// rest as literal blocks of at most 128.
void KQPackBitsRow(const uint8_t* Row, int64_t Count, std::vector<uint8_t>& Out);

// The codec table's shapes: the merged image (a single layer's alpha into
// the bitmap's alpha channel); the save writes the bitmap without layers,
// as a large document when PSD_LargeDocumentFormat is set.
void KQReadPSDStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
void KQWritePSDStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
bool KQTryPSDStream(TStream& Stream, int32_t TryingFormat);
