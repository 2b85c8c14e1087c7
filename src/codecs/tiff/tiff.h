#pragma once

// The TIFF reader (file type 1): one page of a classic or BigTIFF stream
// into the parameters and, unless only the parameters are wanted, into a
// bitmap and an optional 8-bit alpha mask. Strips and tiles are read block
// by block, each block decompressed row by row and converted into the
// bitmap's pixel format.
//
// Failure is reported through Progress.Aborting only; nothing raises. Sizes,
// counts and offsets from the file are checked before any allocation or
// seek, so a damaged file gives the abort flag, with the rows decoded so far
// left in the bitmap.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "io/tiff_ifd.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;
class TTIFFRowDecoder;

// Tag numbers the reader looks at.
enum : uint16_t {
  kTIFFTagNewSubfileType = 254,
  kTIFFTagImageWidth = 256,
  kTIFFTagImageLength = 257,
  kTIFFTagBitsPerSample = 258,
  kTIFFTagCompression = 259,
  kTIFFTagPhotometric = 262,
  kTIFFTagFillOrder = 266,
  kTIFFTagDocumentName = 269,
  kTIFFTagImageDescription = 270,
  kTIFFTagMake = 271,
  kTIFFTagModel = 272,
  kTIFFTagStripOffsets = 273,
  kTIFFTagOrientation = 274,
  kTIFFTagSamplesPerPixel = 277,
  kTIFFTagRowsPerStrip = 278,
  kTIFFTagStripByteCounts = 279,
  kTIFFTagXResolution = 282,
  kTIFFTagYResolution = 283,
  kTIFFTagPlanarConfig = 284,
  kTIFFTagPageName = 285,
  kTIFFTagXPosition = 286,
  kTIFFTagYPosition = 287,
  kTIFFTagT4Options = 292,
  kTIFFTagT6Options = 293,
  kTIFFTagResolutionUnit = 296,
  kTIFFTagPageNumber = 297,
  kTIFFTagTransferFunction = 301,
  kTIFFTagSoftware = 305,
  kTIFFTagDateTime = 306,
  kTIFFTagArtist = 315,
  kTIFFTagPredictor = 317,
  kTIFFTagWhitePoint = 318,
  kTIFFTagPrimaryChromaticities = 319,
  kTIFFTagColorMap = 320,
  kTIFFTagTileWidth = 322,
  kTIFFTagTileLength = 323,
  kTIFFTagTileOffsets = 324,
  kTIFFTagTileByteCounts = 325,
  kTIFFTagSubIFDs = 330,
  kTIFFTagExtraSamples = 338,
  kTIFFTagSampleFormat = 339,
  kTIFFTagJPEGTables = 347,
  kTIFFTagJPEGProc = 512,
  kTIFFTagJPEGInterchangeFormat = 513,
  kTIFFTagJPEGInterchangeFormatLength = 514,
  kTIFFTagJPEGRestartInterval = 515,
  kTIFFTagJPEGLosslessPredictors = 517,
  kTIFFTagYCbCrCoefficients = 529,
  kTIFFTagYCbCrSubSampling = 530,
  kTIFFTagYCbCrPositioning = 531,
  kTIFFTagReferenceBlackWhite = 532,
  kTIFFTagXMP = 700,
  kTIFFTagImagingAnnot = 32932,
  kTIFFTagCopyright = 33432,
  kTIFFTagIPTC = 33723,
  kTIFFTagPhotoshopResources = 34377,
  kTIFFTagExifIFD = 34665,
  kTIFFTagICCProfile = 34675,
  kTIFFTagGPSIFD = 34853,
  kTIFFTagPhotoshopSourceData = 37724,
  kTIFFTagXPRating = 18246,
  kTIFFTagInteropIFD = 40965,
};

// The file's compression numbers.
enum : uint16_t {
  kTIFFCompNone = 1,
  kTIFFCompCCITT1D = 2,
  kTIFFCompCCITT3 = 3,
  kTIFFCompCCITT4 = 4,
  kTIFFCompLZW = 5,
  kTIFFCompOldJPEG = 6,
  kTIFFCompJPEG = 7,
  kTIFFCompDeflate = 8,
  kTIFFCompPackBits = 32773,
  kTIFFCompZip = 32946,
};

// Most planes a planar-separate strip may have.
inline constexpr int kTIFFMaxPlanes = 10;

// One chunky block (strip or tile) as the block readers hand it on.
struct TTIFFBlock {
  int32_t FirstRow = 0;
  int32_t Rows = 0;
  int32_t Width = 0;
  int64_t Size = 0;
  uint8_t* Buffer = nullptr;
  int32_t XOffset = 0;  // bytes of the bitmap row before the block's first pixel
  int32_t FirstColumn = 0;
};

