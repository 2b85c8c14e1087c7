#pragma once

// The process-wide file format registry (one row per format, in
// registration order), the fixed extension table of saving, and format
// detection by content.
//
// The list lives in the settings' FileFormats slot from the input/output
// start-up to its shut-down. It has no lock: it is filled on the main
// thread at start-up and only read afterwards, also by background loads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "io/file_types.h"
#include "platform/stream.h"

KQ_PUBLIC_BEGIN

class TKQBitmap;
class TIOParamsVals;

// With Preview the reader fills only the parameters.
using TKQReadImageStream = void (*)(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                                    TProgressRec& Progress, bool Preview);
using TKQWriteImageStream = void (*)(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                                     TProgressRec& Progress);
// TryingFormat is the row's own file type number.
using TKQTryImageStream = bool (*)(TStream& Stream, int32_t TryingFormat);

// Built-in rows carry these stubs: they only say that a direction is
// supported, the component's own per-format methods do the work.
void KQInternalReadStub(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                        TProgressRec& Progress, bool Preview);
void KQInternalWriteStub(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                         TProgressRec& Progress);
bool KQInternalTryStub(TStream& Stream, int32_t TryingFormat);

struct TKQFileFormatInfo {
  TKQFileFormatInfo() = default;
  TKQFileFormatInfo(TIOFileType AFileType, std::string AFullName, std::string AExtensions,
                    std::string ASuitableExtension, bool AInternalFormat,
                    TPreviewParams ADialogPage, TKQReadImageStream AReadFunction,
                    TKQWriteImageStream AWriteFunction, TKQTryImageStream ATryFunction)
      : FileType(AFileType),
        FullName(std::move(AFullName)),
        Extensions(std::move(AExtensions)),
        SuitableExtension(std::move(ASuitableExtension)),
        InternalFormat(AInternalFormat),
        DialogPage(ADialogPage),
        ReadFunction(AReadFunction),
        WriteFunction(AWriteFunction),
        TryFunction(ATryFunction) {}

  TIOFileType FileType = 0;
  std::string FullName;
  // Without dots, ";"-separated; upper case for the built-in rows.
  std::string Extensions;
  // Proposed when saving: lower case, without dot.
  std::string SuitableExtension;
  bool InternalFormat = false;
  TPreviewParams DialogPage;
  TKQReadImageStream ReadFunction = nullptr;
  TKQWriteImageStream WriteFunction = nullptr;
  TKQTryImageStream TryFunction = nullptr;
};

// The registry rows in order; empty before start-up and after shut-down.
const std::vector<TKQFileFormatInfo*>& KQFileFormats();

// 0 answers nullptr; else the first row with that number.
TKQFileFormatInfo* FileFormatByType(TIOFileType FileType);
// Case-insensitive, one leading "." dropped; the first row in order; an
// empty Ext matches nothing.
TKQFileFormatInfo* FileFormatByExtension(std::string_view Ext);
int32_t FileFormatExtensionCount(TIOFileType FileType);
// Item Index (from 0) of the row's list; empty out of range.
std::string FileFormatExtension(TIOFileType FileType, int32_t Index);
// "*.tif;*.tiff;..." in lower case.
std::string FileFormatExtensionsFilter(TIOFileType FileType);
std::string SupportedExtensionsFilter(bool Readable, bool Writable, bool IncludeVideo);
// Appends Row, which the registry then owns; an empty SuitableExtension
// becomes the first extension. No duplicate check.
void AddFileFormat(TKQFileFormatInfo* Row);
// Removes and frees the row of that number; nothing when there is none.
void RemoveFileFormat(TIOFileType FileType);
// The GIF row follows the settings' GIF LZW slots: readable with a
// decompressor, writable with a compressor.
void UpdateGifAvailability();
// Creates the list and appends the built-in rows.
void RegisterInternalFileFormats();
// Frees every row and the list; the settings' slot becomes null.
void FreeFileFormats();
bool IsKnownFileExtension(const std::string& FileName, bool IncludeVideo);
// "RIFF", 4 bytes, "AVI "; the position is restored.
bool IsAviStream(TStream& Stream);
// The file type by content, 0 when not recognised; the position is restored
// and no exception leaves it.
TIOFileType DetectFileTypeFromStream(TStream& Stream);
TIOFileType DetectFileTypeFromFile(const std::string& FileName, bool MatchExtension);
// The fixed table used by SaveToFile with format -1, independent of the registry.
TIOFileType LegacyFileTypeFromExtension(const std::string& FileName);

KQ_PUBLIC_END
