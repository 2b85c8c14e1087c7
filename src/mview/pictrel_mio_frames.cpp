// TPictrelMIO: loading by file type and the per-format frame loaders. The
// TIFF, ICO, DCX and DICOM loaders share one frame loop; GIF composes its
// frames (pictrel_mio_gif.cpp); AVI and other video files read through the
// input/output component's media layer. Other images go through the
// viewer's own reader.

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/numeric.h"
#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_read_context.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "codecs/tiff/tiff.h"
#include "core/buffered_streams.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bound_library.h"

namespace {

constexpr int32_t kTypeTIFF = 1, kTypeICO = 6, kTypeAVI = 15, kTypeDCX = 19, kTypeDICOM = 28;

// The frames loaded so far, seen through the viewer's paint lock: unlocked
// and finished on every path.
class TFrameRun {
 public:
  // Painting is locked before the first frame is inserted, so the viewer does not draw a list that
  // is still being filled.
  TFrameRun(TPictrelMIO& MIO, TPictrelMView& View) : fMIO(MIO), fView(View) { fView.LockPaint(); }
  // Painting is unlocked before the finish is announced, so a handler of the finish finds a viewer
  // that can draw again.
  ~TFrameRun() {
    fView.UnLockPaint();
    fMIO.DoFinishWork();
  }

 private:
  TPictrelMIO& fMIO;
  TPictrelMView& fView;
};
}  // namespace

TProgressRec TPictrelMIO::CodecProgress() {
  TProgressRec p;
  p.Sender = this;
  // The record points at fAborting instead of copying it, so a stop requested during decoding is
  // visible through the record at once. The record must not outlive the component.
  p.Aborting = &fAborting;
  return p;
}

// Makes room for one frame at idx and returns its parameters. On null the abort flag is already
// set, so a caller just leaves its loop and reports failure through the flag.
TIOParamsVals* TPictrelMIO::BeginFrame(TPictrelMView& View, int32_t idx, int32_t k) {
  View.InsertImageEx(idx, imsNever);
  TIOParamsVals* p = Params(idx);
  if (!p) {
    fAborting = true;
    return nullptr;
  }
  // The index first holds k, the page to read within the file, because the decoders get their page
  // through the parameters. LoadFrames replaces it with the list position after decoding.
  p->SetImageIndex(k);
  p->SetIsNativePixelFormat(fNativePixelFormat);
  return p;
}

void TPictrelMIO::StoreFrame(TPictrelMView& View, int32_t idx, TKQBitmap& Bitmap) {
  View.SetKQBitmapEx(idx, &Bitmap);
  // The original size is taken from the bitmap as stored, so after a resample to square pixels it
  // is the resampled size.
  View.SetImageOriginalWidth(idx, Bitmap.Width());
  View.SetImageOriginalHeight(idx, Bitmap.Height());
}

// Opens the file and hands it to one of the stream loaders, so each format needs its frame logic
// just once, in its stream version.
bool TPictrelMIO::LoadFramesFromFile(const std::string& FileName,
                                     bool (TPictrelMIO::*Load)(TStream&)) {
  TKQServiceOperation operation;
  fAborting = false;
  // Built before the streams, so it is destroyed after them and also runs when opening the file
  // throws. It puts back the previous name and stream, which keeps a nested load from disturbing
  // an outer one, and records the last file name even for a failed load.
  struct TNames {
    TPictrelMIO& m;
    const std::string& name;
    std::string saved;
    TStream* savedStream;
    ~TNames() {
      m.fLoadingFileName = saved;
      m.fLoadingFileStream = savedStream;
      m.fLastFilename = name;
    }
  } names{*this, FileName, fLoadingFileName, fLoadingFileStream};
  TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  // The frame loops go back to the start for every frame: small reads
  // through a buffer, not one system call each.
  TKQBufferedReadStream buffered(file, 65536, true);
  fLoadingFileName = FileName;
  // This must be the very object given to Load: FileOfFrames compares addresses to learn that a
  // stream is this file and can be read again by name.
  fLoadingFileStream = &buffered;
  return (this->*Load)(buffered);
}

