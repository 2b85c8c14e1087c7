// The TIFF reader's block readers: strips (chunky and planar-separate),
// tiles, JPEG-compressed blocks and old-style JPEG pages. Every byte count
// is cut to what the stream holds before a buffer is sized from it.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_reader_rows.h"
#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/thread_pool.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

// Reads up to Count bytes at Offset (relative to the main base) into a
// zero-filled buffer of at least MinSize bytes; Got receives the bytes read.
// A block the stream does not wholly hold marks the page truncated: its
// rows are still decoded from what is there, and the read then fails.
std::vector<uint8_t> ReadBlock(TTIFFReaderContext& c, int64_t Offset, int64_t Count,
                               int64_t MinSize, int64_t& Got, bool& Truncated) {
  TStream& s = *c.MainIFD.Stream;
  const int64_t size = s.Size();
  const int64_t at = Offset + c.MainIFD.StreamBase;
  Got = 0;
  if (Count > 0 && (at < 0 || at >= size || Count > size - at)) Truncated = true;
  if (at < 0 || at >= size) Count = 0;
  Count = std::clamp<int64_t>(Count, 0, size - std::min(at, size));
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(Count, MinSize)), 0);
  if (Count > 0) {
    s.Seek(at, soBeginning);
    Got = std::max<int64_t>(s.Read(buffer.data(), Count), 0);
  }
  return buffer;
}

// ReadBlock's bytes appended to Into, without the zero fill; Got receives
// the bytes read (Into grows by as many).
void AppendBlock(TTIFFReaderContext& c, int64_t Offset, int64_t Count, std::vector<uint8_t>& Into,
                 int64_t& Got, bool& Truncated) {
  TStream& s = *c.MainIFD.Stream;
  const int64_t size = s.Size();
  const int64_t at = Offset + c.MainIFD.StreamBase;
  Got = 0;
  if (Count > 0 && (at < 0 || at >= size || Count > size - at)) Truncated = true;
  if (at < 0 || at >= size) return;
  Count = std::clamp<int64_t>(Count, 0, size - at);
  if (Count == 0) return;
  const size_t from = Into.size();
  Into.resize(from + static_cast<size_t>(Count));
  s.Seek(at, soBeginning);
  Got = std::max<int64_t>(s.Read(Into.data() + from, Count), 0);
  Into.resize(from + static_cast<size_t>(Got));
}

int64_t CountAt(const std::vector<int64_t>& Counts, size_t i) {
  return i < Counts.size() ? Counts[i] : 0;
}

// Bytes of the bitmap row before column Column, by pixel format; -1 when
// tiles cannot be placed in that format.
int64_t ColumnBytes(TKQPixelFormat f, int64_t Column) {
  switch (f) {
    case kq1g:
      return Column / 8;
    case kq8g:
    case kq8p:
      return Column;
    case kq16g:
      return Column * 2;
    case kq24RGB:
      return Column * 3;
    case kqCMYK:
      return Column * 4;
    case kq48RGB:
      return Column * 6;
    default:
      return -1;
  }
}

void DecodeJPEGBlock(TTIFFReaderContext& c, TKQBitmap* Bitmap, TProgressRec& Progress,
                     const TTIFFBlock& Block, int64_t Blocks) {
  TIOParamsVals& p = *c.RefParams;
  TMemoryStream data;
  data.Write(Block.Buffer, Block.Size);
  data.Seek(0, soBeginning);
  TMemoryStream tables;
  const bool hasTables = !c.JPEGTables.empty();
  if (hasTables) {
    tables.Write(c.JPEGTables.data(), static_cast<int64_t>(c.JPEGTables.size()));
    tables.Seek(0, soBeginning);
  }
  TKQBitmap temp(Block.Width, Block.Rows, Bitmap->PixelFormat());
  TKQJpegDecodeOptions o;
  o.NativePixelFormat = p.IsNativePixelFormat();
  o.MaxRows = -1;
  o.ReadICC = true;
  o.InvertCMYK = true;
  o.ReadMetadata = false;
  o.ReleaseAppliedICC = false;
  o.Preview = false;
  o.TablesStream = hasTables ? &tables : nullptr;
  o.RawColor = hasTables && c.PhotometricInterpretation == 2;
  const int32_t dpiX = p.DpiX(), dpiY = p.DpiY(), w = p.Width(), h = p.Height(),
                ow = p.OriginalWidth(), oh = p.OriginalHeight(), n = p.ImageCount();
  const double ex = p.EXIF_XResolution(), ey = p.EXIF_YResolution();
  TProgressRec quiet;
  quiet.Aborting = Progress.Aborting;
  KQDecodeJPEG(data, &temp, p, Blocks == 1 ? Progress : quiet, o);
  p.SetFileResolution(ex, dpiX, ey, dpiY);
  p.SetWidth(w), p.SetHeight(h), p.SetOriginalWidth(ow), p.SetOriginalHeight(oh);
  p.SetImageCount(n);
  if (*Progress.Aborting) return;
  if (o.RawColor && temp.PixelFormat() == kq24RGB)
    for (int32_t y = 0; y < temp.Height(); ++y) KQSwapRBInPlace(temp.Scanline(y), temp.Width());
  if (temp.PixelFormat() != Bitmap->PixelFormat()) temp.SetPixelFormat(Bitmap->PixelFormat());
  // Rows the picture could not take (a file-held one whose store failed)
  // end the read as a failure rather than a picture with holes.
  if (!temp.CopyRectTo(Bitmap, 0, 0, Block.FirstColumn, Block.FirstRow,
                       std::min(Block.Width, temp.Width()), std::min(Block.Rows, temp.Height())))
    *Progress.Aborting = true;
}

