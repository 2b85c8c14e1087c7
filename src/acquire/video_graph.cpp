#include "acquire/video_graph.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "core/packed_dib.h"
#include "platform/compound_file.h"
#include "platform/controls.h"
#include "platform/media/dvd_source.h"
#include "platform/media/media_recorder.h"
#include "platform/media/media_type.h"
#include "platform/media/v4l2_source.h"
#include "platform/media/video_graph.h"
#include "proc/pictrel_proc.h"

namespace {

// How long the frame-time measurement waits for the position to move.
constexpr auto kMeasureLimit = std::chrono::seconds(2);

}  // namespace

TKQDirectShow::TKQDirectShow() {
  fDrawDib = KQDrawDibOpen();
}

TKQDirectShow::~TKQDirectShow() {
  Disconnect();
  KQDrawDibClose(fDrawDib);
}

bool TKQDirectShow::Connected() const {
  return fGraph != nullptr;
}

void TKQDirectShow::Connect() {
  // A graph left running would keep posting for an object about to change.
  if (fGraph) Disconnect();
  AcceptNextFrame = true;
  if (fFileInput.empty() && fDVDInputPath.empty() && fSelectedVideoInput.empty()) return;

  media::TGraphOptions options;
  // A compressor ends the video path: no grabber behind it.
  options.Grabber = fEnableSampleGrabber && fVideoCodec.empty();
  options.Renderer = fRenderVideo;
  switch (fReferenceClock) {
    case rcDefault:
    case rcSystemClock:
      options.Clock = true;
      break;
    case rcVideoOutput:
      options.Clock = fRenderVideo;
      break;
    default:
      options.Clock = false;
      break;  // no such device here: run unclocked
  }
  auto graph = std::make_unique<media::TMediaGraph>();
  if (fDVDInputPath.empty()) {
    std::string ext = std::filesystem::path(fFileOutput).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".avi" || ext == ".asf") {
      auto recorder =
          std::make_unique<media::TMediaRecorder>(fFileOutput, ext.substr(1), fVideoCodec);
      recorder->SetQuality(fVideoCodecQuality);
      if (!fSelectedAudioInput.empty()) recorder->SetAudio(fSelectedAudioInput, fAudioCodec);
      graph->SetRecorder(std::move(recorder));
    }
  }
  if (options.Grabber && fNotifyWindow != 0) {
    graph->OnSample = [this] {
      // Streaming thread: only a post, never a copy or a wait.
      const HWND wnd = fNotifyWindow.load();
      if (AcceptNextFrame && wnd != 0)
        PostMessage(wnd, static_cast<uint32_t>(fNewFrameMessage.load()), 0,
                    reinterpret_cast<intptr_t>(this));
    };
  }
  graph->OnEvent = [this](int32_t) {
    const HWND wnd = fNotifyWindow.load();
    if (wnd != 0)
      PostMessage(wnd, static_cast<uint32_t>(fEventMessage.load()), 0,
                  reinterpret_cast<intptr_t>(this));
  };
  if (!fDVDInputPath.empty()) {
    // The DVD graph renders its video; it has no grabber.
    fRenderVideo = true;
    options.Renderer = true;
    options.Grabber = false;
    options.Clock = true;
    auto dvd = std::make_unique<media::TDvdSource>();
    media::TDvdSource* source = dvd.get();
    if (!dvd->Open(fDVDInputPath) || !graph->OpenSource(std::move(dvd), options)) return;
    fDvd = source;
  } else if (!fSelectedVideoInput.empty()) {
    // A live device: frames as they come, no clock of ours.
    options.Clock = false;
    auto device = std::make_unique<media::TV4L2Source>();
    media::TV4L2Source* source = device.get();
    if (!device->Open(fSelectedVideoInput) || !graph->OpenSource(std::move(device), options))
      return;
    fDevice = source;
  } else if (!graph->Open(fFileInput, options)) {
    return;
  }
  fGraph = std::move(graph);
  RefreshDeviceLists();
  fTimeFormat = tfTime;
  fRendererActive = fRenderVideo;
  if (fRendererActive) {
    fRendererWindow = fNotifyWindow;
    fRenderSrc = TRect{0, 0, fGraph->Info().Width, fGraph->Info().Height};
    fRenderDst = TRect{0, 0, 0, 0};
    if (fRendererWindow != 0) InvalidateRect(fRendererWindow, nullptr, false);
  }
}

