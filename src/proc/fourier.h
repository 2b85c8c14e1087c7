#pragma once

// The transforms behind TKQFtImage (proc/ft_image.h) and the refusals of
// the operations that transform.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/object.h"
#include "proc/ft_image.h"

class TKQBitmap;
class TKQBoundLibrary;
class TKQMask;

// The FFT library, bound on the first transform (tests make it missing).
TKQBoundLibrary& KQFftwLibrary();
// Its double-precision kind, which TKQFft2D uses.
TKQBoundLibrary& KQFftwDoubleLibrary();

// Unscaled two-dimensional complex transforms of Rows x Cols points in
// double precision, in place on split arrays (real and imaginary parts,
// row by row), for work that transforms many blocks of one size: the
// arrays and the plans are made once, and a transform allocates nothing
// (it runs through an interleaved work array of its own, 2 x Rows x Cols
// doubles, and a line). Out of memory raises std::bad_alloc. Valid() is false when the FFT
// library is missing. Forward is the minus sign, Backward the plus sign.
// OutOfPlace keeps a second pair of arrays: Forward then transforms Re and
// Im into OutRe and OutIm, Backward OutRe and OutIm back into Re and Im,
// which the library plans about twice as fast for blocks of one row.
class TKQFft2D {
 public:
  TKQFft2D(int32_t Rows, int32_t Cols, bool OutOfPlace = false);
  ~TKQFft2D();
  TKQFft2D(const TKQFft2D&) = delete;
  TKQFft2D& operator=(const TKQFft2D&) = delete;
  bool Valid() const { return fRowPlan[0][0] != nullptr; }
  double* Re() { return fRe; }
  double* Im() { return fIm; }
  double* OutRe() { return fOutRe ? fOutRe : fRe; }
  double* OutIm() { return fOutIm ? fOutIm : fIm; }
  void Forward();
  void Backward();

 private:
  void Release();
  void Run(int Direction, const double* InRe, const double* InIm, double* OutRe, double* OutIm);

  double* fRe = nullptr;
  double* fIm = nullptr;
  double* fOutRe = nullptr;
  double* fOutIm = nullptr;
  // The interleaved points the transforms run on, and one line of them.
  double* fWork = nullptr;
  double* fLine = nullptr;
  int32_t fRows = 0, fCols = 0, fBlock = 1;
  // By direction (forward, backward), then by row or block number modulo
  // 4, which sets the alignment of its start.
  void* fRowPlan[2][4] = {};
  void* fColumnPlan[2][4] = {};
};


// The refusals of an operation that transforms a Width x Height source,
// before it changes anything: KQRefuseSize for a side past
// TKQFtImage::kMaxSize (or ExtraBytes < 0), then KQRefuseSteps when the
// work of the Transforms planes it transforms, forward or back
// (KQFourierSteps), is past the step budget of the source read and
// written, then KQRefuseRoom unless the process can hold the Planes planes
// it keeps at once and ExtraBytes besides. Nothing for an empty source.
void KQRequireFourier(const std::string& Operation, int64_t Width, int64_t Height, int32_t Planes,
                      int32_t Transforms, int64_t ExtraBytes);
// What steps of the Fourier front-ends hold and do, for KQRequireFourier:
// the transform planes kept at once, the planes transformed (forward or
// back) and the bytes of the pictures made besides (-1 past the image
// limits). Steps held together add up. Every weighing of a transform is
// made of these, so that none counts a step its own way.
struct TKQFourierWeight {
  int32_t Planes = 0, Transforms = 0;
  int64_t Bytes = 0;
};
TKQFourierWeight operator+(const TKQFourierWeight& a, const TKQFourierWeight& b);
// BuildFT of a Width x Height source of SourceFormat: its planes (one grey
// or three) transformed forward, and the kq24RGB copy it reads a source of
// another format through.
TKQFourierWeight KQFourierBuildWeight(int64_t Width, int64_t Height, TKQPixelFormat SourceFormat,
                                      bool GrayScale);
// A copy of a transform of Planes planes (TKQFtImage::Assign).
TKQFourierWeight KQFourierCopyWeight(int32_t Planes);
// BuildBitmap of a transform of Planes planes back into a Width x Height
// picture: its work plane and each plane transformed back, with the
// kq24RGB picture it makes when NewPicture (not written back in place).
TKQFourierWeight KQFourierInverseWeight(int64_t Width, int64_t Height, int32_t Planes,
                                        bool NewPicture);
// GetFTImage of an N x N transform: the spectrum picture and the
// logarithms it is scaled from.
TKQFourierWeight KQFourierSpectrumWeight(int32_t N);
// A filter through the spectrum of a Width x Height picture of Format: its
// transform, and the inverse written back (in place into a kq24RGB
// picture, else as a new one).
TKQFourierWeight KQFourierFilterWeight(int64_t Width, int64_t Height, TKQPixelFormat Format,
                                       bool GrayScale);
// KQRequireFourier of a weight (past the image limits: KQRefuseSize).
void KQRequireFourier(const std::string& Operation, int64_t Width, int64_t Height,
                      const TKQFourierWeight& Weight);
// The steps of transforming Transforms planes of a Width x Height source
// (its N x N square); -1 past the sizes the transform takes.
int64_t KQFourierSteps(int64_t Width, int64_t Height, int32_t Transforms);
// The refusals of a filter through the spectrum of a Width x Height
// picture: EKQServiceUnavailable when the FFT library is missing, then
// KQRequireFourier of Weight (KQFourierFilterWeight and what the caller
// holds besides). Nothing for an empty picture.
void KQRequireFourierFilter(const std::string& Operation, int64_t Width, int64_t Height,
                            const TKQFourierWeight& Weight);
// Why BuildFT of a non-empty Source failed, raised: a side past kMaxSize
// (KQRefuseSize naming Operation), the FFT library missing
// (EKQServiceUnavailable with its reason), else out of memory.
[[noreturn]] void KQRaiseFourierFailure(const std::string& Operation, const TKQBitmap* Source);

// FTClearZone's worker: transforms the whole bitmap (grey or RGB), zeroes
// the zone tx1..ty2 given on the preview's reduced transform scaled to this
// one, and writes the inverse back. A bitmap that cannot be transformed
// raises as KQRaiseFourierFailure says and is left as it was; an empty one
// stays empty.
void KQApplyFTClearZone(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, bool GrayScale,
                        const TKQProgressEvent& OnProgress, TObject* Sender);
