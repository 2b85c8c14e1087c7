// Editing GIF files by rewriting them: a frame inserted, a frame deleted,
// the looping extension set. Each builds the new file in memory and
// replaces the old one only when the whole copy succeeded.

#include <algorithm>
#include <cstring>

#include "codecs/gif/gif_blocks.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_format.h"
#include "codecs/gif/gif_frame.h"
#include "core/byte_order.h"
#include "core/progress.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/stream.h"

using namespace kq_gif;

namespace {

// Reads the header and the global colour table and writes them to Out with
// the version "89a"; false when the stream is no GIF or ends inside them.
bool CopyHeader(TStream& s, TStream& out, uint8_t* h) {
  if (s.Read(h, kHeaderSize) != kHeaderSize || std::memcmp(h, "GIF", 3) != 0) return false;
  // Graphic control and looping extensions belong to GIF89a, so a file marked 87a is relabelled
  // before it can receive one.
  std::memcpy(h + 3, "89a", 3);
  out.WriteBuffer(h, kHeaderSize);
  // The table has to be there in full: a size field of 7 means 256 entries, so 768 bytes must
  // follow. On false, out already holds the header, and callers discard it.
  if (h[kHdFlags] & kTablePresent) {
    std::vector<uint8_t> table(static_cast<size_t>(TableEntries(h[kHdFlags])) * 3);
    if (s.Read(table.data(), static_cast<int64_t>(table.size())) !=
        static_cast<int64_t>(table.size()))
      return false;
    out.WriteBuffer(table.data(), static_cast<int64_t>(table.size()));
  }
  return true;
}

// Copies a frame after its 0x2C: descriptor, local table, code size, data.
// False when the frame runs past the end of the stream.
bool CopyFrame(TStream& s, TStream& out) {
  // The caller has already consumed the 0x2C, so it is put back as the first byte and the
  // descriptor offsets move up by one: the flags are d[9] here, d[8] in SkipFrame.
  uint8_t d[1 + kDescriptorSize] = {kImage};
  if (s.Read(d + 1, kDescriptorSize) != kDescriptorSize) return false;
  out.WriteBuffer(d, sizeof d);
  if (d[1 + kIdFlags] & kTablePresent) {
    std::vector<uint8_t> table(static_cast<size_t>(TableEntries(d[1 + kIdFlags])) * 3);
    const int64_t got = s.Read(table.data(), static_cast<int64_t>(table.size()));
    // A truncated frame may leave part of itself in out. Both callers then give up the copy
    // instead of saving it.
    if (got > 0) out.WriteBuffer(table.data(), got);
    if (got != static_cast<int64_t>(table.size())) return false;
  }
  uint8_t codeSize;
  if (!ReadByte(s, codeSize)) return false;
  out.WriteBuffer(&codeSize, 1);
  return CopySubBlocks(s, out);
}

// Skips a frame after its 0x2C; false when it runs past the end.
bool SkipFrame(TStream& s) {
  uint8_t d[kDescriptorSize];
  if (s.Read(d, kDescriptorSize) != kDescriptorSize) return false;
  if (d[kIdFlags] & kTablePresent) {
    // The table is jumped over, not read, so its extent is compared with the stream size first;
    // otherwise a missing part would go unnoticed here.
    const int64_t to = s.Position() + int64_t(TableEntries(d[kIdFlags])) * 3;
    if (to > s.Size()) return false;
    s.Seek(to, soBeginning);
  }
  uint8_t codeSize;
  if (!ReadByte(s, codeSize)) return false;
  return SkipSubBlocks(s);
}

// Reads the whole file into Data and rewinds it, because the routines that follow start at the
// current position. The file object lives only inside the try block, so it is closed before a
// caller commits a new version under the same name. An exception, for instance from a missing
// file, becomes false.
bool LoadFile(const std::string& FileName, TMemoryStream& Data) {
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    Data.LoadFromStream(file);
    Data.Seek(0, soBeginning);
    return true;
  } catch (...) {
    return false;
  }
}

// The new frame with a local colour table, after its graphic control extension.
bool WriteFrame(TStream& out, TFrameData& f, const TIOParamsVals& p, bool& aborting) {
  // The order is that of the format, and the chain stops at the first failure. The true passed to
  // WriteDescriptor announces the local table written next; without that flag a decoder would take
  // the table for image data.
  return WriteGraphicControl(out, f, p, aborting) && WriteDescriptor(out, f, p, true, aborting) &&
         WriteColorTable(out, f, aborting) && WriteImageData(out, f, p, aborting);
}

