#pragma once

// TKQMediaFoundationSourceReader: reads video and audio samples of a media
// file, a network address or a capture device through the platform's
// source reader, describes the streams and media types as dictionaries,
// lets the caller choose each stream's type (a decoder's subtype makes the
// reader decode and convert), and hands samples out as TKQMFReceivedSample
// objects that decode themselves into a kq24RGB bitmap.
//
// A reader opened while notification receivers are registered is
// asynchronous: StartCapture starts a chain of reads on the platform
// reader's thread, samples go into a bounded queue (SamplesBufferSize;
// samples beyond it are dropped), and the receivers hear of each frame,
// of the start of capture and of the end of the stream, on that thread.
// Receivers must not block or call operations that wait for that thread.
// A reader opened without receivers is synchronous: GetNextSample waits for
// the next sample of any selected stream.
//
// Files and addresses are paced to real time; devices are not.
//
// When the media layer cannot be started, IsAvailable is false and every
// operation answers False, 0, -1, nil or an empty sample.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "core/dictionary.h"
#include "core/video_object.h"
#include "platform/media/media_type.h"
#include "platform/media/v4l2_device.h"
#include "platform/messages.h"

class TKQBitmap;
class TKQMediaFoundationVideoProcessor;
class TKQWorkStop;
class TKQMediaFoundationSourceReader;
namespace media {
class TSourceReader;
struct TReadSample;
}  // namespace media

// The stream selector of "any stream", as an empty sample's StreamIndex.
constexpr uint32_t KQMF_ANY_STREAM = 0xFFFFFFFE;

class KQ_API TKQMFReceivedSample : public TObject {
 public:
  TKQMFReceivedSample(std::unique_ptr<std::vector<uint8_t>> sample, uint32_t streamIndex,
                      uint32_t streamFlags, int64_t timeStamp,
                      std::optional<media::TMediaType> mediaType);

  // The sample's bytes; null when no sample was available.
  std::unique_ptr<std::vector<uint8_t>> Sample;
  uint32_t StreamIndex;
  uint32_t StreamFlags;
  int64_t TimeStamp;  // 100 ns
  std::optional<media::TMediaType> MediaType;
  std::string StreamType;  // major-type name of MediaType, "" without one

  // A video sample of a decoder's subtype into destBitmap (kq24RGB); False,
  // the bitmap untouched, for anything else.
  bool DecodeSample(TKQBitmap* destBitmap);
};

// Told of the reader's frames, capture starts and the end of the stream.
class KQ_API IKQMediaFoundationReaderNotifyReceiver {
 public:
  virtual ~IKQMediaFoundationReaderNotifyReceiver() = default;
  virtual void ReceiveNotify(TKQMediaFoundationSourceReader* sender,
                             TKQMediaFountationNotifyType notifyType, uint32_t dwStreamIndex,
                             uint32_t dwStreamFlags, int64_t llTimestamp,
                             const std::vector<uint8_t>* pSample,
                             const media::TMediaType* mediaType) = 0;
};

// Posts notifyMessage to a window: wParam the notify kind, lParam the reader.
class KQ_API TKQMediaFoundationReaderWindowNotifyReceiver final
    : public IKQMediaFoundationReaderNotifyReceiver {
 public:
  TKQMediaFoundationReaderWindowNotifyReceiver(HWND notifyWindow, uint32_t notifyMessage)
      : m_notifyWindow(notifyWindow), m_notifyMessage(notifyMessage) {}
  void ReceiveNotify(TKQMediaFoundationSourceReader* sender,
                     TKQMediaFountationNotifyType notifyType, uint32_t dwStreamIndex,
                     uint32_t dwStreamFlags, int64_t llTimestamp,
                     const std::vector<uint8_t>* pSample,
                     const media::TMediaType* mediaType) override;

 private:
  HWND m_notifyWindow;
  uint32_t m_notifyMessage;
};

class KQ_API TKQMediaFoundationSourceReader final : public TKQVideoObject {
 public:
  TKQMediaFoundationSourceReader();
  ~TKQMediaFoundationSourceReader() override;

  bool IsAvailable() const { return m_isAvailable; }
  bool Connected() const override;
  int32_t GetEventCode() override { return 0; }

  // Capture devices by name, listed on first use.
  std::vector<std::string> VideoInputs();
  void UpdateVideoInputs();
  // An index out of range, or a name not in VideoInputs (ignoring case),
  // raises EKQException "Invalid video input index".
  bool SetVideoInput(int32_t index);
  bool SetVideoInput(const std::string& name);

  bool SetFileInput(const std::string& filename);
  bool SetURLInput(const std::string& URL);

  int32_t StreamCount() const;
  int64_t Duration() const;
  int32_t SamplesBufferSize() const;
  void SetSamplesBufferSize(int32_t Value);

