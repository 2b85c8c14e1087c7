#pragma once

// The TIFF writer's shared pieces: the state of one page being written, the
// output stream it goes through, and the strip writer's entry points. The
// page itself is written by KQEncodeTIFF (tiff.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "io/params.h"
#include "platform/stream.h"

class TKQBitmap;
class TKQQuantizer;
class TKQTIFFIFDWriter;

// Everything of the page goes through this window over the caller's
// stream: positions count from where the TIFF begins (so offsets stay
// right behind a stream header), and any write the target takes short or
// refuses sets the abort flag instead of passing unnoticed. The LZW slot
// and the deflate stream write through it too.
class TKQTIFFOutStream final : public TStream {
 public:
  TKQTIFFOutStream(TStream& Target, int64_t Base, bool& Aborting)
      : fTarget(Target), fBase(Base), fAborting(Aborting) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

 private:
  TStream& fTarget;
  int64_t fBase;
  bool& fAborting;
};

// The settled description of one page.
class TTIFFWriterContext : public TObject {
 public:
  TTIFFWriterContext();
  ~TTIFFWriterContext() override;

  TTIFFLZWCompFunc LZWCompFunc;
  int32_t Compression = 1;
  int32_t T4Options = 0;
  int32_t FillOrder = 1;
  TIOTIFFPhotometInterpret Photomet = ioTIFF_RGB;
  int32_t Predictor = 0;
  // Palette or grey mapper of one-sample output, with its palette.
  std::unique_ptr<TKQQuantizer> qt;
  std::vector<TRGB> Palette;
  int32_t NCol = 0;
  int32_t BitsPerSample = 8;
  int32_t jpegquality = 80;
  TIOJPEGColorspace jpegcolorspace = ioJPEG_YCbCr;
  TIOParamsVals* RefParams = nullptr;
  bool hasalpha = false;
  // Deflate level: 0 fastest, 1 default, 2 best.
  int32_t ZipLevel = 1;
};

// Writes the rows of every strip of Bitmap and adds RowsPerStrip,
// StripOffsets and StripByteCounts. Short writes set the abort flag and end
// the rows; the strip tags are added all the same.
void KQWriteTIFFImageData(TStream& Stream, TKQBitmap* Bitmap, TKQTIFFIFDWriter& Writer,
                          TTIFFWriterContext& Context, TProgressRec& Progress);
// Compression 6: one JPEG interchange stream and its tags.
void KQWriteTIFFOldJPEG(TStream& Stream, TKQBitmap* Bitmap, TKQTIFFIFDWriter& Writer,
                        TTIFFWriterContext& Context, TProgressRec& Progress);
// Compression 7: the whole bitmap as one JPEG stream at the position.
void KQWriteTIFFJPEGStrip(TStream& Stream, TKQBitmap* Bitmap, TTIFFWriterContext& Context,
                          TProgressRec& Progress);
// One PackBits-coded row; runs of 4 or more go out as runs, the rest as
// literals of at most 128 bytes.
void KQPackBitsEncodeRow(const uint8_t* Data, int32_t Len, TStream& Stream, bool& Aborting);

// The strip plan: rows per strip for a page of Height rows whose stored
// rows are RowLen bytes (StripCount 0: strips of about 512 KB; otherwise
// limited to 1 .. Height). Deflate and JPEG pages are one strip.
int32_t KQTIFFRowsPerStrip(int32_t Compression, int32_t Height, int64_t RowLen, int32_t StripCount);

// The EXIF fields of the parameters (when EXIF_HasEXIFData): the tags they
// add to the main directory collected in Writer (none the directory already
// holds), and the EXIF directory (with its interoperability directory) and,
// with a GPS version, the GPS directory, placed in Stream with their values
// and pointed to from Writer. Short writes set Aborting. For the page of a
// TIFF file that holds an image (ImagePage) the fields EXIF gives JPEG data
// only, the pixel dimensions and the interoperability directory, are left
// out: TIFF readers refuse them there; what they ask of such a page is put
// in (the GPS processing method). Outside a page the block says how the
// components of its JPEG data (JPEG_ColorSpace) are ordered. With
// RequiredDefaults, the tags EXIF requires that the parameters leave unset
// are written with their standard values (the versions, the colour space
// and, outside a page, the chroma positioning): files carry them, while
// the parameters' own stored form keeps what was set.
void KQWriteTIFFEXIF(TKQTIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& IOParams,
                     bool& Aborting, bool ImagePage = false, bool RequiredDefaults = true);
void KQWriteTIFFGPS(TKQTIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& IOParams,
                    bool& Aborting, bool ImagePage = false);
void KQWriteTIFFInterop(TKQTIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& IOParams,
                        bool& Aborting);
// Tag 37510 from the 8-byte code ("UNICODE" when empty) and the comment;
// nothing for an empty comment or a code of another length.
void KQWriteEXIFUserComment(TKQTIFFIFDWriter& Writer, TStream& Stream, const std::string& Code,
                            bool& Aborting, const std::string& Comment);
class TKQTagsHandler;
// The maker note, when it holds more than 12 bytes, at an even position.
void KQWriteEXIFMakerNote(TKQTIFFIFDWriter& Writer, TStream& Stream, uint16_t Tag, bool& Aborting,
                          TKQTagsHandler& Handler);

// Adds Base to every offset of the directory at Position in Target (the
// sub-directories of EXIF, GPS and interoperability pointers are relocated
// inside Scratch). The position of Target is restored.
void KQRelocateTIFFIFD(TStream& Target, TStream& Scratch, bool LittleEndian, int64_t Base,
                       int64_t Position);