bool TPictrelMIO::LoadFromFileTIFF(const std::string& FileName) {
  return LoadFramesFromFile(FileName, &TPictrelMIO::LoadFromStreamTIFF);
}
bool TPictrelMIO::LoadFromStreamTIFF(TStream& Stream) {
  return LoadFrames(Stream, kTypeTIFF);
}
bool TPictrelMIO::LoadFromFileGIF(const std::string& FileName) {
  return LoadFramesFromFile(FileName, &TPictrelMIO::LoadFromStreamGIF);
}
bool TPictrelMIO::LoadFromFileICO(const std::string& FileName) {
  return LoadFramesFromFile(FileName, &TPictrelMIO::LoadFromStreamICO);
}
bool TPictrelMIO::LoadFromStreamICO(TStream& Stream) {
  return LoadFrames(Stream, kTypeICO);
}
bool TPictrelMIO::LoadFromFileDCX(const std::string& FileName) {
  return LoadFramesFromFile(FileName, &TPictrelMIO::LoadFromStreamDCX);
}
bool TPictrelMIO::LoadFromStreamDCX(TStream& Stream) {
  return LoadFrames(Stream, kTypeDCX);
}
bool TPictrelMIO::LoadFromFileDICOM(const std::string& FileName) {
  return LoadFramesFromFile(FileName, &TPictrelMIO::LoadFromStreamDICOM);
}
bool TPictrelMIO::LoadFromStreamDICOM(TStream& Stream) {
  return LoadFrames(Stream, kTypeDICOM);
}

// Inserts, decodes and stores one page per turn. A page that yields no picture is removed again
// and idx stays put, so the next page takes its place: if page 1 of three is dropped and page 0 is
// at 5, page 2 lands at 6.
bool TPictrelMIO::LoadFrames(TStream& Stream, int32_t FileType) {
  TKQServiceOperation operation;
  TPictrelMView* m = MView();
  if (!m) return false;
  fAborting = false;
  TFrameRun run(*this, *m);
  TProgressRec progress = CodecProgress();
  // The image data may begin in the middle of a stream, so each rewind goes to this position and
  // not to 0.
  const int64_t start = Stream.Position();
  int32_t idx = InsertionIndex();

  // ICO, DCX and DICOM count first; TIFF learns the count reading page 0.
  int32_t n = 0;
  if (FileType == kTypeICO) n = KQICOImageCount(Stream);
  if (FileType == kTypeDCX) n = KQDCXPageCount(Stream);
  if (FileType == kTypeDICOM) n = KQDICOMImageCount(Stream);
  if ((FileType == kTypeDCX || FileType == kTypeDICOM) && n == 0) {
    fAborting = true;
    Update();
    return false;
  }
  std::unique_ptr<TDicomReadContext> dicom;
  if (FileType == kTypeDICOM) {
    try {
      // One context serves all DICOM frames and keeps what the header told it. That is why the
      // loop does not rewind the stream when dicom is set.
      dicom = std::make_unique<TDicomReadContext>(Stream, progress);
      dicom->ReadHeader();
    } catch (...) {
      fAborting = true;
      Update();
      return false;
    }
  }

  // The loop has no condition because for TIFF n is still 0 here and is filled by the first
  // decode. The test at the bottom ends it: with n = 3 the turn with k = 2 is the last, since 2 +
  // 1 >= 3.
  for (int32_t k = 0;; ++k) {
    TIOParamsVals* p = BeginFrame(*m, idx, k);
    if (!p) break;
    if (!dicom) Stream.Seek(start, soBeginning);
    auto bitmap = std::make_unique<TKQBitmap>();
    std::unique_ptr<TKQMask> mask;
    try {
      switch (FileType) {
        case kTypeTIFF:
          KQDecodeTIFF(bitmap.get(), Stream, n, *p, progress, false, mask, true, false, false,
                       false);
          break;
        case kTypeICO:
          KQDecodeICO(Stream, bitmap.get(), *p, false, progress, mask, false, false);
          break;
        case kTypeDCX:
          KQDecodeDCX(Stream, bitmap.get(), *p, progress, false);
          break;
        case kTypeDICOM:
          // The data set's tags are read once, into the first frame's parameters.
          if (k == 0) dicom->ReadTags(*p);
          dicom->GetImage(bitmap.get(), *p, false);
          break;
      }
      // The mask becomes the bitmap's alpha channel inside the try, so a failure in the copy
      // counts as a failed frame too.
      if (mask && !fAborting) bitmap->AlphaChannel()->CopyFromTKQMask(mask.get());
    } catch (...) {
      // The frame's bitmap is never stored after a decoder error.
      fAborting = true;
    }
    // A page that claims to be read but holds no picture is as bad as one
    // that failed.
    if (!fAborting && n > 0 && bitmap->IsEmpty()) fAborting = true;
    if (FileType != kTypeICO && !fAborting) {
      // A resolution of 0 or 1 counts as not given. The defaults must be in place before the
      // resample below, which works from these two values. Icons skip the whole step.
      if (p->DpiX() < 2) p->SetDpiX(GlobalSettings().DefaultDPIX());
      if (p->DpiY() < 2) p->SetDpiY(GlobalSettings().DefaultDPIY());
      if (fAutoAdjustDPI) {
        TKQBitmap* square = ResampleToSquarePixels(bitmap.get(), *p, fFilteredAdjustDPI);
        // The resample may hand back the bitmap it was given. Resetting the pointer to itself
        // would delete the picture in use, so it is replaced when the two differ.
        if (square != bitmap.get()) bitmap.reset(square);
      }
    }
    p->SetImageIndex(idx);
    p->SetFileType(FileType);
    p->SetFileName(fLoadingFileName);
    bool keep = true;
    if (fAborting) {
      // Clearing the flag lets the loop go on to the next page. The test k < n needs a known
      // count: if page 0 fails before the count is read, 0 < 0 is false and the load fails.
      if (FileType == kTypeTIFF && fAllowMalformedPages && k < n) {
        // A malformed page is kept as far as it was decoded.
        fAborting = false;
      } else {
        m->DeleteImage(idx);
        keep = false;
      }
    }
    if (keep) {
      // A malformed page that was let through may still be empty; it is removed here without
      // ending the load.
      if (n > 0 && !bitmap->IsEmpty()) {
        StoreFrame(*m, idx, *bitmap);
        m->SetImageDelayTime(idx, 100);
      } else {
        m->DeleteImage(idx);
        keep = false;
      }
    }
    bitmap.reset();
    // Progress is the share done before this page: four pages report 0, 25, 50 and 75. A handler
    // may ask to stop, so the flag is tested right after, and the page just stored stays.
    if (OnProgress && n > 0) OnProgress(this, static_cast<int>(std::trunc(k * (100.0 / n))));
    if (fAborting) break;
    if (keep) ++idx;
    if (k + 1 >= n) break;
  }
  // Update runs while painting is still locked; the TFrameRun destructor unlocks it on return.
  Update();
  return !fAborting;
}

