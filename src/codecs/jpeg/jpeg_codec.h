#pragma once

// The JPEG codec: reader, writer, ICC profile chunks and the marker tools
// that rewrite a stream's metadata without recompressing it.

#include <cstdint>
#include <string>

#include "core/defs.h"
#include "platform/stream.h"

class TKQBitmap;
class TIOParamsVals;
class TKQIPTCInfoList;

// An error of the JPEG library, with the library's message text.
class EKQJpegException : public EKQException {
 public:
  using EKQException::EKQException;
};

// The text of a library message code ("Corrupted" outside the table):
// leading blanks dropped, each printf conversion (with a "0x" before it) as
// "?", a run of conversions as one "?".
std::string KQJpegMessageText(int32_t Code);

// Decodes the JPEG at the stream's position into Bitmap and the parameters;
// returns the rows delivered. Failure only sets *Progress.Aborting. Only an
// error in TablesStream (an abbreviated table stream read first) raises
// EKQJpegException. MaxRows < 0: all rows.
int32_t KQDecodeJPEG(TStream& Stream, TStream* TablesStream, TKQBitmap* Bitmap,
                     TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview, bool RawColor,
                     bool ReadMetadata, bool InvertCMYK, bool ReleaseAppliedICC, bool ReadICC,
                     int32_t MaxRows, bool NativePixelFormat);

// Reads the ICC profile of the APP2 chunks before the frame into the input
// profile; the stream position is restored.
void KQReadJPEGICC(TStream& Stream, TIOParamsVals& IOParams);

// Writes Bitmap as JPEG at the stream's position. Short writes and an empty
// bitmap set the abort flag; library errors raise EKQJpegException.
void KQEncodeJPEG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                  TProgressRec& Progress);

// Replaces the APP2 markers of the marker list by the chunks of the input
// profile. A profile needing more than 255 chunks raises EKQJpegException
// and leaves the list untouched.
void KQWriteJPEGICCMarkers(TIOParamsVals& IOParams);

// The registry's read, write and try functions of the JPEG row.
void KQJpegReadStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview);
void KQJpegWriteStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress);
bool KQJpegTryStream(TStream& Stream, int32_t TryingFormat);

// The input/output component's JPEG save: the parameters' resolution
// (APP13 resource 0x03ED), IPTC, XMP and annotation block are brought into
// the marker list, then KQEncodeJPEG writes.
void KQPrepareJPEGSaveMarkers(TIOParamsVals& IOParams);
void KQJpegSaveStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);

// Marker tools. Both copies read from the input's position and write at the
// output's; the entropy-coded data is copied byte for byte. True when the
// input was copied to its end without an invalid marker and the new block
// was emitted (or its place reached). A block over 65,533 bytes cannot be a
// segment: it is not written and the answer is false.
bool KQReplaceJPEGIPTC(TStream& InputStream, TStream& OutputStream, const TKQIPTCInfoList& IPTC,
                       TProgressRec& Progress);
bool KQReplaceJPEGEXIF(TStream& InputStream, TStream& OutputStream, TIOParamsVals& IOParams,
                       TProgressRec& Progress);
// Bytes from the position to just after the end-of-image marker (to the end
// of the stream when there is none); the position is restored.
int32_t KQJPEGDataLength(TStream& Stream);