void TKQDirectShow::StopStreaming() {
  if (fGraph) fGraph->Close();  // joins the streaming thread
  for (const auto& [wnd, msg] : fPostedTo)
    RemovePostedMessages(wnd, msg, reinterpret_cast<intptr_t>(this));
}

void TKQDirectShow::Disconnect() {
  StopStreaming();
  fDvd = nullptr;
  fDevice = nullptr;
  fGraph.reset();
  fRendererActive = false;
  fRendererWindow = 0;
}

TKQDSRunResult TKQDirectShow::Run() {
  EndOfStream = false;
  if (!fGraph) return kqdsError;
  fGraph->Run();
  return kqdsSuccess;
}

void TKQDirectShow::Stop() {
  if (fGraph) fGraph->Stop();
}

void TKQDirectShow::Pause() {
  if (fGraph) fGraph->Pause();
}

TKQDirectShowState TKQDirectShow::State() const {
  if (!fGraph) return gsStopped;
  switch (fGraph->State()) {
    case media::TGraphState::Paused:
      return gsPaused;
    case media::TGraphState::Running:
      return gsRunning;
    default:
      return gsStopped;
  }
}

std::string TKQDirectShow::GraphDescription() const {
  // Filters by the names the graph gives them, in building order, then
  // the connections of the video path.
  std::vector<std::pair<std::string, std::string>> filters;  // name, what it is
  if (fDvd)
    filters.push_back({"DVD Navigator", fDVDInputPath});
  else if (fDevice)
    filters.push_back({"VideoCapture", fSelectedVideoInput});
  else
    filters.push_back({"FileFilter", fFileInput});
  if (!fVideoCodec.empty())
    filters.push_back({"VideoCodec", fVideoCodec});
  else
    filters.push_back({"ColorConverter", "RGB24"});
  if (fGraph->Options().Grabber) filters.push_back({"SampleGrabber", "RGB24"});
  if (fRendererActive)
    filters.push_back({"Video Mixing Renderer", ""});
  else if (!fGraph->Recorder())
    filters.push_back({"NullRenderer", ""});
  if (fGraph->Recorder()) filters.push_back({"Mux", fFileOutput});
  std::string text = "FILTERS\n";
  for (const auto& [name, what] : filters) text += "\"" + name + "\" \"" + what + "\"\n";
  text += "CONNECTIONS\n";
  for (size_t i = 1; i < filters.size(); ++i)
    text += "\"" + filters[i - 1].first + "\" \"" + filters[i].first + "\"\n";
  text += "END\n";
  return text;
}

bool TKQDirectShow::SaveGraph(const std::string& filename, std::string* Reason) {
  if (Reason) Reason->clear();
  if (!fGraph) return false;
  const std::string text = GraphDescription();
  try {
    KQWriteCompoundFile(filename,
                        {{"ActiveMovieGraph", std::vector<uint8_t>(text.begin(), text.end())}});
  } catch (const std::exception& e) {
    if (Reason) *Reason = e.what();
    return false;
  }
  return true;
}

void TKQDirectShow::SetNotifyWindow(HWND WindowHandle, int32_t NewFrameMessage,
                                    int32_t EventMessage) {
  fNewFrameMessage = NewFrameMessage;
  fEventMessage = EventMessage;
  fNotifyWindow = WindowHandle;
  if (WindowHandle == 0) return;
  for (uint32_t msg :
       {static_cast<uint32_t>(NewFrameMessage), static_cast<uint32_t>(EventMessage)}) {
    std::pair<HWND, uint32_t> key{WindowHandle, msg};
    if (std::find(fPostedTo.begin(), fPostedTo.end(), key) == fPostedTo.end())
      fPostedTo.push_back(key);
  }
}

