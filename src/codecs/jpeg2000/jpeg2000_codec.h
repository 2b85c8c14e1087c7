#pragma once

// JPEG 2000 (file types 13, JP2 files, and 14, bare code streams) through
// OpenJPEG: the content tests, the reader of both forms and the writer of
// either. The DICOM codec calls the reader and writer directly for its
// JPEG 2000 transfer syntax. Errors of the library and of the file end in
// the abort flag; nothing raises out of these entry points.

#include <array>
#include <cstdint>
#include <string>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
class TKQBoundLibrary;

// The JPEG 2000 library, bound on the first load or save (tests make it
// missing). Without it loads and saves fail with the abort flag and
// KQServiceError names it; the content tests do not need it.
TKQBoundLibrary& KQJPEG2000Library();

// The writer's Format: a JP2 file or a bare code stream.
inline constexpr int32_t kKQJ2000FormatJP2 = 0;
inline constexpr int32_t kKQJ2000FormatJ2K = 1;

// Reads a JP2 file or a code stream at the stream's position into Bitmap
// and IOParams; with Preview only the header. The registry's reader shape.
void KQDecodeJPEG2000(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview);

// How KQDecodeJPEG2000 delivers grey samples.
struct TKQJ2000DecodeOptions {
  // As the code stream holds them, in the layout of DICOM's native samples:
  // up to 8 bits as the value of a kq8g byte, 9 to 16 bits as the value of a
  // kq16g word; signed samples in two's complement rather than moved up by
  // half their range. Wider samples keep their top 16 bits.
  bool StoredSamples = false;
};
// The same read with options.
void KQDecodeJPEG2000(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview, const TKQJ2000DecodeOptions& Options);

// Writes Bitmap (kq1g, kq8g, kq16g or kq24RGB) as Format. A grey bitmap
// sets BitsPerSample and J2000_ColorSpace in IOParams to what was written.
void KQEncodeJPEG2000(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, int32_t Format);

// The registry's writer shapes of the two file types.
void KQWriteJP2Stream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
void KQWriteJ2KStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);

// The content probes: the JP2 signature box, the codestream's SOC and SIZ
// markers.
bool KQTryJP2Stream(TStream& Stream, int32_t TryingFormat);
bool KQTryJ2KStream(TStream& Stream, int32_t TryingFormat);

// The one-time set-up both entry points run first (the YCbCr tables);
// safe to call from several threads at once.
void KQJPEG2000Setup();

// The YCbCr to RGB tables, indexed by the 8-bit chroma sample.
struct TKQJ2000YCbCrTables {
  std::array<int32_t, 256> CrR, CbB, CrG, CbG;
};
const TKQJ2000YCbCrTables& KQJ2000YCbCrTables();

// The writer's option text: "rate=<J2000_Rate>" and " prg=lrcp" or
// " prg=rlcp" by J2000_ScalableBy.
std::string KQJ2000OptionString(const TIOParamsVals& IOParams);