// ---------------------------------------------------------------- video files

bool TPictrelMIO::LoadFromFileAVI(const std::string& FileName) {
  TKQServiceOperation operation;
  TPictrelMView* m = MView();
  fAborting = false;
  fLastFilename = FileName;
  if (!m) return false;
  // One bitmap is refilled for every frame through the component attached to it. It is declared
  // first so that it outlives that component.
  TKQBitmap frame;
  std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(&frame);
  int32_t n = 0;
  bool useMedia = false;
  {
    // The run has its own block so that its unlock and finish come before LoadFromMediaFile, which
    // starts a run of its own.
    TFrameRun run(*this, *m);
    n = io->OpenAVIFile(FileName);
    const double delayMs = io->Params().AVI_FrameDelayTime();
    if (n <= 0 || delayMs <= 0) {
      io->CloseAVIFile();
      // A file that is there but has no frames we can decode may still play
      // through the media layer; one that cannot be read fails here.
      TKQWideFileStream* probe = nullptr;
      try {
        probe = new TKQWideFileStream(FileName, fmOpenRead | fmShareDenyWrite);
      } catch (...) {
      }
      useMedia = probe != nullptr;
      delete probe;
      // This is the result when the probe failed too. If the media layer takes over, it clears the
      // flag and decides anew.
      fAborting = true;
    } else {
      // A file's rate and scale can make a delay far beyond 32 bits.
      const double delay = std::trunc(delayMs);
      int32_t idx = InsertionIndex();
      for (int32_t k = 0; k < n; ++k) {
        // The frame is read before a place is inserted for it, so a failure has nothing to remove
        // and the earlier frames stay.
        if (!io->LoadFromAVI(k) || frame.IsEmpty()) {
          fAborting = true;
          break;
        }
        m->InsertImageEx(idx, imsNever);
        StoreFrame(*m, idx, frame);
        // The first frame gives the size, so space for the other n - 1 is prepared once, after it
        // is stored.
        if (k == 0) m->PrepareSpaceFor(frame.Width(), frame.Height(), frame.BitCount(), n - 1);
        m->SetImageDelayTime(idx, delay);
        if (TIOParamsVals* p = Params(idx)) {
          // The frame delay in hundredths, as GIF counts it.
          p->SetGIF_DelayTime(TruncInt(delay / 10));
          p->SetBitsPerSample(io->Params().BitsPerSample());
          p->SetSamplesPerPixel(io->Params().SamplesPerPixel());
          p->SetImageIndex(idx);
          p->SetDpiX(GlobalSettings().DefaultDPIX());
          p->SetDpiY(GlobalSettings().DefaultDPIY());
          p->SetWidth(frame.Width());
          p->SetHeight(frame.Height());
          p->SetFileName(FileName);
          p->SetFileType(kTypeAVI);
          p->FreeColorMap();
        }
        if (OnProgress) OnProgress(this, static_cast<int>(std::trunc(k * (100.0 / n))));
        if (fAborting) break;
        ++idx;
      }
      io->CloseAVIFile();
      Update();
    }
  }
  if (useMedia) return LoadFromMediaFile(FileName);
  return !fAborting;
}

