#include "io/format_registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/codec_table.h"
#include "io/format_probes.h"
#include "platform/bound_library.h"
#include "platform/raw_decoder.h"
#include "platform/service_note.h"

namespace {

std::vector<TKQFileFormatInfo*>* Rows() {
  return GlobalSettings().FileFormats();
}

std::string Lower(std::string_view s) {
  return KQLowerCaseA(s);
}

// The items of a ";"-separated list, split from the left; an empty item ends it.
std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> items;
  size_t from = 0;
  while (from < list.size()) {
    const size_t semi = list.find(';', from);
    const std::string item =
        list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    if (item.empty()) break;
    items.push_back(item);
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  return items;
}

constexpr const char* kVideoReadFilter = "*.avi;*.mpe;*.mpg;*.mpeg;*.wmv;";

}  // namespace

void KQInternalReadStub(TStream&, TKQBitmap*, TIOParamsVals&, TProgressRec&, bool) {}
void KQInternalWriteStub(TStream&, TKQBitmap*, TIOParamsVals&, TProgressRec&) {}
bool KQInternalTryStub(TStream&, int32_t) {
  return false;
}

const std::vector<TKQFileFormatInfo*>& KQFileFormats() {
  const auto* rows = Rows();
  static const std::vector<TKQFileFormatInfo*> kNoRows;
  return rows ? *rows : kNoRows;
}

TKQFileFormatInfo* FileFormatByType(TIOFileType FileType) {
  if (FileType == 0) return nullptr;
  for (TKQFileFormatInfo* row : KQFileFormats())
    if (row->FileType == FileType) return row;
  return nullptr;
}

TKQFileFormatInfo* FileFormatByExtension(std::string_view Ext) {
  std::string e = Lower(Ext);
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  if (e.empty()) return nullptr;
  for (TKQFileFormatInfo* row : KQFileFormats())
    for (const std::string& item : SplitExtensions(row->Extensions))
      if (Lower(item) == e) return row;
  return nullptr;
}

int32_t FileFormatExtensionCount(TIOFileType FileType) {
  const TKQFileFormatInfo* row = FileFormatByType(FileType);
  return row ? static_cast<int32_t>(SplitExtensions(row->Extensions).size()) : 0;
}

std::string FileFormatExtension(TIOFileType FileType, int32_t Index) {
  const TKQFileFormatInfo* row = FileFormatByType(FileType);
  if (!row || Index < 0) return {};
  const std::vector<std::string> items = SplitExtensions(row->Extensions);
  return Index < static_cast<int32_t>(items.size()) ? items[Index] : std::string();
}

std::string FileFormatExtensionsFilter(TIOFileType FileType) {
  const TKQFileFormatInfo* row = FileFormatByType(FileType);
  std::string filter;
  if (!row) return filter;
  for (const std::string& item : SplitExtensions(row->Extensions)) {
    if (!filter.empty()) filter += ';';
    filter += "*." + Lower(item);
  }
  return filter;
}

std::string SupportedExtensionsFilter(bool Readable, bool Writable, bool IncludeVideo) {
  std::string filter;
  for (const TKQFileFormatInfo* row : KQFileFormats()) {
    if (row->Extensions.empty()) continue;
    if ((Readable && row->ReadFunction) || (Writable && row->WriteFunction))
      filter += FileFormatExtensionsFilter(row->FileType) + ";";
  }
  if (IncludeVideo) filter += Readable ? kVideoReadFilter : "*.avi;";
  if (!filter.empty()) filter.pop_back();
  return filter;
}

void AddFileFormat(TKQFileFormatInfo* Row) {
  if (!Row) return;
  std::unique_ptr<TKQFileFormatInfo> owned(Row);
  auto* rows = Rows();
  // Without a registry (before start-up) the row has no owner to go to.
  if (!rows) return;
  if (Row->SuitableExtension.empty())
    Row->SuitableExtension = Row->Extensions.substr(0, Row->Extensions.find(';'));
  rows->push_back(owned.release());
}

void RemoveFileFormat(TIOFileType FileType) {
  auto* rows = Rows();
  if (!rows) return;
  auto it = std::find_if(rows->begin(), rows->end(),
                         [&](const TKQFileFormatInfo* r) { return r->FileType == FileType; });
  if (it == rows->end()) return;
  delete *it;
  rows->erase(it);
}

