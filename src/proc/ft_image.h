#pragma once

// TKQFtImage: the two-dimensional discrete Fourier transform of an image,
// one complex plane per colour channel (red, green, blue) or one plane of
// grey levels, with the zero frequency moved to the centre (N div 2,
// N div 2) of the N x N square (N a power of two). It shows the spectrum as
// an image, filters it and turns it back into an image.
//
// Planes are Single precision, some 8 N^2 bytes each; a transform of a source
// whose longer side is above 8192 (or whose planes cannot be allocated) is
// refused: BuildFT answers false and leaves no plane, as it does when the
// FFT library (bound on the first transform) is missing. Transforms and
// the pictures' passes run in bands of rows or columns on the library's
// threads (KQThreadsForImage of the square); the values do not depend on
// how many.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/export.h"
#include "core/defs.h"
#include "platform/object.h"

class TKQBitmap;
class TKQMask;

enum TKQFtImageType : int { kqitUnknown, kqitRGB, kqitGrayscale };

// One complex plane: N rows of N complex values, each value its real part
// followed by its imaginary part (FFTW's own order, which it transforms
// without copies). Rows lie Stride() floats apart, a cache line more than
// 2 N: with rows a power of two apart every value of a column would fall
// into the same few cache sets. The rows are one block, straight from the
// system on huge pages (a plane of a 2048 square is some 32 MB).
class KQ_API TKQComplexPlane {
 public:
  // Zero-filled, or with Zeroed false for a caller that writes every value
  // it reads: then possibly the block of a plane of the same size given
  // back before (KQReuseMemory), holding what that held. Empty when the
  // block cannot be allocated. A plane's block is given back for reuse
  // (KQKeepMemory) when it goes.
  explicit TKQComplexPlane(int32_t N, bool Zeroed = true);
  bool Valid() const { return fData != nullptr; }
  int32_t Size() const { return fN; }
  // Floats from one row to the next.
  int64_t Stride() const { return fStride; }
  static int64_t StrideFor(int32_t N) { return (int64_t{N} * 2 + 15) / 16 * 16 + 16; }
  float* Row(int32_t y) { return fData.get() + y * fStride; }
  const float* Row(int32_t y) const { return fData.get() + y * fStride; }
  float Re(int32_t x, int32_t y) const { return Row(y)[2 * x]; }
  float Im(int32_t x, int32_t y) const { return Row(y)[2 * x + 1]; }

 private:
  struct KQ_API TRelease {
    size_t bytes;
    void operator()(float* p) const;
  };
  int32_t fN = 0;
  int64_t fStride = 0;
  std::unique_ptr<float[], TRelease> fData;
};

class KQ_API TKQFtImage : public TObject {
 public:
  // The largest transform size.
  static constexpr int32_t kMaxSize = 8192;

  TKQFtImage() = default;
  ~TKQFtImage() override = default;

  // Drops its planes and takes Source's size, tables, placement, progress
  // event, type and a copy of every plane Source has. When a copy cannot be
  // allocated it raises EKQException kKQOutOfMemoryText and keeps its own
  // planes and values as they were.
  void Assign(const TKQFtImage& Source);

  // The size of the reduced copy a preview transforms; 0 x 0 for a side
  // that is not positive.
  static void CalcSuitableSourceSize(int32_t OrigWidth, int32_t OrigHeight, int32_t& NewWidth,
                                     int32_t& NewHeight);
  // The smallest power of two not below the larger side (1 for empty sizes).
  static void CalcFFTImageSize(int32_t ImageWidth, int32_t ImageHeight,
                               int32_t& FFTImageWidthHeight);

