// TPictrelIO: AVI files frame by frame, the video graph and media reader
// objects, and the file type of an extension.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/bitmap.h"
#include "core/packed_dib.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "core/video_object.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "io/video_object_ops.h"
#include "platform/bitmap.h"
#include "platform/media/avi_file.h"
#include "platform/media/video_graph.h"

namespace {

// Packs up to four characters with the first in the lowest byte, so "MJPG" becomes 0x47504A4D.
// Characters past the fourth are ignored, and a shorter name leaves the upper bytes zero, not
// blank.
uint32_t CodeOf(const std::string& codec) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4 && i < codec.size(); ++i)
    code |= uint32_t(static_cast<uint8_t>(codec[i])) << (8 * i);
  return code;
}

// DIB rows are padded to whole 32-bit units. Five pixels of 24 bits are 120 bits: (120 + 31) / 32
// is 4, times 4 gives 16 bytes, one more than the pixels need.
int64_t DibRowBytes(int64_t width, int64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

// The local static is built on first use, so a registration made while other statics are being
// initialized already finds a table to fill.
TKQVideoObjectOps& VideoObjectOps() {
  static TKQVideoObjectOps ops;
  return ops;
}

}  // namespace

// Replaces the whole table, so an entry left empty in Ops is lost. The callers here test each
// entry before using it.
void KQSetVideoObjectOps(const TKQVideoObjectOps& Ops) {
  VideoObjectOps() = Ops;
}

const TKQVideoObjectOps& KQVideoObjectOps() {
  return VideoObjectOps();
}

namespace {

// The attached viewer's window, created when needed; 0 without a viewer.
HWND ViewerWindow(TKQViewLink* View) {
  if (!View) return 0;
  View->HandleNeeded();
  return View->Handle();
}

// Does nothing without a reader, a window or the table entry, so callers pass what they have
// unchecked.
void PushReaderReceiver(TKQMediaFoundationSourceReader* Reader, HWND Window) {
  const TKQVideoObjectOps& ops = KQVideoObjectOps();
  if (Reader && Window && ops.PushMediaReaderWindowReceiver)
    ops.PushMediaReaderWindowReceiver(Reader, Window, KQ_WM_MEDIA_NOTIFY);
}

}  // namespace

// The graph is made on the first request and kept. Null comes back when the table cannot supply
// one, so callers must test the result.
TKQDirectShow* TPictrelIO::GetDShowParams() {
  const TKQVideoObjectOps& ops = KQVideoObjectOps();
  if (!fDShow && ops.CreateDShow && ops.FreeDShow) {
    // The free routine is stored beside the object it belongs to, which is why creation needs both
    // entries. The notify window is set here just once; RecreatedTPictrelViewHandle moves it
    // later.
    fDShow = {ops.CreateDShow(), ops.FreeDShow};
    const HWND window = ViewerWindow(fPictrelView);
    if (window && ops.SetDShowNotifyWindow)
      ops.SetDShowNotifyWindow(fDShow.get(), window, KQ_WM_VIDEO_FRAME, KQ_WM_VIDEO_EVENT);
  }
  return fDShow.get();
}

// Works like GetDShowParams: created on first request, null when the table has no entries for it,
// and tied to the viewer's window if there is one.
TKQMediaFoundationSourceReader* TPictrelIO::GetMediaFoundationSourceReader() {
  const TKQVideoObjectOps& ops = KQVideoObjectOps();
  if (!fMediaFoundationSourceReader && ops.CreateMediaReader && ops.FreeMediaReader) {
    fMediaFoundationSourceReader = {ops.CreateMediaReader(), ops.FreeMediaReader};
    PushReaderReceiver(fMediaFoundationSourceReader.get(), ViewerWindow(fPictrelView));
  }
  return fMediaFoundationSourceReader.get();
}

// Unlike GetDShowParams this never creates the graph, so asking whether video is being rendered
// has no side effect.
TKQDirectShow* TPictrelIO::VideoRenderingGraph() const {
  const TKQVideoObjectOps& ops = KQVideoObjectOps();
  if (!fDShow || !ops.DShowRendersVideo || !ops.DShowRendersVideo(fDShow.get())) return nullptr;
  return fDShow.get();
}

