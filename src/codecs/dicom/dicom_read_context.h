#pragma once

// The state of one DICOM stream being read: the header, the data set (every
// element into the parameters' tag list, the image description into the
// context) and the frames of the pixel data. KQDecodeDICOM drives it once;
// a caller wanting several frames builds it itself, calls ReadHeader and
// ReadTags once and GetImage once per frame.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
class TKQDicomTags;

class TDicomReadContext {
 public:
  // Reads the caller's stream through a 64 KB buffer; positions are relative
  // to the caller's position when the settings' UseRelativeStreams is set.
  TDicomReadContext(TStream& Stream, const TProgressRec& Progress);
  ~TDicomReadContext();
  TDicomReadContext(const TDicomReadContext&) = delete;
  TDicomReadContext& operator=(const TDicomReadContext&) = delete;

  // The preamble: "DICM" after 128 bytes, else a bare data set from here.
  void ReadHeader();
  // Clears Params' tag list and reads the data set into it up to the
  // top-level Pixel Data element (or the end). Never raises: malformed
  // elements are kept as far as their lengths allow.
  void ReadTags(TIOParamsVals& Params);
  // Reads one element into Tags; true when the top-level Pixel Data has
  // been reached. Depth is the nesting of Tags (0: the data set).
  bool ReadElement(TKQDicomTags& Tags, int32_t Depth = 0);
  // The image description into Params and, unless Preview, frame
  // Params.ImageIndex into DstBitmap; errors set the abort flag.
  void GetImage(TKQBitmap* DstBitmap, TIOParamsVals& Params, bool Preview);
  // Moves the caller's stream just past the top-level Pixel Data element,
  // where the next object of the stream may begin; nothing when that end
  // is unknown (no pixel data, a value that ends no one can tell where, a
  // deflated data set).
  void LeaveAfterPixelData();

  TIOParamsVals* IOParams = nullptr;
  TKQBitmap* Bitmap = nullptr;
  TProgressRec Progress;
  // The stream elements are read from: the buffer over the caller's stream,
  // or the inflated data set of the deflated transfer syntax.
  TStream* Stream = nullptr;
  int64_t StreamSize = 0;
  bool Implicit = false;
  bool LittleEndian = true;
  std::string TransferSyntax;
  int64_t ThumbPos = -1;
  int64_t ImagePos = -1;
  // Length of the top-level Pixel Data value; -1 when undefined (encapsulated).
  int64_t ImageLength = -1;
  int32_t SamplesPerPixel = 1;
  std::string PhotometricInterpretation;
  int32_t PlanarConfiguration = 0;
  int32_t FrameCount = 1;
  int32_t PixelRepresentation = 0;
  int32_t Width = 0, Height = 0;
  int32_t BitsAllocated = 0, BitsStored = 0;
  // (0028,0102); -1 when the data set gives none (the stored bits are then
  // the low ones).
  int32_t HighBit = -1;
  int32_t BytesPerChannel = 0;
  // Palette lookup tables, one 16-bit entry for each stored index (at most
  // 65,536); empty when absent.
  std::vector<uint16_t> RMap, GMap, BMap;
  // The tables' descriptors: entries (0 for 65,536), first index mapped,
  // bits per entry (8 or 16).
  struct TLutDescriptor {
    int32_t Entries = 0, First = 0, Bits = 16;
    bool Given = false;
  } LutDescriptor[3];
  double WindowCenter, WindowWidth;
  double RescaleIntercept = 0, RescaleSlope = 1;

 private:
  struct TElementHead;
  bool ReadHead(TElementHead& Head);
  void ReadSequence(const TElementHead& Head, std::vector<std::unique_ptr<TKQDicomTags>>& Items,
                    int32_t Depth, int64_t& End);
  void ReadItemUntil(TKQDicomTags& Item, int64_t End, int32_t Depth);
  void ReadItemDelimited(TKQDicomTags& Item, int32_t Depth);
  void TakeContextValue(const TKQDicomTags& Tags, int32_t Index, int64_t Numeric);
  void InflateDataSet();
  uint16_t Read16(bool Swap);
  uint32_t Read32(bool Swap);
  bool Peek32(uint16_t& Group, uint16_t& Element);

  std::unique_ptr<TStream> fBuffer;
  std::unique_ptr<TStream> fInflated;
};

// The first value of a decimal-string element (the text up to the first
// backslash) with "." or "," as decimal point; Default when it is no number.
double KQDicomDSToFloat(const std::string& Text, double Default);
