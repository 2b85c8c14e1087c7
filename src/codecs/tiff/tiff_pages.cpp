// Page services over whole TIFF streams: the page count and the deletion
// of pages, which rewrites the stream through the TIFF document editor so
// that the EXIF, GPS and interoperability directories and the JPEG streams
// of the pages kept move with them.

#include <algorithm>
#include <memory>

#include "codecs/tiff/tiff.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/exif_block.h"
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

int32_t KQTIFFDecodeMetadata(TKQBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params,
                             TProgressRec& Progress, bool Thumbnail) {
  std::unique_ptr<TKQMask> mask;
  int32_t pages = 0;
  KQDecodeTIFF(Bitmap, Stream, pages, Params, Progress, Bitmap == nullptr, mask, true, true,
               Thumbnail, true);
  return pages;
}

bool KQCopyEXIFToTIFF(TStream& Input, TStream& Output, TIOParamsVals& Params, int32_t PageIndex) {
  static constexpr uint16_t kCopied[] = {271,   272,   306,   274,   282,   283,   296,   305,
                                         315,   318,   531,   319,   529,   532,   33432, 18246,
                                         40091, 40092, 40093, 40094, 40095, 34665, 34853};
  std::vector<uint8_t> block;
  if (!BuildEXIFBlock(Params, block, false)) return false;
  TKQMemStream blockStream(block.data(), static_cast<int64_t>(block.size()));
  TKQTIFFHandler source(blockStream);
  const int64_t start = Input.Position();
  TKQTIFFHandler target;
  // The EXIF structure is little-endian: a big-endian document takes none
  // of its tags, and is left as it is.
  if (!target.ReadStream(Input) || PageIndex < 0 || PageIndex >= target.GetPagesCount() ||
      !target.GetLittleEndian() || source.GetPagesCount() < 1) {
    Input.Seek(start, soBeginning);
    return false;
  }
  for (const uint16_t tag : kCopied)
    if (const int32_t i = source.FindTag(0, tag); i >= 0) target.CopyTag(0, i, source, PageIndex);
  TMemoryStream out;
  if (!target.WriteStream(out)) return false;
  const bool inPlace = &Input == &Output;
  if (inPlace) Output.Seek(start, soBeginning);
  const int64_t at = Output.Position();
  Output.WriteBuffer(out.Memory(), out.Size());
  if (inPlace) Output.SetSize(at + out.Size());
  return true;
}
