// Page services over whole TIFF streams: the page count and the deletion
// of pages, which rewrites the stream through the TIFF document editor so
// that the EXIF, GPS and interoperability directories and the JPEG streams
// of the pages kept move with them.

#include <algorithm>
#include <memory>

#include "codecs/tiff/tiff.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/tiff_handler.h"

int32_t KQTIFFPageCount(TStream& Stream) {
  const int64_t start = Stream.Position();
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TKQMask> mask;
  int32_t pages = 0;
  KQDecodeTIFF(nullptr, Stream, pages, params, progress, true, mask, true, true, false, false);
  Stream.Seek(start, soBeginning);
  return pages;
}

int32_t KQDeleteTIFFPages(TStream& Stream, const std::vector<int32_t>& Pages) {
  const int64_t start = Stream.Position();
  TKQTIFFHandler doc;
  if (!doc.ReadStream(Stream)) {
    Stream.Seek(start, soBeginning);
    return 0;
  }
  // The list is taken in its order: a page goes when its index is the next
  // one listed, so [1, 0] deletes page 1 only.
  std::vector<int32_t> doomed;
  size_t next = 0;
  for (int32_t i = 0; i < doc.GetPagesCount() && next < Pages.size(); ++i)
    if (Pages[next] == i) {
      doomed.push_back(i);
      ++next;
    }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) doc.DeletePage(*it);
  TMemoryStream out;
  if (!doc.WriteStream(out)) {
    Stream.Seek(start, soBeginning);
    return 0;
  }
  Stream.Seek(start, soBeginning);
  Stream.WriteBuffer(out.Memory(), out.Size());
  Stream.SetSize(start + out.Size());
  return doc.GetPagesCount();
}

int32_t KQDeleteTIFFPage(TStream& Stream, int32_t Index) {
  return KQDeleteTIFFPages(Stream, {Index});
}
