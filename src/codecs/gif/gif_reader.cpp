// Reading one frame of a GIF: the whole file is walked to count its frames
// and gather its comments; only the selected frame is decoded.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "codecs/gif/gif_blocks.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_format.h"
#include "codecs/gif/gif_lzw.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/codepage.h"
#include "platform/stream.h"

using namespace kq_gif;

namespace {

// The selected frame's mask, made on the first row that holds the
// transparent index: a frame that only declares one (most do) never
// allocates it. Rows are decoded in bands on several threads.
class TLazyMask {
 public:
  TLazyMask(std::unique_ptr<TKQMask>& Owner, int32_t Width, int32_t Height)
      : fOwner(Owner), fWidth(Width), fHeight(Height) {}
  // The mask, all opaque until rows clear it; nullptr when it could not be
  // allocated (Failed).
  TKQMask* Get() {
    std::call_once(fOnce, [this] {
      try {
        if (!fOwner) fOwner = std::make_unique<TKQMask>();
        fOwner->AllocateBits(fWidth, fHeight, 8);
        // Allocates the rows too, before bands of rows write them at once.
        fOwner->Fill(255);
        fMask = fOwner.get();
      } catch (const std::bad_alloc&) {
        fFailed = true;
      }
    });
    return fMask;
  }
  bool Made() const { return fMask != nullptr; }
  bool Failed() const { return fFailed; }

 private:
  std::unique_ptr<TKQMask>& fOwner;
  int32_t fWidth, fHeight;
  std::once_flag fOnce;
  TKQMask* fMask = nullptr;
  bool fFailed = false;
};

struct TGraphicControl {
  uint8_t Flags = 0;
  uint16_t Delay = 0;
  uint8_t TranspIndex = 0;
};

// A frame's colour indexes as Decode writes them into a buffer the system
// zeroes (no pass over it; data ending early gives 0); empty when the
// buffer cannot be had or the decoder read nothing from Start.
using TIndexBuffer = std::unique_ptr<uint8_t, decltype(&std::free)>;
TIndexBuffer DecodeIndexBuffer(TStream& Stream, int64_t Start, const TGIFLZWDecompFunc& Decode,
                               int32_t w, int32_t h, bool interlaced) {
  TIndexBuffer indexes(
      static_cast<uint8_t*>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), 1)),
      &std::free);
  if (!indexes) return indexes;
  TStream* sp = &Stream;
  Decode(sp, h, w, interlaced, indexes.get());
  if (Stream.Position() == Start) indexes.reset();
  return indexes;
}

class TGIFReader {
 public:
  TGIFReader(TStream& s, TKQBitmap* bitmap, int32_t& frameCount, TIOParamsVals& params,
             TProgressRec& progress, bool preview, std::unique_ptr<TKQMask>& mask, bool noMask,
             bool& aborting)
      : fStream(s),
        fBitmap(bitmap),
        fFrameCount(frameCount),
        fParams(params),
        fProgress(progress),
        fPreview(preview),
        fMask(mask),
        fNoMask(noMask),
        fAborting(aborting) {}

  void Run();
  // Every frame's place and control into Index, nothing decoded.
  void IndexFrames(TKQGIFIndex& Index);
  // Frame K of Index: the header, then the frame at its place.
  void DecodeIndexed(const TKQGIFIndex& Index, int32_t K);
  // The selected frame's rows go to Rows instead of the bitmap.
  void SetRows(TKQGIFFrameRows* Rows) { fRows = Rows; }