// A chunky block: JPEG blocks through the JPEG reader, the rest row by row.
void DispatchBlock(TTIFFReaderContext& c, TKQBitmap* Bitmap, TProgressRec& Progress,
                   const TTIFFBlock& Block, int64_t Blocks) {
  if (c.Compression == kTIFFCompJPEG) {
    DecodeJPEGBlock(c, Bitmap, Progress, Block, Blocks);
    if (Blocks > 1) {
      ++Progress.val;
      TKQProgressSteps(Progress, kqprEveryStep).Value(Progress.val * Progress.per2);
    }
    return;
  }
  c.DecodeBlock(Bitmap, Progress, Block);
}

// Bytes of the strips decompressed together, decoded or read whichever is
// more: as many strips as make this much (one at least) are read,
// decompressed on the thread pool and then converted here in order.
constexpr int64_t kStripBatchBytes = int64_t(8) << 20;

struct TStripJob {
  TTIFFBlock Block;
  size_t DataAt = 0;  // where its bytes lie in the batch's
  bool Truncated = false;
  int64_t RowsAt = 0;  // where its rows go in the batch's
  int32_t Made = 0;
};

// Chunky strips of LZW (the library's decoder) or Deflate data, when the
// page has several and the picture is large enough for threads: their
// decompression, the most of a read, runs on the thread pool; reading the
// stream, converting the rows, the mask and the progress stay on this
// thread, in the order and with the results of the loop in
// KQReadTIFFStrips. False when the page is not read this way.
// The batch's bytes, its rows and each thread's row decoder are kept from
// batch to batch: made once, they cost no fresh memory per strip.
bool ReadStripsOnThreads(TTIFFReaderContext& c, TKQBitmap* Bitmap, TProgressRec& Progress) {
  const int64_t strips = static_cast<int64_t>(c.StripOffsets.size());
  const bool compressed = (c.Compression == kTIFFCompLZW && KQIsOwnTIFFLZWDecoder(c.LZWDecompFunc)) ||
                          c.Compression == kTIFFCompDeflate || c.Compression == kTIFFCompZip;
  const int32_t threads = KQThreadsForImage(c.ImageWidth, c.ImageHeight);
  if (!compressed || strips < 2 || threads < 2) return false;
  bool& aborting = *Progress.Aborting;
  const int64_t rowLength = c.BlockRowLength(c.ImageWidth);
  const int64_t stride = c.DecompressStride(c.ImageWidth);
  const int64_t streamSize = c.MainIFD.Stream->Size();
  std::vector<std::unique_ptr<TTIFFRowDecoder>> decoders(static_cast<size_t>(threads));
  std::vector<uint8_t> data;
  std::unique_ptr<uint8_t[]> rowsBuffer;
  int64_t rowsRoom = 0;
  int64_t i = 0;
  int32_t row = 0;
  while (i < strips && !aborting && row < c.ImageHeight) {
    std::vector<TStripJob> jobs;
    data.clear();
    int64_t batch = 0, rowBytes = 0;
    for (; i < strips && row < c.ImageHeight && batch < kStripBatchBytes;
         ++i, row += c.RowsPerStrip) {
      const int32_t rows = std::min(c.RowsPerStrip, c.ImageHeight - row);
      const int64_t offset = c.StripOffsets[i];
      int64_t count = CountAt(c.StripByteCounts, i);
      if (count == 0) count = streamSize - (offset + c.MainIFD.StreamBase);
      if (count < 1) continue;
      TStripJob job;
      int64_t got = 0;
      job.DataAt = data.size();
      AppendBlock(c, offset, count, data, got, job.Truncated);
      job.Block = TTIFFBlock{row, rows, c.ImageWidth, got, nullptr, 0, 0};
      job.RowsAt = rowBytes;
      if (stride > 0) rowBytes += stride * rows;
      jobs.push_back(job);
      // Strips may all name the same large bytes: what was read counts too,
      // or one batch could hold the file once per strip.
      batch += std::max(rowLength * rows, got);
      // The read ends with this strip.
      if (jobs.back().Truncated) {
        i = strips;
        break;
      }
    }
    if (rowBytes > rowsRoom) {
      rowsBuffer.reset();
      rowsBuffer.reset(new uint8_t[static_cast<size_t>(rowBytes)]);
      rowsRoom = rowBytes;
    }
    for (TStripJob& job : jobs) job.Block.Buffer = data.data() + job.DataAt;
    const auto count = static_cast<int32_t>(jobs.size());
    KQRunRowBands(count, count, threads, [&](const TKQRowBand& band) {
      std::unique_ptr<TTIFFRowDecoder>& decoder = decoders[static_cast<size_t>(band.Worker)];
      for (int32_t k = band.First; k < band.End; ++k) {
        TStripJob& job = jobs[static_cast<size_t>(k)];
        if (job.Block.Size >= 1)
          job.Made = c.DecompressBlock(job.Block, rowsBuffer.get() + job.RowsAt, decoder);
      }
    });
    for (TStripJob& job : jobs) {
      if (aborting) break;
      const uint8_t* rows = rowsBuffer.get() + job.RowsAt;
      if (job.Block.Size >= 1)
        c.ConvertRows(Bitmap, Progress, job.Block, [&](int32_t r) -> const uint8_t* {
          return r < job.Made ? rows + r * stride : nullptr;
        });
      if (job.Truncated) aborting = true;
    }
  }
  return true;
}

}  // namespace