bool TKQDirectShow::GetEventCode(int32_t& Event) {
  if (!fGraph) return false;
  return fGraph->GetEvent(Event);
}

int32_t TKQDirectShow::GetEventCode() {
  int32_t code = 0;
  return GetEventCode(code) ? code : 0;
}

// ---------------------------------------------------------------- time

int64_t TKQDirectShow::FrameTime() const {
  return fGraph ? fGraph->Info().FrameTime : 0;
}

TKQTimeFormat TKQDirectShow::TimeFormat() const {
  return fGraph ? fTimeFormat : tfNone;
}

void TKQDirectShow::SetTimeFormat(TKQTimeFormat Value) {
  if (!fGraph) return;
  // Media time always; frames only at a constant, known rate.
  if (Value == tfTime || (Value == tfFrame && FrameTime() > 0)) fTimeFormat = Value;
}

int64_t TKQDirectShow::ConvertTimeFormat(int64_t Source, TKQTimeFormat SourceFormat,
                                         TKQTimeFormat TargetFormat) const {
  if (!fGraph) return 0;
  if (SourceFormat == TargetFormat && (SourceFormat == tfTime || SourceFormat == tfFrame))
    return Source;
  const int64_t ft = FrameTime();
  if (ft <= 0) return 0;
  if (SourceFormat == tfFrame && TargetFormat == tfTime) return Source * ft;
  if (SourceFormat == tfTime && TargetFormat == tfFrame) return Source / ft;
  return 0;
}

int64_t TKQDirectShow::Duration() const {
  if (!fGraph) return 0;
  return fTimeFormat == tfFrame ? fGraph->Info().FrameCount : fGraph->Info().Duration;
}

int64_t TKQDirectShow::Position() const {
  if (!fGraph) return 0;
  const int64_t t = fGraph->Position();
  if (fTimeFormat != tfFrame) return t;
  const int64_t ft = FrameTime();
  return ft > 0 ? (t + ft / 2) / ft : 0;
}

void TKQDirectShow::SetPosition(int64_t Value) {
  if (!fGraph) return;
  // The graph cues the frame before returning: nothing to wait for.
  if (fTimeFormat == tfFrame) {
    const int64_t ft = FrameTime();
    if (Value > INT64_MAX / std::max<int64_t>(ft, 1)) return;
    Value *= ft;
  }
  fGraph->SetPosition(Value);
}

double TKQDirectShow::Rate() const {
  return fGraph ? fGraph->Rate() : 0;
}

void TKQDirectShow::SetRate(double Value) {
  if (fGraph) fGraph->SetRate(Value);
}

bool TKQDirectShow::Step(int32_t Frames) {
  return fGraph && fGraph->Step(Frames);
}