// Points both objects at the viewer's current window. It tests HandleAllocated first because
// reading the state here must not force a window into being.
void TPictrelIO::RecreatedTPictrelViewHandle() {
  if (!fPictrelView || !fPictrelView->HandleAllocated()) return;
  const HWND window = fPictrelView->Handle();
  const TKQVideoObjectOps& ops = KQVideoObjectOps();
  // The window is compared first, so a graph that already notifies it is left alone.
  if (fDShow && ops.DShowNotifyWindow && ops.SetDShowNotifyWindow &&
      ops.DShowNotifyWindow(fDShow.get()) != window)
    ops.SetDShowNotifyWindow(fDShow.get(), window, KQ_WM_VIDEO_FRAME, KQ_WM_VIDEO_EVENT);
  // The reader's receivers are replaced by one for the new window.
  if (fMediaFoundationSourceReader && ops.ClearMediaReaderReceivers)
    ops.ClearMediaReaderReceivers(fMediaFoundationSourceReader.get());
  PushReaderReceiver(fMediaFoundationSourceReader.get(), window);
}

// Count, name and type are reset before the open, so a failed open leaves an image count of 0
// rather than that of the previous file. The flag is cleared before CloseAVIFile so that a failure
// to finish a pending writer still shows.
int32_t TPictrelIO::OpenAVIFile(const std::string& FileName) {
  fAborting = false;
  CloseAVIFile();
  fParams->SetImageCount(0);
  fParams->SetFileName(FileName);
  fParams->SetFileType(0);
  auto reader = std::make_unique<media::TAviReader>();
  // The frame count is kept in 32 bits, so a longer stream is refused. The reader stays local
  // until it passes, which leaves IsOpenAVI false after a failure.
  if (!reader->Open(FileName) || reader->Info().Length > INT32_MAX) {
    fAborting = true;
    return 0;
  }
  fAVIReader = std::move(reader);
  const media::TAviStreamInfo& info = fAVIReader->Info();
  fParams->SetImageCount(static_cast<int32_t>(info.Length));
  // A rate of 0 gives no delay rather than a division by zero.
  fParams->SetAVI_FrameDelayTime(info.Rate == 0 ? 0.0 : 1000.0 * info.Scale / info.Rate);
  return static_cast<int32_t>(info.Length);
}

// Looks at the reader only: a file open for writing gives false.
bool TPictrelIO::IsOpenAVI() const {
  return fAVIReader && fAVIReader->IsOpen();
}

// When the work moves to a thread, the false returned here only means "not done yet"; the threaded
// call runs this same method again and does the loading.
bool TPictrelIO::LoadFromAVI(int32_t FrameIndex) {
  TLoadNotice notice(*this);
  if (MustRunAsync()) {
    StartThread(kqLoadSaveIndexRetBool, [this, FrameIndex] { LoadFromAVI(FrameIndex); });
    return false;
  }
  fAborting = false;
  // The destructor runs DoFinishWork on every exit below, early returns included. The asynchronous
  // branch has already left, so the work is finished once, by the call that does it.
  struct Finish {
    TPictrelIO* io;
    ~Finish() { io->DoFinishWork(); }
  } finish{this};
  if (!fKQBitmap || !IsOpenAVI() || FrameIndex < 0 || FrameIndex >= fAVIReader->Info().Length)
    return false;
  // On one of the component's threads into a viewer: decoded privately and
  // handed over on the user-interface thread.
  std::unique_ptr<TPrivateLoad> own = BeginPrivateLoad();
  // Everything below writes through these two references, so during a private load the component's
  // own bitmap and parameters stay untouched until HandOver.
  TKQBitmap& bitmap = own ? own->Bitmap : *fKQBitmap;
  TIOParamsVals& params = own ? own->Params : *fParams;
  const media::TAviStreamInfo& info = fAVIReader->Info();
  params.SetImageCount(static_cast<int32_t>(info.Length));
  // The delay is in milliseconds: Scale 1001 over Rate 30000 gives about 33.37.
  params.SetAVI_FrameDelayTime(info.Rate == 0 ? 0.0 : 1000.0 * info.Scale / info.Rate);
  std::vector<uint8_t> dib;
  if (!fAVIReader->GetFrame(FrameIndex, dib)) return false;
  const uint16_t bits = KQPackedDIBToBitmap(dib.data(), static_cast<int64_t>(dib.size()), &bitmap);
  if (bits == 0) {
    fAborting = true;
    return false;
  }
  // Palette depths count as one sample per pixel, 15 bits as three samples of 5, and any other
  // depth as three samples of 8.
  switch (bits) {
    case 1:
    case 4:
    case 8:
      params.SetBitsPerSample(bits);
      params.SetSamplesPerPixel(1);
      break;
    case 15:
      params.SetBitsPerSample(5);
      params.SetSamplesPerPixel(3);
      break;
    default:
      params.SetBitsPerSample(8);
      params.SetSamplesPerPixel(3);
      break;
  }
  params.SetDpiX(GlobalSettings().DefaultDPIX());
  params.SetDpiY(GlobalSettings().DefaultDPIY());
  params.SetWidth(bitmap.Width());
  params.SetHeight(bitmap.Height());
  params.SetOriginalWidth(bitmap.Width());
  params.SetOriginalHeight(bitmap.Height());
  params.FreeColorMap();
  if (own)
    HandOver(*own, false);
  else
    Update();
  return !fAborting;
}