 private:
  // The signature, screen and global table; false (abort set) when the
  // stream holds no GIF.
  bool ReadHeader();
  // Blocks to the trailer: frames counted (and indexed when fIndex is set),
  // the target decoded.
  void WalkBlocks();
  void ReadExtension();
  // Reads the descriptor, its table and data; false ends the walk.
  bool ReadFrame();
  bool DecodeTarget(const uint8_t* desc, const std::vector<TRGB>& local);
  // The format KQDecodeGIF gives the selected frame.
  TKQPixelFormat FrameFormat() const;
  // The selected frame's rows into fRows; false when it failed (abort flag set).
  bool DecodeToRows(const uint8_t* desc, TGIFLZWDecompFunc& decode);
  // Decodes the frame's rows straight into the bitmap (the library's own
  // LZW decoder); false when it failed (abort flag set).
  bool DecodeIntoRows(int32_t w, int32_t h, bool interlaced);
  // Allocates the bitmap (and the mask) for the selected frame and makes
  // fRow, which turns one row of indexes into the bitmap's row y; false
  // when allocation failed (abort flag set).
  bool PrepareBitmap(int32_t w, int32_t h);
  void FinishMask();
  void BuildBitmap(const uint8_t* indexes, int32_t w, int32_t h);

  TStream& fStream;
  TKQBitmap* fBitmap;
  int32_t& fFrameCount;
  TIOParamsVals& fParams;
  TProgressRec& fProgress;
  bool fPreview;
  std::unique_ptr<TKQMask>& fMask;
  bool fNoMask;
  bool& fAborting;

  TKQProgressSteps fReporter{fProgress, kqprEveryStep};
  int64_t fSize = 0;
  int32_t fTarget = 0;
  TGraphicControl fControl;
  std::vector<TRGB> fGlobal;
  // The selected frame's table as the bitmap is built from it.
  std::vector<TRGB> fTable;
  int fBits = 0;
  // The frame's mask when it declares a transparent index.
  std::shared_ptr<TLazyMask> fLazyMask;
  // Filled while walking, when indexing.
  TKQGIFIndex* fIndex = nullptr;
  TKQGIFFrameRows* fRows = nullptr;
  // Row y of indexes into the bitmap row Dest (and the mask), after PrepareBitmap.
  std::function<void(int32_t y, const uint8_t* indexes, uint8_t* dest)> fRow;
};

void TGIFReader::Run() {
  fReporter.Always(0);
  if (fAborting) return;
  fFrameCount = 0;
  fSize = fStream.Size();
  fTarget = fParams.GIF_ImageIndex();
  if (!ReadHeader()) return;
  WalkBlocks();
  fParams.SetImageCount(fFrameCount);
  // An index past the frames decodes nothing: that is no success.
  if (fTarget < 0 || fTarget >= fFrameCount) fAborting = true;
  if (!fAborting) fReporter.Always(100);
}

void TGIFReader::IndexFrames(TKQGIFIndex& Index) {
  if (fAborting) return;
  fFrameCount = 0;
  fSize = fStream.Size();
  fTarget = -1;
  Index = TKQGIFIndex{};
  Index.Start = fStream.Position();
  fIndex = &Index;
  if (!ReadHeader()) return;
  WalkBlocks();
  fIndex = nullptr;
  Index.Comments = fParams.GIF_Comments();
  if (Index.Frames.empty()) fAborting = true;
}

void TGIFReader::DecodeIndexed(const TKQGIFIndex& Index, int32_t K) {
  fReporter.Always(0);
  if (fAborting) return;
  const int32_t n = static_cast<int32_t>(Index.Frames.size());
  if (K < 0 || K >= n) {
    fAborting = true;
    return;
  }
  fSize = fStream.Size();
  fStream.Seek(Index.Start, soBeginning);
  if (!ReadHeader()) return;
  fParams.GIF_Comments() = Index.Comments;
  fParams.SetImageCount(n);
  fFrameCount = n;
  const TKQGIFFrameEntry& e = Index.Frames[static_cast<size_t>(K)];
  fControl = TGraphicControl{e.ControlFlags, e.Delay, e.TranspIndex};
  fTarget = K;
  fStream.Seek(e.Position, soBeginning);
  // ReadFrame decodes what it finds when the frames seen so far reach the target.
  const int32_t seen = fFrameCount;
  fFrameCount = K;
  const bool read = ReadFrame();
  fFrameCount = seen;
  if (!read) fAborting = true;
  if (!fAborting) fReporter.Always(100);
}