// The state of one page being read.
class TTIFFReaderContext : public TObject {
 public:
  int32_t ImageWidth = 0, ImageHeight = 0;
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 1;
  int32_t RowsPerStrip = 0;
  int32_t TileWidth = -1, TileLength = -1;
  uint16_t PhotometricInterpretation = 2;
  uint16_t PlanarConfiguration = 1;
  uint16_t Orientation = 1;
  uint16_t Compression = 1;
  int16_t SampleFormat = 1;
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> ColorMap;
  std::vector<std::array<uint16_t, 3>> TransferFunction;
  int32_t Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  int32_t T4Options = 0, T6Options = 0;
  int32_t FillOrder = 1;
  std::string Software;
  int32_t YCbCrSubSampling[2] = {2, 2};
  int32_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0,
          JPEGRestartInterval = 0;
  int32_t JPEGLosslessPredictors[7] = {}, JPEGPointTransforms[7] = {}, JPEGQTables[7] = {},
          JPEGDCTables[7] = {}, JPEGACTables[7] = {};
  TTIFFLZWDecompFunc LZWDecompFunc;
  bool LittleEndian = true;
  TIOParamsVals* RefParams = nullptr;
  TKQMask* AlphaChannel = nullptr;
  bool IgnoreAlpha = false;
  int32_t ExtraSamples = 0;
  int32_t ExtraSamplesCount = 0;
  int32_t ExtraSamplesVal[10] = {};
  TKQTIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
  TProgressRec* Progress = nullptr;

  // The whole read (KQDecodeTIFF without the exception firewall).
  void ReadStream(TKQBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Alpha,
                  bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIFData,
                  const TTIFFHeader* ProvidedHeader);

  // Converts the rows of one chunky block into the bitmap (and the mask).
  void DecodeBlock(TKQBitmap* Bitmap, TProgressRec& Progress, const TTIFFBlock& Block);
  // DecodeBlock in two halves, so that blocks may be decompressed on other
  // threads: the rows of the block as the converter takes them,
  // DecompressStride(Block.Width) bytes apart, into Rows (room for
  // Block.Rows of them); answers the rows made (fewer when the data failed
  // at the next one; -1 for a block no row can be made of). Decoder is
  // made on first use and reused for later blocks of the same width, so
  // that a thread decoding many blocks keeps its buffers. Reads the
  // context only.
  int32_t DecompressBlock(const TTIFFBlock& Block, uint8_t* Rows,
                          std::unique_ptr<TTIFFRowDecoder>& Decoder) const;
  // Bytes between the rows DecompressBlock writes; -1 for blocks of this
  // width it cannot decode.
  int64_t DecompressStride(int32_t Width) const;
  // Row(r) gives row r of the block, or nullptr when it failed (the read
  // then fails); AtEnd, after each row, whether the block's data is used up.
  void ConvertRows(TKQBitmap* Bitmap, TProgressRec& Progress, const TTIFFBlock& Block,
                   const std::function<const uint8_t*(int32_t Row)>& Row,
                   const std::function<bool()>& AtEnd = nullptr);
  // Converts the rows of one planar-separate strip, one buffer per plane.
  void DecodePlanarBlock(TKQBitmap* Bitmap, int32_t FirstRow, TProgressRec& Progress, int32_t Rows,
                         int32_t Width, const int64_t* Sizes, uint8_t* const* Buffers,
                         int32_t Planes);
  // Whether the rows of this page (chunky, or planar-separate) have a
  // conversion into a bitmap of Format; a page without one is refused
  // rather than left as the allocation gave it. JPEG-compressed pages are
  // converted by the JPEG reader and not asked.
  bool CanConvert(TKQPixelFormat Format) const;
  // Horizontal differencing undone on one row of Width pixels.
  void UndoPredictor(uint8_t* Row, int32_t Width, bool SingleSample) const;
  // The same from one buffer into another (they may be the same), when
  // the page has the predictor and the row's Bytes are its samples of 8
  // or 16 bits; false otherwise (nothing written).
  bool UndoPredictor(const uint8_t* From, uint8_t* To, int32_t Width, bool SingleSample,
                     int64_t Bytes) const;

  // Bytes of one decompressed row of Width pixels (chunky, or one plane).
  int64_t ChunkyRowLength(int32_t Width) const;
  // ChunkyRowLength, or for YCbCr pages sampled 2 x 1 the bytes of their
  // pixel pairs.
  int64_t BlockRowLength(int32_t Width) const;
  int64_t PlaneRowLength(int32_t Width) const;
};

