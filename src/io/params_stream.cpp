// The parameter stream of TIOParamsVals: every item in a fixed order, each
// present from the version that introduced it, so a reader takes any older
// stream. The metadata with a TIFF tag form (EXIF, GPS, IPTC, XMP, ICC,
// annotations) travels as a small tags-only TIFF written and read by the
// TIFF codec.

#include <algorithm>

#include "core/dictionary.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/stream_fields.h"
#include "io/tiff_file_ops.h"

using namespace kqfields;

namespace {

// Fixes the width at four bytes whatever the argument's own type, so bools, plain enumerations and
// counts convert on the way in and the layout depends only on which helper is called.
void WriteI32(TStream& s, int32_t v) {
  Write<int32_t>(s, v);
}
// Keeps the low eight bits only: 255 survives, 256 would be stored as 0 and -1 as 255. It suits
// flags and small ordinals; anything that may be larger or negative goes through WriteI32.
void WriteU8(TStream& s, int32_t v) {
  Write<uint8_t>(s, static_cast<uint8_t>(v));
}
void WriteF64(TStream& s, double v) {
  Write<double>(s, v);
}
void WriteRGB(TStream& s, TRGB v) {
  Write<TRGB>(s, v);
}
void WriteText8(TStream& s, const std::string& v) {
  KQWriteAnsiString(s, v);
}
void WriteLines(TStream& s, const std::vector<std::string>& v) {
  KQWriteStringList(s, v);
}

// Turns the core routine's false into an exception. The items carry no tags to resynchronise on,
// so going on after a bad text would read every later field from the wrong position.
std::string ReadText8(TStream& s) {
  std::string v;
  if (!KQReadAnsiString(s, v)) throw EReadError("Stream read error");
  return v;
}
// Counterpart of KQWriteWideString, which the writer uses for the dictionary dump alone; the other
// single texts are in the form ReadText8 takes.
std::string ReadText16(TStream& s) {
  std::string v;
  if (!KQReadWideString(s, v)) throw EReadError("Stream read error");
  return v;
}
void ReadLines(TStream& s, std::vector<std::string>& v) {
  if (!KQReadStringList(s, v)) throw EReadError("Stream read error");
}
// Reads back what WriteU8 stored for an enumeration. The byte becomes the ordinal without a range
// check, so renumbering an enumeration changes the meaning of streams already written.
template <typename E>
E ReadEnum8(TStream& s) {
  return static_cast<E>(ReadU8(s));
}
// The frame delays were whole milliseconds before version 45.
double ReadDelay(TStream& s, int32_t Version) {
  // The version decides the size as well as the type: an old delay of 40 takes four bytes and
  // becomes 40.0, a newer one takes eight. The wrong branch would shift all that follows.
  return Version >= 45 ? ReadF64(s) : static_cast<double>(ReadI32(s));
}

// Lends the TIFF codec an abort flag of its own, so that a failure in the metadata block does not
// mark the owning component's operation as aborted. The record points at the flag beside it, so a
// copy of this struct would still point into the original.
struct TScratchProgress {
  bool aborting = false;
  TProgressRec rec;
  TScratchProgress() { rec.Aborting = &aborting; }
};

}  // namespace

