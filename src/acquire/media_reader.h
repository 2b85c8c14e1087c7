#pragma once

// TKQMediaFoundationSourceReader: reads video and audio samples of a media
// file through the platform's source reader, describes the file's streams
// and media types as dictionaries, lets the caller choose each stream's
// type (a decoder's subtype makes the reader decode and convert), and hands
// samples out as TKQMFReceivedSample objects that decode themselves into a
// kq24RGB bitmap. Reading is synchronous: GetNextSample waits for the next
// sample of any selected stream.
//
// When the media layer cannot be started, IsAvailable is false and every
// operation answers False, 0, -1, nil or an empty sample.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/video_object.h"
#include "platform/media/media_type.h"

class TKQBitmap;
namespace media {
class TSourceReader;
}

// The stream selector of "any stream", as an empty sample's StreamIndex.
constexpr uint32_t KQMF_ANY_STREAM = 0xFFFFFFFE;

class TKQMFReceivedSample : public TObject {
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

class TKQMediaFoundationSourceReader final : public TKQVideoObject {
 public:
  TKQMediaFoundationSourceReader();
  ~TKQMediaFoundationSourceReader() override;

  bool IsAvailable() const { return m_isAvailable; }
  bool Connected() const override;
  int32_t GetEventCode() override { return 0; }

  // No capture devices are offered: the list is empty, and selecting one
  // raises "Invalid video input index".
  std::vector<std::string> VideoInputs() const { return {}; }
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
  void SetPosition(int64_t position);
  // Never null; owned by the caller. An empty sample (no Sample, stream
  // KQMF_ANY_STREAM, flags 0, time 0) when nothing could be read.
  std::unique_ptr<TKQMFReceivedSample> GetNextSample();

  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }

 private:
  bool Open(const std::string& name);
  void RefreshCurrentTypes();
  bool SetCurrentType(int32_t streamIndex, const media::TMediaType& type);

  std::recursive_mutex m_lock;
  bool m_isAvailable = false;
  std::unique_ptr<media::TSourceReader> m_sourceReader;
  std::vector<std::vector<std::unique_ptr<TKQDictionary>>> m_streams;
  std::vector<std::unique_ptr<TKQDictionary>> m_selectedMediaType;
  int64_t m_duration = 0;
  int32_t m_samplesBufferSize = 30;
};