// Rebuilds the GIF block by block in out and puts the new frame in when i, the frames written so
// far, reaches the target. The stream is only read until the loop has ended without an abort, so a
// failure before then leaves its bytes alone. The new frame counts in i too, which makes i the
// answer.
int32_t Insert(TStream& s, TKQBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress,
               bool& aborting) {
  TKQProgressSteps reporter(progress, kqprEveryStep);
  reporter.Always(0);
  if (aborting) return 0;
  const int64_t start = s.Position();
  // A negative index counts as the first place; one past the frames appends.
  int32_t target = std::max(0, params.GIF_ImageIndex());
  TMemoryStream out;
  uint8_t h[kHeaderSize];
  if (!CopyHeader(s, out, h)) {
    aborting = true;
    return 0;
  }
  TFrameData f;
  if (!PrepareFrame(bitmap, params, true, f)) {
    aborting = true;
    return 0;
  }
  reporter.Always(30);
  if (aborting) return 0;

  int32_t i = 0;
  // Writes the new frame at most once: target drops to -1, so later calls do nothing and answer
  // true. With three frames and target 1, the call after the first frame finds i at 1, writes and
  // makes it 2; the other two frames bring it to 4.
  const auto insertHere = [&]() {
    if (target < 0 || i != target) return true;
    target = -1;
    ++i;
    reporter.Always(70);
    return !aborting && WriteFrame(out, f, params, aborting);
  };
  for (bool done = false; !done && !aborting;) {
    uint8_t b;
    // A stream that ends without a trailer is treated as if it had one, so the copy still gets its
    // 0x3B.
    if (!ReadByte(s, b)) b = kTrailer;
    switch (b) {
      case kExtension: {
        uint8_t label = 0;
        ReadByte(s, label);
        // The new frame has to go before this extension. Placed between it and its image, it would
        // cut the old frame off from its delay and transparency.
        if (label == kLabelGraphicControl && !insertHere()) break;
        const uint8_t head[2] = {kExtension, label};
        out.WriteBuffer(head, 2);
        CopySubBlocks(s, out);
        break;
      }
      case kImage:
        // A frame without its own graphic control extension.
        if (!insertHere()) break;
        if (!CopyFrame(s, out)) {
          aborting = true;
          break;
        }
        ++i;
        // Inserting at once puts the new frame ahead of any comment or other extension that
        // follows the frame just copied.
        insertHere();
        break;
      case kTrailer:
        // The target was at or beyond the frame count, so it is lowered to i: target 9 in a file
        // of two frames becomes 2 and appends.
        if (target >= 0) {
          target = i;
          if (!insertHere()) break;
        }
        out.WriteBuffer(&b, 1);
        done = true;
        break;
      default:
        break;  // stray bytes between blocks are dropped
    }
  }
  if (aborting) return 0;
  s.Seek(start, soBeginning);
  s.WriteBuffer(out.Memory(), out.Size());
  // Whatever lay beyond the rebuilt GIF is cut off, bytes after the old trailer included.
  s.SetSize(start + out.Size());
  reporter.Always(100);
  return i;
}

}  // namespace

int32_t KQInsertGIFFrame(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                         TProgressRec& Progress) {
  TKQAbortScope abort(Progress);
  try {
    return Insert(Stream, Bitmap, IOParams, Progress, abort.Flag());
  } catch (...) {
    abort.Flag() = true;
    return 0;
  }
}

int32_t KQInsertGIFFrameFile(const std::string& FileName, TKQBitmap* Bitmap,
                             TIOParamsVals& IOParams, TProgressRec& Progress) {
  TKQAbortScope abort(Progress);
  TMemoryStream data;
  if (!LoadFile(FileName, data)) {
    abort.Flag() = true;
    return 0;
  }
  const int32_t count = KQInsertGIFFrame(data, Bitmap, IOParams, Progress);
  if (abort.Flag()) return 0;
  KQCommitSavedFile(data, FileName, abort.Flag());
  return abort.Flag() ? 0 : count;
}

int32_t KQDeleteGIFFrame(const std::string& FileName, int32_t Index, bool Save) {
  try {
    TMemoryStream in, out;
    if (!LoadFile(FileName, in)) return 0;
    uint8_t h[kHeaderSize];
    if (!CopyHeader(in, out, h)) return 0;
    // i numbers the frames met and kept counts those copied. Index -1 matches none of them, so
    // everything is copied and counted.
    int32_t i = 0, kept = 0;
    bool whole = true;
    for (bool done = false; !done;) {
      uint8_t b;
      if (!ReadByte(in, b)) b = kTrailer;
      if (b == kExtension) {
        uint8_t label = 0;
        ReadByte(in, label);
        // i still holds the number of the frame this extension precedes. For Index 1, the
        // extension met after the first frame is dropped, and so is the image after it.
        if (label == kLabelGraphicControl && i == Index) {
          SkipSubBlocks(in);
        } else {
          const uint8_t head[2] = {kExtension, label};
          out.WriteBuffer(head, 2);
          CopySubBlocks(in, out);
        }
      } else if (b == kImage) {
        const bool ok = i == Index ? SkipFrame(in) : CopyFrame(in, out);
        // A frame cut short ends the walk and blocks the save, but the frames copied before it are
        // still counted in the answer.
        if (!ok) {
          whole = false;
          done = true;
        } else if (i != Index) {
          ++kept;
        }
        ++i;
      } else if (b == kTrailer) {
        out.WriteBuffer(&b, 1);
        done = true;
      }
    }
    if (Save && whole) {
      bool failed = false;
      KQCommitSavedFile(out, FileName, failed);
    }
    return kept;
  } catch (...) {
    return 0;
  }
}