// Writes every item unconditionally in the current layout, with no tags and mostly no lengths, so
// the order here and in LoadFromStream must match item by item. A new item needs a higher
// kStreamVersion and a matching version test at the same place in the reader; without them older
// streams would be read out of step.
void TIOParamsVals::SaveToStream(TStream& S) {
  WriteI32(S, kStreamVersion);
  KQWriteWideString(S, fDict->Dump());

  // The metadata as a TIFF without image; an encoder that fails leaves an
  // empty block rather than half a file.
  TMemoryStream tiff;
  // Without a TIFF encoder the block stays empty, which the reader accepts. EXIF and XMP have no
  // item of their own further down, so they are then missing from the stream, whereas IPTC,
  // annotations and profiles are also written separately below.
  if (const auto encode = KQTIFFFileOps().EncodeMetadata) {
    TScratchProgress progress;
    try {
      encode(tiff, *this, progress.rec);
    } catch (...) {
      // An encoder can fail by throwing or by raising the flag itself; folding the first into the
      // second leaves one test to discard the partial output.
      progress.aborting = true;
    }
    if (progress.aborting) tiff.Clear();
  }
  // The length is written even when it is zero, because the reader expects it in every stream from
  // version 43 on.
  WriteI32(S, static_cast<int32_t>(tiff.Size()));
  if (tiff.Size() > 0) S.WriteBuffer(tiff.Memory(), tiff.Size());

  WriteText8(S, fFileName);
  WriteI32(S, fFileType);
  for (int32_t v : {fBitsPerSample, fSamplesPerPixel, fWidth, fHeight, fDpiX, fDpiY})
    WriteI32(S, v);
  // The reader takes the colours back as one block of count times sizeof(TRGB) bytes, so the count
  // must equal the number of entries written, and each must be stored exactly as it lies in
  // memory.
  WriteI32(S, ColorMapCount());
  for (const TRGB& c : fColorMap) WriteRGB(S, c);
  WriteI32(S, fImageIndex);
  WriteI32(S, fImageCount);
  WriteU8(S, fGetThumbnail);
  WriteU8(S, fEnableAdjustOrientation);
  WriteU8(S, fIsResource);
  WriteU8(S, fTIFF_Compression);
  WriteI32(S, fTIFF_ImageIndex);
  WriteU8(S, fTIFF_PhotometInterpret);
  WriteI32(S, fTIFF_PlanarConf);
  WriteI32(S, fTIFF_NewSubfileType);
  WriteI32(S, fTIFF_XPos);
  WriteI32(S, fTIFF_YPos);
  WriteText8(S, fTIFF_DocumentName);
  WriteText8(S, fTIFF_ImageDescription);
  WriteText8(S, fTIFF_PageName);
  WriteI32(S, fTIFF_PageNumber);
  WriteI32(S, fTIFF_PageCount);
  WriteI32(S, fTIFF_ImageCount);
  WriteI32(S, fTIFF_Orientation);
  WriteI32(S, fTIFF_JPEGQuality);
  WriteU8(S, fTIFF_JPEGColorSpace);
  WriteI32(S, fTIFF_FillOrder);
  WriteI32(S, fTIFF_ZIPCompression);
  WriteI32(S, fTIFF_SubIndex);
  WriteU8(S, fTIFF_ByteOrder);
  WriteI32(S, fTIFF_GetTile);
  WriteI32(S, fTIFF_StripCount);
  WriteU8(S, fTIFF_BigTIFF);
  WriteBlock(S, fTIFF_PhotoshopImageResources);
  WriteBlock(S, fTIFF_PhotoshopImageSourceData);
  WriteText8(S, fGIF_Version);
  for (int32_t v : {fGIF_ImageIndex, fGIF_XPos, fGIF_YPos, fGIF_DelayTime}) WriteI32(S, v);
  WriteU8(S, fGIF_FlagTranspColor);
  WriteRGB(S, fGIF_TranspColor);
  WriteU8(S, fGIF_Interlaced);
  WriteI32(S, fGIF_WinWidth);
  WriteI32(S, fGIF_WinHeight);
  WriteRGB(S, fGIF_Background);
  WriteI32(S, fGIF_Ratio);
  WriteI32(S, fGIF_ImageCount);
  WriteLines(S, fGIF_Comments);
  WriteU8(S, fGIF_Action);
  WriteU8(S, fGIF_RAWLoad);
  WriteU8(S, fJPEG_ColorSpace);
  WriteI32(S, fJPEG_Quality);
  WriteU8(S, fJPEG_DCTMethod);
  WriteU8(S, fJPEG_OptimalHuffman);
  WriteI32(S, fJPEG_Smooth);
  WriteU8(S, fJPEG_Progressive);
  WriteU8(S, fJPEG_Scale);
  fJPEG_MarkerList->SaveToStream(S);
  WriteI32(S, fOriginalWidth);
  WriteI32(S, fOriginalHeight);
  WriteU8(S, fJPEG_EnableAdjustOrientation);
  WriteU8(S, fJPEG_GetExifThumbnail);
  WriteU8(S, fJPEG_CromaSubsampling);
  WriteU8(S, fJ2000_ColorSpace);
  WriteF64(S, fJ2000_Rate);
  WriteU8(S, fJ2000_ScalableBy);
  WriteI32(S, fPCX_Version);
  WriteU8(S, fPCX_Compression);
  WriteU8(S, fBMP_Version);
  WriteU8(S, fBMP_Compression);
  WriteU8(S, fBMP_HandleTransparency);
  WriteI32(S, fICO_ImageIndex);
  WriteRGB(S, fICO_Background);
  // No element count is stored: the reader loops over its own arrays. Changing the length of
  // either icon array therefore changes the stream layout and needs a new version.
  for (const TIOICOSize& sz : fICO_Sizes) {
    WriteI32(S, sz.cx);
    WriteI32(S, sz.cy);
  }
  for (int32_t b : fICO_BitCount) WriteI32(S, b);
  for (int32_t v : {fCUR_ImageIndex, fCUR_XHotSpot, fCUR_YHotSpot}) WriteI32(S, v);
  WriteRGB(S, fCUR_Background);
  WriteU8(S, fPNG_Interlaced);
  WriteRGB(S, fPNG_Background);
  WriteU8(S, fPNG_Filter);
  WriteI32(S, fPNG_Compression);
  WriteLines(S, fPNG_TextKeys);
  WriteLines(S, fPNG_TextValues);
  fDICOM_Tags->SaveToStream(S);
  WriteF64(S, fDICOM_WindowCenterOffset);
  WriteU8(S, fDICOM_Range);
  // Taken through the accessor, not a field, and handed back through SetDICOM_Compression when
  // loading, after the tag list written just above has been read.
  WriteU8(S, DICOM_Compression());
  WriteI32(S, fDICOM_JPEGQuality);
  WriteF64(S, fDICOM_J2000Rate);
  WriteF64(S, fDICOM_RescaleIntercept);
  WriteF64(S, fDICOM_RescaleSlope);
  WriteU8(S, fPSD_LoadLayers);
  WriteU8(S, fPSD_ReplaceLayers);
  WriteU8(S, fPSD_HasPremultipliedAlpha);
  WriteU8(S, fPSD_LargeDocumentFormat);
  WriteText8(S, fPSD_SelectLayer);
  WriteF64(S, fHDP_ImageQuality);
  WriteU8(S, fHDP_Lossless);
  WriteI32(S, fTGA_XPos);
  WriteI32(S, fTGA_YPos);
  WriteU8(S, fTGA_Compressed);
  WriteText8(S, fTGA_Descriptor);
  WriteText8(S, fTGA_Author);
  WriteF64(S, fTGA_Date);
  WriteText8(S, fTGA_ImageName);
  WriteRGB(S, fTGA_Background);
  WriteF64(S, fTGA_AspectRatio);
  WriteF64(S, fTGA_Gamma);
  WriteU8(S, fTGA_GrayLevel);
  // IPTC may already be in the TIFF block. This separate copy is older in the format (version 4
  // against 43) and is read after the block.
  fIPTC_Info->SaveToStream(S);
  WriteLines(S, fPXM_Comments);
  WriteI32(S, fAVI_FrameCount);
  WriteF64(S, fAVI_FrameDelayTime);
  WriteI32(S, fPS_PaperWidth);
  WriteI32(S, fPS_PaperHeight);
  WriteU8(S, fPS_Compression);
  WriteText8(S, fPS_Title);
  WriteI32(S, fPDF_PaperWidth);
  WriteI32(S, fPDF_PaperHeight);
  WriteU8(S, fPDF_Compression);
  // Pointers, because a braced list of std::string would copy all six texts just to write them.
  for (const std::string* t :
       {&fPDF_Title, &fPDF_Author, &fPDF_Subject, &fPDF_Keywords, &fPDF_Creator, &fPDF_Producer})
    WriteText8(S, *t);
  WriteI32(S, fDCX_ImageIndex);
  ImagingAnnot().SaveToStream(S);
  fPictrelAnnot->SaveToStream(S);
  InputICCProfile().SaveToStream(S, false);
  OutputICCProfile().SaveToStream(S, false);
  DefaultICCProfile().SaveToStream(S, false);
  WriteU8(S, fRAW_HalfSize);
  for (double v : {fRAW_Gamma, fRAW_Bright, fRAW_RedScale, fRAW_BlueScale}) WriteF64(S, v);
  for (bool v : {fRAW_QuickInterpolate, fRAW_UseAutoWB, fRAW_UseCameraWB, fRAW_FourColorRGB})
    WriteU8(S, v);
  WriteText8(S, fRAW_Camera);
  WriteU8(S, fRAW_GetExifThumbnail);
  WriteU8(S, fRAW_AutoAdjustColors);
  WriteText8(S, fRAW_ExtraParams);
  WriteI32(S, fMEDIAFILE_FrameCount);
  WriteF64(S, fMEDIAFILE_FrameDelayTime);
  WriteU8(S, fBMPRAW_ChannelOrder);
  WriteU8(S, fBMPRAW_Planes);
  WriteI32(S, fBMPRAW_RowAlign);
  WriteI32(S, fBMPRAW_HeaderSize);
  WriteU8(S, fBMPRAW_DataFormat);
}

