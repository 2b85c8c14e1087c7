#pragma once

// TKQDirectShow: the video graph wrapper. It reads frames of a media file,
// a DVD or a V4L2 capture device through the platform's media graph
// (source, decoder, RGB24 conversion, an optional recorder into an AVI or
// ASF file, a sample grabber holding the last frame, a null or windowless
// renderer), announces frames and graph events to a notify window, seeks in
// media time or in frames, and copies frames into bitmaps. The connected
// device's formats, analog inputs, standards, tuner and controls are
// reached through it as well.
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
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

// Analog video standards: value i is row i of the standard table.
enum TKQTVStandard : int {
  kqvsNONE,
  kqvsNTSC_M,
  kqvsNTSC_M_J,
  kqvsNTSC_433,
  kqvsPAL_B,
  kqvsPAL_D,
  kqvsPAL_H,
  kqvsPAL_I,
  kqvsPAL_M,
  kqvsPAL_N,
  kqvsPAL_60,
  kqvsSECAM_B,
  kqvsSECAM_D,
  kqvsSECAM_G,
  kqvsSECAM_H,
  kqvsSECAM_K,
  kqvsSECAM_K1,
  kqvsSECAM_L,
  kqvsSECAM_L1,
  kqvsPAL_N_COMBO
};
using TKQTVStandards = TKQSet<TKQTVStandard, 20>;
// The name of a standard ("None", "NTSC_M", ... "PAL_N_COMBO").
KQ_API const char* KQTVStandardName(TKQTVStandard Value);

enum TKQPropertyPages : int {
  kqpVideoInput,
  kqpAudioInput,
  kqpVideoCodec,
  kqpAudioCodec,
  kqpVideoInputSource,
  kqpTuner
};
enum TKQPropertyPagesType : int { kqtFilter, kqtInput, kqtOutput };

// One capture format of the current video input.
struct KQ_API TKQVideoFormat {
  std::string Format;  // subtype name ("YUY2", "MJPG", "RGB24"...); empty when not listed
  // Bits a second at the minimum size and the shortest frame interval; 0 for
  // compressed formats. 64 bits: large sizes at high rates pass 2^31.
  int64_t BitRate = 0;
  std::string VideoStandard;  // standard names separated by single blanks
  int32_t MinWidth = 0, MinHeight = 0;
  int32_t MaxWidth = 0, MaxHeight = 0;
  int32_t GranularityX = 0, GranularityY = 0;
};

// The subtype table: capture subtypes are the device's four-character
// pixel formats. Name of a subtype ("" when not listed; a YUYV device gives
// "YUY2"), bits a pixel of a subtype (0 when not listed or compressed), and
// the subtype of a name (exact match; an unlisted name gives "CLPL", which
// no device offers).
KQ_API std::string KQDSSubtypeName(uint32_t Subtype);
KQ_API int32_t KQDSSubtypeBits(uint32_t Subtype);
KQ_API uint32_t KQDSSubtypeOfName(const std::string& Name);

// One setting a property page shows: a device control, the routed input or
// the tuner's channel. Choices name the values from Min for a list.
struct KQ_API TKQPropertySetting {
  std::string Name;
  int32_t Min = 0, Max = 0, Step = 1, Default = 0;
  int32_t Value = 0;
  bool Boolean = false;
  bool ReadOnly = false;
  std::vector<std::string> Choices;
};
struct KQ_API TKQPropertyPage {
  std::string Title;
  std::vector<TKQPropertySetting> Settings;
};

class KQ_API TKQDirectShow final : public TKQVideoObject {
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
  // Audio capture devices (ALSA capture PCMs by name), listed when read
  // while empty. The selected one is recorded with the video, through the
  // selected audio compressor (16-bit PCM without one).
  const std::vector<std::string>& AudioInputs();
  void SetAudioInput(int32_t idx, int32_t instanceIndex);
  const std::string& SelectedAudioInput() const { return fSelectedAudioInput; }

  // ---- compressors: FFmpeg's encoders by their short names ("mjpeg", "mpeg4"...)
  const std::vector<std::string>& VideoCodecs();
  const std::vector<std::string>& AudioCodecs();
  // idx < 0 releases the selection; idx past the list does nothing. Used by
  // the next Connect. With a video compressor the video path has no grabber.
  void SetVideoCodec(int32_t idx);
  void SetAudioCodec(int32_t idx);
  // The recording compressor's quality, 0 (smallest) to 1 (best); 0 while no
  // compressor records. Written values apply from the next frame on.
  double VideoCodecQuality() const;
  void SetVideoCodecQuality(double Value);

