#pragma once

// The JPEG codec: reader, writer, ICC profile chunks and the marker tools
// that rewrite a stream's metadata without recompressing it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/stream.h"

class TKQBitmap;
class TKQRowSource;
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

// What a three-component stream with neither a JFIF nor an Adobe marker
// holds: the library's guess from the component identifiers, or what the
// caller knows from elsewhere.
enum TKQJpegUnmarkedColour : int { kqjcGuess, kqjcRGB, kqjcYCbCr };

// How KQDecodeJPEG reads: the defaults are those of a plain load.
struct TKQJpegDecodeOptions {
  // An abbreviated table stream read first (not in Preview); its errors
  // raise EKQJpegException.
  TStream* TablesStream = nullptr;
  bool Preview = false;            // the parameters only
  bool RawColor = false;           // RGB and YCbCr rows as stored, no conversion
  bool ReadMetadata = true;        // IPTC, XMP, annotations and the orientation
  bool InvertCMYK = false;         // inks stored inverted (as in TIFF)
  bool ReleaseAppliedICC = true;   // drop the input profile once applied
  bool ReadICC = true;             // the APP2 profile chunks
  int32_t MaxRows = -1;            // < 0: all rows
  bool NativePixelFormat = false;  // kq8g and kqCMYK kept instead of kq24RGB
  TKQJpegUnmarkedColour UnmarkedColour = kqjcGuess;
};

// The JPEG at the stream's position as rows read one after the other, with
// the parameters a load through the registry gives (the stream must stay
// open while the rows are read). nullptr when the picture cannot be read
// so (an EXIF thumbnail asked for, a turn or colour transform to apply, a
// format other than kq24RGB, a broken header): a whole load does it then.
std::unique_ptr<TKQRowSource> KQJpegRowSource(TStream& Stream, TIOParamsVals& IOParams);

// The options of a load through the registry: the defaults, Preview, and
// the parameters' native pixel format.
TKQJpegDecodeOptions KQJpegLoadOptions(const TIOParamsVals& IOParams, bool Preview);

// Decodes the JPEG at the stream's position into Bitmap and the parameters;
// returns the rows delivered. Failure only sets *Progress.Aborting. Only an
// error in the tables stream raises EKQJpegException.
int32_t KQDecodeJPEG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, const TKQJpegDecodeOptions& Options);
// The same with the options one by one.
int32_t KQDecodeJPEG(TStream& Stream, TStream* TablesStream, TKQBitmap* Bitmap,
                     TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview, bool RawColor,
                     bool ReadMetadata, bool InvertCMYK, bool ReleaseAppliedICC, bool ReadICC,
                     int32_t MaxRows, bool NativePixelFormat);

// Reads the ICC profile of the APP2 chunks before the frame into the input
// profile; the stream position is restored.
void KQReadJPEGICC(TStream& Stream, TIOParamsVals& IOParams);

// Writes Bitmap as JPEG at the stream's position. Short writes and an empty
// bitmap set the abort flag; library errors raise EKQJpegException. A large
// sequential picture with standard Huffman tables, in memory, is coded in
// bands of MCU rows on the cores the settings allow: the file then holds a
// restart marker after each band (what a one-pass coding with that restart
// interval writes, byte for byte). CMYK
// inks are stored inverted with Adobe's marker, as JPEG files keep them;
// with TIFFInks as a TIFF page of photometric 5 means them (0 = no ink),
// without that marker.
void KQEncodeJPEG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool TIFFInks = false);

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
// Absolute position of the start-of-image bytes FF D8 FF: strict, only at
// the position (answering 0 there); tolerant, at the position or one of the
// next 149. -1 when absent. The content probe is the tolerant search.
int64_t KQFindJPEGStart(TStream& Stream, bool Tolerant);

// The input/output component's JPEG save: the parameters' resolution
// (APP13 resource 0x03ED), IPTC, EXIF, XMP and annotation blocks are brought
// into the marker list, then KQEncodeJPEG writes.
void KQPrepareJPEGSaveMarkers(TIOParamsVals& IOParams);
// The EXIF APP1 payload of the parameters ("Exif" header included); empty
// without EXIF data or when the block could not be built. A block too
// large for one segment is built again without its thumbnail, and may
// still be too large: the callers check.
std::vector<uint8_t> KQJPEGEXIFPayload(TIOParamsVals& IOParams);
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