void KQReadTIFFStrips(TTIFFReaderContext& c, TKQBitmap* Bitmap, TProgressRec& Progress) {
  bool& aborting = *Progress.Aborting;
  const int64_t strips = static_cast<int64_t>(c.StripOffsets.size());
  Progress.per1 = 100.0 / c.ImageHeight;
  Progress.per2 = 100.0 / strips;
  Progress.val = 0;
  const int64_t rowLength = c.ChunkyRowLength(c.ImageWidth);
  const int64_t streamSize = c.MainIFD.Stream->Size();
  if (c.PlanarConfiguration == 1) {
    if (ReadStripsOnThreads(c, Bitmap, Progress)) return;
    int32_t row = 0;
    for (int64_t i = 0; i < strips && !aborting && row < c.ImageHeight;
         ++i, row += c.RowsPerStrip) {
      const int32_t rows = std::min(c.RowsPerStrip, c.ImageHeight - row);
      const int64_t offset = c.StripOffsets[i];
      int64_t count = CountAt(c.StripByteCounts, i);
      const int64_t expected = rowLength * rows;
      if (c.Compression == kTIFFCompNone) count = std::max(count, expected);
      if (count == 0) count = streamSize - (offset + c.MainIFD.StreamBase);
      if (count < 1) continue;
      if (c.Compression == kTIFFCompNone && c.BitsPerSample == 8 &&
          c.RowsPerStrip == c.ImageHeight) {
        // One uncompressed strip: row by row, no whole-image buffer.
        for (int32_t r = 0; r < rows && !aborting; ++r) {
          int64_t got = 0;
          bool truncated = false;
          std::vector<uint8_t> line =
              ReadBlock(c, offset + r * rowLength, rowLength, rowLength, got, truncated);
          TTIFFBlock b{row + r, 1, c.ImageWidth, rowLength, line.data(), 0, 0};
          c.DecodeBlock(Bitmap, Progress, b);
          if (truncated) aborting = true;
        }
        continue;
      }
      int64_t got = 0;
      bool truncated = false;
      std::vector<uint8_t> buffer = ReadBlock(
          c, offset, count, c.Compression == kTIFFCompNone ? expected : 0, got, truncated);
      if (got >= 1) {
        TTIFFBlock b{row, rows, c.ImageWidth, got, buffer.data(), 0, 0};
        DispatchBlock(c, Bitmap, Progress, b, strips);
      }
      if (truncated) aborting = true;
    }
    return;
  }
  if (c.PlanarConfiguration != 2) return;
  // Planar-separate: the planes of a strip are read together.
  if (c.SamplesPerPixel > kTIFFMaxPlanes) {
    aborting = true;
    return;
  }
  const int64_t perPlane = strips / c.SamplesPerPixel;
  const int64_t planeRow = c.PlaneRowLength(c.ImageWidth);
  int32_t row = 0;
  for (int64_t s = 0; s < perPlane && !aborting && row < c.ImageHeight;
       ++s, row += c.RowsPerStrip) {
    const int32_t rows = std::min(c.RowsPerStrip, c.ImageHeight - row);
    std::vector<uint8_t> planes[kTIFFMaxPlanes];
    int64_t sizes[kTIFFMaxPlanes] = {};
    uint8_t* buffers[kTIFFMaxPlanes] = {};
    bool truncated = false;
    for (int k = 0; k < c.SamplesPerPixel; ++k) {
      const int64_t idx = s + k * perPlane;
      int64_t count = CountAt(c.StripByteCounts, static_cast<size_t>(idx));
      const int64_t expected = planeRow * rows;
      if (c.Compression == kTIFFCompNone) count = std::max(count, expected);
      planes[k] = ReadBlock(c, c.StripOffsets[idx], count,
                            c.Compression == kTIFFCompNone ? expected : 0, sizes[k], truncated);
      buffers[k] = planes[k].data();
    }
    c.DecodePlanarBlock(Bitmap, row, Progress, rows, c.ImageWidth, sizes, buffers,
                        c.SamplesPerPixel);
    if (truncated) aborting = true;
  }
}