bool TGIFReader::ReadHeader() {
  uint8_t h[kHeaderSize];
  if (fStream.Read(h, kHeaderSize) != kHeaderSize || h[0] != 'G' || h[1] != 'I' || h[2] != 'F') {
    fAborting = true;
    return false;
  }
  fParams.SetGIF_Version(std::string(reinterpret_cast<const char*>(h), 6));
  fParams.SetGIF_WinWidth(KQGetLE16(h + kHdScreenWidth));
  fParams.SetGIF_WinHeight(KQGetLE16(h + kHdScreenHeight));
  fParams.SetGIF_Ratio(h[kHdAspect]);
  fParams.SetDpiX(GlobalSettings().DefaultDPIX());
  fParams.SetDpiY(GlobalSettings().DefaultDPIY());
  fParams.SetSamplesPerPixel(1);
  fParams.GIF_Comments().clear();
  if (h[kHdFlags] & kTablePresent) {
    if (!ReadColorTable(fStream, TableEntries(h[kHdFlags]), fGlobal)) {
      fAborting = true;
      return false;
    }
    if (h[kHdBackground] < fGlobal.size()) fParams.SetGIF_Background(fGlobal[h[kHdBackground]]);
  }
  if (fStream.Position() >= fSize) {
    fAborting = true;  // nothing after the header
    return false;
  }
  return true;
}

void TGIFReader::WalkBlocks() {
  // Where the walk is, when indexing (decoding reports its own steps).
  TKQProgressSteps walked(fProgress, kqprChanges);
  if (fIndex) walked.SetUnits(fSize);
  while (!fAborting) {
    if (fIndex) walked.Step(fStream.Position());
    uint8_t b;
    if (!ReadByte(fStream, b)) b = kTrailer;
    if (b == kExtension) {
      ReadExtension();
    } else if (b == kImage) {
      if (!ReadFrame()) {
        // A frame cut off in its descriptor or table is no frame: the index
        // lists the frames a count finds.
        if (fIndex && !fIndex->Frames.empty()) fIndex->Frames.pop_back();
        break;
      }
      ++fFrameCount;
    } else if (b == kTrailer) {
      break;
    }
    // Any other byte is stray padding: the next one is read.
  }
}

void TGIFReader::ReadExtension() {
  uint8_t label;
  if (!ReadByte(fStream, label)) return;
  if (label == kLabelGraphicControl && (fIndex || fFrameCount == fTarget)) {
    uint8_t n = 0, v[255] = {};
    if (ReadByte(fStream, n) && n > 0) fStream.Read(v, n);
    fControl.Flags = v[0];
    fControl.Delay = KQGetLE16(v + 1);
    fControl.TranspIndex = v[3];
    SkipSubBlocks(fStream);
  } else if (label == kLabelComment) {
    uint8_t n;
    char text[256];
    while (ReadByte(fStream, n) && n > 0) {
      const int64_t got = fStream.Read(text, n);
      if (got <= 0) break;
      const size_t len = strnlen(text, static_cast<size_t>(got));
      if (len > 0) {
        std::string line;
        KQCodePageToUTF8(0, std::string_view(text, len), line);
        fParams.GIF_Comments().push_back(line);
      }
      if (got < n) break;
    }
  } else {
    SkipSubBlocks(fStream);
  }
}

bool TGIFReader::ReadFrame() {
  if (fIndex) {
    // A control applies to the one frame after it.
    fIndex->Frames.push_back(
        TKQGIFFrameEntry{fStream.Position(), fControl.Flags, fControl.Delay, fControl.TranspIndex});
    fControl = TGraphicControl{};
  }
  uint8_t desc[kDescriptorSize];
  if (fStream.Read(desc, kDescriptorSize) != kDescriptorSize) {
    // A descriptor cut short: no frame follows.
    return false;
  }
  std::vector<TRGB> local;
  if ((desc[kIdFlags] & kTablePresent) &&
      !ReadColorTable(fStream, TableEntries(desc[kIdFlags]), local))
    return false;
  if (fFrameCount != fTarget) {
    uint8_t codeSize;
    if (!ReadByte(fStream, codeSize)) return false;
    SkipSubBlocks(fStream);
    return true;
  }
  return DecodeTarget(desc, local);
}