void UpdateGifAvailability() {
  TKQFileFormatInfo* gif = FileFormatByType(ioGIF);
  if (!gif) return;
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  gif->ReadFunction = s.DefGIF_LZWDECOMPFUNC() ? KQInternalReadStub : nullptr;
  gif->WriteFunction = s.DefGIF_LZWCOMPFUNC() ? KQInternalWriteStub : nullptr;
}

void RegisterInternalFileFormats() {
  // Starting over keeps one list: a second registration replaces the first.
  FreeFileFormats();
  GlobalSettings().SetFileFormats(new std::vector<TKQFileFormatInfo*>());
  struct TBuiltIn {
    TIOFileType Type;
    const char* Name;
    const char* Exts;
    const char* Suitable;
    TPreviewParams Page;
    bool Read, Write;
  };
  static const TBuiltIn kRows[] = {
      {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", {ppTIFF}, true, true},
      {ioGIF, "CompuServe Bitmap", "GIF", "gif", {ppGIF}, true, true},
      {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", {ppJPEG}, true, true},
      {ioPCX, "PaintBrush", "PCX", "pcx", {ppPCX}, true, true},
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", {ppBMP}, true, true},
      {ioBMPRAW, "Raw Bitmap", "", "", {}, true, true},
      {ioICO, "Windows Icon", "ICO", "ico", {}, true, true},
      {ioCUR, "Windows Cursor", "CUR", "cur", {}, true, false},
      {ioPNG, "Portable Network Graphics", "PNG", "png", {ppPNG}, true, true},
      {ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", {}, true, true},
      {ioWMF, "Windows Metafile", "WMF", "wmf", {}, true, false},
      {ioEMF, "Enhanced Windows Metafile", "EMF", "emf", {}, true, false},
      {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", {ppTGA}, true, true},
      {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", "pxm", {}, true, true},
      {ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", {}, true, true},
      {ioJP2, "JPEG2000", "JP2", "jp2", {ppJ2000}, true, true},
      {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", {ppJ2000}, true, true},
      {ioPS, "PostScript Level 2", "PS;EPS", "eps", {}, false, true},
      {ioPDF, "Adobe PDF", "PDF", "pdf", {}, false, true},
      {ioDCX, "Multipage PCX", "DCX", "dcx", {}, true, true},
      {ioRAW,
       "Camera RAW",
       "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
       "raw",
       {},
       true,
       false},
      {ioPSD, "Photoshop PSD", "PSD;PSB", "psd", {}, true, true},
      {ioKQV, "Vectorial objects", "KQV", "kqv", {}, true, true},
      {ioLYR, "Layers", "LYR", "lyr", {}, true, true},
      {ioALL, "Layers and objects", "ALL", "all", {}, true, true},
      {ioHDP, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", {}, true, true},
  };
  for (const TBuiltIn& r : kRows) {
    if (r.Type == ioHDP && !KQWICAvailable()) continue;
    AddFileFormat(new TKQFileFormatInfo(
        r.Type, r.Name, r.Exts, r.Suitable, true, r.Page, r.Read ? KQInternalReadStub : nullptr,
        r.Write ? KQInternalWriteStub : nullptr, KQInternalTryStub));
  }
}

void FreeFileFormats() {
  std::vector<TKQFileFormatInfo*>* rows = Rows();
  if (!rows) return;
  GlobalSettings().SetFileFormats(nullptr);
  for (TKQFileFormatInfo* row : *rows) delete row;
  delete rows;
}

bool IsKnownFileExtension(const std::string& FileName, bool IncludeVideo) {
  const std::string ext = KQExtractFileExt(FileName, true);
  if (!ext.empty() && KQExtInList(ext, kVideoReadFilter)) return IncludeVideo;
  const TKQFileFormatInfo* row = FileFormatByExtension(ext);
  return row && row->ReadFunction;
}

bool IsAviStream(TStream& Stream) {
  try {
    const int64_t p = Stream.Position();
    char a[4] = {}, b[4] = {}, c[4] = {};
    const bool ok = Stream.Read(a, 4) == 4 && Stream.Read(b, 4) == 4 && Stream.Read(c, 4) == 4;
    Stream.Seek(p, soBeginning);
    return ok && std::string_view(a, 4) == "RIFF" && std::string_view(c, 4) == "AVI ";
  } catch (...) {
    return false;
  }
}

namespace {

// The component's own 12-byte stream header (written by its stream savers)
// with that tag: the first five bytes as a zero-terminated string.
bool HasStreamHeaderTag(TStream& Stream, const char* Tag) {
  const int64_t p = Stream.Position();
  if (Stream.Size() <= 12) return false;
  char b[12] = {};
  const bool got = Stream.Read(b, 12) == 12;
  Stream.Seek(p, soBeginning);
  return got && std::string_view(b, strnlen(b, 5)) == Tag;
}
bool HasJfifHeader(TStream& Stream) {
  return HasStreamHeaderTag(Stream, "JFIF");
}
bool HasPcx2Header(TStream& Stream) {
  return HasStreamHeaderTag(Stream, "PCX2");
}
bool HasTiffHeader(TStream& Stream) {
  return HasStreamHeaderTag(Stream, "TIFF");
}
// The older 4-byte header: "PCX" and a zero byte.
bool HasOldPcxHeader(TStream& Stream) {
  const int64_t p = Stream.Position();
  if (Stream.Size() <= 4) return false;
  char b[4] = {};
  const bool got = Stream.Read(b, 4) == 4;
  Stream.Seek(p, soBeginning);
  return got && std::string_view(b, strnlen(b, 4)) == "PCX";
}

// One step of detection. A content step belongs to its format: the probe of
// the format's codec row decides when there is one, else the rule kept here
// for formats whose codec is not built yet. The component's stream headers
// are not a format's content and always use their rule.
struct TDetectStep {
  TIOFileType Type;
  bool (*Rule)(TStream& Stream);
  bool Content;
};

// The detection order: the stream headers and the signatures that must win
// over every other probe first, then the content probes. Codec rows whose
// type is not listed are tried after these, in table order.
const TDetectStep kDetectOrder[] = {
    {ioJPEG, HasJfifHeader, false},
    {ioGIF, KQIsGIFSignatureStream, true},
    {ioPCX, HasPcx2Header, false},
    {ioPCX, HasOldPcxHeader, false},
    {ioBMP, nullptr, true},
    {ioPCX, KQIsHeaderlessPCXStream, true},
    {ioTIFF, HasTiffHeader, false},
    {ioHDP, KQIsHDPhotoStream, true},
    {ioTIFF, KQIsTIFFImageStream, true},
    {ioPNG, nullptr, true},
    {ioDICOM, KQIsDICOMStream, true},
    {ioICO, KQIsICOStream, true},
    {ioCUR, KQIsCURStream, true},
    {ioTGA, KQIsTGAStream, true},
    {ioPXM, KQIsPNMStream, true},
    {ioJP2, KQIsJP2Stream, true},
    {ioJ2K, KQIsJ2KStream, true},
    {ioAVI, IsAviStream, true},
    {ioDCX, KQIsDCXStream, true},
    {ioWMF, KQIsWMFStream, true},
    {ioEMF, KQIsEMFStream, true},
    {ioPSD, KQIsPSDStream, true},
    {ioKQV, KQIsKQVStream, true},
    {ioLYR, IsLayersStream, true},
    {ioALL, KQIsALLStream, true},
    {ioJPEG, nullptr, true},
};
// Tried last, when nothing else answered: a camera raw container is also a
// TIFF, which the TIFF step leaves to this one.
constexpr TDetectStep kCameraRawStep = {ioRAW, KQIsCameraRawStream, true};

// The signatures of the containers camera raw files come in: TIFF (most,
// DNG), Canon's CRW, Fuji's RAF, Minolta's MRW, Sigma's X3F, Olympus' ORF,
// Panasonic's RW2.
bool LooksLikeRawContainer(TStream& Stream, int64_t P) {
  uint8_t b[16] = {};
  Stream.Seek(P, soBeginning);
  if (Stream.Read(b, sizeof b) < 8) return false;
  const auto at = [&b](size_t Offset, std::string_view Text) {
    return std::memcmp(b + Offset, Text.data(), Text.size()) == 0;
  };
  using namespace std::string_view_literals;
  return at(0, "II*\0"sv) || at(0, "MM\0*"sv) || at(0, "IIRO"sv) || at(0, "IIRS"sv) ||
         at(0, "MMOR"sv) || at(0, "IIU\0"sv) || at(6, "HEAPCCDR"sv) || at(0, "FUJIFILM"sv) ||
         at(0, "\0MRM"sv) || at(0, "FOVb"sv);
}

bool Listed(TIOFileType Type) {
  for (const TDetectStep& step : kDetectOrder)
    if (step.Content && step.Type == Type) return true;
  return false;
}

// Runs one step from position P.
bool StepHits(TStream& Stream, int64_t P, const TDetectStep& Step) {
  Stream.Seek(P, soBeginning);
  if (Step.Content) {
    const TKQCodec* codec = KQCodecByType(Step.Type);
    if (codec && codec->Probe) return codec->Probe(Stream, Step.Type);
  }
  return Step.Rule && Step.Rule(Stream);
}

}  // namespace

TIOFileType DetectFileTypeFromStream(TStream& Stream) {
  // A service that a probe finds missing is no reason for the operation:
  // the content need not be of its kind.
  TKQServiceProbe probe;
  TIOFileType result = 0;
  int64_t p = 0;
  try {
    p = Stream.Position();
    for (const TDetectStep& step : kDetectOrder) {
      if (StepHits(Stream, p, step)) {
        result = step.Type;
        break;
      }
    }
    if (result == 0) {
      for (const TKQCodec& codec : KQCodecRows()) {
        if (!codec.Probe || Listed(codec.FileType) || codec.FileType == kCameraRawStep.Type)
          continue;
        Stream.Seek(p, soBeginning);
        if (codec.Probe(Stream, codec.FileType)) {
          result = codec.FileType;
          break;
        }
      }
    }
    if (result == 0) {
      for (const TKQFileFormatInfo* row : KQFileFormats()) {
        if (!row->TryFunction) continue;
        Stream.Seek(p, soBeginning);
        if (row->TryFunction(Stream, row->FileType)) {
          result = row->FileType;
          break;
        }
      }
    }
    if (result == 0 && StepHits(Stream, p, kCameraRawStep)) result = ioRAW;
    // Content that nothing read but that has a camera raw container's
    // signature: when the raw decoder is what is missing, that is the
    // load's reason (a file of any other content gets none).
    if (result == 0 && LooksLikeRawContainer(Stream, p)) KQNoteMissingService(KQRawModule());
  } catch (...) {
  }
  try {
    Stream.Seek(p, soBeginning);
  } catch (...) {
  }
  return result;
}

TIOFileType DetectFileTypeFromFile(const std::string& FileName, bool MatchExtension) {
  if (FileName.empty() || !KQFileExistsW(FileName)) return 0;
  TIOFileType result = 0;
  try {
    TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    result = DetectFileTypeFromStream(f);
  } catch (...) {
  }
  const TKQFileFormatInfo* row = FileFormatByExtension(KQExtractFileExt(FileName, true));
  if (row && row->FileType == ioRAW && result == ioTIFF) return ioRAW;
  if (row && !row->InternalFormat) return row->FileType;
  if (MatchExtension && result != 0) {
    if (!row || result == ioICO || result == ioCUR)
      result = row ? row->FileType : 0;
    else if (row->FileType != result)
      result = 0;
  }
  return result;
}

TIOFileType LegacyFileTypeFromExtension(const std::string& FileName) {
  const std::string ext = KQExtractFileExt(FileName, true);
  static constexpr struct {
    char ext[8];
    TIOFileType type;
  } kTable[] = {
      {".jpg", ioJPEG},  {".jpeg", ioJPEG}, {".jpe", ioJPEG},    {".jif", ioJPEG}, {".jp2", ioJP2},
      {".j2k", ioJ2K},   {".jpc", ioJ2K},   {".j2c", ioJ2K},     {".pcx", ioPCX},  {".dcx", ioDCX},
      {".gif", ioGIF},   {".tif", ioTIFF},  {".tiff", ioTIFF},   {".fax", ioTIFF}, {".g3f", ioTIFF},
      {".g3n", ioTIFF},  {".png", ioPNG},   {".bmp", ioBMP},     {".dib", ioBMP},  {".rle", ioBMP},
      {".tga", ioTGA},   {".targa", ioTGA}, {".vda", ioTGA},     {".icb", ioTGA},  {".vst", ioTGA},
      {".win", ioTGA},   {".pxm", ioPXM},   {".pbm", ioPXM},     {".pgm", ioPXM},  {".ppm", ioPXM},
      {".ico", ioICO},   {".wbmp", ioWBMP}, {".ps", ioPS},       {".eps", ioPS},   {".pdf", ioPDF},
      {".psd", ioPSD},   {".psb", ioPSD},   {".hdp", ioHDP},     {".wdp", ioHDP},  {".jxr", ioHDP},
      {".dcm", ioDICOM}, {".dic", ioDICOM}, {".dicom", ioDICOM}, {".v2", ioDICOM}, {".all", ioALL},
      {".lyr", ioLYR},
  };
  for (const auto& [e, type] : kTable)
    if (ext == e) return type;
  return 0;
}