// Reader and writer are closed together, so opening or creating one AVI file ends work on the
// other. The writer is closed explicitly before its release because only Close tells whether the
// save succeeded.
void TPictrelIO::CloseAVIFile() {
  // The file reaches its name here; a file that could not be put there is a failed save.
  if (fAVIWriter && !fAVIWriter->Close()) fAborting = true;
  fAVIWriter.reset();
  fAVIReader.reset();
}

// On success the writer is kept for SaveToAVI. A Failed result throws, the remaining ones return a
// code, and all of these set fAborting and leave no writer behind.
TKQCreateAVIFileResult TPictrelIO::CreateAVIFile(const std::string& FileName, double rate,
                                                 const std::string& codec) {
  fAborting = false;
  CloseAVIFile();
  int32_t num = 0, den = 1;
  // The writer takes the rate as a whole-number fraction; 29.97, for instance, is 2997 over 100. A
  // rate that yields no positive fraction is answered as unsupported.
  KQFloatToFraction(num, den, rate, 5e-9);
  const int32_t w = fParams->Width(), h = fParams->Height();
  auto writer = std::make_unique<media::TAviWriter>();
  // No compression dialog exists here: an empty codec is answered as a cancel.
  // The file goes through the save gate: it replaces the name only when
  // closed whole, and a pipe raises the gate's error here.
  media::TAviCreateResult r;
  // The codec is tested before the rate, so an empty codec counts as a cancel even when the rate
  // is unusable too.
  try {
    r = codec.empty() ? media::TAviCreateResult::NoCompressor
                      : (num <= 0 || den <= 0
                             ? media::TAviCreateResult::Unsupported
                             : writer->Create(FileName, static_cast<uint32_t>(num),
                                              static_cast<uint32_t>(den), CodeOf(codec), w, h, 24));
  } catch (...) {
    fAborting = true;
    throw;
  }
  switch (r) {
    case media::TAviCreateResult::OK:
      break;
    case media::TAviCreateResult::Failed:
      fAborting = true;
      throw EInvalidGraphicOperation("unable to create AVI file");
    case media::TAviCreateResult::NoCompressor:
      fAborting = true;
      return kqaviNOCOMPRESSOR;
    case media::TAviCreateResult::Memory:
      fAborting = true;
      return kqaviMEMORY;
    default:
      fAborting = true;
      return kqaviUNSUPPORTED;
  }
  fAVIWriter = std::move(writer);
  fAVIWriteBits = 0;  // fixed by the first frame
  // Name, rate and codec are kept because SaveToAVI may have to create the file again in the first
  // frame's format.
  fAVIFileName = FileName;
  fAVIRate = {static_cast<uint32_t>(num), static_cast<uint32_t>(den)};
  fAVICodec = CodeOf(codec);
  return kqaviOK;
}