bool TGIFReader::DecodeTarget(const uint8_t* desc, const std::vector<TRGB>& local) {
  fReporter.Always(30);
  if (fAborting) return false;
  const int32_t w = KQGetLE16(desc + kIdWidth);
  const int32_t h = KQGetLE16(desc + kIdHeight);
  const bool interlaced = (desc[kIdFlags] & kInterlaced) != 0;

  // The table the frame's indexes refer to; a frame with neither table gets
  // a black-to-white ramp as deep as its code size.
  const int64_t dataStart = fStream.Position();
  if (!local.empty()) {
    fTable = local;
    fBits = (desc[kIdFlags] & kTableSizeMask) + 1;
  } else if (!fGlobal.empty()) {
    fTable = fGlobal;
    fBits = static_cast<int>(__builtin_ctz(static_cast<unsigned>(fGlobal.size())));
  } else {
    uint8_t codeSize = 8;
    ReadByte(fStream, codeSize);
    fStream.Seek(dataStart, soBeginning);
    fBits = std::clamp<int>(codeSize, 1, 8);
    const int n = 1 << fBits;
    fTable.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
      fTable[static_cast<size_t>(i)] = TRGB{v, v, v};
    }
  }
  const TRGB noColor{0, 0, 0};
  fParams.SetGIF_TranspColor(fControl.TranspIndex < fTable.size() ? fTable[fControl.TranspIndex]
                                                                  : noColor);
  fParams.SetGIF_XPos(KQGetLE16(desc + kIdLeft));
  fParams.SetGIF_YPos(KQGetLE16(desc + kIdTop));
  fParams.SetWidth(w);
  fParams.SetHeight(h);
  fParams.SetOriginalWidth(w);
  fParams.SetOriginalHeight(h);
  fParams.SetGIF_DelayTime(fControl.Delay);
  fParams.SetGIF_FlagTranspColor((fControl.Flags & 1) != 0);
  fParams.SetGIF_Interlaced(interlaced);
  fParams.SetGIF_Action(static_cast<TKQGIFAction>((fControl.Flags >> 2) & 7));

  if (fPreview) {
    uint8_t codeSize;
    if (ReadByte(fStream, codeSize)) SkipSubBlocks(fStream);
    fParams.SetBitsPerSample(fBits);
    fParams.SetColorMap(fTable.data(), static_cast<int32_t>(fTable.size()));
    return !fAborting;
  }
  // The frame's size is checked against what the rest of the file could
  // hold before any buffer exists.
  if (!KQCheckImageSize(w, h, 8, KQStreamRemaining(fStream), kLZWMaxRatio)) {
    fAborting = true;
    return false;
  }
  TGIFLZWDecompFunc decode = fParams.GIF_LZWDecompFunc();
  if (!decode) decode = GlobalSettings().DefGIF_LZWDECOMPFUNC();
  if (!decode) {
    fAborting = true;
    return false;
  }
  if (fRows) return DecodeToRows(desc, decode);
  // The library's own decoder hands rows over as they complete: no
  // frame-sized index buffer. A frame beyond 65,000 pixels a side is
  // checked against the file's end after its data first (below).
  using TPlainDecoder = void (*)(TStream*&, int32_t, int32_t, bool, uint8_t*);
  const TPlainDecoder* plain = decode.target<TPlainDecoder>();
  if (plain && *plain == &KQGIFLZWDecompress && fBitmap && w <= 65000 && h <= 65000) {
    if (!DecodeIntoRows(w, h, interlaced)) return false;
    fReporter.Always(70);
    if (fAborting) return false;
    fParams.SetBitsPerSample(fBits);
    fParams.SetColorMap(fTable.data(), static_cast<int32_t>(fTable.size()));
    return !fAborting;
  }
  TIndexBuffer indexes = DecodeIndexBuffer(fStream, dataStart, decode, w, h, interlaced);
  if (!indexes) {
    fAborting = true;
    return false;
  }
  fReporter.Always(70);
  if (fAborting) return false;
  fParams.SetBitsPerSample(fBits);
  fParams.SetColorMap(fTable.data(), static_cast<int32_t>(fTable.size()));
  BuildBitmap(indexes.get(), w, h);
  return !fAborting;
}