  // ---- the connected device's formats, inputs, standards and tuner
  // The capture formats read at the last Connect (kept until the next one).
  int32_t VideoFormatsCount() const { return static_cast<int32_t>(fVideoFormats.size()); }
  const std::vector<TKQVideoFormat>& VideoFormats() const { return fVideoFormats; }
  // Changes the connected device's format: the size when width and height
  // are not 0, the subtype when format is not empty. The device takes a new
  // format only while it does not stream, so the graph is rebuilt and put
  // back in its state; a format the device does not take changes nothing.
  // While recording the format stays: the rebuilt graph would start the
  // recording over.
  void SetCurrentVideoFormat(int32_t width, int32_t height, const std::string& format);
  // The device's format; without a device the grabber's size (format left
  // as it is); without either nothing changes.
  void GetCurrentVideoFormat(int32_t& width, int32_t& height, std::string& format) const;
  // Bytes of a sample in the device's format: bits x width x height / 8 of
  // its subtype; 0 without a device or for a compressed subtype.
  int64_t GetCurrentVideoSampleSize() const;
  // The device's analog inputs, read at Connect; empty without any.
  const std::vector<std::string>& VideoInputSources() const { return fVideoInputSources; }
  // The input routed to the decoder; 0 without inputs.
  int32_t VideoInputSource() const;
  void SetVideoInputSource(int32_t Value);
  // Channel of the channel plan the tuner is on (0 without tuner or off the
  // plan); writing tunes to a channel of the plan.
  int32_t TunerChannel() const;
  void SetTunerChannel(int32_t Value);
  // Fine-tunes around the current channel; true when a signal was found
  // (the tuner stays there), else the channel's own frequency is set again.
  bool TunerFindSignal();
  // The standards the device's decoder offers; empty without them.
  TKQTVStandards GetSupportedTVStandards() const;
  void SetTVStandard(TKQTVStandard Value);
  // No V4L2 decoder has a VCR locking switch: accepted and ignored.
  void SetVCRHorizontalLocking(bool Value);
  // Connects first when not connected. False without the object or without
  // pages; with checkOnly true without showing anything; otherwise shows the
  // pages through the property frame and applies what was changed there.
  bool ShowPropertyPages(TKQPropertyPages proppages, TKQPropertyPagesType proptype, bool checkOnly);

  // ---- settings used by the next Connect
  const std::string& FileInput() const { return fFileInput; }
  void SetFileInput(const std::string& Value) { fFileInput = Value; }
  // The recording of the next Connect: every frame of the video path goes
  // into this file when its extension (any case) is ".avi" or ".asf",
  // through the selected video compressor (uncompressed AVI frames without
  // one); any other extension records nothing. Disconnect finishes the file.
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

  // Writes the connected graph into a compound file, as a stream named
  // "ActiveMovieGraph" holding its filters and connections as text; nothing
  // when not connected. False when nothing was written; the file cannot be
  // written gives Reason (when asked) the save's own text (a named pipe, a
  // full device, libgsf missing). Never raises.
  bool SaveGraph(const std::string& filename, std::string* Reason = nullptr);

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
  std::string GraphDescription() const;
  void StopStreaming();

  std::unique_ptr<media::TMediaGraph> fGraph;
  media::TDvdSource* fDvd = nullptr;      // the DVD graph's source, owned by fGraph
  media::TV4L2Source* fDevice = nullptr;  // the capture graph's source, owned by fGraph
  int Fd() const;
  // Reads the connected device's formats and inputs (empties them without one).
  void RefreshDeviceLists();
  std::vector<TKQPropertyPage> PropertyPagesOf(TKQPropertyPages proppages,
                                               TKQPropertyPagesType proptype) const;
  void ApplyPropertyPages(TKQPropertyPages proppages, TKQPropertyPagesType proptype,
                          const std::vector<TKQPropertyPage>& Before,
                          const std::vector<TKQPropertyPage>& After);

  std::vector<TKQVideoFormat> fVideoFormats;
  std::vector<std::string> fVideoCodecs, fAudioCodecs;
  std::vector<std::string> fAudioInputs;
  std::string fSelectedAudioInput;
  std::string fVideoCodec, fAudioCodec;  // the selected compressors; empty for none
  double fVideoCodecQuality = 0.75;
  std::vector<std::string> fVideoInputSources;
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