// Adds the current bitmap as the next frame. Without a writer or a picture it returns quietly, and
// fAborting is not touched.
void TPictrelIO::SaveToAVI() {
  if (!fAVIWriter || !fKQBitmap || fKQBitmap->Width() <= 0) return;
  if (fKQBitmap->BitCount() != 24) fKQBitmap->SetPixelFormat(kq24RGB);
  // Parameters asking for one sample of 8 bits win over an alpha channel; otherwise alpha selects
  // 32 bits and its absence 24.
  const bool eight = fParams->BitsPerSample() == 8 && fParams->SamplesPerPixel() == 1;
  const bool alpha = fKQBitmap->HasAlphaChannel();
  const int32_t bits = eight ? 8 : (alpha ? 32 : 24);
  // The later reduction to a palette is done on this copy, so the component keeps its full-colour
  // picture.
  TKQBitmap copy(fKQBitmap);
  const int32_t w = copy.Width(), h = copy.Height();
  if (fAVIWriteBits == 0) {
    // The first frame fixes the stream's format: start the file over in it.
    fAVIWriteBits = bits;
    // CreateAVIFile opened the file as 24-bit in the parameters' size. A first frame that matches
    // goes straight in; a 320 by 240 frame with alpha, after a 640 by 480 start, makes the file
    // anew as 320 by 240 in 32 bits.
    if (bits != 24 || w != fParams->Width() || h != fParams->Height()) {
      fAVIWriter->Close();
      if (fAVIWriter->Create(fAVIFileName, fAVIRate.first, fAVIRate.second, fAVICodec, w, h,
                             bits) != media::TAviCreateResult::OK) {
        fAborting = true;
        fAVIWriter.reset();
        return;
      }
    }
  }
  // Later frames follow the stream's depth, not their own: alpha is dropped in a 24-bit stream,
  // and a frame without alpha is written as opaque in a 32-bit one.
  const int32_t outBits = fAVIWriteBits;
  if (outBits == 8) copy.SetPixelFormat(kq8p);
  const int64_t row = DibRowBytes(w, outBits);
  // Zero filling matters for the row padding, which the copies below do not reach.
  std::vector<uint8_t> rows(static_cast<size_t>(row * h), 0);
  std::vector<uint8_t> palette(1024, 0);
  TKQBitmap* a =
      (outBits == 32 && fKQBitmap->HasAlphaChannel()) ? fKQBitmap->AlphaChannel() : nullptr;
  for (int32_t y = 0; y < h; ++y) {
    // Stored bottom-up: image row y is stored row h - 1 - y.
    uint8_t* d = rows.data() + row * (h - 1 - y);
    const auto* s = static_cast<const uint8_t*>(copy.Scanline(y));
    if (outBits == 8) {
      std::memcpy(d, s, size_t(w));
    } else if (outBits == 24) {
      std::memcpy(d, s, size_t(w) * 3);
    } else {
      const auto* al = a ? static_cast<const uint8_t*>(a->Scanline(y)) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = al ? al[x] : 255;
      }
    }
  }
  if (outBits == 8)
    for (int32_t i = 0; i < 256 && i < copy.PaletteLength(); ++i) {
      // Palette entries are four bytes in blue, green, red order; the fourth byte and unused
      // entries stay zero.
      const TRGB c = copy.Palette(i);
      palette[4 * i] = c.b;
      palette[4 * i + 1] = c.g;
      palette[4 * i + 2] = c.r;
    }
  if (!fAVIWriter->WriteFrame(rows.data(), static_cast<int64_t>(rows.size()), palette.data()))
    fAborting = true;
}