bool TGIFReader::DecodeIntoRows(int32_t w, int32_t h, bool interlaced) {
  // A code size the decoder refuses fails before the bitmap changes.
  const int64_t dataStart = fStream.Position();
  uint8_t codeSize = 0;
  if (!ReadByte(fStream, codeSize) || codeSize < 2 || codeSize > 9) {
    fStream.Seek(dataStart, soBeginning);
    fAborting = true;
    return false;
  }
  fStream.Seek(dataStart, soBeginning);
  if (!PrepareBitmap(w, h)) return false;
  const bool memory = fBitmap->Location() == kqMemory;
  std::vector<uint8_t*> rows;
  if (memory) {
    rows.resize(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      rows[static_cast<size_t>(y)] = static_cast<uint8_t*>(fBitmap->GetScanline(y));
      if (!rows[static_cast<size_t>(y)]) {
        fAborting = true;
        return false;
      }
    }
  }
  bool lost = false;
  const bool decoded =
      KQGIFLZWDecompressRows(fStream, h, w, interlaced, [&](int32_t y, const uint8_t* indexes) {
        auto* dest =
            memory ? rows[static_cast<size_t>(y)] : static_cast<uint8_t*>(fBitmap->GetScanline(y));
        if (dest)
          fRow(y, indexes, dest);
        else
          lost = true;
      });
  if (!decoded || lost) {
    fAborting = true;
    return false;
  }
  FinishMask();
  return true;
}

TKQPixelFormat TGIFReader::FrameFormat() const {
  const bool bilevel = fBits == 1 && fTable.size() == 2 && fTable[0] == TRGB{0, 0, 0} &&
                       fTable[1] == TRGB{255, 255, 255};
  return bilevel ? kq1g : (fParams.IsNativePixelFormat() ? kq8p : kq24RGB);
}

bool TGIFReader::DecodeToRows(const uint8_t* desc, TGIFLZWDecompFunc& decode) {
  const int32_t w = KQGetLE16(desc + kIdWidth);
  const int32_t h = KQGetLE16(desc + kIdHeight);
  const bool interlaced = (desc[kIdFlags] & kInterlaced) != 0;
  const int64_t dataStart = fStream.Position();
  fParams.SetBitsPerSample(fBits);
  fParams.SetColorMap(fTable.data(), static_cast<int32_t>(fTable.size()));
  TKQGIFFrameLayout layout;
  layout.Left = KQGetLE16(desc + kIdLeft);
  layout.Top = KQGetLE16(desc + kIdTop);
  layout.Width = w;
  layout.Height = h;
  layout.Table = fTable.data();
  layout.TableCount = static_cast<int32_t>(fTable.size());
  layout.Transparent = (fControl.Flags & 1) != 0;
  layout.TranspIndex = fControl.TranspIndex;
  layout.Format = FrameFormat();
  using TPlainDecoder = void (*)(TStream*&, int32_t, int32_t, bool, uint8_t*);
  const TPlainDecoder* plain = decode.target<TPlainDecoder>();
  if (plain && *plain == &KQGIFLZWDecompress) {
    // A code size the decoder refuses fails before anything is drawn.
    uint8_t codeSize = 0;
    const bool valid = ReadByte(fStream, codeSize) && codeSize >= 2 && codeSize <= 9;
    fStream.Seek(dataStart, soBeginning);
    if (!valid || w <= 0 || h <= 0 || !fRows->Begin(layout, fParams)) {
      fAborting = true;
      return false;
    }
    TKQGIFFrameRows& rows = *fRows;
    if (!KQGIFLZWDecompressRows(
            fStream, h, w, interlaced,
            [&rows](int32_t y, const uint8_t* indexes) { rows.Row(y, indexes); })) {
      fAborting = true;
      return false;
    }
  } else {
    // Another decoder fills a frame buffer.
    TIndexBuffer indexes = DecodeIndexBuffer(fStream, dataStart, decode, w, h, interlaced);
    if (!indexes || !fRows->Begin(layout, fParams)) {
      fAborting = true;
      return false;
    }
    for (int32_t y = 0; y < h; ++y)
      fRows->Row(y, indexes.get() + static_cast<size_t>(y) * static_cast<size_t>(w));
  }
  fReporter.Always(70);
  return !fAborting;
}