// Reads the items in the order SaveToStream writes them, skipping those newer than the stream. A
// skipped item mostly keeps the value the object held before, so loading an old stream is not a
// reset to defaults. A read that throws leaves the items before it already replaced.
void TIOParamsVals::LoadFromStream(TStream& S) {
  const int32_t v = ReadI32(S);
  // A newer stream is refused outright: its added items sit between known ones and nothing tells
  // the reader how many bytes to skip.
  if (v < 0 || v > kStreamVersion) throw EReadError("Unknown parameter stream version");
  // Cleared before the version test, so a stream older than 51 leaves the dictionary empty instead
  // of keeping earlier entries.
  fDict->Clear();
  if (v >= 51) fDict->Parse(ReadText16(S));

  if (v >= 43) {
    const int32_t n = ReadI32(S);
    // The length comes from the stream, so it is checked before memory is allocated for it.
    CheckLeft(S, n, 1);
    if (n > 0) {
      TMemoryStream tiff;
      tiff.SetSize(n);
      // The bytes are consumed whether or not a decoder is present; the file name must be the next
      // thing read either way.
      S.ReadBuffer(tiff.Memory(), n);
      if (const auto decode = KQTIFFFileOps().Decode) {
        // Read into fresh parameters, so the block is read as its one page
        // whatever index these hold, and only the groups it carries replace
        // what this object has.
        TIOParamsVals block(nullptr);
        TScratchProgress progress;
        // A block that cannot be decoded does not fail the load. The stream already stands behind
        // it, and whatever groups were filled before the error are still taken over.
        try {
          decode(nullptr, tiff, block, progress.rec, false);
        } catch (...) {
          progress.aborting = true;
        }
        TakeMetadata(block);
      }
    }
  }

  fFileName = ReadText8(S);
  fFileType = v >= 2 ? ReadI32(S) : ReadU8(S);
  for (int32_t* f : {&fBitsPerSample, &fSamplesPerPixel, &fWidth, &fHeight, &fDpiX, &fDpiY})
    *f = ReadI32(S);
  // Emptied first, so that a count of zero or less leaves no palette instead of the previous one.
  fColorMap.clear();
  const int32_t colors = ReadI32(S);
  if (colors > 0) {
    CheckLeft(S, colors, sizeof(TRGB));
    fColorMap.resize(static_cast<size_t>(colors));
    // The count is widened to 64 bits before the multiplication, so a large palette size cannot
    // overflow 32-bit arithmetic.
    S.ReadBuffer(fColorMap.data(), static_cast<int64_t>(colors) * sizeof(TRGB));
  }
  if (v >= 25) {
    fImageIndex = ReadI32(S);
    fImageCount = ReadI32(S);
    fGetThumbnail = ReadBool(S);
  }
  if (v >= 38) fEnableAdjustOrientation = ReadBool(S);
  if (v >= 44) fIsResource = ReadBool(S);
  fTIFF_Compression = ReadEnum8<TIOTIFFCompression>(S);
  fTIFF_ImageIndex = ReadI32(S);
  fTIFF_PhotometInterpret = ReadEnum8<TIOTIFFPhotometInterpret>(S);
  fTIFF_PlanarConf = ReadI32(S);
  // Later items were put beside their relatives, not at the end, so version numbers do not rise
  // along the code. In a version 46 stream the X position follows the planar configuration
  // directly; reading this item there would take that position for the subfile type.
  if (v >= 47) fTIFF_NewSubfileType = ReadI32(S);
  fTIFF_XPos = ReadI32(S);
  fTIFF_YPos = ReadI32(S);
  fTIFF_DocumentName = ReadText8(S);
  fTIFF_ImageDescription = ReadText8(S);
  fTIFF_PageName = ReadText8(S);
  fTIFF_PageNumber = ReadI32(S);
  fTIFF_PageCount = ReadI32(S);
  if (v >= 4) fTIFF_ImageCount = ReadI32(S);
  if (v >= 6) fTIFF_Orientation = ReadI32(S);
  if (v >= 10) fTIFF_JPEGQuality = ReadI32(S);
  if (v >= 16) fTIFF_JPEGColorSpace = ReadEnum8<TIOJPEGColorspace>(S);
  if (v >= 26) fTIFF_FillOrder = ReadI32(S);
  if (v >= 30) fTIFF_ZIPCompression = ReadI32(S);
  if (v >= 31) fTIFF_SubIndex = ReadI32(S);
  if (v >= 32) fTIFF_ByteOrder = ReadEnum8<TIOByteOrder>(S);
  if (v >= 40) fTIFF_GetTile = ReadI32(S);
  if (v >= 46) fTIFF_StripCount = ReadI32(S);
  if (v >= 51) fTIFF_BigTIFF = ReadBool(S);
  if (v >= 50) {
    fTIFF_PhotoshopImageResources = ReadBlock(S);
    fTIFF_PhotoshopImageSourceData = ReadBlock(S);
  }
  fGIF_Version = ReadText8(S);
  for (int32_t* f : {&fGIF_ImageIndex, &fGIF_XPos, &fGIF_YPos, &fGIF_DelayTime}) *f = ReadI32(S);
  fGIF_FlagTranspColor = ReadBool(S);
  fGIF_TranspColor = ReadRGB(S);
  fGIF_Interlaced = ReadBool(S);
  fGIF_WinWidth = ReadI32(S);
  fGIF_WinHeight = ReadI32(S);
  fGIF_Background = ReadRGB(S);
  fGIF_Ratio = ReadI32(S);
  if (v >= 4) fGIF_ImageCount = ReadI32(S);
  if (v >= 9) ReadLines(S, fGIF_Comments);
  if (v >= 12) fGIF_Action = ReadEnum8<TKQGIFAction>(S);
  if (v >= 49) fGIF_RAWLoad = ReadBool(S);
  fJPEG_ColorSpace = ReadEnum8<TIOJPEGColorspace>(S);
  fJPEG_Quality = ReadI32(S);
  fJPEG_DCTMethod = ReadEnum8<TIOJPEGDctMethod>(S);
  fJPEG_OptimalHuffman = ReadBool(S);
  fJPEG_Smooth = ReadI32(S);
  fJPEG_Progressive = ReadBool(S);
  if (v >= 1) fJPEG_Scale = ReadEnum8<TIOJPEGScale>(S);
  if (v >= 4) fJPEG_MarkerList->LoadFromStream(S);
  if (v >= 7) {
    fOriginalWidth = ReadI32(S);
    fOriginalHeight = ReadI32(S);
  }
  if (v >= 20) {
    fJPEG_EnableAdjustOrientation = ReadBool(S);
    fJPEG_GetExifThumbnail = ReadBool(S);
  }
  if (v >= 39) fJPEG_CromaSubsampling = ReadEnum8<TIOJPEGCromaSubsampling>(S);
  if (v >= 8) {
    fJ2000_ColorSpace = ReadEnum8<TIOJ2000ColorSpace>(S);
    fJ2000_Rate = ReadF64(S);
    fJ2000_ScalableBy = ReadEnum8<TIOJ2000ScalableBy>(S);
  }
  fPCX_Version = ReadI32(S);
  fPCX_Compression = ReadEnum8<TIOPCXCompression>(S);
  fBMP_Version = ReadEnum8<TIOBMPVersion>(S);
  fBMP_Compression = ReadEnum8<TIOBMPCompression>(S);
  if (v >= 28) fBMP_HandleTransparency = ReadBool(S);
  // Version 0 kept two words in the places of the icon and cursor items.
  if (v >= 1) {
    fICO_ImageIndex = ReadI32(S);
  } else {
    // Both values are read only to move past them; the icon index is set further down, together
    // with the cursor items.
    ReadI32(S);
    ReadI32(S);
  }
  if (v >= 3) fICO_Background = ReadRGB(S);
  if (v >= 11) {
    for (TIOICOSize& sz : fICO_Sizes) {
      sz.cx = ReadI32(S);
      sz.cy = ReadI32(S);
    }
    for (int32_t& b : fICO_BitCount) b = ReadI32(S);
  }
  if (v >= 1) {
    for (int32_t* f : {&fCUR_ImageIndex, &fCUR_XHotSpot, &fCUR_YHotSpot}) *f = ReadI32(S);
  } else {
    ReadI32(S);
    ReadI32(S);
    // A version 0 stream has no usable values for these, so they are zeroed instead of keeping
    // what the object held.
    fICO_ImageIndex = fCUR_ImageIndex = fCUR_XHotSpot = fCUR_YHotSpot = 0;
  }
  if (v >= 3) fCUR_Background = ReadRGB(S);
  fPNG_Interlaced = ReadBool(S);
  fPNG_Background = ReadRGB(S);
  fPNG_Filter = ReadEnum8<TIOPNGFilter>(S);
  fPNG_Compression = ReadI32(S);
  if (v >= 23) {
    ReadLines(S, fPNG_TextKeys);
    ReadLines(S, fPNG_TextValues);
  }
  if (v >= 37) {
    // The stream's list replaces the one held (adding to it would leave
    // every element twice, the transfer syntax first of all).
    fDICOM_Tags->Clear();
    fDICOM_Tags->LoadFromStream(S);
  }
  if (v >= 48) {
    fDICOM_WindowCenterOffset = ReadF64(S);
    fDICOM_Range = ReadEnum8<TKQDicomRange>(S);
  }
  // This must stay after the tag list is loaded, as that load replaces the list. Streams of
  // versions 37 to 49 carry no separate compression, so there the list stands as read.
  if (v >= 50) {
    // The stored compression wins over the list's transfer syntax.
    SetDICOM_Compression(ReadEnum8<TKQDicomCompression>(S));
    fDICOM_JPEGQuality = ReadI32(S);
    fDICOM_J2000Rate = ReadF64(S);
  }
  if (v >= 52) {
    fDICOM_RescaleIntercept = ReadF64(S);
    fDICOM_RescaleSlope = ReadF64(S);
  }
  if (v >= 27) fPSD_LoadLayers = ReadBool(S);
  if (v >= 34) fPSD_ReplaceLayers = ReadBool(S);
  if (v >= 36) fPSD_HasPremultipliedAlpha = ReadBool(S);
  if (v >= 51) {
    fPSD_LargeDocumentFormat = ReadBool(S);
    fPSD_SelectLayer = ReadText8(S);
  }
  if (v >= 41) {
    fHDP_ImageQuality = ReadF64(S);
    fHDP_Lossless = ReadBool(S);
  }
  if (v >= 3) {
    fTGA_XPos = ReadI32(S);
    fTGA_YPos = ReadI32(S);
    fTGA_Compressed = ReadBool(S);
    fTGA_Descriptor = ReadText8(S);
    fTGA_Author = ReadText8(S);
    fTGA_Date = ReadF64(S);
    fTGA_ImageName = ReadText8(S);
    fTGA_Background = ReadRGB(S);
    fTGA_AspectRatio = ReadF64(S);
    fTGA_Gamma = ReadF64(S);
    fTGA_GrayLevel = ReadBool(S);
  }
  if (v >= 4) fIPTC_Info->LoadFromStream(S);
  if (v >= 5) ReadLines(S, fPXM_Comments);
  if (v >= 6) {
    fAVI_FrameCount = ReadI32(S);
    // The stream's version is passed on because the delay changed its stored size long after the
    // item was introduced.
    fAVI_FrameDelayTime = ReadDelay(S, v);
  }
  if (v >= 14) {
    fPS_PaperWidth = ReadI32(S);
    fPS_PaperHeight = ReadI32(S);
    fPS_Compression = ReadEnum8<TIOPSCompression>(S);
    fPS_Title = ReadText8(S);
    fPDF_PaperWidth = ReadI32(S);
    fPDF_PaperHeight = ReadI32(S);
    fPDF_Compression = ReadEnum8<TIOPDFCompression>(S);
  }
  // These texts came one version after the paper sizes and compression above, so a version 14
  // stream has those but not these.
  if (v >= 15)
    for (std::string* t :
         {&fPDF_Title, &fPDF_Author, &fPDF_Subject, &fPDF_Keywords, &fPDF_Creator, &fPDF_Producer})
      *t = ReadText8(S);
  if (v >= 18) fDCX_ImageIndex = ReadI32(S);
  if (v >= 13) ImagingAnnot().LoadFromStream(S);
  if (v >= 51) fPictrelAnnot->LoadFromStream(S);
  if (v >= 17) {
    // This runs after TakeMetadata, so it works on a profile that the TIFF block may just have
    // filled.
    InputICCProfile().LoadFromStream(S, false);
    OutputICCProfile().LoadFromStream(S, false);
  }
  if (v >= 33) DefaultICCProfile().LoadFromStream(S, false);
  if (v >= 18) {
    fRAW_HalfSize = ReadBool(S);
    for (double* f : {&fRAW_Gamma, &fRAW_Bright, &fRAW_RedScale, &fRAW_BlueScale}) *f = ReadF64(S);
    for (bool* f : {&fRAW_QuickInterpolate, &fRAW_UseAutoWB, &fRAW_UseCameraWB, &fRAW_FourColorRGB})
      *f = ReadBool(S);
    fRAW_Camera = ReadText8(S);
    fRAW_GetExifThumbnail = ReadBool(S);
  }
  if (v >= 22) fRAW_AutoAdjustColors = ReadBool(S);
  if (v >= 35) fRAW_ExtraParams = ReadText8(S);
  if (v >= 21) {
    fMEDIAFILE_FrameCount = ReadI32(S);
    fMEDIAFILE_FrameDelayTime = ReadDelay(S, v);
  }
  if (v >= 23) {
    fBMPRAW_ChannelOrder = ReadEnum8<TIOBMPRAWChannelOrder>(S);
    fBMPRAW_Planes = ReadEnum8<TIOBMPRAWPlanes>(S);
    fBMPRAW_RowAlign = ReadI32(S);
    fBMPRAW_HeaderSize = ReadI32(S);
  }
  if (v >= 42) fBMPRAW_DataFormat = ReadEnum8<TIOBMPRAWDataFormat>(S);
}