int64_t TKQDirectShow::GetAverageTimePerFrame() {
  if (!fGraph) return 0;
  if (fGraph->Options().Grabber && FrameTime() > 0) return FrameTime();
  // Measure: run until the position moves from the first non-zero one.
  const TKQTimeFormat saved = fTimeFormat;
  fTimeFormat = tfTime;
  Run();
  const auto start = std::chrono::steady_clock::now();
  int64_t reference = 0, result = 0;
  while (std::chrono::steady_clock::now() - start < kMeasureLimit) {
    const int64_t p = Position();
    if (reference == 0) {
      reference = p;
    } else if (p != reference) {
      result = p - reference;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Pause();
  fTimeFormat = saved;
  return result;
}

// ---------------------------------------------------------------- frames

void TKQDirectShow::GetSample(TKQBitmap* DestBitmap, bool resample) {
  if (!fGraph || !DestBitmap) return;
  if (fRendererActive) {
    std::vector<uint8_t> rows;
    int32_t w = 0, h = 0;
    if (fGraph->RendererFrame(rows, w, h)) {
      const int32_t oldWidth = DestBitmap->Width(), oldHeight = DestBitmap->Height();
      // The renderer hands out its image as a packed bitmap.
      std::vector<uint8_t> dib(40 + rows.size());
      auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
      };
      put32(0, 40);
      put32(4, static_cast<uint32_t>(w));
      put32(8, static_cast<uint32_t>(h));
      dib[12] = 1;
      dib[14] = 24;
      put32(20, static_cast<uint32_t>(rows.size()));
      std::memcpy(dib.data() + 40, rows.data(), rows.size());
      KQPackedDIBToBitmap(dib.data(), static_cast<int64_t>(dib.size()), DestBitmap);
      if (resample) {
        auto proc = TPictrelProc::CreateFromBitmap(DestBitmap);
        proc->SetAutoUndo(false);
        proc->Resample(oldWidth, oldHeight, rfNone, false);
      }
    }
  }
  if (fGraph->Options().Grabber) BufferToTKQBitmap(nullptr, 0, DestBitmap);
}

void TKQDirectShow::BufferToTKQBitmap(const void* buffer, int32_t len, TKQBitmap* DestBitmap) {
  if (!fGraph || !fGraph->Options().Grabber || !DestBitmap) return;
  const int32_t width = fGraph->Info().Width, height = fGraph->Info().Height;
  if (width <= 0 || height <= 0) return;
  if (DestBitmap->Location() == kqFile) DestBitmap->SetLocation(kqMemory);
  if (DestBitmap->PixelFormat() != kq24RGB || DestBitmap->Width() != width ||
      DestBitmap->Height() != height) {
    if (!DestBitmap->Allocate(width, height, kq24RGB)) return;
  }
  const int64_t srcRow = media::GrabbedRowBytes(width);
  const int64_t frameSize = srcRow * height;
  const int64_t rowLen = DestBitmap->RowLen();
  // One bottom-up block, rows padded like the frame's: the frame fits as is.
  auto* last = static_cast<uint8_t*>(DestBitmap->Scanline(height - 1));
  const bool oneBlock =
      DestBitmap->Origin() == kqboBOTTOMLEFT && rowLen == srcRow &&
      static_cast<uint8_t*>(DestBitmap->Scanline(0)) == last + srcRow * (height - 1);

  auto copyRows = [&](const uint8_t* src, int64_t size) {
    if (oneBlock && size >= frameSize) {
      std::memcpy(last, src, static_cast<size_t>(frameSize));
      return;
    }
    const int64_t rowBytes = std::min<int64_t>(int64_t(width) * 3, rowLen);
    for (int32_t r = 0; r < height; ++r) {
      // Row r of the buffer is image row height - 1 - r; stop where the buffer ends.
      if (int64_t(r) * srcRow + rowBytes > size) break;
      std::memcpy(DestBitmap->Scanline(height - 1 - r), src + int64_t(r) * srcRow,
                  static_cast<size_t>(rowBytes));
    }
  };

  if (buffer) {
    if (len > 0) copyRows(static_cast<const uint8_t*>(buffer), len);
    return;
  }
  const int64_t size = fGraph->GrabberBufferSize();
  if (size == 0) return;
  if (oneBlock && size == frameSize) {
    fGraph->GrabberCopy(last, size);
    return;
  }
  std::vector<uint8_t> temp(static_cast<size_t>(size));
  if (fGraph->GrabberCopy(temp.data(), size)) copyRows(temp.data(), size);
}

// ---------------------------------------------------------------- renderer

void TKQDirectShow::SetVideoRenderRect(const TRect& SrcRect, const TRect& DstRect) {
  if (!fGraph || !fRendererActive) return;
  fRenderSrc = SrcRect;
  fRenderDst = DstRect;
}

void TKQDirectShow::GetVideoRenderRect(TRect& SrcRect, TRect& DstRect) const {
  if (!fGraph || !fRendererActive) return;
  SrcRect = fRenderSrc;
  DstRect = fRenderDst;
}

void TKQDirectShow::GetVideoRenderNativeSize(int32_t& Width, int32_t& Height) const {
  if (!fGraph || !fRendererActive) return;
  Width = fGraph->Info().Width;
  Height = fGraph->Info().Height;
}

void TKQDirectShow::RepaintVideo(HWND hwnd, TCanvas* hdc) {
  if (!fGraph || !fRendererActive) return;
  TCanvas* canvas = hdc;
  if (!canvas) {
    TWinControl* control = FindControl(hwnd);
    if (!control) return;
    canvas = control->Canvas();
  }
  std::vector<uint8_t> rows;
  int32_t w = 0, h = 0;
  if (!fGraph->RendererFrame(rows, w, h)) return;
  TKQBitmap frame;
  frame.EncapsulateMemory(rows.data(), w, h, kq24RGB, false, kqboBOTTOMLEFT);
  const TRect& s = fRenderSrc;
  const TRect& d = fRenderDst;
  if (d.Right <= d.Left || d.Bottom <= d.Top || s.Right <= s.Left || s.Bottom <= s.Top) return;
  KQDrawDibDraw(fDrawDib, canvas, d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top, &frame, s.Left,
                s.Top, s.Right - s.Left, s.Bottom - s.Top, 0);
}

// ---------------------------------------------------------------- DVD

void TKQDirectShow::DVDSelectAt(int32_t x, int32_t y) {
  if (fDvd) fDvd->SelectAt(x, y);
}

void TKQDirectShow::DVDActivateButton() {
  if (fDvd) fDvd->ActivateButton();
}

void TKQDirectShow::DVDPlayAt(int32_t Title, int32_t Chapter) {
  if (fDvd) fDvd->PlayChapter(Title, Chapter);
}

void TKQDirectShow::DVDPlayAt(int32_t Title, uint8_t Hours, uint8_t Minutes, uint8_t Seconds,
                              uint8_t Frames) {
  if (fDvd) fDvd->PlayTime(Title, {Hours, Minutes, Seconds, Frames});
}

void TKQDirectShow::DVDShowMenu(TKQDVDMenu Menu) {
  // The navigator numbers its menus from 2.
  if (fDvd) fDvd->ShowMenu(static_cast<int32_t>(Menu) + 2);
}

void TKQDirectShow::DVDPlayAdvanced(bool PlayForward, double Speed) {
  if (fDvd && PlayForward) SetRate(Speed);
}

namespace {

std::string TwoDigits(int32_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string TimeCode(const media::TDvdTime& t) {
  return TwoDigits(t.Hours) + ": " + TwoDigits(t.Minutes) + ": " + TwoDigits(t.Seconds) + ": " +
         TwoDigits(t.Frames);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string TKQDirectShow::DVDGetProperty(const std::string& Prop, const std::string& SubProp) {
  if (!fDvd) return {};
  const std::string prop = Upper(Prop), sub = Upper(SubProp);
  const media::TDvdVolumeInfo volume = fDvd->VolumeInfo();
  int32_t title = 0, chapter = 0;
  if (prop == "NUMOFVOLUMES") return std::to_string(volume.Volumes);
  if (prop == "VOLUME") return std::to_string(volume.Volume);
  if (prop == "SIDE") return std::to_string(volume.Side);
  if (prop == "NUMOFTITLES") return std::to_string(fDvd->TitleCount());
  if (prop == "DISCID") {
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llX", static_cast<unsigned long long>(volume.DiscID));
    return hex;
  }
  if (prop == "NUMOFCHAPTERS") {
    if (sub.empty()) return "Invalid Property";
    int32_t n = 1;
    const auto r = std::from_chars(sub.data(), sub.data() + sub.size(), n);
    if (r.ec != std::errc() || r.ptr != sub.data() + sub.size()) n = 1;
    return std::to_string(fDvd->ChapterCount(n));
  }
  if (prop == "TITLE" || prop == "CHAPTER") {
    fDvd->Location(title, chapter);
    return std::to_string(prop == "TITLE" ? title : chapter);
  }
  if (prop == "TIME") return TimeCode(fDvd->CurrentTime());
  if (prop == "TOTALTITLETIME") return TimeCode(fDvd->TitleTime());
  return "Invalid Property";
}
