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
KQ_API void KQInternalReadStub(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                        TProgressRec& Progress, bool Preview);
KQ_API void KQInternalWriteStub(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                         TProgressRec& Progress);
KQ_API bool KQInternalTryStub(TStream& Stream, int32_t TryingFormat);

struct KQ_API TKQFileFormatInfo {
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
KQ_API const std::vector<TKQFileFormatInfo*>& KQFileFormats();

// 0 answers nullptr; else the first row with that number.
KQ_API TKQFileFormatInfo* FileFormatByType(TIOFileType FileType);
// Case-insensitive, one leading "." dropped; the first row in order; an
// empty Ext matches nothing.
KQ_API TKQFileFormatInfo* FileFormatByExtension(std::string_view Ext);
KQ_API int32_t FileFormatExtensionCount(TIOFileType FileType);
// Item Index (from 0) of the row's list; empty out of range.
KQ_API std::string FileFormatExtension(TIOFileType FileType, int32_t Index);
// "*.tif;*.tiff;..." in lower case.
KQ_API std::string FileFormatExtensionsFilter(TIOFileType FileType);
KQ_API std::string SupportedExtensionsFilter(bool Readable, bool Writable, bool IncludeVideo);
// Appends Row, which the registry then owns; an empty SuitableExtension
// becomes the first extension. No duplicate check.
KQ_API void AddFileFormat(TKQFileFormatInfo* Row);
// Removes and frees the row of that number; nothing when there is none.
KQ_API void RemoveFileFormat(TIOFileType FileType);
// The GIF row follows the settings' GIF LZW slots: readable with a
// decompressor, writable with a compressor.
KQ_API void UpdateGifAvailability();
// Creates the list and appends the built-in rows.
KQ_API void RegisterInternalFileFormats();
// Frees every row and the list; the settings' slot becomes null.
KQ_API void FreeFileFormats();
KQ_API bool IsKnownFileExtension(const std::string& FileName, bool IncludeVideo);
// "RIFF", 4 bytes, "AVI "; the position is restored.
KQ_API bool IsAviStream(TStream& Stream);
// The file type by content, 0 when not recognised; the position is restored
// and no exception leaves it.
KQ_API TIOFileType DetectFileTypeFromStream(TStream& Stream);
KQ_API TIOFileType DetectFileTypeFromFile(const std::string& FileName, bool MatchExtension);
// The fixed table used by SaveToFile with format -1, independent of the registry.
KQ_API TIOFileType LegacyFileTypeFromExtension(const std::string& FileName);
