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
#include "io/format_descriptor.h"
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
  for (const TKQFormatDescriptor& f : KQBuiltinFormatList()) {
    if (!f.FullName || (f.Available && !f.Available())) continue;
    const bool reads = f.Codec.Read || f.ComponentReads;
    const bool writes = f.Codec.Write || f.ComponentWrites;
    AddFileFormat(new TKQFileFormatInfo(f.Codec.FileType, f.FullName, f.Extensions,
                                        f.SuitableExtension, true, f.DialogPage,
                                        reads ? KQInternalReadStub : nullptr,
                                        writes ? KQInternalWriteStub : nullptr, KQInternalTryStub));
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
// The older 4-byte header: the tag and a zero byte.
bool HasOldHeaderTag(TStream& Stream, const char* Tag) {
  const int64_t p = Stream.Position();
  if (Stream.Size() <= 4) return false;
  char b[4] = {};
  const bool got = Stream.Read(b, 4) == 4;
  Stream.Seek(p, soBeginning);
  return got && std::string_view(b, strnlen(b, 4)) == Tag;
}

// One step of detection: a format's content probe, or a look for the
// component's stream header ahead of that format's data.
enum class TStepKind { Content, Header, OldHeader };
struct TDetectStep {
  int32_t Rank = 0;
  TStepKind Kind = TStepKind::Content;
  const TKQFormatDescriptor* Format = nullptr;
};

// The list handed over and the ranked steps taken from it. Plain storage,
// so that a hand-over while the program loads finds it ready.
std::span<const TKQFormatDescriptor> gFormats;
TDetectStep gSteps[kKQMaxDetectSteps];
size_t gStepCount = 0;

void AddStep(int32_t Rank, TStepKind Kind, const TKQFormatDescriptor& Format) {
  if (Rank <= 0 || gStepCount == std::size(gSteps)) return;
  // Insertion keeps equal ranks in list order.
  size_t at = gStepCount++;
  for (; at > 0 && gSteps[at - 1].Rank > Rank; --at) gSteps[at] = gSteps[at - 1];
  gSteps[at] = {Rank, Kind, &Format};
}

std::span<const TDetectStep> RankedSteps() {
  return {gSteps, gStepCount};
}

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

// Whether detection tries the format by its own rank or last; the codec
// rows' probes that follow are those of the other formats.
bool TriedByRank(TIOFileType Type) {
  const TKQFormatDescriptor* f = KQBuiltinFormat(Type);
  return f && (f->DetectRank > 0 || f->DetectLast);
}

// Runs one step from position P. A content step runs the probe of the
// format's row in the codec table (a test or plug-in may replace it), else
// the descriptor's own.
bool StepHits(TStream& Stream, int64_t P, const TDetectStep& Step) {
  Stream.Seek(P, soBeginning);
  const TKQFormatDescriptor& f = *Step.Format;
  switch (Step.Kind) {
    case TStepKind::Header:
      return f.Codec.Load.HeaderTag && HasStreamHeaderTag(Stream, f.Codec.Load.HeaderTag);
    case TStepKind::OldHeader:
      return f.Codec.Load.OldHeaderTag && HasOldHeaderTag(Stream, f.Codec.Load.OldHeaderTag);
    case TStepKind::Content:
      break;
  }
  const TKQCodec* codec = KQCodecByType(f.Codec.FileType);
  if (codec && codec->Probe) return codec->Probe(Stream, f.Codec.FileType);
  return f.Codec.Probe && f.Codec.Probe(Stream, f.Codec.FileType);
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
    for (const TDetectStep& step : RankedSteps()) {
      if (StepHits(Stream, p, step)) {
        result = step.Format->Codec.FileType;
        break;
      }
    }
    if (result == 0) {
      for (const TKQCodec& codec : KQCodecRows()) {
        if (!codec.Probe || TriedByRank(codec.FileType)) continue;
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
    for (const TKQFormatDescriptor& f : gFormats) {
      if (result != 0) break;
      if (f.DetectLast && StepHits(Stream, p, {.Format = &f})) result = f.Codec.FileType;
    }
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
  if (ext.size() < 2) return 0;
  for (const TKQFormatDescriptor& f : KQBuiltinFormatList())
    for (const std::string& item : SplitExtensions(f.LegacyExtensions))
      if (std::string_view(ext).substr(1) == item) return f.Codec.FileType;
  return 0;
}

void KQSetBuiltinFormats(std::span<const TKQFormatDescriptor> Formats) {
  // The same list again (each codec registration hands it over) changes
  // nothing, so loads running meanwhile read steady rows.
  if (Formats.data() == gFormats.data() && Formats.size() == gFormats.size()) return;
  gFormats = Formats;
  gStepCount = 0;
  for (const TKQFormatDescriptor& f : Formats) {
    AddStep(f.HeaderRank, TStepKind::Header, f);
    AddStep(f.OldHeaderRank, TStepKind::OldHeader, f);
    AddStep(f.DetectRank, TStepKind::Content, f);
  }
}

std::span<const TKQFormatDescriptor> KQBuiltinFormatList() {
  return gFormats;
}

const TKQFormatDescriptor* KQBuiltinFormat(TIOFileType FileType) {
  for (const TKQFormatDescriptor& f : gFormats)
    if (f.Codec.FileType == FileType) return &f;
  return nullptr;
}
