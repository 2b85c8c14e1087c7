#pragma once

// TKQDirectShow: the video graph wrapper. It reads frames of a media file
// through the platform's media graph (source, decoder, RGB24 conversion, a
// sample grabber holding the last frame, a null or windowless renderer),
// announces frames and graph events to a notify window, seeks in media time
// or in frames, and copies frames into bitmaps.
//
// Messages: while AcceptNextFrame is set, every grabbed sample posts the
// new-frame message (wParam 0, lParam the wrapper) to the notify window; a
// graph event posts the event message, and GetEventCode takes it. Both are
// posted from the streaming thread; everything else runs on the caller's
// thread (the user-interface thread). Disconnect and destruction stop the
// streaming thread and withdraw the wrapper's messages still queued.
//
// Nothing here raises: a missing graph answers 0, False, tfNone or nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/video_object.h"
#include "platform/graphics.h"
#include "platform/messages.h"

class TCanvas;
class TKQBitmap;
namespace media {
class TMediaGraph;
class TDvdSource;
class TV4L2Source;
}  // namespace media

enum TKQDirectShowState : int { gsStopped, gsPaused, gsRunning };
enum TKQDSRunResult : int { kqdsSuccess, kqdsError, kqdsBusy };
enum TKQReferenceClock : int {
  rcDefault,
  rcNone,
  rcSystemClock,
  rcVideoInput,
  rcVideoOutput,
  rcAudioInput,
  rcAudioOutput
};
enum TKQDSCapturemode : int { kqdscCapture, kqdscPreview };
enum TKQTimeFormat : int { tfNone, tfFrame, tfSample, tfField, tfByte, tfTime };
enum TKQDVDMenu : int { kqdmTITLE, kqdmROOT, kqdmSUBPICTURE, kqdmAUDIO, kqdmANGLE, kqdmCHAPTER };

class TKQDirectShow final : public TKQVideoObject {
 public:
  TKQDirectShow();
  ~TKQDirectShow() override;

  // ---- capture devices
  // Video capture devices by name, listed when read while empty; equal
  // names stay separate entries.
  const std::vector<std::string>& VideoInputs();
  // idx < 0 releases the selected device; idx past the list does nothing.
  // Otherwise the instanceIndex-th device of the name VideoInputs[idx]
  // becomes the video input, and when width and height are not 0 its
  // format of that minimum size (and of format's subtype when format is not
  // empty) with the highest bit rate is set; formats of bit rate 0 are never
  // chosen, and a format the device does not take changes nothing.
  void SetVideoInput(int32_t idx, int32_t instanceIndex, int32_t width, int32_t height,
                     const std::string& format);
  // The device path of the selected video input; empty without one.
  const std::string& SelectedVideoInput() const { return fSelectedVideoInput; }

  // ---- settings used by the next Connect
  const std::string& FileInput() const { return fFileInput; }
  void SetFileInput(const std::string& Value) { fFileInput = Value; }
  // Recording is not offered: kept for callers, no file is written.
  const std::string& FileOutput() const { return fFileOutput; }
  void SetFileOutput(const std::string& Value) { fFileOutput = Value; }
  bool EnableSampleGrabber() const { return fEnableSampleGrabber; }
  void SetEnableSampleGrabber(bool Value) { fEnableSampleGrabber = Value; }
  bool RenderAudio() const { return fRenderaudio; }
  void SetRenderAudio(bool Value) { fRenderaudio = Value; }
  bool RenderVideo() const { return fRenderVideo; }
  void SetRenderVideo(bool Value) { fRenderVideo = Value; }
  TKQReferenceClock ReferenceClock() const { return fReferenceClock; }
  void SetReferenceClock(TKQReferenceClock Value) { fReferenceClock = Value; }
  int32_t ClockErrorTolerance() const { return fClockErrorTolerance; }
  void SetClockErrorTolerance(int32_t Value) { fClockErrorTolerance = Value; }
  // A DVD-Video folder (holding VIDEO_TS), or "default" (any case) for the
  // system's DVD drive: Connect then builds the DVD graph, rendering video.
  // A volume that cannot be read leaves the wrapper unconnected.
  const std::string& DVDInputPath() const { return fDVDInputPath; }
  void SetDVDInputPath(const std::string& Value) { fDVDInputPath = Value; }
  TKQDSCapturemode CaptureMode() const { return fCaptureMode; }
  void SetCaptureMode(TKQDSCapturemode Value) { fCaptureMode = Value; }

  // ---- graph
  bool Connected() const override;
  // Builds the graph of FileInput (disconnecting an existing one first).
  void Connect();
  void Disconnect();
  TKQDSRunResult Run();
  void Stop();
  void Pause();
  TKQDirectShowState State() const;

