// A load-then-save of one picture that hands the rows from the reader to
// the writer as they are read, where both formats allow it: the picture is
// a virtual bitmap whose rows the reader gives in order, and the save runs
// its usual road over it.

#include <exception>
#include <memory>

#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/row_source.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "io/row_source_ops.h"

bool TPictrelIO::ConvertFile(const std::string& Source, const std::string& Dest) {
  if (MustRunAsync()) {
    StartThread(kqLoadSaveFile, [this, Source, Dest] { ConvertFile(Source, Dest); });
    return true;
  }
  const TIOFileType from = DetectFileTypeFromFile(Source, false);
  const TIOFileType to = LegacyFileTypeFromExtension(Dest);
  const TKQCodec* reader = KQCodecByType(from);
  const TKQRowSourceOpen open = KQRowSourceOpen(from);
  // Rows pass on only in a component without a viewer or framework
  // bitmap: those would be handed the virtual picture.
  const bool rows = reader && reader->Read && open && KQCodecCanWrite(to) &&
                    KQWritesRowsInOrder(to) && fKQBitmap && !fBitmap && !fPictrelView;
  if (rows) {
    std::unique_ptr<TKQWideFileStream> file;
    try {
      file = std::make_unique<TKQWideFileStream>(Source, fmOpenRead | fmShareDenyWrite);
    } catch (const std::exception&) {
      file.reset();  // the whole load below reports the file's error
    }
    if (file) {
      const TKQCodecLoadOptions& o = reader->Load;
      std::unique_ptr<TKQBufferedReadStream> buffered;
      if (o.BufferSize > 0)
        buffered = std::make_unique<TKQBufferedReadStream>(
            *file, o.BufferSize, o.BufferRelative || GlobalSettings().UseRelativeStreams());
      TStream& in = buffered ? static_cast<TStream&>(*buffered) : *file;
      fAborting = false;
      fParams->ResetInfo();
      std::unique_ptr<TKQRowSource> source;
      try {
        source = open(in, *fParams);
      } catch (...) {
        source.reset();
      }
      if (source && o.DefaultDPI) ApplyDefaultDPI(*fParams);
      // Square pixels made from others need the whole picture.
      if (source && o.AdjustDPI && fAutoAdjustDPI && fParams->DpiX() != fParams->DpiY())
        source.reset();
      if (source) {
        fParams->SetFileType(from);
        fParams->SetFileName(Source);
        TKQRowSource& rowsOf = *source;
        TKQBitmap picture;
        const int32_t w = rowsOf.Width(), h = rowsOf.Height();
        const TKQPixelFormat pf = rowsOf.Format();
        picture.SetVirtualBitmapProvider(std::move(source));
        picture.Allocate(w, h, pf);
        TKQBitmap* own = fKQBitmap;
        own->FreeImage(true);
        fKQBitmap = &picture;
        // A failure of the reader while the writer takes the rows sets the
        // save's flag, so the file is not committed.
        rowsOf.SetAbortFlag(&fAborting);
        std::exception_ptr error;
        try {
          SaveToFile(Dest, -1);
        } catch (...) {
          error = std::current_exception();
        }
        rowsOf.SetAbortFlag(nullptr);
        fKQBitmap = own;
        if (!rowsOf.Complete()) fAborting = true;
        if (error) std::rethrow_exception(error);
        return !fAborting;
      }
    }
  }
  bool ok = LoadFromFileAuto(Source);
  if (ok) {
    SaveToFile(Dest, -1);
    ok = !fAborting;
  }
  if (fKQBitmap) fKQBitmap->FreeImage(true);
  return ok;
}