// Decodes page TIFF_ImageIndex of the TIFF at the stream's position; numi
// receives the page count (valid whenever the header was read). Alpha: the
// caller's mask, or null, in which case one is created when the page has
// alpha. See the description of each switch at its use.
void KQDecodeTIFF(TKQBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Alpha,
                  bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIFData,
                  const TTIFFHeader* ProvidedHeader = nullptr);

// The block readers, entered from the page set-up.
void KQReadTIFFStrips(TTIFFReaderContext& Context, TKQBitmap* Bitmap, TProgressRec& Progress);
void KQReadTIFFTiles(TTIFFReaderContext& Context, TKQBitmap* Bitmap, TProgressRec& Progress);
void KQReadTIFFOldJPEG(TTIFFReaderContext& Context, TKQBitmap* Bitmap, TProgressRec& Progress);

// The bytes of GPS tag 0 as "2.2.0.0"; an empty tag is 2.2.0.0.
void KQGPSVersionToText(const std::string& Data, std::string& Text);
// "2.3" -> the four bytes 2, 3, 0, 0.
void KQTextToGPSVersion(const std::string& Text, std::string& Data);

// The registry's reader shape: KQDecodeTIFF with the stream base at the
// position, the page count into ImageCount, the mask into the alpha channel.
void KQTIFFReadStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview);
// Writes one page of classic little-endian TIFF. Insert false: a new file
// at the stream's position (result 1); true: the page is linked into the
// chain of the TIFF that starts at the position as page TIFF_ImageIndex
// (an index past the end appends it), and the result is the new page
// count. Without a bitmap only the descriptive tags are written. The
// parameters are changed in place to what was written (BitsPerSample,
// SamplesPerPixel, TIFF_PhotometInterpret, TIFF_Compression).
// Failure is reported through Progress.Aborting only; nothing raises. An
// append refused (no classic "II" TIFF, a negative index, a chain that
// loops or leaves the stream) answers 0 and changes nothing; a page that
// fails after its rows began leaves no directory and no link to it.
int32_t KQEncodeTIFF(TStream& Stream, bool Insert, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress);
// A new TIFF without image holding every tag group of the parameters: the
// descriptive tags, EXIF and GPS (when EXIF_HasEXIFData), IPTC, XMP, ICC,
// the annotations and the Photoshop blocks. Failure only sets the abort flag.
void KQEncodeTIFFMetadata(TStream& Stream, TIOParamsVals& IOParams, TProgressRec& Progress);
// The thumbnail page of an EXIF block appended to the tag-only TIFF at the
// stream's position (as KQEncodeTIFF in append mode): JPEG data found
// through JPEGInterchangeFormat and its length, with the resolution tags.
int32_t KQEncodeTIFFEXIFThumbnail(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                                  TProgressRec& Progress);
// The registry's writer shape: a new file.
void KQTIFFWriteStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress);
// The component's insert: KQEncodeTIFF in append mode.
int32_t KQTIFFInsertStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                           TProgressRec& Progress);

// Pages in the main chain of the TIFF at the stream's position (whatever
// else the reader finds wrong); the position is kept.
int32_t KQTIFFPageCount(TStream& Stream);
// Rewrites the TIFF at the stream's position without the listed pages
// (0-based, taken in their order: a page goes when its index is the next
// one listed) and answers the pages kept. The pages kept carry their image
// data, EXIF, GPS and interoperability directories with them; SubIFDs are
// dropped. 0 and the stream unchanged when it holds no classic TIFF.
int32_t KQDeleteTIFFPages(TStream& Stream, const std::vector<int32_t>& Pages);
int32_t KQDeleteTIFFPage(TStream& Stream, int32_t Index);
// The reader for the metadata code: page TIFF_ImageIndex of the structure
// at the stream's position into Bitmap, or only the parameters when it is
// null (EXIF tags may then lie in the page's own directory); Thumbnail
// refuses pages larger than 400 x 400. Answers the page count.
int32_t KQTIFFDecodeMetadata(TKQBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params,
                             TProgressRec& Progress, bool Thumbnail);
// Writes the EXIF, GPS and description tags of Params (their EXIF block)
// into page PageIndex of the TIFF at Input's position, without touching
// the image data; the whole document goes to Output (which may be Input:
// then it is rewritten at the same place). False, nothing written, for no
// TIFF, a page that is not there, or a big-endian document.
bool KQCopyEXIFToTIFF(TStream& Input, TStream& Output, TIOParamsVals& Params, int32_t PageIndex);

// The registry's probe: a TIFF image that is no camera raw file.
bool KQTryTIFFStream(TStream& Stream, int32_t TryingFormat);