// Moves over only the groups the decoded block really has; an absent or empty one leaves this
// object's data alone. The block is a local of the caller and ends right afterwards, so contents
// are assigned and no pointer to its objects is kept.
void TIOParamsVals::TakeMetadata(TIOParamsVals& Block) {
  if (Block.fEXIF_HasEXIFData) CopyEXIF(Block, true);
  if (Block.fIPTC_Info->Count() > 0) fIPTC_Info->Assign(Block.fIPTC_Info.get());
  if (!Block.fXMP_Info.empty()) SetXMP_Info(Block.fXMP_Info);
  // The block's field is tested directly because it may be null, while the destination goes
  // through the accessor, which yields an object to assign to.
  if (Block.fInputICCProfile && Block.fInputICCProfile->IsValid())
    InputICCProfile().Assign(Block.fInputICCProfile.get());
  if (Block.fImagingAnnot && !Block.fImagingAnnot->IsEmpty())
    ImagingAnnot().Assign(Block.fImagingAnnot.get());
  if (!Block.fPictrelAnnot->IsEmpty()) fPictrelAnnot->Assign(Block.fPictrelAnnot.get());
  // For streams from version 50 on, both Photoshop blocks are read again as items of their own and
  // overwrite these; for versions 43 to 49 the TIFF block is their only source.
  if (!Block.fTIFF_PhotoshopImageResources.empty())
    fTIFF_PhotoshopImageResources = Block.fTIFF_PhotoshopImageResources;
  if (!Block.fTIFF_PhotoshopImageSourceData.empty())
    fTIFF_PhotoshopImageSourceData = Block.fTIFF_PhotoshopImageSourceData;
}

// Commit comes last and is reached only when the whole stream has been written; an exception from
// SaveToStream leaves the file uncommitted.
void TIOParamsVals::SaveToFile(const std::string& FileName) {
  TKQSaveFileStream file(FileName);
  SaveToStream(file);
  file.Commit();
}

// Other programs may read the file during the load but not write to it, so the contents cannot
// change between one item and the next.
void TIOParamsVals::LoadFromFile(const std::string& FileName) {
  TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}