bool TPictrelMIO::LoadFromMediaFile(const std::string& FileName) {
  TKQServiceOperation operation;
  TPictrelMView* m = MView();
  if (!m) return false;
  fAborting = false;
  TKQBitmap frame;
  std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(&frame);
  TFrameRun run(*this, *m);
  // Declared after the run, so it is destroyed before it: the last file name is already set when
  // the finish is announced.
  struct TLast {
    TPictrelMIO& m;
    const std::string& name;
    ~TLast() { m.fLastFilename = name; }
  } last{*this, FileName};
  const int32_t n = io->OpenMediaFile(FileName);
  if (n <= 0) {
    // No duration, or no frames to address: nothing to divide by.
    fAborting = true;
    return false;
  }
  int32_t idx = InsertionIndex();
  for (int32_t k = 0; k < n; ++k) {
    m->InsertImageEx(idx, imsNever);
    if (TIOParamsVals* p = Params(idx)) {
      p->SetImageIndex(idx);
      p->SetFileType(0);
      p->SetFileName(FileName);
      p->SetIsNativePixelFormat(fNativePixelFormat);
    }
    // The read's own result is not looked at; an empty bitmap is the sign of failure. Without this
    // the previous frame would pass for the new one.
    frame.FreeImage(true);
    io->LoadFromMediaFile(k);
    if (frame.IsEmpty()) {
      // Here the place was inserted before the read, so a failed frame must be taken out again.
      m->DeleteImage(idx);
      fAborting = true;
      break;
    }
    StoreFrame(*m, idx, frame);
    // Milliseconds per frame: the duration (100-ns units) over the frames.
    m->SetImageDelayTime(idx, std::trunc(io->Params().MEDIAFILE_FrameDelayTime()));
    if (k == 0) {
      // A viewer that does not store full pictures needs room for thumbnails, so its thumbnail
      // size is used for the estimate.
      const bool full = m->StoreType() == kqtNormal;
      m->PrepareSpaceFor(full ? frame.Width() : m->ThumbWidth(),
                         full ? frame.Height() : m->ThumbHeight(), frame.BitCount(), n - 1);
    }
    if (OnProgress) OnProgress(this, static_cast<int>(std::trunc(100.0 / n * k)));
    ++idx;
    if (fAborting) break;
  }
  io->CloseMediaFile();
  Update();
  return !fAborting;
}

// ---------------------------------------------------------------- dispatch

bool TPictrelMIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat) {
  TKQServiceOperation operation;
  // The numbers match the file types the loaders store in the parameters, such as 1 for TIFF and
  // 28 for DICOM.
  switch (FileFormat) {
    case 1:
      return LoadFromFileTIFF(FileName);
    case 2:
      return LoadFromFileGIF(FileName);
    case 6:
      return LoadFromFileICO(FileName);
    case 15:
      return LoadFromFileAVI(FileName);
    case 19:
      return LoadFromFileDCX(FileName);
    case 28:
      return LoadFromFileDICOM(FileName);
    default:
      break;
  }
  fAborting = false;
  // From here the name's extension decides and the format number no longer counts: a known
  // extension goes to the single-image reader, the rest to the media layer.
  if (MView() && IsKnownFileExtension(FileName, false)) {
    LoadOneImage(&FileName, nullptr);
    // This path has no TFrameRun, so the finish is announced by hand, and success is read from the
    // flag.
    DoFinishWork();
    return !fAborting;
  }
  return LoadFromMediaFile(FileName);
}

bool TPictrelMIO::LoadFromStreamFormat(TStream& Stream, int32_t FileFormat) {
  TKQServiceOperation operation;
  switch (FileFormat) {
    case 1:
      return LoadFromStreamTIFF(Stream);
    case 2:
      return LoadFromStreamGIF(Stream);
    case 6:
      return LoadFromStreamICO(Stream);
    case 19:
      return LoadFromStreamDCX(Stream);
    case 28:
      return LoadFromStreamDICOM(Stream);
    default:
      break;
  }
  fAborting = false;
  // Format 0 is refused, as there is no name to judge a stream by. Other numbers go to the
  // single-image reader, 15 among them, since the AVI loader needs a file name.
  if (MView() && FileFormat != 0) return LoadOneImage(nullptr, &Stream);
  return false;
}