void KQReadTIFFTiles(TTIFFReaderContext& c, TKQBitmap* Bitmap, TProgressRec& Progress) {
  bool& aborting = *Progress.Aborting;
  if (c.PlanarConfiguration == 2) {
    aborting = true;
    return;
  }
  if (c.PlanarConfiguration != 1) return;
  const int64_t tiles = static_cast<int64_t>(c.TileOffsets.size());
  Progress.per1 = 100.0 / c.ImageHeight;
  Progress.per2 = 100.0 / tiles;
  Progress.val = 0;
  const int32_t tw = c.TileWidth, tl = c.TileLength;
  const TKQPixelFormat format = Bitmap->PixelFormat();
  // The tile and the widened bitmap are checked before anything grows.
  const int64_t tileBytes = c.ChunkyRowLength(std::max(tw, 0)) * std::max(tl, 0);
  if (tw <= 0 || tl <= 0 || ColumnBytes(format, 1) < 0 ||
      !KQValidDimensions(int64_t(c.ImageWidth) + tw, int64_t(c.ImageHeight) + tl) ||
      !KQCheckImageSize(tw, tl, int64_t(c.SamplesPerPixel) * c.BitsPerSample,
                        c.MainIFD.Stream->Size(), kKQRatioTransform) ||
      KQImageByteSize(int64_t(c.ImageWidth) + tw, int64_t(c.ImageHeight) + tl,
                      KQPixelFormatBits[format]) < 0) {
    aborting = true;
    return;
  }
  const int32_t getTile = c.RefParams->TIFF_GetTile();
  if (getTile >= tiles) {
    aborting = true;
    return;
  }
  Bitmap->SetWidth(c.ImageWidth + tw);
  Bitmap->SetHeight(c.ImageHeight + tl);
  const int64_t streamSize = c.MainIFD.Stream->Size();
  int32_t col = 0, row = 0;
  for (int64_t i = getTile >= 0 ? getTile : 0; i < tiles && !aborting && row < c.ImageHeight; ++i) {
    int64_t count = CountAt(c.TileByteCounts, static_cast<size_t>(i));
    if (count <= 0) count = streamSize - (c.TileOffsets[i] + c.MainIFD.StreamBase);
    int64_t got = 0;
    bool truncated = false;
    std::vector<uint8_t> buffer = ReadBlock(c, c.TileOffsets[i], count, tileBytes, got, truncated);
    if (got > 0) {
      TTIFFBlock b{row, tl, tw, got, buffer.data(), static_cast<int32_t>(ColumnBytes(format, col)),
                   col};
      DispatchBlock(c, Bitmap, Progress, b, getTile >= 0 ? 1 : tiles);
    }
    if (truncated) aborting = true;
    if (getTile >= 0) break;
    col += tw;
    if (col >= c.ImageWidth) {
      col = 0;
      row += tl;
    }
  }
  Bitmap->SetWidth(c.ImageWidth);
  Bitmap->SetHeight(c.ImageHeight);
}

