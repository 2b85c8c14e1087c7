#pragma once

// The table of built-in codecs: per file type the content probe, the
// reader, the parameters-only reader, the writer and the options the
// component's load and save pattern applies around them. The built-in rows
// come from the formats' descriptors (io/format_descriptor.h) and are handed
// over by the library start-up; the input/output component and format
// detection only ever look them up.
//
// Like the registry, the table has no lock: it is filled at start-up (and
// by tests before they run work) and only read while loads and saves run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "platform/graphics.h"

class TIOParamsVals;
class TStream;

// What the load pattern does around the reader.
struct KQ_API TKQCodecLoadOptions {
  // Set Aborting before opening the file, so that a file that cannot be
  // opened leaves it set.
  bool AbortBeforeOpen = true;
  // Read files through a buffer of this many bytes (0: directly); with
  // BufferRelative its positions start where the file does, otherwise as
  // the settings' UseRelativeStreams says.
  int32_t BufferSize = 0;
  bool BufferRelative = false;
  bool DefaultDPI = true;
  // The reader fills the bitmap the caller prepared instead of allocating
  // one: it delivers a picture whenever the bitmap has one afterwards.
  bool FillsPreparedBitmap = false;
  // The square-pixel resampling after loading, when the component asks for it.
  bool AdjustDPI = true;
  bool DPIToView = true;
  // Stream loads: the 12-byte header with this tag. Without HeaderOptional
  // it is expected only with StreamHeaders and a wrong tag fails the load;
  // with HeaderOptional it is recognised whatever StreamHeaders says and
  // any other bytes are taken as the image itself.
  const char* HeaderTag = nullptr;
  bool HeaderOptional = false;
  // An older 4-byte header (this tag and a zero byte, no length) also
  // accepted where HeaderTag is expected; the data then runs to the end.
  const char* OldHeaderTag = nullptr;
  // The component's background handed to the reader through the
  // parameters, and taken back from them afterwards (null: not exchanged).
  void (*BackgroundToParams)(TIOParamsVals& Params, TColor Background) = nullptr;
  TColor (*BackgroundFromParams)(const TIOParamsVals& Params) = nullptr;
};

// What the save pattern does around the writer.
struct KQ_API TKQCodecSaveOptions {
  // Convert to kq24RGB first unless the bitmap is kq24RGB or kq1g.
  bool To24RGB = false;
  // Stream saves with StreamHeaders: the 12-byte header with this tag,
  // patched after the writer (also after a failure when PatchOnAbort).
  const char* HeaderTag = nullptr;
  bool PatchOnAbort = true;
  // The pixel formats the writer takes; another is converted to the nearest
  // of them first (empty: any).
  TKQPixelFormatSet Formats = {};
  // What a bitmap outside Formats becomes (kqnull: the nearest of them).
  TKQPixelFormat ConvertTo = kqnull;
  // Stream saves start a new file: the stream is cut at its position first
  // (a writer that edits an existing file would otherwise add to what it
  // holds after it).
  bool NewStream = false;
};

struct KQ_API TKQCodec {
  TIOFileType FileType = 0;
  // The format's one content rule, used by detection at the format's place
  // in the detection order; restores the position and never raises.
  TKQTryImageStream Probe = nullptr;
  // Loads, called with Preview false; null: the format cannot be read.
  TKQReadImageStream Read = nullptr;
  // Parameters-only reads, called with Preview true.
  TKQReadImageStream ReadParams = nullptr;
  // Saves; null: the format cannot be written.
  TKQWriteImageStream Write = nullptr;
  // Pages of a multi-page file at the stream's position (0 when it is none
  // of this format); null for single-image formats.
  int32_t (*PageCount)(TStream& Stream) = nullptr;
  TKQCodecLoadOptions Load;
  TKQCodecSaveOptions Save;
};

// Adds a row, or replaces the row of the same file type, so registering
// the same codecs twice leaves one row each, in their first place.
KQ_API void KQAddCodec(const TKQCodec& Codec);
// Adds the rows as KQAddCodec does one by one; into an empty table, rows of
// distinct non-zero types are read where they lie, not copied (they must
// outlive their use: a table of static storage), until the table changes.
KQ_API void KQAddCodecs(std::span<const TKQCodec> Rows);
// Removes the row of that type; nothing when there is none.
KQ_API void KQRemoveCodec(TIOFileType FileType);
// Removes every row (the input/output shut-down).
KQ_API void KQClearCodecs();
// The row of that type, nullptr when no codec is built for it.
KQ_API const TKQCodec* KQCodecByType(TIOFileType FileType);
// The rows in the order they were added. The first call after rows were
// added in place makes the table's own copy of them.
KQ_API const std::vector<TKQCodec>& KQCodecs();
// The same rows, where they lie (no copy); valid until the table changes.
KQ_API std::span<const TKQCodec> KQCodecRows();

// Pages of the file of that type: the row's page counter on the file opened
// for reading (0 when it cannot be opened or read, or the row counts none).
KQ_API int32_t KQCodecFileImageCount(const std::string& FileName, TIOFileType FileType);
// Whether a codec row reads or writes that type.
KQ_API bool KQCodecCanRead(TIOFileType FileType);
KQ_API bool KQCodecCanWrite(TIOFileType FileType);