bool TGIFReader::PrepareBitmap(int32_t w, int32_t h) {
  const int count = static_cast<int>(fTable.size());
  const TKQPixelFormat format = FrameFormat();
  if (!fBitmap->Allocate(w, h, format)) {
    fAborting = true;
    return false;
  }
  const bool masked = !fNoMask && fParams.GIF_FlagTranspColor();
  fLazyMask = masked ? std::make_shared<TLazyMask>(fMask, w, h) : nullptr;
  if (format == kq8p) {
    for (int i = 0; i < count && i < 256; ++i)
      fBitmap->SetPalette(i, fTable[static_cast<size_t>(i)]);
    fBitmap->SetPaletteUsed(1 << fBits);
  }
  // Indexes beyond the table read its first entry. Each colour also as 4
  // bytes, so that a pixel is one store (the next pixel's store overwrites
  // the spare byte).
  struct TLuts {
    uint8_t remap[256];
    TRGB lut[256];
    uint32_t lut4[256];
  };
  auto luts = std::make_shared<TLuts>();
  for (int i = 0; i < 256; ++i) {
    luts->remap[i] = static_cast<uint8_t>(i < count ? i : 0);
    luts->lut[i] = fTable[luts->remap[i]];
    luts->lut4[i] =
        uint32_t(luts->lut[i].b) | uint32_t(luts->lut[i].g) << 8 | uint32_t(luts->lut[i].r) << 16;
  }
  std::shared_ptr<TLazyMask> mask = fLazyMask;
  const uint8_t transparent = fControl.TranspIndex;
  fRow = [luts, format, w, mask, transparent](int32_t y, const uint8_t* src, uint8_t* row) {
    const TLuts& t = *luts;
    if (format == kq1g) {
      std::memset(row, 0, static_cast<size_t>((w + 7) / 8));
      for (int32_t x = 0; x < w; ++x)
        if (t.remap[src[x]]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (format == kq8p) {
      for (int32_t x = 0; x < w; ++x) row[x] = t.remap[src[x]];
    } else {
      uint8_t* d = row;
      for (int32_t x = 0; x + 1 < w; ++x, d += 3) std::memcpy(d, &t.lut4[src[x]], 4);
      std::memcpy(d, &t.lut[src[w - 1]], 3);
    }
    if (mask && std::memchr(src, transparent, static_cast<size_t>(w)))
      if (TKQMask* made = mask->Get())
        if (uint8_t* m = made->GetScanline(y))
          for (int32_t x = 0; x < w; ++x)
            if (src[x] == transparent) m[x] = 0;
  };
  return true;
}

void TGIFReader::FinishMask() {
  if (fLazyMask) {
    if (fLazyMask->Failed()) fAborting = true;
    // No pixel was transparent: no mask, as for a full one.
    if (!fLazyMask->Made()) fMask.reset();
    fLazyMask.reset();
  }
  if (fMask) {
    fMask->SyncFull();
    if (fMask->Full()) fMask.reset();
  }
}

void TGIFReader::BuildBitmap(const uint8_t* indexes, int32_t w, int32_t h) {
  if (!fBitmap) return;
  if ((w > 65000 || h > 65000) && fStream.Position() + 2000 > fSize) {
    fAborting = true;  // a damaged descriptor
    return;
  }
  if (!PrepareBitmap(w, h)) return;
  const auto row = [&](int32_t y) -> uint8_t* {
    return static_cast<uint8_t*>(fBitmap->GetScanline(y));
  };
  const auto source = [&](int32_t y) {
    return indexes + static_cast<size_t>(y) * static_cast<size_t>(w);
  };
  if (fBitmap->Location() == kqMemory) {
    // Rows held in memory stay in place: bands of them are filled at once.
    std::vector<uint8_t*> rows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      rows[static_cast<size_t>(y)] = row(y);
      if (!rows[static_cast<size_t>(y)]) {
        fAborting = true;
        return;
      }
    }
    KQRunRowBands(h, KQThreadsForImage(w, h), [&](const TKQRowBand& band) {
      for (int32_t y = band.First; y < band.End; ++y)
        fRow(y, source(y), rows[static_cast<size_t>(y)]);
    });
  } else {
    for (int32_t y = 0; y < h && !fAborting; ++y) {
      uint8_t* r = row(y);
      if (!r) {
        fAborting = true;
        break;
      }
      fRow(y, source(y), r);
    }
  }
  FinishMask();
}

}  // namespace