// The flag is set first and cleared only once the file is accepted, so each early return reports
// failure.
int32_t TPictrelIO::OpenMediaFile(const std::string& FileName) {
  CloseMediaFile();
  fAborting = true;
  auto graph = std::make_unique<media::TMediaGraph>();
  media::TGraphOptions options;
  options.Grabber = true;
  if (!graph->Open(FileName, options)) return 0;
  graph->Pause();
  const media::TStreamInfo& info = graph->Info();
  // Without a duration or a constant rate there are no frames to address,
  // nor when the last frame's time is past 64 bits: nothing stays open.
  int64_t end = 0;
  // The overflow test also protects LoadFromMediaFile: a valid index is below the count, so its
  // product with the frame time fits as well.
  if (info.Duration <= 0 || info.FrameTime <= 0 || info.FrameCount <= 0 ||
      info.FrameCount > INT32_MAX || __builtin_mul_overflow(info.FrameCount, info.FrameTime, &end))
    return 0;
  fOpenMediaFileMul = info.FrameTime;
  fOpenMediaFileCount = static_cast<int32_t>(info.FrameCount);
  // Holds milliseconds per frame, from a duration in 100-nanosecond units: 100000000 over 250
  // frames is 10 seconds, or 40 ms each.
  fOpenMediaFileRate = double(info.Duration) / 1e7 / double(info.FrameCount) * 1000.0;
  fAborting = false;
  fParams->SetImageCount(fOpenMediaFileCount);
  fParams->SetFileType(0);
  fParams->SetFileName(FileName);
  fParams->SetWidth(info.Width);
  fParams->SetHeight(info.Height);
  fParams->SetOriginalWidth(info.Width);
  fParams->SetOriginalHeight(info.Height);
  fOpenMediaFile = std::move(graph);
  return fOpenMediaFileCount;
}

void TPictrelIO::LoadFromMediaFile(int32_t FrameIndex) {
  if (!fOpenMediaFile || !fKQBitmap || FrameIndex < 0 || FrameIndex >= fOpenMediaFileCount) return;
  fParams->SetImageIndex(FrameIndex);
  // With a frame time of 400000, frame 25 is sought at 10000000, one second in.
  fOpenMediaFile->SetPosition(FrameIndex * fOpenMediaFileMul);
  const int32_t w = fOpenMediaFile->Info().Width, h = fOpenMediaFile->Info().Height;
  const int64_t row = media::GrabbedRowBytes(w);
  std::vector<uint8_t> frame(static_cast<size_t>(fOpenMediaFile->GrabberBufferSize()));
  // The grabbed buffer must be exactly h padded rows, since the copy below addresses it by row.
  if (int64_t(frame.size()) != row * h || !fOpenMediaFile->GrabberCopy(frame.data(), row * h))
    return;
  if (!fKQBitmap->Allocate(w, h, kq24RGB)) return;
  for (int32_t y = 0; y < h; ++y)  // bottom-up rows
    std::memcpy(fKQBitmap->Scanline(y), frame.data() + row * (h - 1 - y), size_t(w) * 3);
  fParams->SetMEDIAFILE_FrameDelayTime(fOpenMediaFileRate);
  Update();
}

void TPictrelIO::CloseMediaFile() {
  fOpenMediaFile.reset();
  fOpenMediaFileCount = 0;
}

// The format table is asked first, with the dot still in place; the fixed names are a fallback.
// ".MPG" not found there becomes "mpg" and gives 23, and an unknown extension gives 0.
int32_t FileTypeFromExtension(const std::string& Ext) {
  std::string e = Ext;
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (TKQFileFormatInfo* row = FileFormatByExtension(e)) return row->FileType;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  if (e == "mpe" || e == "mpg" || e == "mpeg") return 23;
  if (e == "wmv") return 22;
  return 0;
}

int32_t FileFramesCount(const std::string& FileName) {
  const TKQFileFormatInfo* row = FileFormatByExtension(KQExtractFileExt(FileName, true));
  // Unregistered extensions and types 0 and 15 are counted by opening the file as media.
  if (row && row->FileType != 0 && row->FileType != 15) {
    // Multi-page formats count through their codec row; the others hold one image.
    const TKQCodec* codec = KQCodecByType(row->FileType);
    return codec && codec->PageCount ? KQCodecFileImageCount(FileName, row->FileType) : 1;
  }
  // Creating the component takes a bitmap, but no frame is decoded into it: opening alone yields
  // the count.
  TKQBitmap bitmap;
  auto io = TPictrelIO::CreateFromBitmap(&bitmap);
  return io->OpenMediaFile(FileName);
}