  // Transforms the image (any format is read as kq24RGB would show it;
  // grey pictures are read directly). False, with no
  // plane left, when the image is empty or too large, the type is
  // kqitUnknown or its planes or work cannot be allocated: out of memory
  // never leaves it as an exception (KQRaiseFourierFailure says why).
  bool BuildFT(TKQBitmap* fOrigBitmap, TKQFtImageType ImageType);
  // Bitmap becomes the N x N kq24RGB picture of the log spectrum.
  void GetFTImage(TKQBitmap* Bitmap);
  // Bitmap becomes the inverse transform at the source size in kq24RGB,
  // stretched so that the square's smallest absolute value is 0 and the
  // largest 255.
  // Both leave Bitmap as it is without a plane; they make what they need
  // before they touch it, and when that cannot be made raise EKQException
  // kKQOutOfMemoryText with Bitmap's pixels and format as they were.
  void BuildBitmap(TKQBitmap* Bitmap);
  // Bytes of one plane of an N x N transform; -1 past kMaxSize.
  static int64_t PlaneBytes(int32_t N);
  // The planes it holds (three of colour or one of grey; 0 when none): the
  // transforms its inverse runs.
  int32_t PlaneCount() const;
  // Zero the coefficients within (HiPass) or beyond (LoPass) the radius
  // around the centre.
  void HiPass(int32_t radius);
  void LoPass(int32_t radius);
  // Set the coefficients of the inclusive rectangle, clipped to the square,
  // or of the mask's pixels above 0, to vreal + i vimag in every plane.
  void ClearZone(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float vreal, float vimag);
  void ClearZone(TKQMask* mask, float vreal, float vimag);

  int32_t FFTN() const { return fFFTN; }
  int32_t OX() const { return fOX; }
  int32_t OY() const { return fOY; }
  int32_t OrigBitmapWidth() const { return fOrigBitmapWidth; }
  int32_t OrigBitmapHeight() const { return fOrigBitmapHeight; }
  TKQFtImageType ImageType() const { return fImageType; }
  // Planes: nullptr when absent.
  const TKQComplexPlane* fftr() const { return fPlanes[0].get(); }
  const TKQComplexPlane* fftg() const { return fPlanes[1].get(); }
  const TKQComplexPlane* fftb() const { return fPlanes[2].get(); }
  const TKQComplexPlane* fftgray() const { return fPlanes[3].get(); }
  TKQProgressEvent& OnProgress() { return fOnProgress; }
  void SetOnProgress(const TKQProgressEvent& Value) { fOnProgress = Value; }

 private:
  void BuildTables(int32_t N);
  void DropPlanes();
  // BuildFT's work, which may raise std::bad_alloc.
  bool MakeFT(TKQBitmap* fOrigBitmap, TKQFtImageType ImageType);
  // Rows, then columns (direction -1 forward, +1 backward), unscaled: the
  // callers take the 1 / N into a pass of their own. The rows are read from
  // From when given (else from plane) and written to plane. RealInput (only
  // forward, in place): each row of plane holds its N real values in its
  // first N floats, and only rows FirstRow .. EndRow - 1 hold any but 0;
  // Prepare, when given, is called on each of those rows (its number and
  // its floats) just before the row is transformed. Row bands on the
  // library's threads; progress for plane Index of Count.
  using TRowPrepare = std::function<void(int32_t y, float* row)>;
  void Transform2D(const TKQComplexPlane* From, TKQComplexPlane& plane, double direction,
                   bool RealInput, int32_t FirstRow, int32_t EndRow, int32_t Index, int32_t Count,
                   const TRowPrepare& Prepare);
  // GetFTImage and BuildBitmap once they have a plane to show.
  void MakeFTImage(TKQBitmap* Bitmap);
  void MakeBitmap(TKQBitmap* Bitmap);

  // The size the scale and log2 were worked out for.
  int32_t fNumPts = 0;
  int32_t fNN = 0;
  double fScaleF = 1;
  int32_t fFFTN = 0;
  bool fNormalize = false;
  // Red, green, blue, grey.
  std::unique_ptr<TKQComplexPlane> fPlanes[4];
  int32_t fOX = 0, fOY = 0;
  int32_t fOrigBitmapWidth = 0, fOrigBitmapHeight = 0;
  TKQProgressEvent fOnProgress;
  TKQFtImageType fImageType = kqitUnknown;
};