  HWND NotifyWindow() const { return fNotifyWindow; }
  void SetNotifyWindow(HWND WindowHandle, int32_t NewFrameMessage, int32_t EventMessage);
  // Takes one pending graph event; False when none is pending.
  bool GetEventCode(int32_t& Event);
  int32_t GetEventCode() override;

  // ---- time
  TKQTimeFormat TimeFormat() const;
  void SetTimeFormat(TKQTimeFormat Value);
  int64_t ConvertTimeFormat(int64_t Source, TKQTimeFormat SourceFormat,
                            TKQTimeFormat TargetFormat) const;
  int64_t Duration() const;
  int64_t Position() const;
  void SetPosition(int64_t Value);
  double Rate() const;
  void SetRate(double Value);
  bool Step(int32_t Frames);
  // 100 ns a frame; measured by running the graph when the stream does not
  // say, giving up after 2 s with 0.
  int64_t GetAverageTimePerFrame();

  // ---- frames
  // The current frame into DestBitmap: the renderer's image first (resampled
  // back to DestBitmap's former size when resample is set), then the
  // grabber's frame, which replaces it.
  void GetSample(TKQBitmap* DestBitmap, bool resample);
  // The grabbed frame (bottom-up 24-bit rows padded to 4 bytes) from buffer,
  // of which no more than len bytes are read, or from the grabber when
  // buffer is nil, into DestBitmap (made kq24RGB at the frame's size).
  void BufferToTKQBitmap(const void* buffer, int32_t len, TKQBitmap* DestBitmap);

  // ---- DVD graph; each does nothing without one
  // Selects the button at that point of the video.
  void DVDSelectAt(int32_t x, int32_t y);
  void DVDActivateButton();
  void DVDPlayAt(int32_t Title, int32_t Chapter);
  // From a time code of the title (each part a plain number).
  void DVDPlayAt(int32_t Title, uint8_t Hours, uint8_t Minutes, uint8_t Seconds, uint8_t Frames);
  void DVDShowMenu(TKQDVDMenu Menu);
  // Forwards at Speed times normal; backwards is not offered.
  void DVDPlayAdvanced(bool PlayForward, double Speed);
  // NUMOFVOLUMES, VOLUME, SIDE, NUMOFTITLES, DISCID, NUMOFCHAPTERS (of the
  // title in SubProp), TITLE, CHAPTER, TIME, TOTALTITLETIME, in any case;
  // "Invalid Property" for anything else, "" without a DVD graph.
  std::string DVDGetProperty(const std::string& Prop, const std::string& SubProp);

  // ---- windowless renderer
  void SetVideoRenderRect(const TRect& SrcRect, const TRect& DstRect);
  void GetVideoRenderRect(TRect& SrcRect, TRect& DstRect) const;
  void GetVideoRenderNativeSize(int32_t& Width, int32_t& Height) const;
  // Draws the source rectangle of the last frame into the destination
  // rectangle of DC, or of the window's own surface when DC is nil.
  void RepaintVideo(HWND hwnd, TCanvas* hdc);

 private:
  int64_t FrameTime() const;
  void StopStreaming();

  std::unique_ptr<media::TMediaGraph> fGraph;
  media::TDvdSource* fDvd = nullptr;      // the DVD graph's source, owned by fGraph
  media::TV4L2Source* fDevice = nullptr;  // the capture graph's source, owned by fGraph
  std::vector<std::string> fVideoInputs;
  std::vector<std::string> fVideoInputPaths;
  std::string fSelectedVideoInput;
  std::string fFileInput, fFileOutput, fDVDInputPath;
  bool fEnableSampleGrabber = false;
  bool fRenderaudio = false;
  bool fRenderVideo = false;
  bool fRendererActive = false;
  TKQReferenceClock fReferenceClock = rcDefault;
  int32_t fClockErrorTolerance = -1;
  TKQDSCapturemode fCaptureMode = kqdscCapture;
  TKQTimeFormat fTimeFormat = tfTime;
  // Read by the streaming thread.
  std::atomic<HWND> fNotifyWindow{0};
  std::atomic<int32_t> fNewFrameMessage{0};
  std::atomic<int32_t> fEventMessage{0};
  // Windows the wrapper posted to, whose queued messages go on Disconnect.
  std::vector<std::pair<HWND, uint32_t>> fPostedTo;
  HWND fRendererWindow = 0;
  TRect fRenderSrc{0, 0, 0, 0};
  TRect fRenderDst{0, 0, 0, 0};
  intptr_t fDrawDib = 0;
};
