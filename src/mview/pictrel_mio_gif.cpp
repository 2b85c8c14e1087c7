// TPictrelMIO: animated GIF loading. Each frame is composed on the logical
// screen as a player shows it (the previous frame's disposal first), so
// that every stored image is a whole, full-screen picture. The file is
// walked once to find its frames, which are then decoded one after another.
// An animation of a file whose whole screens would cost far more than the
// file is worth (a screen recording: a few changing pixels a frame) keeps
// its frames in the file: each image is the frame's name, composed when it
// is shown.

#include <algorithm>
#include <cmath>
#include <memory>

#include "codecs/gif/gif_player.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "core/view_types.h"
#include "core/virtual_image_list.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bound_library.h"

namespace {
constexpr int32_t kTypeGIF = 2;
// What the composed screens of one file may cost when they are all stored:
// any animation gets this much, and more only as a multiple of the file's
// own size. GIFs made of camera clips compose to 4 to 7 times their size
// (one byte of colour and one of alpha per pixel). Beyond it the frames of
// a file stay in the file and are composed when shown.
constexpr int64_t kComposedFloorBytes = int64_t(48) << 20;
constexpr int64_t kComposedPerFileByte = 48;
// What a frame's viewer record, its parameter object with what they hold
// on the heap from the start, and the viewer's, the component's and the
// store's entries for it cost, measured with a frame of a GIF, rounded up.
constexpr int64_t kFrameRecordBytes = int64_t(6) << 10;

// What each frame costs beside its pixels: the record above, a colour
// table, the file's comments (every frame's parameters carry them) and the
// name a frame kept in its file goes by. Countless tiny frames are refused
// on this alone.
int64_t FrameBookkeepingBytes(const TKQGIFIndex& Index, size_t NameBytes) {
  int64_t bytes = kFrameRecordBytes + 256 * int64_t(sizeof(TRGB)) + int64_t(NameBytes) + 16;
  for (const std::string& c : Index.Comments) bytes += int64_t(sizeof(std::string) + c.size());
  return bytes;
}
}  // namespace

std::string TPictrelMIO::FileOfFrames(TPictrelMView& View, TStream& Stream, int64_t Start,
                                      int64_t End) {
  if (&Stream == fLoadingFileStream && !fLoadingFileName.empty()) return fLoadingFileName;
  // A stream (a download, a blob, the clipboard) has no name to read its
  // frames again by: its bytes become a file the viewer keeps while it lives.
  std::string name;
  try {
    name = KQGetTempFileName();
    View.KeepTemporaryFile(name);
    TKQSaveFileStream file(name);
    Stream.Seek(Start, soBeginning);
    if (file.CopyFrom(Stream, End - Start) != End - Start) {
      View.DeleteKeptFile(name);
      return {};
    }
    file.Commit();
  } catch (...) {
    if (!name.empty()) View.DeleteKeptFile(name);
    return {};
  }
  return name;
}