bool KQWriteGIFLoopCount(TStream& Stream, uint16_t LoopCount, int32_t MinWidth,
                         int32_t MinHeight) {
  try {
    const int64_t start = Stream.Position();
    const int64_t size = Stream.Size() - start;
    if (size < kHeaderSize) return false;
    TMemoryStream in, out;
    in.CopyFrom(Stream, size);
    in.Seek(0, soBeginning);
    uint8_t h[kHeaderSize];
    if (in.Read(h, kHeaderSize) != kHeaderSize || std::memcmp(h, "GIF", 3) != 0) return false;
    std::memcpy(h + 3, "89a", 3);
    // The screen only grows, up to the 16-bit limit: a stored width of 640 with MinWidth 320 stays
    // 640, while MinWidth 70000 gives 65535.
    KQPutLE16(h + kHdScreenWidth,
              static_cast<uint32_t>(std::clamp<int32_t>(
                  std::max<int32_t>(MinWidth, KQGetLE16(h + kHdScreenWidth)), 0, 0xFFFF)));
    KQPutLE16(h + kHdScreenHeight,
              static_cast<uint32_t>(std::clamp<int32_t>(
                  std::max<int32_t>(MinHeight, KQGetLE16(h + kHdScreenHeight)), 0, 0xFFFF)));
    // CopyHeader runs from the start again to carry the colour table over. The header it writes
    // has the old screen size, so h is written over it, and out returns to its end before anything
    // is appended.
    in.Seek(0, soBeginning);
    uint8_t ignored[kHeaderSize];
    if (!CopyHeader(in, out, ignored)) return false;
    out.Seek(0, soBeginning);
    out.WriteBuffer(h, kHeaderSize);
    out.Seek(0, soEnd);
    // A looping extension already there is replaced.
    const int64_t afterTable = in.Position();
    uint8_t e[3 + kNetscapeIdSize];
    // Only a looping extension directly after the colour table is recognised, by its first 14
    // bytes. SkipSubBlocks then passes its data and terminator; in the other case the position
    // goes back so that these bytes are copied with the rest.
    if (in.Read(e, sizeof e) == static_cast<int64_t>(sizeof e) && e[0] == kExtension &&
        e[1] == kLabelApplication && e[2] == kNetscapeIdSize &&
        std::memcmp(e + 3, kNetscapeId, kNetscapeIdSize) == 0) {
      SkipSubBlocks(in);
    } else {
      in.Seek(afterTable, soBeginning);
    }
    uint8_t loop[kLoopExtensionSize] = {kExtension, kLabelApplication, kNetscapeIdSize};
    std::memcpy(loop + 3, kNetscapeId, kNetscapeIdSize);
    // A sub-block of 3 bytes: the value 1, then the count, low byte first. With LoopCount 5, bytes
    // 14 to 18 are 3, 1, 5, 0, 0.
    loop[14] = 3;
    loop[15] = 1;
    KQPutLE16(loop + 16, LoopCount);
    loop[18] = 0;
    out.WriteBuffer(loop, sizeof loop);
    // The remainder is copied as raw bytes without walking its blocks, so frames come through
    // exactly as they were, even damaged ones.
    const int64_t rest = in.Size() - in.Position();
    if (rest > 0) out.WriteBuffer(in.Memory() + in.Position(), rest);
    Stream.Seek(start, soBeginning);
    Stream.WriteBuffer(out.Memory(), out.Size());
    Stream.SetSize(start + out.Size());
    return true;
  } catch (...) {
    return false;
  }
}

void KQWriteGIFLoopCount(const std::string& FileName, uint16_t LoopCount, int32_t MinWidth,
                         int32_t MinHeight) {
  TMemoryStream data;
  if (!LoadFile(FileName, data) || !KQWriteGIFLoopCount(data, LoopCount, MinWidth, MinHeight))
    return;
  bool failed = false;
  KQCommitSavedFile(data, FileName, failed);
}
