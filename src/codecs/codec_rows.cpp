// The library's file formats, one line each. A format declares its
// descriptor in its own folder; the registry, detection, the fixed save
// table and the codec table take everything from this list.

#include "codecs/codec_rows.h"

#include <algorithm>
#include <array>

#include "codecs/bmp/bmp_descriptor.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_descriptor.h"
#include "codecs/gif/gif_descriptor.h"
#include "codecs/gif/gif_player.h"
#include "codecs/hdphoto/hdphoto_descriptor.h"
#include "codecs/ico/ico_descriptor.h"
#include "codecs/jpeg/jpeg_descriptor.h"
#include "codecs/jpeg2000/jpeg2000_descriptor.h"
#include "codecs/pcx/pcx_descriptor.h"
#include "codecs/pdf/pdf_descriptor.h"
#include "codecs/png/png_descriptor.h"
#include "codecs/pnm/pnm_descriptor.h"
#include "codecs/ps/ps_descriptor.h"
#include "codecs/psd/psd_descriptor.h"
#include "codecs/raw/camera_raw_descriptor.h"
#include "codecs/raw/crw_reader.h"
#include "codecs/rawpixels/raw_bitmap_descriptor.h"
#include "codecs/tga/tga_descriptor.h"
#include "codecs/tiff/tiff_descriptor.h"
#include "codecs/wbmp/wbmp_descriptor.h"
#include "core/row_source.h"
#include "io/codec_table.h"
#include "io/component_formats.h"
#include "io/document_file_ops.h"
#include "io/gif_file_ops.h"
#include "io/jpeg_file_ops.h"
#include "io/row_source_ops.h"
#include "io/tiff_file_ops.h"

namespace {

// In the registry's order, which its lists and filters show. A format whose
// rows depend on a system component goes last, so that without it the
// codec table still reads its rows where they lie.
// clang-format off
constexpr TKQFormatDescriptor kFormats[] = {
    kTIFFFormat,
    kGIFFormat,
    kJPEGFormat,
    kPCXFormat,
    kBMPFormat,
    kBMPRAWFormat,
    kICOFormat,
    kCURFormat,
    kPNGFormat,
    kDICOMFormat,
    kWMFFormat,
    kEMFFormat,
    kTGAFormat,
    kPXMFormat,
    kWBMPFormat,
    kJP2Format,
    kJ2KFormat,
    kPSFormat,
    kPDFFormat,
    kDCXFormat,
    kCameraRawFormat,
    kPSDFormat,
    kKQVFormat,
    kLYRFormat,
    kALLFormat,
    kAVIFormat,
    kHDPFormat,
};
// clang-format on

static_assert(std::size(kFormats) * 3 <= kKQMaxDetectSteps);

// A file type names one format: it is stored in parameter streams and the
// registry, detection and the dispatch each find a format by it. The video
// types have no descriptor but are taken.
constexpr bool DistinctFileTypes() {
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    const TIOFileType type = kFormats[i].Codec.FileType;
    if (type == ioUnknown || type == ioWMV || type == ioMPEG) return false;
    for (size_t j = 0; j < i; ++j)
      if (kFormats[j].Codec.FileType == type) return false;
  }
  return true;
}
static_assert(DistinctFileTypes(), "two formats share a file type");

constexpr size_t kCodecCount =
    static_cast<size_t>(std::count_if(std::begin(kFormats), std::end(kFormats), KQHasCodecRow));

// The codec rows, made from the list when the library is built: the table
// reads them where they lie (copying them at each start wrote a fresh heap
// page).
constexpr std::array<TKQCodec, kCodecCount> kCodecRows = [] {
  std::array<TKQCodec, kCodecCount> rows{};
  size_t i = 0;
  for (const TKQFormatDescriptor& f : kFormats)
    if (KQHasCodecRow(f)) rows[i++] = f.Codec;
  return rows;
}();

// Whether the rows of the format of that type exist now.
bool Available(TIOFileType FileType) {
  for (const TKQFormatDescriptor& f : kFormats)
    if (f.Codec.FileType == FileType) return !f.Available || f.Available();
  return false;
}

}  // namespace

std::span<const TKQFormatDescriptor> KQBuiltinFormats() {
  return kFormats;
}

void KQRegisterBuiltinCodecs() {
  KQSetDicomDictionary(KQFindDICOMDictionaryEntry);
  KQSetBuiltinFormats(kFormats);
  // Rows missing now at the end are left off the span; one missing before
  // them is removed, which makes the table copy its rows.
  bool missing[kCodecCount] = {};
  for (size_t i = 0; i < kCodecCount; ++i) missing[i] = !Available(kCodecRows[i].FileType);
  size_t count = kCodecCount;
  while (count > 0 && missing[count - 1]) --count;
  KQAddCodecs(std::span(kCodecRows).first(count));
  for (size_t i = 0; i < kCodecCount; ++i)
    if (missing[i]) KQRemoveCodec(kCodecRows[i].FileType);
  KQSetRowSourceOpen(ioJPEG, KQJpegRowSource);
  KQSetRowSourceOpen(ioPXM, KQPNMRowSource);
  KQSetGIFFileOps({.InsertFrameFile = KQInsertGIFFrameFile,
                   .DeleteFrame = KQDeleteGIFFrame,
                   .WriteLoopCount = KQWriteGIFLoopCount,
                   .NewPlayer = KQNewGIFPlayer});
  KQSetTIFFFileOps({.InsertPage = KQTIFFInsertStream,
                    .DeletePage = KQDeleteTIFFPage,
                    .Encode = KQEncodeTIFF,
                    .EncodeMetadata = KQEncodeTIFFMetadata,
                    .EncodeEXIFThumbnail = KQEncodeTIFFEXIFThumbnail,
                    .Decode = KQTIFFDecodeMetadata,
                    .CopyEXIF = KQCopyEXIFToTIFF});
  KQSetDocumentFileOps({.BeginPS = KQBeginPSDocument,
                        .WritePSPage = KQWritePSPage,
                        .EndPS = KQEndPSDocument,
                        .BeginPDF = KQBeginPDFDocument,
                        .WritePDFPage = KQWritePDFPage,
                        .EndPDF = KQEndPDFDocument});
  KQSetJPEGFileOps({.ReplaceIPTC = KQReplaceJPEGIPTC,
                    .ReplaceEXIF = KQReplaceJPEGEXIF,
                    .ExtractCRWJpeg = KQExtractCRWJpeg});
}