bool TPictrelMIO::LoadFromStreamGIF(TStream& Stream) {
  TKQServiceOperation operation;
  TPictrelMView* m = MView();
  if (!m) return false;
  fAborting = false;
  m->LockPaint();
  struct TEnd {
    TPictrelMIO& mio;
    TPictrelMView& view;
    ~TEnd() {
      view.UnLockPaint();
      mio.DoFinishWork();
    }
  } end{*this, *m};
  TProgressRec progress = CodecProgress();
  const int64_t start = Stream.Position();
  // One walk finds every frame; the frames are then composed one after
  // another, each decoded once.
  TKQGIFPlayer player;
  if (!player.Open(Stream, progress) || fAborting) {
    fAborting = true;
    // Refused: the stream stands where the load found it.
    Stream.Seek(start, soBeginning);
    Update();
    return false;
  }
  const TKQGIFIndex& index = player.Index();
  // The walk ends just after the trailer: what follows in the stream is not
  // the GIF's, and the GIF's own bytes are what its screens are weighed by.
  const int64_t gifEnd = player.End();
  const int64_t available = gifEnd - start;
  const int64_t budget =
      std::max(kComposedFloorBytes, std::max<int64_t>(available, 0) * kComposedPerFileByte);
  const int32_t n = player.FrameCount();
  int32_t idx = InsertionIndex();
  const int32_t first = idx;
  double delay = 100;
  int64_t storedBytes = 0;
  // A name of a temporary file is about as long as a path the caller gives.
  const int64_t bookkeeping =
      FrameBookkeepingBytes(index, std::max<size_t>(fLoadingFileName.size(), 64) + 12);
  bool refused = KQSteps(bookkeeping, n) > budget;
  // Frames kept in the file, named, composed when shown.
  bool named = false;
  std::string framesFile;
  for (int32_t k = 0; k < n && !refused; ++k) {
    TIOParamsVals* p = BeginFrame(*m, idx, k);
    if (!p) break;
    if (named) {
      // The frame's own fields without decoding it: what the index knows.
      const TKQGIFFrameEntry& e = index.Frames[static_cast<size_t>(k)];
      p->Assign(*Params(first));
      p->SetGIF_DelayTime(e.Delay);
      p->SetImageIndex(idx);
      m->SetImageFileName(idx, framesFile + "::" + std::to_string(k));
      m->SetImageBackground(idx, m->ImageBackground(first));
      if (e.Delay >= 1) delay = e.Delay * 10.0;
      m->SetImageDelayTime(idx, delay);
      ++idx;
      if (OnProgress) OnProgress(this, static_cast<int>(std::trunc(k * (100.0 / n))));
      if (fAborting) break;
      continue;
    }
    auto frame = std::make_unique<TKQBitmap>();
    try {
      // The frame as the player hands it on: composed on the screen in the
      // decoded format where that holds the screen's colours, or alone for
      // a GIF of one frame.
      TKQPixelFormat format = kqnull;
      const bool composed = player.Compose(
          Stream, k, *frame, *p, progress, available,
          [&format](int32_t, TKQBitmap*, TKQPixelFormat Format) { format = Format; });
      if (!composed) {
        fAborting = true;
        if (player.ScreenRefused()) refused = true;
      }
      if (!fAborting && n >= 2 && k == 0) {
        const int64_t each = KQVirtualImageDataSize(frame->Width(), frame->Height(),
                                                    KQPixelFormatBits[format], format, true);
        const int64_t whole = KQSteps(each + bookkeeping, n);
        if (each < 0) {
          fAborting = true;
        } else if (whole < 0 || whole > std::min(budget, m->AnimationBudget()) ||
                   !m->ImageList()->CanHold(whole)) {
          // Whole screens would cost more than the file is worth, than an
          // animation may keep or than the store's room: the frames stay in
          // the file (a stream's bytes become one). One screen must still be
          // worth the file.
          if (each > budget || !m->ImageList()->CanHold(each)) {
            fAborting = refused = true;
          } else {
            framesFile = FileOfFrames(*m, Stream, start, gifEnd);
            if (framesFile.empty())
              fAborting = refused = true;
            else
              named = true;
          }
        }
      }
      if (!fAborting && n >= 2 && !named) {
        storedBytes += KQVirtualImageDataSize(frame->Width(), frame->Height(),
                                              KQPixelFormatBits[format], format, true) +
                       bookkeeping;
        if (storedBytes > budget) fAborting = refused = true;
      }
      if (!fAborting && fAutoAdjustDPI) {
        // The picture as shown takes square pixels: the composed screen,
        // not each frame on it (a frame resampled alone would no longer
        // sit where its position puts it), so the size resampled is the
        // screen's.
        p->SetWidth(frame->Width());
        p->SetHeight(frame->Height());
        TKQBitmap* square = ResampleToSquarePixels(frame.get(), *p, fFilteredAdjustDPI);
        if (square != frame.get()) frame.reset(square);
      }
    } catch (...) {
      fAborting = true;
    }
    p->SetImageIndex(idx);
    p->SetFileType(kTypeGIF);
    p->SetFileName(fLoadingFileName);
    if (fAborting) {
      m->DeleteImage(idx);
    } else {
      StoreFrame(*m, idx, *frame);
      if (named) m->SetImageFileName(idx, framesFile + "::" + std::to_string(k));
      m->SetImageBackground(idx, KQSwapRedBlue(p->GIF_Background()));
      if (p->GIF_DelayTime() >= 1) delay = p->GIF_DelayTime() * 10.0;
      m->SetImageDelayTime(idx, delay);
      ++idx;
    }
    frame.reset();
    if (OnProgress) OnProgress(this, static_cast<int>(std::trunc(k * (100.0 / n))));
    if (fAborting) break;
  }
  if (refused) fAborting = true;
  // A refused file leaves nothing behind. A load stopped on its way keeps
  // the frames it stored; frames kept in the file cannot be shown while the
  // component is aborting, and nothing may stand in for them.
  if (refused) {
    for (int32_t i = idx - 1; i >= first; --i) m->DeleteImage(i);
    idx = first;
    // A stream's bytes kept for its frames go with them.
    if (!framesFile.empty() && framesFile != fLoadingFileName) m->DeleteKeptFile(framesFile);
  } else if (fAborting && named) {
    for (int32_t i = idx - 1; i > first; --i) m->DeleteImage(i);
    idx = std::min(idx, first + 1);
  }
  // Frames kept: the stream goes on after the GIF; none: where it was found.
  Stream.Seek(idx > first ? gifEnd : start, soBeginning);
  Update();
  return !fAborting;
}
