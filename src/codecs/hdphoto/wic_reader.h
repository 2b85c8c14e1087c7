#pragma once

// The imaging component's decoder and encoder wrappers: frames of TIFF (1),
// GIF (2), JPEG (3), BMP (5), ICO (6), PNG (8) and HD Photo (29) containers
// into bitmaps, and bitmaps into new containers of types 1, 2, 3, 5, 8 and
// 29 as far as the component writes them. TIFF, GIF, JPEG and PNG frames
// are decoded by the library's own codecs, so reading them maps no
// windowing library. Nothing raises for bad data; a
// bitmap format the writer cannot present raises "Assertion failure".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/metadata_reader.h"
#include "platform/object.h"

class TIOParamsVals;
class TKQBitmap;
class TKQImagingDecoder;
struct TKQWICContainerInfo;
class TStream;

class KQ_API TKQWICReader : public TObject {
 public:
  TKQWICReader();
  ~TKQWICReader() override;

  bool IsAvailable() const;
  // The container from the stream's position to its end (the position is
  // kept); false when the component is missing, the type is not one it
  // reads, or the container's structure is refused. Opening reads the
  // container's structure and metadata only: its pixels are decoded by the
  // first GetFrame that asks for them.
  bool Open(TStream& Stream, int32_t fileType);
  // fileType 0 takes the type from the name's extension.
  bool Open(const std::string& FileName, int32_t fileType);
  void Close();
  uint32_t GetFrameCount() const;
  // Frame frameIndex into destBitmap: native formats when IOParams is null
  // or asks for them (1-bit indexed as kq8p, 8-bit indexed as kq24RGB, the
  // table's own formats kept, the rest kq24RGB), else kq24RGB (bilevel stays
  // kq1g); alpha into the alpha channel. With IOParams: its size,
  // resolution and sample fields, and the metadata of TIFF-structured
  // containers. Failure sets *Aborting (a frame that could not be decoded
  // for want of a module leaves the module's reason in KQServiceError); the
  // frame is still taken as far as its container tells it (its size,
  // resolution and metadata). Without destBitmap and IOParams the frame is
  // only taken, nothing is decoded.
  void GetFrame(int32_t frameIndex, TKQBitmap* destBitmap, TIOParamsVals* IOParams, bool* Aborting);
  // The current frame's size; 0 without a frame.
  uint32_t FrameWidth() const { return fFrameWidth; }
  uint32_t FrameHeight() const { return fFrameHeight; }
  double DpiX() const { return fDPIX; }
  double DpiY() const { return fDPIY; }
  // Bytes from the position the container was opened at to where an HD
  // Photo container ends; -1 when unknown (other formats run to the end).
  int64_t ContainerEnd() const { return fContainerEnd; }
  // The value at a metadata query path of the frame GetFrame took (paths:
  // platform/metadata_reader.h); empty without a frame, for frames after
  // the first and for paths the container does not hold. A query reads the
  // metadata blocks the opening found; it decodes no pixel and maps no
  // windowing library.
  tagPROPVARIANT QueryMetadata(const std::string& query) const;

 private:
  // The decoder over the container's bytes, made when pixels are wanted.
  bool OpenDecoder();
  std::unique_ptr<TKQImagingDecoder> fDecoder;
  std::unique_ptr<TKQWICContainerInfo> fContainer;
  bool fOpened = false;
  // Made on the first query of frame 0.
  mutable std::unique_ptr<TKQMetadataReader> fQueryReader;
  // The frame GetFrame took, -1 for none.
  int32_t fFrameIndex = -1;
  int32_t fFileType = 0;
  TStream* fStream = nullptr;
  int64_t fStreamBase = 0;
  int64_t fContainerSize = 0;
  int64_t fContainerEnd = -1;
  std::unique_ptr<TStream> fFileStream;
  uint32_t fFrameWidth = 0, fFrameHeight = 0;
  double fDPIX, fDPIY;
};

enum TKQWICTIFFCompressionMethod : int {
  kqWICTiffCompressionDontCare,
  kqWICTiffCompressionNone,
  kqWICTiffCompressionCCITT3,
  kqWICTiffCompressionCCITT4,
  kqWICTiffCompressionLZW,
  kqWICTiffCompressionRLE,
  kqWICTiffCompressionZIP,
};

class KQ_API TKQWICWriter : public TObject {
 public:
  TKQWICWriter();
  ~TKQWICWriter() override;

  bool IsAvailable() const;
  // False when the component is missing or does not write the type.
  bool Open(TStream& Stream, int32_t fileType);
  // Creates the file (written at Close).
  bool Open(const std::string& FileName, int32_t fileType);
  // Writes the container of the frame put, at the stream's position when
  // opened; false when nothing could be written.
  bool Close();
  // One frame (a later one replaces it): kq1g, kq8g, kq16g, kq24RGB, kqCMYK
  // and kq48RGB; kq8p, kq32f, kqCIELab and kq32RGB raise "Assertion
  // failure". With IOParams: its resolution, HDP_ImageQuality and
  // HDP_Lossless.
  void PutFrame(TKQBitmap* srcBitmap, TIOParamsVals* IOParams);

  // Encoder options; a negative quality is not set.
  double fImageQuality = -1;
  double fCompressionQuality = -1;
  bool fLossless = false;
  bool fUseCodecOptions = false;
  uint8_t fQuality = 1, fOverlap = 1, fSubsampling = 3;
  uint16_t fHorizontalTileSlices = 0, fVerticalTileSlices = 0;
  bool fFrequencyOrder = true;
  TKQWICTIFFCompressionMethod fTIFFCompressionMethod = kqWICTiffCompressionNone;

 private:
  int32_t fFileType = 0;
  TStream* fStream = nullptr;
  int64_t fStreamBase = 0;
  std::unique_ptr<TStream> fFileStream;
  std::vector<uint8_t> fEncoded;
  bool fPut = false;
  double fDPIX, fDPIY;
};