  std::string GetStreamType(int32_t streamIndex) const;
  int32_t IndexOfFirstStream(const std::string& streamType) const;
  // The index forms take valid indices; others raise std::out_of_range.
  int32_t GetMediaTypesCount(int32_t streamIndex) const;
  int32_t GetMediaTypesCount(const std::string& streamType) const;
  TKQDictionary* GetMediaType(int32_t streamIndex, int32_t mediaTypeIndex) const;
  TKQDictionary* GetMediaType(const std::string& streamType, int32_t mediaTypeIndex) const;
  TKQDictionary* GetCurrentMediaType(int32_t streamIndex) const;
  TKQDictionary* GetCurrentMediaType(const std::string& streamType) const;
  void SetSelectedStreams(int32_t streamIndex, bool selected);
  void SetSelectedStreams(const std::string& streamType, bool selected);

  bool SelectMediaType(int32_t streamIndex, int32_t mediaTypeIndex);
  bool SelectMediaType(const std::string& streamType, int32_t mediaTypeIndex);
  bool SetMediaTypeCustom(int32_t streamIndex, const std::string& jsonDescription);
  bool SetMediaTypeCustom(const std::string& streamType, const std::string& jsonDescription);
  bool SetMediaTypeVideo(int32_t streamIndex, const std::string& subTypeStr, int32_t frameWidth,
                         int32_t frameHeight, double frameRate, const std::string& videoLighting);
  bool SetMediaTypeVideo(const std::string& subTypeStr, int32_t frameWidth, int32_t frameHeight,
                         double frameRate, const std::string& videoLighting);
  bool SetMediaTypeAudio(int32_t streamIndex, const std::string& subTypeStr);
  bool SetMediaTypeAudio(const std::string& subTypeStr);

  // 100 ns units; the next sample comes from the key frame at or before it.
  // Capture pauses for the move and resumes after it.
  void SetPosition(int64_t position);

  // Asynchronous readers: False when the first read cannot be requested
  // (always for a synchronous reader).
  bool StartCapture();
  // Whether capture was on; waits up to 1 s for the outstanding read.
  bool PauseCapture();
  void ResumeCapture();
  // Pauses, empties the queue, stops the video processor and reopens a
  // device (its type choices are dropped); files and addresses only stop.
  void StopCapture();
  void Flush();
  bool Capturing();
  // Samples waiting in the queue.
  int32_t QueuedSamples();

  // Never null; owned by the caller. An empty sample (no Sample, stream
  // KQMF_ANY_STREAM, flags 0, time 0) when nothing could be read.
  std::unique_ptr<TKQMFReceivedSample> GetNextSample();

  void PushNotifyReceiver(std::shared_ptr<IKQMediaFoundationReaderNotifyReceiver> receiver);
  void PopNotifyReceiver();
  void ClearNotifyReceivers();

  // Created on first read; owned by the reader.
  TKQMediaFoundationVideoProcessor* VideoProcessor();

  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }

 private:
  enum class TInput { File, URL, Device };
  bool Open(TInput kind, const std::string& name);
  void RefreshCurrentTypes();
  bool SetCurrentType(int32_t streamIndex, const media::TMediaType& type);
  bool RequestSample();
  void OnReadSample(media::TSourceReader* sender, bool ok, media::TReadSample& sample);
  void Notify(TKQMediaFountationNotifyType kind, uint32_t streamIndex, uint32_t flags,
              int64_t timeStamp, const std::vector<uint8_t>* sample, const media::TMediaType* type);
  void PassThroughProcessor(std::optional<media::TMediaType>& type,
                            std::unique_ptr<std::vector<uint8_t>>& sample);
  void WakePacing();

  std::recursive_mutex m_lock;
  bool m_isAvailable = false;
  std::vector<media::TV4L2DeviceInfo> m_videoInputs;
  bool m_videoInputsListed = false;
  std::vector<std::shared_ptr<IKQMediaFoundationReaderNotifyReceiver>> m_notifyReceivers;
  bool m_capturing = false;
  std::deque<std::unique_ptr<TKQMFReceivedSample>> m_receivedSamples;
  int64_t m_firstTimeStamp = -1;
  bool m_delayFramePost = false;
  int32_t m_frameRequested = 0;
  std::unique_ptr<media::TSourceReader> m_sourceReader;
  std::vector<std::vector<std::unique_ptr<TKQDictionary>>> m_streams;
  std::vector<std::unique_ptr<TKQDictionary>> m_selectedMediaType;
  std::optional<std::string> m_selectedDevice;  // the device opened last
  int64_t m_duration = 0;
  std::unique_ptr<TKQMediaFoundationVideoProcessor> m_videoProcessor;
  int32_t m_samplesBufferSize = 30;
  // Pacing sleeps end early when capture pauses or the reader goes.
  std::condition_variable_any m_pacingWake;
  uint64_t m_pacingGeneration = 0;
  // The program's end stops capture and cuts a pacing sleep short.
  std::unique_ptr<TKQWorkStop> m_workStop;
};
