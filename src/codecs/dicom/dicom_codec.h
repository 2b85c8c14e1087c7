#pragma once

// DICOM (file type 28): the reader of files and bare data sets, the frame
// counter and the writer of one or more frames. The reader reports failure
// through Progress.Aborting only. The writer's begin and frame calls raise
// EKQException with their three fixed messages (unsupported samples and
// bits, kqdrSetBlackWhite, unsupported pixel format); the component's
// one-frame save refuses with the abort flag instead. Bilevel images are
// written little-endian, and as 8-bit samples when run-length coding is
// asked, so that other readers take them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
class TKQBufferedWriteStream;

// Reads the file or bare data set at the stream's position: the tag list
// into Params.DICOM_Tags, the image description into Params and, unless
// Preview, frame Params.ImageIndex into Bitmap.
void KQDecodeDICOM(TStream& Stream, TIOParamsVals& Params, TKQBitmap* Bitmap,
                   TProgressRec& Progress, bool Preview);
// Frames of the image at the stream's position (0 when it cannot be read);
// the position is restored.
int32_t KQDICOMImageCount(TStream& Stream);
int32_t KQDICOMFileImageCount(const std::string& FileName);

// One DICOM file being written: begin, one call per frame, end.
struct TKQDicomWriteContext {
  std::unique_ptr<TKQBufferedWriteStream> Stream;
  TProgressRec Progress;
  int32_t LProgress = -1;
  TIOParamsVals* Params = nullptr;
  int32_t ImagesCount = 0;
  int32_t AddedImages = 0;
  bool LittleEndian = true;
  std::string TransferSyntax;
  bool IsCompressed = false;
  int64_t ImageTagLengthPos = 0;
  int64_t FrameIndexPos = 0;
  int64_t FirstImagePos = 0;
  // Bytes of Pixel Data written from FirstImagePos on.
  int64_t PixelBytes = 0;
  // Frame offsets from the first item after the offset table.
  std::vector<uint32_t> FrameOffsets;
  // 1-bit frames follow one another bit by bit: the bits of a byte begun
  // by the previous frame.
  uint8_t PendingBits = 0;
  int32_t PendingCount = 0;
  // Bilevel frames go as 8-bit samples of 0 and 255 (run-length coding
  // has no 1-bit samples).
  bool BilevelAsBytes = false;
  ~TKQDicomWriteContext();
};

// Writes the preamble, the meta group and every element of
// Params.DICOM_Tags (prepared in place for what will be written).
std::unique_ptr<TKQDicomWriteContext> KQBeginDICOMWrite(TStream& Stream, TIOParamsVals& Params,
                                                        int32_t ImagesCount,
                                                        TProgressRec& Progress);
// Writes the next frame; nothing after ImagesCount frames.
void KQWriteDICOMImage(TKQDicomWriteContext* Context, TKQBitmap* Bitmap);
// Closes the Pixel Data, patches its lengths and offsets and frees the
// context; nothing for nullptr.
void KQEndDICOMWrite(std::unique_ptr<TKQDicomWriteContext> Context);

// Unpacks one run-length segment of Src[0, SrcLen) into Count bytes of
// Buffer (more output is dropped); answers the bytes consumed and, in
// Produced, the bytes put out (fewer than Count when the segment ends early).
int64_t KQDecodeDicomRLESegment(const uint8_t* Src, int64_t SrcLen, uint8_t* Buffer, int64_t Count,
                                int64_t* Produced = nullptr);

// The registry's shapes: the read (Preview: parameters only), the content
// probe, and the component's one-frame save, which takes kq1g, kq8g, kq16g
// and kq24RGB; another pixel format, a format the frame coding cannot hold,
// an image over 65,535 pixels on a side or DICOM_Range kqdrSetBlackWhite
// sets the abort flag and writes nothing; it raises nothing.
void KQReadDICOMStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                       TProgressRec& Progress, bool Preview);
// The content probe: "DICM" after the 128-byte preamble.
bool KQIsDICOMStream(TStream& Stream);
void KQWriteDICOMStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                        TProgressRec& Progress);

// Packs one row with DICOM's run-length scheme, appending to Out.
void KQDicomPackRLERow(const uint8_t* Row, int32_t Count, std::vector<uint8_t>& Out);