void KQDecodeGIF(TStream& Stream, TKQBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Mask,
                 bool NoMask) {
  TKQAbortScope abort(Progress);
  try {
    TGIFReader(Stream, Bitmap, FrameCount, IOParams, Progress, Preview, Mask, NoMask, abort.Flag())
        .Run();
  } catch (...) {
    abort.Flag() = true;
  }
}

bool KQIndexGIF(TStream& Stream, TKQGIFIndex& Index, TProgressRec& Progress) {
  TKQAbortScope abort(Progress);
  try {
    TIOParamsVals scratch(nullptr);
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    TGIFReader(Stream, nullptr, frames, scratch, Progress, true, mask, true, abort.Flag())
        .IndexFrames(Index);
  } catch (...) {
    abort.Flag() = true;
  }
  return !abort.Flag();
}

void KQDecodeGIFFrame(TStream& Stream, const TKQGIFIndex& Index, int32_t K, TKQBitmap* Bitmap,
                      TIOParamsVals& IOParams, TProgressRec& Progress,
                      std::unique_ptr<TKQMask>& Mask, bool NoMask) {
  TKQAbortScope abort(Progress);
  try {
    int32_t frames = 0;
    TGIFReader(Stream, Bitmap, frames, IOParams, Progress, false, Mask, NoMask, abort.Flag())
        .DecodeIndexed(Index, K);
  } catch (...) {
    abort.Flag() = true;
  }
}

void KQDecodeGIFFrameRows(TStream& Stream, const TKQGIFIndex& Index, int32_t K,
                          TIOParamsVals& IOParams, TProgressRec& Progress, TKQGIFFrameRows& Rows) {
  TKQAbortScope abort(Progress);
  try {
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    TGIFReader reader(Stream, nullptr, frames, IOParams, Progress, false, mask, true, abort.Flag());
    reader.SetRows(&Rows);
    reader.DecodeIndexed(Index, K);
  } catch (...) {
    abort.Flag() = true;
  }
}

void KQReadGIFStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  int32_t frames = 0;
  std::unique_ptr<TKQMask> mask;
  KQDecodeGIF(Stream, Bitmap, frames, IOParams, Progress, Preview, mask, Preview);
  if (mask && Bitmap) Bitmap->AlphaChannel()->CopyFromTKQMask(mask.get());
}

bool KQTryGIFStream(TStream& Stream, int32_t /*TryingFormat*/) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[13];
    return Stream.Size() > 13 && Stream.Read(h, 13) == 13 && h[0] == 'G' && h[1] == 'I' &&
           h[2] == 'F';
  });
}

// The reader counts every frame while it reads the parameters.
int32_t KQGIFFrameCount(TStream& Stream) {
  TIOParamsVals params(nullptr);
  TProgressRec progress;
  int32_t frames = 0;
  std::unique_ptr<TKQMask> mask;
  KQDecodeGIF(Stream, nullptr, frames, params, progress, true, mask, true);
  return frames;
}
