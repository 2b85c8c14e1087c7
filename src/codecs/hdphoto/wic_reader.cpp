// The imaging component's decoder and encoder wrappers over the platform
// facade; rows are taken and given in the formats of its table.

#include "codecs/hdphoto/wic_reader.h"

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "codecs/gif/gif_player.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/wic_container.h"
#include "codecs/hdphoto/wic_rows.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/exif_block.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "platform/bound_library.h"
#include "platform/imaging_component.h"
#include "platform/metadata_reader.h"

namespace {

using namespace kqpixfmt;

// Containers are read whole; one larger than this is not an image here.
constexpr int64_t kMaxContainer = int64_t{1} << 31;

// TIFF, GIF, JPEG and PNG frames are decoded by the library's own codecs,
// as their structure and metadata are read: the windowing module's image
// plug-ins (and the GUI libraries under them) are never loaded for them.
bool OwnCodec(int32_t FileType) {
  return FileType == 1 || FileType == 2 || FileType == 3 || FileType == 8;
}

// Frame K of the container in Data through its codec into Bitmap, in the
// formats the component's table gives (GetFrame's header): kq1g stays, a
// 1-bit palette stays kq8p natively, grey, CMYK and 48-bit natively, the
// rest (and whatever carries alpha) kq24RGB; GIF frames come composed on
// the logical screen. False when the codec refused the frame.
bool DecodeOwn(const uint8_t* Data, int64_t Size, int32_t FileType, int32_t K, bool Native,
               TKQBitmap& Bitmap) {
  TKQMemStream s(Data, Size);
  TIOParamsVals params(nullptr);
  params.SetIsNativePixelFormat(Native);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    if (FileType == 2) {
      TKQGIFPlayer player;
      if (!player.Open(s, progress) || !player.Compose(s, K, Bitmap, params, progress, Size))
        return false;
    } else if (FileType == 1) {
      params.SetTIFF_ImageIndex(K);
      KQTIFFReadStream(s, &Bitmap, params, progress, false);
    } else if (K == 0) {
      (FileType == 3 ? KQJpegReadStream : KQDecodePNG)(s, &Bitmap, params, progress, false);
    } else {
      return false;
    }
  } catch (...) {
    return false;
  }
  if (aborting || Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return false;
  const TKQPixelFormat f = Bitmap.PixelFormat();
  TKQPixelFormat to = kq24RGB;
  if (f == kq1g && FileType != 2)
    to = kq1g;
  else if (Bitmap.HasAlphaChannel() || !Native || FileType == 2)
    to = kq24RGB;
  else if (f == kq8p)
    to = params.BitsPerSample() == 1 ? kq8p : kq24RGB;
  else if (f == kq8g || f == kq16g || f == kqCMYK || f == kq48RGB)
    to = f;
  if (f != to) Bitmap.SetPixelFormat(to);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reader

TKQWICReader::TKQWICReader()
    : fDPIX(GlobalSettings().DefaultDPIX()), fDPIY(GlobalSettings().DefaultDPIY()) {}

TKQWICReader::~TKQWICReader() {
  Close();
}

bool TKQWICReader::IsAvailable() const {
  return KQImagingComponentPresent();
}

bool TKQWICReader::Open(TStream& Stream, int32_t fileType) {
  TKQServiceOperation operation;
  fDecoder.reset();
  fQueryReader.reset();
  fContainer.reset();
  fOpened = false;
  fFrameIndex = -1;
  fFrameWidth = fFrameHeight = 0;
  if (!IsAvailable() || !KQImagingCanDecode(fileType)) return false;
  fStream = &Stream;
  fStreamBase = Stream.Position();
  fFileType = fileType;
  const int64_t left = Stream.Size() - fStreamBase;
  if (left <= 0 || left > kMaxContainer) return false;
  fContainerSize = left;
  fContainerEnd = -1;
  auto container = std::make_unique<TKQWICContainerInfo>();
  if (fileType == kKQImagingHDPhoto) {
    // HD Photo containers are checked before the decoder sees them; its
    // codec tells the frames.
    TKQImagingBytes bytes(static_cast<size_t>(left));
    const int64_t got = Stream.Read(bytes.data(), left);
    Stream.SetPosition(fStreamBase);
    if (got != left || !KQHDPhotoCheckContainer(bytes.data(), bytes.size(), &fContainerEnd))
      return false;
    auto decoder = std::make_unique<TKQImagingDecoder>();
    if (!decoder->Open(std::move(bytes), fileType)) return false;
    fDecoder = std::move(decoder);
    // Its metadata as far as the structure is sound; the frame does not
    // depend on it.
    KQWICReadContainer(Stream, fContainerEnd > 0 ? fContainerEnd : left, fileType, *container);
  } else if (!KQWICReadContainer(Stream, left, fileType, *container)) {
    return false;
  }
  fContainer = std::move(container);
  fOpened = true;
  return true;
}

bool TKQWICReader::Open(const std::string& FileName, int32_t fileType) {
  TKQServiceOperation operation;
  Close();
  if (fileType == 0) fileType = LegacyFileTypeFromExtension(FileName);
  try {
    fFileStream = std::make_unique<TKQWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    return false;
  }
  return Open(*fFileStream, fileType);
}

void TKQWICReader::Close() {
  fQueryReader.reset();
  fDecoder.reset();
  fContainer.reset();
  fOpened = false;
  fFrameIndex = -1;
  fFileStream.reset();
  fStream = nullptr;
  fFrameWidth = fFrameHeight = 0;
}

bool TKQWICReader::OpenDecoder() {
  if (fDecoder) return true;
  if (!fStream || fContainerSize <= 0) return false;
  TKQImagingBytes bytes(static_cast<size_t>(fContainerSize));
  const int64_t keep = fStream->Position();
  fStream->SetPosition(fStreamBase);
  const int64_t got = fStream->Read(bytes.data(), fContainerSize);
  fStream->SetPosition(keep);
  if (got != fContainerSize) return false;
  auto decoder = std::make_unique<TKQImagingDecoder>();
  if (!decoder->Open(std::move(bytes), fFileType)) {
    // A container that could not be decoded for want of a module says so.
    KQImagingContainersAvailable();
    return false;
  }
  fDecoder = std::move(decoder);
  return true;
}

// The metadata reader sees the container's first directory: frames after
// the first answer every query with an empty value. It is made on the
// first query, not with every frame: most loads never ask.
tagPROPVARIANT TKQWICReader::QueryMetadata(const std::string& query) const {
  TKQServiceOperation operation;
  if (!IsAvailable() || !fOpened || !fContainer || fFrameIndex != 0) return {};
  if (!fQueryReader) {
    TKQMetadataBlocks blocks = fContainer->Metadata;
    // A TIFF-structured container is its own EXIF structure (HD Photo's
    // under another signature).
    if (fContainer->ExifIsContainer && fStream) {
      const int64_t size = fContainerEnd > 0 ? fContainerEnd : fContainerSize;
      blocks.Exif.resize(static_cast<size_t>(size));
      const int64_t keep = fStream->Position();
      fStream->SetPosition(fStreamBase);
      const int64_t got = fStream->Read(blocks.Exif.data(), size);
      fStream->SetPosition(keep);
      if (got != size || size < 8)
        blocks.Exif.clear();
      else if (fFileType == kKQImagingHDPhoto)
        blocks.Exif[2] = 0x2A, blocks.Exif[3] = 0x00;
    }
    auto reader = std::make_unique<TKQMetadataReader>();
    // Each query that finds no reader says why (the module's reason).
    if (!reader->Open(blocks)) return {};
    fQueryReader = std::move(reader);
  }
  return fQueryReader->Query(query);
}

uint32_t TKQWICReader::GetFrameCount() const {
  if (!fOpened) return 0;
  if (fFileType == kKQImagingHDPhoto) return fDecoder ? fDecoder->FrameCount() : 0;
  return fContainer ? fContainer->FrameCount : 0;
}

void TKQWICReader::GetFrame(int32_t frameIndex, TKQBitmap* destBitmap, TIOParamsVals* IOParams,
                            bool* Aborting) {
  TKQServiceOperation operation;
  const auto fail = [Aborting] {
    if (Aborting) *Aborting = true;
  };
  if (!IsAvailable() || !fOpened || frameIndex < 0 ||
      static_cast<uint32_t>(frameIndex) >= GetFrameCount()) {
    fail();
    return;
  }
  const bool decode = destBitmap || IOParams;
  // The size, resolution and sample fields of the decoded frame.
  const auto takeParams = [&](TKQPixelFormat to, uint32_t ow, uint32_t oh) {
    if (fStream && (fFileType == 1 || fFileType == kKQImagingHDPhoto)) {
      const int64_t keep = fStream->Position();
      fStream->SetPosition(fStreamBase);
      ReadEXIFThumbnailFromTIFF(*fStream, *IOParams);
      fStream->SetPosition(keep);
    }
    const int32_t channels = KQPixelFormatChannels[to];
    IOParams->SetBitsPerSample(KQPixelFormatBits[to] / channels);
    IOParams->SetSamplesPerPixel(channels);
    IOParams->SetOriginalWidth(static_cast<int32_t>(fFrameWidth));
    IOParams->SetOriginalHeight(static_cast<int32_t>(fFrameHeight));
    IOParams->SetWidth(static_cast<int32_t>(ow));
    IOParams->SetHeight(static_cast<int32_t>(oh));
    // A damaged file's resolution may lie far outside an Integer.
    IOParams->SetDpiX(TruncInt(fDPIX));
    IOParams->SetDpiY(TruncInt(fDPIY));
  };
  // The frame is taken from the container's structure first: its metadata
  // needs no pixels, and stays there to query when its pixels cannot be
  // decoded (the module that decodes them missing, damaged data).
  if (fFileType != kKQImagingHDPhoto &&
      static_cast<size_t>(frameIndex) < fContainer->Frames.size()) {
    const TKQWICFrameInfo& f = fContainer->Frames[static_cast<size_t>(frameIndex)];
    fFrameWidth = f.Width;
    fFrameHeight = f.Height;
    if (f.DpiX > 0 && f.DpiY > 0) fDPIX = f.DpiX, fDPIY = f.DpiY;
    fFrameIndex = frameIndex;
    if (!decode) return;
  }
  if (OwnCodec(fFileType)) {
    TKQBitmap local;
    TKQBitmap& bitmap = destBitmap ? *destBitmap : local;
    TKQImagingBytes bytes(static_cast<size_t>(fContainerSize));
    const int64_t keep = fStream ? fStream->Position() : 0;
    bool read = fStream != nullptr;
    if (read) {
      fStream->SetPosition(fStreamBase);
      read = fStream->Read(bytes.data(), fContainerSize) == fContainerSize;
      fStream->SetPosition(keep);
    }
    if (!read || !DecodeOwn(bytes.data(), fContainerSize, fFileType, frameIndex,
                            !IOParams || IOParams->IsNativePixelFormat(), bitmap)) {
      fail();
      return;
    }
    fFrameWidth = static_cast<uint32_t>(bitmap.Width());
    fFrameHeight = static_cast<uint32_t>(bitmap.Height());
    fFrameIndex = frameIndex;
    if (IOParams) takeParams(bitmap.PixelFormat(), fFrameWidth, fFrameHeight);
    return;
  }
  if (!OpenDecoder() || !fDecoder->SelectFrame(static_cast<uint32_t>(frameIndex))) {
    fail();
    return;
  }
  fFrameWidth = fDecoder->Width();
  fFrameHeight = fDecoder->Height();
  fDPIX = fDecoder->DpiX();
  fDPIY = fDecoder->DpiY();
  fFrameIndex = frameIndex;
  if (!decode) return;
  const TKQPixelFormatGUID f = fDecoder->PixelFormat();
  const int32_t bits = KQImagingBitsPerPixel(f);
  // HD Photo's coding has a bounded ratio: a frame far larger than its
  // container is not decoded.
  const bool bounded = fFileType == kKQImagingHDPhoto;
  if (bits == 0 || !KQCheckImageSize(fFrameWidth, fFrameHeight, std::max(bits, 32),
                                     bounded ? fContainerSize : 0, bounded ? 4096 : 0)) {
    fail();
    return;
  }
  // The thumbnail, where the container has one: HD Photo's reduced decode.
  int32_t reduce = 0;
  if (IOParams && IOParams->GetThumbnail() && fDecoder->CanReduce())
    while (reduce < 4 && std::max(fFrameWidth, fFrameHeight) >> (reduce + 1) >= 160) ++reduce;
  TKQImagingFrame frame;
  if (!fDecoder->Decode(reduce, frame)) {
    fail();
    return;
  }
  const uint32_t stride = frame.Stride, ow = frame.Width, oh = frame.Height;
  const bool native = !IOParams || IOParams->IsNativePixelFormat();
  const TKQPixelFormat to = KQWICTargetFormat(f, native);
  const std::vector<uint32_t> palette = fDecoder->Palette();
  const auto* pal = palette.data();
  const auto count = static_cast<int32_t>(palette.size());
  if (destBitmap) {
    if (!destBitmap->Allocate(static_cast<int32_t>(ow), static_cast<int32_t>(oh), to)) {
      fail();
      return;
    }
    if (to == kq8p) {
      for (int32_t i = 0; i < std::min(count, 256); ++i)
        destBitmap->SetPalette(i,
                               TRGB{static_cast<uint8_t>(pal[i]), static_cast<uint8_t>(pal[i] >> 8),
                                    static_cast<uint8_t>(pal[i] >> 16)});
      destBitmap->SetPaletteUsed(std::min(count, 256));
    }
    TKQBitmap* alpha =
        to == kq24RGB && KQWICHasAlpha(f, pal, count) ? destBitmap->AlphaChannel() : nullptr;
    for (uint32_t y = 0; y < oh; ++y)
      KQWICTakeRow(
          f, frame.Pixels + size_t(y) * stride, ow, to,
          static_cast<uint8_t*>(destBitmap->Scanline(static_cast<int32_t>(y))),
          alpha ? static_cast<uint8_t*>(alpha->Scanline(static_cast<int32_t>(y))) : nullptr, pal,
          count);
    if (alpha) alpha->SyncFull();
  }
  if (IOParams) takeParams(to, ow, oh);
}

// ---------------------------------------------------------------- writer

TKQWICWriter::TKQWICWriter()
    : fDPIX(GlobalSettings().DefaultDPIX()), fDPIY(GlobalSettings().DefaultDPIY()) {}

TKQWICWriter::~TKQWICWriter() {
  Close();
}

bool TKQWICWriter::IsAvailable() const {
  return KQImagingComponentPresent();
}

bool TKQWICWriter::Open(TStream& Stream, int32_t fileType) {
  fEncoded.clear();
  fPut = false;
  if (!IsAvailable() || fileType == 6 || !KQImagingCanEncode(fileType)) return false;
  fStream = &Stream;
  fStreamBase = Stream.Position();
  fFileType = fileType;
  return true;
}

bool TKQWICWriter::Open(const std::string& FileName, int32_t fileType) {
  Close();
  if (fileType == 0) fileType = LegacyFileTypeFromExtension(FileName);
  if (!IsAvailable() || fileType == 6 || !KQImagingCanEncode(fileType)) return false;
  try {
    fFileStream = std::make_unique<TKQSaveFileStream>(FileName);
  } catch (const std::exception&) {
    return false;
  }
  return Open(*fFileStream, fileType);
}

bool TKQWICWriter::Close() {
  bool ok = false;
  if (fStream && fPut && !fEncoded.empty()) {
    fStream->SetPosition(fStreamBase);
    fStream->WriteBuffer(fEncoded.data(), static_cast<int64_t>(fEncoded.size()));
    ok = true;
  }
  // A file opened by name reaches its name only with a whole picture.
  if (ok && fFileStream) {
    try {
      static_cast<TKQSaveFileStream&>(*fFileStream).Commit();
    } catch (const std::exception&) {
      ok = false;
    }
  }
  fEncoded.clear();
  fPut = false;
  fStream = nullptr;
  fFileStream.reset();
  return ok;
}

void TKQWICWriter::PutFrame(TKQBitmap* srcBitmap, TIOParamsVals* IOParams) {
  if (!fStream || !srcBitmap) return;
  if (IOParams) {
    fDPIX = IOParams->DpiX();
    fDPIY = IOParams->DpiY();
    fImageQuality = IOParams->HDP_ImageQuality();
    fLossless = IOParams->HDP_Lossless();
  }
  TKQImagingOptions options;
  if (fImageQuality >= 0) options["ImageQuality"] = fImageQuality;
  if (fCompressionQuality >= 0) options["CompressionQuality"] = fCompressionQuality;
  options["Lossless"] = fLossless;
  if (fUseCodecOptions) {
    options["UseCodecOptions"] = 1;
    options["Quality"] = fQuality;
    options["Overlap"] = fOverlap;
    options["Subsampling"] = fSubsampling;
  }
  options["HorizontalTileSlices"] = fHorizontalTileSlices;
  options["VerticalTileSlices"] = fVerticalTileSlices;
  options["FrequencyOrder"] = fFrequencyOrder;
  options["TiffCompressionMethod"] = fTIFFCompressionMethod;

  TKQPixelFormatGUID format;
  switch (srcBitmap->PixelFormat()) {
    case kq1g:
      format = BlackWhite;
      break;
    case kq8g:
      format = Gray8;
      break;
    case kq16g:
      format = Gray16;
      break;
    case kq24RGB:
      format = BGR24;
      break;
    case kqCMYK:
      format = CMYK32;
      break;
    case kq48RGB:
      format = RGB48;
      break;
    default:
      throw EKQException("Assertion failure");
  }
  const int32_t w = srcBitmap->Width(), h = srcBitmap->Height();
  if (w <= 0 || h <= 0) return;
  const auto stride = static_cast<uint32_t>((int64_t{w} * KQImagingBitsPerPixel(format) + 7) / 8);
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = rows.data() + static_cast<size_t>(y) * stride;
    std::memcpy(d, srcBitmap->Scanline(y), stride);
    // The bitmap keeps 255 = no ink; the component counts ink up from 0.
    if (format == CMYK32)
      for (uint32_t i = 0; i < stride; ++i) d[i] = static_cast<uint8_t>(255 - d[i]);
  }
  std::vector<uint8_t> out;
  if (!TKQImagingEncoder::Encode(fFileType, options, format, static_cast<uint32_t>(w),
                                 static_cast<uint32_t>(h), fDPIX, fDPIY, rows.data(), stride, out))
    return;
  fEncoded = std::move(out);
  fPut = true;
}
