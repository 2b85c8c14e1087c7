// One row per built-in codec, most common first. A new codec adds its row
// here (and its registry row); the component and detection find it in the
// table.

#include "codecs/codec_rows.h"

#include <iterator>
#include <memory>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_player.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/pdf/pdf_codec.h"
#include "codecs/png/png_codec.h"
#include "codecs/pnm/pnm_codec.h"
#include "codecs/ps/ps_codec.h"
#include "codecs/psd/psd_codec.h"
#include "codecs/raw/camera_raw.h"
#include "codecs/raw/crw_reader.h"
#include "codecs/rawpixels/raw_bitmap.h"
#include "codecs/tga/tga_codec.h"
#include "codecs/tiff/tiff.h"
#include "codecs/wbmp/wbmp_codec.h"
#include "core/row_source.h"
#include "io/row_source_ops.h"
#include "core/mask.h"
#include "io/codec_table.h"
#include "io/document_file_ops.h"
#include "io/format_probes.h"
#include "io/gif_file_ops.h"
#include "io/jpeg_file_ops.h"
#include "io/params.h"
#include "io/tiff_file_ops.h"

namespace {

// The reader counts every frame while it reads the parameters.
int32_t GIFFrameCount(TStream& Stream) {
  TIOParamsVals params(nullptr);
  TProgressRec progress;
  int32_t frames = 0;
  std::unique_ptr<TKQMask> mask;
  KQDecodeGIF(Stream, nullptr, frames, params, progress, true, mask, true);
  return frames;
}

// The PNG reader takes the component's background in PNG_Background and may
// replace it by the file's own.
void PngBackgroundToParams(TIOParamsVals& Params, TColor Background) {
  Params.SetPNG_Background(TRGB{static_cast<uint8_t>((Background >> 16) & 0xFF),
                                static_cast<uint8_t>((Background >> 8) & 0xFF),
                                static_cast<uint8_t>(Background & 0xFF)});
}
TColor PngBackgroundFromParams(const TIOParamsVals& Params) {
  const TRGB c = Params.PNG_Background();
  return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
}

bool TryHDPhotoStream(TStream& Stream, int32_t /*TryingFormat*/) {
  return KQIsHDPhotoStream(Stream);
}

// The rows, in the order the table keeps them. The table reads them where
// they lie (copying them at each start wrote a fresh heap page), so HD
// Photo's row, which exists only while the imaging component does, is last:
// without the component the table takes the rows before it.
const TKQCodec kBuiltinCodecs[] = {
    // Files are read through 8 KB with positions relative to their start (the
    // decoder's own reads of 64 KB pass the buffer by); a "JFIF" block ahead
    // of a stream is recognised whatever StreamHeaders says.
    {.FileType = ioJPEG,
     .Probe = KQJpegTryStream,
     .Read = KQJpegReadStream,
     .ReadParams = KQJpegReadStream,
     .Write = KQJpegSaveStream,
     .Load =
         {.BufferSize = 8192, .BufferRelative = true, .HeaderTag = "JFIF", .HeaderOptional = true},
     .Save = {.To24RGB = true, .HeaderTag = "JFIF", .PatchOnAbort = true}},
    // Read through 8 KB; a stream header, when the component writes them,
    // must say "TIFF". The file is opened before the flag is touched.
    {.FileType = ioTIFF,
     .Probe = KQTryTIFFStream,
     .Read = KQTIFFReadStream,
     .ReadParams = KQTIFFReadStream,
     .Write = KQTIFFWriteStream,
     .PageCount = KQTIFFPageCount,
     .Load = {.AbortBeforeOpen = false, .BufferSize = 8192, .HeaderTag = "TIFF"},
     .Save = {.HeaderTag = "TIFF"}},
    // The file is opened before the flag is touched.
    {.FileType = ioBMP,
     .Probe = KQTryBMPStream,
     .Read = KQReadBMPStream,
     .ReadParams = KQReadBMPStream,
     .Write = KQWriteBMPStream,
     .Load = {.AbortBeforeOpen = false},
     .Save = {}},
    // Loads go through the component's frame composition; files are read
    // through 64 KB.
    {.FileType = ioGIF,
     .Probe = KQTryGIFStream,
     .Read = KQReadGIFStream,
     .ReadParams = KQReadGIFStream,
     .Write = KQWriteGIFStream,
     .PageCount = GIFFrameCount,
     .Load = {.BufferSize = 65536, .BufferRelative = true},
     .Save = {}},
    // Files are read through 64 KB: the library asks for each chunk's
    // header, data and checksum apart, thousands of reads in a large file.
    {.FileType = ioPNG,
     .Probe = KQTryPNGStream,
     .Read = KQDecodePNG,
     .ReadParams = KQDecodePNG,
     .Write = KQWritePNGStream,
     .Load = {.BufferSize = 65536,
              .BufferRelative = true,
              .BackgroundToParams = PngBackgroundToParams,
              .BackgroundFromParams = PngBackgroundFromParams},
     .Save = {}},
    // Transparency travels as a mask into the alpha channel. The save writes
    // the leading ICO_Sizes entries at their ICO_BitCount depths.
    {.FileType = ioICO,
     .Probe = KQTryICOStream,
     .Read = KQReadICOStream,
     .ReadParams = KQReadICOStream,
     .Write = KQWriteICOStream,
     .PageCount = KQICOImageCount,
     .Load = {},
     .Save = {.To24RGB = true}},
    {.FileType = ioCUR,
     .Probe = KQTryCURStream,
     .Read = KQReadCURStream,
     .ReadParams = KQReadCURStream,
     .Load = {},
     .Save = {}},
    // Bilevel, 24-bit and 48-bit bitmaps are written as they are, others as
    // 24-bit colour.
    {.FileType = ioPXM,
     .Probe = KQTryPNMStream,
     .Read = KQDecodePNM,
     .ReadParams = KQDecodePNM,
     .Write = KQEncodePNM,
     .Load = {.BufferSize = 65536},
     .Save = {.Formats = {kq1g, kq24RGB, kq48RGB}, .ConvertTo = kq24RGB}},
    {.FileType = ioWBMP,
     .Read = KQDecodeWBMP,
     .ReadParams = KQDecodeWBMP,
     .Write = KQWriteWBMPStream,
     .Load = {.BufferSize = 65536},
     .Save = {}},
    // The caller prepares the bitmap's size and format; the data goes into
    // it as it stands, with no resolution of its own.
    {.FileType = ioBMPRAW,
     .Read = KQReadRawBitmapStream,
     .ReadParams = KQReadRawBitmapStream,
     .Write = KQEncodeRawBitmap,
     .Load =
         {.DefaultDPI = false, .FillsPreparedBitmap = true, .AdjustDPI = false, .DPIToView = false},
     .Save = {}},
    // The writer takes grey at 1, 8 or 16 bits or 24-bit colour.
    {.FileType = ioJP2,
     .Probe = KQTryJP2Stream,
     .Read = KQDecodeJPEG2000,
     .ReadParams = KQDecodeJPEG2000,
     .Write = KQWriteJP2Stream,
     .Load = {},
     .Save = {.Formats = {kq1g, kq8g, kq16g, kq24RGB}}},
    {.FileType = ioJ2K,
     .Probe = KQTryJ2KStream,
     .Read = KQDecodeJPEG2000,
     .ReadParams = KQDecodeJPEG2000,
     .Write = KQWriteJ2KStream,
     .Load = {},
     .Save = {.Formats = {kq1g, kq8g, kq16g, kq24RGB}}},
    // A stream header, when the component writes them, says "PCX2"; the
    // older 4-byte "PCX" header is still read.
    {.FileType = ioPCX,
     .Probe = KQTryPCXStream,
     .Read = KQReadPCXStream,
     .ReadParams = KQReadPCXStream,
     .Write = KQEncodePCX,
     .Load = {.AbortBeforeOpen = false, .HeaderTag = "PCX2", .OldHeaderTag = "PCX"},
     .Save = {.To24RGB = true, .HeaderTag = "PCX2", .PatchOnAbort = false}},
    // The writer rewrites the container with the page inserted, so a
    // stream save starts a new one at the stream's position.
    {.FileType = ioDCX,
     .Probe = KQTryDCXStream,
     .Read = KQDecodeDCX,
     .ReadParams = KQDecodeDCX,
     .Write = KQEncodeDCX,
     .PageCount = KQDCXPageCount,
     .Load = {.AbortBeforeOpen = false},
     .Save = {.To24RGB = true, .NewStream = true}},
    // Files and bare data sets; the save writes one frame of grey at 1, 8 or
    // 16 bits or 24-bit colour (another format is refused with its message).
    {.FileType = ioDICOM,
     .Probe = KQTryDICOMStream,
     .Read = KQReadDICOMStream,
     .ReadParams = KQReadDICOMStream,
     .Write = KQWriteDICOMStream,
     .PageCount = KQDICOMImageCount,
     .Load = {},
     .Save = {}},
    // The alpha channel travels as a mask both ways.
    {.FileType = ioTGA,
     .Probe = KQTryTGAStream,
     .Read = KQReadTGAStream,
     .ReadParams = KQReadTGAStream,
     .Write = KQWriteTGAStream,
     .Load = {},
     .Save = {.To24RGB = true}},
    // The merged image; a single layer lends it its transparency. Saves
    // write the bitmap in its own mode without layers.
    // Detection tries it last (a raw file is often a TIFF too); the reader
    // buffers its stream itself.
    {.FileType = ioRAW,
     .Probe = KQTryCameraRawStream,
     .Read = KQReadCameraRawStream,
     .ReadParams = KQReadCameraRawStream,
     .Load = {},
     .Save = {}},
    {.FileType = ioPSD,
     .Probe = KQTryPSDStream,
     .Read = KQReadPSDStream,
     .ReadParams = KQReadPSDStream,
     .Write = KQWritePSDStream,
     .Load = {},
     .Save = {}},
    // One-page documents, written only; the pages take the PS_ and PDF_
    // paper sizes and compressions.
    {.FileType = ioPS, .Write = KQEncodePS, .Load = {}, .Save = {.To24RGB = true}},
    {.FileType = ioPDF,
     .Write = KQEncodePDF,
     .PageCount = KQPDFStreamPageCount,
     .Load = {},
     .Save = {.To24RGB = true}},
    // HD Photo goes through the imaging component.
    {.FileType = ioHDP,
     .Probe = TryHDPhotoStream,
     .Read = KQDecodeHDPhoto,
     .ReadParams = KQDecodeHDPhoto,
     .Write = KQEncodeHDPhoto,
     .PageCount = KQHDPhotoPageCount,
     .Load = {},
     .Save = {.Formats = {kq1g, kq8g, kq16g, kq24RGB, kqCMYK, kq48RGB}, .ConvertTo = kq24RGB}},
};

}  // namespace

void KQRegisterBuiltinCodecs() {
  KQSetDicomDictionary(KQFindDICOMDictionaryEntry);
  const bool hdPhoto = KQHDPhotoAvailable();
  KQAddCodecs(std::span(kBuiltinCodecs).first(std::size(kBuiltinCodecs) - (hdPhoto ? 0 : 1)));
  if (!hdPhoto) KQRemoveCodec(ioHDP);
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
  KQSetCameraRawProbe(KQIdentifyCameraRaw);
}