void KQReadTIFFOldJPEG(TTIFFReaderContext& c, TKQBitmap* Bitmap, TProgressRec& Progress) {
  bool& aborting = *Progress.Aborting;
  TIOParamsVals own(nullptr);
  TStream& s = *c.MainIFD.Stream;
  const int64_t base = c.MainIFD.StreamBase;
  const int64_t size = s.Size();
  auto readAt = [&](int64_t at, int64_t n, std::vector<uint8_t>& into) {
    into.clear();
    if (n <= 0 || at < 0 || !KQRangeInStream(at, n, size)) return false;
    into.resize(static_cast<size_t>(n));
    s.Seek(at, soBeginning);
    into.resize(static_cast<size_t>(std::max<int64_t>(s.Read(into.data(), n), 0)));
    return true;
  };
  if (!c.StripByteCounts.empty() && c.ImageWidth > 0 && c.ImageHeight > 0) {
    if (!Bitmap->Allocate(c.ImageWidth, c.ImageHeight, kq24RGB)) {
      aborting = true;
      return;
    }
    const int64_t strips = static_cast<int64_t>(c.StripOffsets.size());
    std::vector<uint8_t> tables, firstSegment, strip;
    if (c.JPEGInterchangeFormatLength > 0)
      readAt(c.JPEGInterchangeFormat + base, c.JPEGInterchangeFormatLength, tables);
    TKQProgressSteps reporter(Progress, kqprEveryStep);
    for (int64_t i = 0; i < strips && !aborting; ++i) {
      const int64_t at = c.StripOffsets[i] + base;
      const int64_t count =
          std::min(CountAt(c.StripByteCounts, static_cast<size_t>(i)), size - std::min(at, size));
      readAt(at, count, strip);
      if (i == 0 && strip.size() >= 4) {
        const int64_t len = (strip[2] << 8) | strip[3];
        firstSegment.assign(strip.begin(),
                            strip.begin() + std::min<int64_t>(len + 2, strip.size()));
      }
      TMemoryStream ms;
      if (!tables.empty()) ms.Write(tables.data(), static_cast<int64_t>(tables.size()));
      if (i > 0 && !firstSegment.empty())
        ms.Write(firstSegment.data(), static_cast<int64_t>(firstSegment.size()));
      if (!strip.empty()) ms.Write(strip.data(), static_cast<int64_t>(strip.size()));
      ms.Seek(0, soBeginning);
      TKQBitmap temp;
      TProgressRec quiet;
      quiet.Aborting = Progress.Aborting;
      TKQJpegDecodeOptions o;
      o.ReadICC = false, o.InvertCMYK = false, o.RawColor = false, o.ReadMetadata = false;
      o.ReleaseAppliedICC = true, o.MaxRows = c.RowsPerStrip;
      const int32_t rows = KQDecodeJPEG(ms, &temp, own, strips == 1 ? Progress : quiet, o);
      // A strip damaged after more than half of its rows still counts.
      if (aborting && rows * 2 > c.RowsPerStrip) aborting = false;
      if (!temp.IsEmpty()) {
        if (temp.PixelFormat() != kq24RGB) temp.SetPixelFormat(kq24RGB);
        // Rows the picture could not take end the read as a failure.
        if (!temp.CopyRectTo(Bitmap, 0, 0, 0, static_cast<int32_t>(c.RowsPerStrip * i),
                             std::min(temp.Width(), c.ImageWidth), std::min(rows, temp.Height())))
          aborting = true;
      }
      if (reporter.Assigned()) reporter.Value(double(i) / strips * 100);
    }
    return;
  }
  int64_t at = c.JPEGInterchangeFormat;
  if (at == 0 && !c.StripOffsets.empty()) at = c.StripOffsets[0];
  at += base;
  if (at < 0 || at >= size) {
    aborting = true;
    return;
  }
  s.Seek(at, soBeginning);
  const int64_t length = KQJPEGDataLength(s);
  std::vector<uint8_t> data;
  if (!readAt(at, length, data)) {
    aborting = true;
    return;
  }
  TMemoryStream ms;
  ms.Write(data.data(), static_cast<int64_t>(data.size()));
  ms.Seek(0, soBeginning);
  TKQJpegDecodeOptions o;
  o.ReadICC = true, o.ReleaseAppliedICC = true, o.InvertCMYK = false, o.RawColor = false;
  o.ReadMetadata = false, o.MaxRows = -1;
  KQDecodeJPEG(ms, Bitmap, own, Progress, o);
}
