#include "acquire/media_reader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <thread>

#include "acquire/media_decoders.h"
#include "acquire/media_types.h"
#include "acquire/media_video_processor.h"
#include "core/defs.h"
#include "platform/media/source_reader.h"
#include "platform/thread.h"

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The longest a paced sample waits: a stream whose time stamps jump ahead
// does not stall the reader.
constexpr int64_t kMaxPacingMs = 2000;

}  // namespace

void TKQMediaFoundationReaderWindowNotifyReceiver::ReceiveNotify(
    TKQMediaFoundationSourceReader* sender, TKQMediaFountationNotifyType notifyType, uint32_t,
    uint32_t, int64_t, const std::vector<uint8_t>*, const media::TMediaType*) {
  PostMessage(m_notifyWindow, m_notifyMessage, static_cast<uintptr_t>(notifyType),
              reinterpret_cast<intptr_t>(static_cast<TKQVideoObject*>(sender)));
}

// ---------------------------------------------------------------- samples

TKQMFReceivedSample::TKQMFReceivedSample(std::unique_ptr<std::vector<uint8_t>> sample,
                                         uint32_t streamIndex, uint32_t streamFlags,
                                         int64_t timeStamp,
                                         std::optional<media::TMediaType> mediaType)
    : Sample(std::move(sample)),
      StreamIndex(streamIndex),
      StreamFlags(streamFlags),
      TimeStamp(timeStamp),
      MediaType(std::move(mediaType)) {
  if (MediaType) StreamType = KQMFMajorTypeOf(*MediaType);
}

bool TKQMFReceivedSample::DecodeSample(TKQBitmap* destBitmap) {
  if (StreamType != "Video" || !MediaType || !Sample || Sample->empty() || !destBitmap)
    return false;
  if (Sample->size() > std::numeric_limits<uint32_t>::max()) return false;
  media::TGuid sub{};
  MediaType->GetGUID(media::TAttr::SubType, sub);
  const std::string name = KQMFSubTypeToName(sub);
  uint32_t width = 0, height = 0;
  KQMFGetFrameSize(*MediaType, width, height);
  const int32_t stride = KQMFGetDefaultStride(*MediaType, sub, width);
  if (stride == 0) return false;
  TKQMediaFoundationVideoSampleDecoder* decoder = KQMFFindDecoder(name);
  if (!decoder) return false;
  return decoder->Decode(width, height, stride, Sample->data(),
                         static_cast<uint32_t>(Sample->size()), destBitmap);
}

// ---------------------------------------------------------------- reader

TKQMediaFoundationSourceReader::TKQMediaFoundationSourceReader() {
  m_isAvailable = KQMFStartup();
  if (!m_isAvailable) return;
  m_workStop = std::make_unique<TKQWorkStop>([this] {
    {
      std::lock_guard lock(m_lock);
      m_capturing = false;
    }
    WakePacing();
  });
}

TKQMediaFoundationSourceReader::~TKQMediaFoundationSourceReader() {
  if (!m_isAvailable) return;
  m_workStop.reset();
  PauseCapture();
  Flush();
  // Waits for the reader's thread: no answer reaches a reader that is gone.
  std::unique_ptr<media::TSourceReader> reader;
  {
    std::lock_guard lock(m_lock);
    reader = std::move(m_sourceReader);
  }
  reader.reset();
  m_videoProcessor.reset();
  KQMFShutdown();
}

bool TKQMediaFoundationSourceReader::Connected() const {
  return m_sourceReader != nullptr;
}

void TKQMediaFoundationSourceReader::UpdateVideoInputs() {
  if (!m_isAvailable) return;
  m_videoInputs = media::ListV4L2CaptureDevices();
  m_videoInputsListed = true;
}

std::vector<std::string> TKQMediaFoundationSourceReader::VideoInputs() {
  std::vector<std::string> names;
  if (!m_isAvailable) return names;
  if (!m_videoInputsListed) UpdateVideoInputs();
  for (const auto& d : m_videoInputs) names.push_back(d.Card);
  return names;
}

bool TKQMediaFoundationSourceReader::SetVideoInput(int32_t index) {
  if (!m_isAvailable) return false;
  if (!m_videoInputsListed) UpdateVideoInputs();
  if (index < 0 || index >= static_cast<int32_t>(m_videoInputs.size()))
    throw EKQException("Invalid video input index");
  return Open(TInput::Device, m_videoInputs[index].Path);
}

bool TKQMediaFoundationSourceReader::SetVideoInput(const std::string& name) {
  if (!m_isAvailable) return false;
  const std::vector<std::string> names = VideoInputs();
  for (size_t i = 0; i < names.size(); ++i)
    if (SameIgnoringCase(names[i], name)) return SetVideoInput(static_cast<int32_t>(i));
  throw EKQException("Invalid video input index");
}

bool TKQMediaFoundationSourceReader::Open(TInput kind, const std::string& name) {
  if (!m_isAvailable) return false;
  // The old reader goes outside the lock: its thread may be waiting for it.
  std::unique_ptr<media::TSourceReader> old;
  bool async = false;
  {
    std::lock_guard lock(m_lock);
    old = std::move(m_sourceReader);
    m_streams.clear();
    m_duration = 0;
    m_selectedDevice.reset();
    if (kind == TInput::Device) m_selectedDevice = name;
    m_delayFramePost = kind != TInput::Device;
    // The mode is fixed now: asynchronous exactly when receivers exist.
    async = !m_notifyReceivers.empty();
  }
  old.reset();
  auto reader = std::make_unique<media::TSourceReader>();
  media::TReadCallback callback;
  if (async)
    callback = [this](media::TSourceReader* sender, bool ok, media::TReadSample& sample) {
      OnReadSample(sender, ok, sample);
    };
  bool opened = false;
  switch (kind) {
    case TInput::File:
      opened = reader->OpenFile(name, std::move(callback));
      break;
    case TInput::URL:
      opened = reader->OpenURL(name, std::move(callback));
      break;
    case TInput::Device:
      opened = reader->OpenDevice(name, std::move(callback));
      break;
  }
  if (!opened) return false;
  std::lock_guard lock(m_lock);
  for (uint32_t i = 0; i < reader->StreamCount(); ++i) {
    std::vector<std::unique_ptr<TKQDictionary>> types;
    media::TMediaType t;
    for (uint32_t k = 0; reader->GetNativeMediaType(i, k, t); ++k)
      types.push_back(KQMFMediaTypeToDictionary(t));
    if (types.empty()) break;
    m_streams.push_back(std::move(types));
  }
  m_duration = reader->Duration();
  m_sourceReader = std::move(reader);
  return true;
}

bool TKQMediaFoundationSourceReader::SetFileInput(const std::string& filename) {
  return Open(TInput::File, filename);
}

bool TKQMediaFoundationSourceReader::SetURLInput(const std::string& URL) {
  return Open(TInput::URL, URL);
}

int32_t TKQMediaFoundationSourceReader::StreamCount() const {
  return static_cast<int32_t>(m_streams.size());
}

int64_t TKQMediaFoundationSourceReader::Duration() const {
  return m_duration;
}

int32_t TKQMediaFoundationSourceReader::SamplesBufferSize() const {
  return m_samplesBufferSize;
}

void TKQMediaFoundationSourceReader::SetSamplesBufferSize(int32_t Value) {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_lock);
  m_samplesBufferSize = Value;
}

std::string TKQMediaFoundationSourceReader::GetStreamType(int32_t streamIndex) const {
  if (!m_isAvailable) return {};
  return m_streams.at(streamIndex).at(0)->GetString("MajorType");
}

int32_t TKQMediaFoundationSourceReader::IndexOfFirstStream(const std::string& streamType) const {
  for (int32_t i = 0; i < StreamCount(); ++i)
    if (SameIgnoringCase(GetStreamType(i), streamType)) return i;
  return -1;
}

int32_t TKQMediaFoundationSourceReader::GetMediaTypesCount(int32_t streamIndex) const {
  if (!m_isAvailable) return 0;
  return static_cast<int32_t>(m_streams.at(streamIndex).size());
}

int32_t TKQMediaFoundationSourceReader::GetMediaTypesCount(const std::string& streamType) const {
  const int32_t i = IndexOfFirstStream(streamType);
  return i < 0 ? 0 : GetMediaTypesCount(i);
}

TKQDictionary* TKQMediaFoundationSourceReader::GetMediaType(int32_t streamIndex,
                                                            int32_t mediaTypeIndex) const {
  if (!m_isAvailable) return nullptr;
  return m_streams.at(streamIndex).at(mediaTypeIndex).get();
}

TKQDictionary* TKQMediaFoundationSourceReader::GetMediaType(const std::string& streamType,
                                                            int32_t mediaTypeIndex) const {
  const int32_t i = IndexOfFirstStream(streamType);
  return i < 0 ? nullptr : GetMediaType(i, mediaTypeIndex);
}

TKQDictionary* TKQMediaFoundationSourceReader::GetCurrentMediaType(int32_t streamIndex) const {
  if (streamIndex < 0 || streamIndex >= static_cast<int32_t>(m_selectedMediaType.size()))
    return nullptr;
  return m_selectedMediaType[streamIndex].get();
}

TKQDictionary* TKQMediaFoundationSourceReader::GetCurrentMediaType(
    const std::string& streamType) const {
  const int32_t i = IndexOfFirstStream(streamType);
  return i < 0 ? nullptr : GetCurrentMediaType(i);
}

void TKQMediaFoundationSourceReader::SetSelectedStreams(int32_t streamIndex, bool selected) {
  if (m_sourceReader && streamIndex >= 0)
    m_sourceReader->SetStreamSelection(static_cast<uint32_t>(streamIndex), selected);
}

void TKQMediaFoundationSourceReader::SetSelectedStreams(const std::string& streamType,
                                                        bool selected) {
  const int32_t i = IndexOfFirstStream(streamType);
  if (i >= 0) SetSelectedStreams(i, selected);
}

void TKQMediaFoundationSourceReader::RefreshCurrentTypes() {
  m_selectedMediaType.clear();
  media::TMediaType t;
  for (int32_t i = 0; i < StreamCount(); ++i)
    if (m_sourceReader->GetCurrentMediaType(static_cast<uint32_t>(i), t))
      m_selectedMediaType.push_back(KQMFMediaTypeToDictionary(t));
}

bool TKQMediaFoundationSourceReader::SetCurrentType(int32_t streamIndex,
                                                    const media::TMediaType& type) {
  return m_sourceReader && streamIndex >= 0 &&
         m_sourceReader->SetCurrentMediaType(static_cast<uint32_t>(streamIndex), type);
}

bool TKQMediaFoundationSourceReader::SelectMediaType(int32_t streamIndex, int32_t mediaTypeIndex) {
  if (!m_isAvailable || !m_sourceReader || streamIndex < 0 || mediaTypeIndex < 0) return false;
  std::lock_guard lock(m_lock);
  media::TMediaType native;
  if (!m_sourceReader->GetNativeMediaType(static_cast<uint32_t>(streamIndex),
                                          static_cast<uint32_t>(mediaTypeIndex), native))
    return false;
  bool ok = false;
  if (KQMFMajorTypeOf(native) != "Video") {
    ok = SetCurrentType(streamIndex, native);
  } else {
    media::TGuid sub{};
    native.GetGUID(media::TAttr::SubType, sub);
    if (KQMFFindDecoder(KQMFSubTypeToName(sub))) ok = SetCurrentType(streamIndex, native);
    // Otherwise the first decoder's subtype the reader converts to.
    for (size_t i = 0; !ok && i < KQMFDecoders().size(); ++i) {
      media::TMediaType t = native;
      t.SetGUID(media::TAttr::SubType, KQMFNameToSubType(KQMFDecoders()[i]->GetSubType()));
      ok = SetCurrentType(streamIndex, t);
    }
  }
  RefreshCurrentTypes();
  return ok;
}

bool TKQMediaFoundationSourceReader::SelectMediaType(const std::string& streamType,
                                                     int32_t mediaTypeIndex) {
  const int32_t i = IndexOfFirstStream(streamType);
  return i >= 0 && SelectMediaType(i, mediaTypeIndex);
}

bool TKQMediaFoundationSourceReader::SetMediaTypeCustom(int32_t streamIndex,
                                                        const std::string& jsonDescription) {
  if (!m_isAvailable || !m_sourceReader) return false;
  std::lock_guard lock(m_lock);
  TKQDictionary d(103);
  d.Parse(jsonDescription);
  d.Insert("MajorType", GetStreamType(streamIndex));
  const bool ok = SetCurrentType(streamIndex, KQMFDictionaryToMediaType(d));
  RefreshCurrentTypes();
  return ok;
}

bool TKQMediaFoundationSourceReader::SetMediaTypeCustom(const std::string& streamType,
                                                        const std::string& jsonDescription) {
  const int32_t i = IndexOfFirstStream(streamType);
  return i >= 0 && SetMediaTypeCustom(i, jsonDescription);
}

bool TKQMediaFoundationSourceReader::SetMediaTypeVideo(int32_t streamIndex,
                                                       const std::string& subTypeStr,
                                                       int32_t frameWidth, int32_t frameHeight,
                                                       double frameRate,
                                                       const std::string& videoLighting) {
  TKQDictionary d(103);
  d.Insert("MajorType", "Video");
  d.Insert("SubType", subTypeStr);
  if (frameWidth != 0) d.Insert("FrameWidth", frameWidth);
  if (frameHeight != 0) d.Insert("FrameHeight", frameHeight);
  if (frameRate > 0) d.Insert("FrameRate", frameRate);
  if (!videoLighting.empty()) d.Insert("VideoLighting", videoLighting);
  return SetMediaTypeCustom(streamIndex, d.Dump());
}

bool TKQMediaFoundationSourceReader::SetMediaTypeVideo(const std::string& subTypeStr,
                                                       int32_t frameWidth, int32_t frameHeight,
                                                       double frameRate,
                                                       const std::string& videoLighting) {
  const int32_t i = IndexOfFirstStream("Video");
  return i >= 0 &&
         SetMediaTypeVideo(i, subTypeStr, frameWidth, frameHeight, frameRate, videoLighting);
}

bool TKQMediaFoundationSourceReader::SetMediaTypeAudio(int32_t streamIndex,
                                                       const std::string& subTypeStr) {
  TKQDictionary d(103);
  d.Insert("MajorType", "Audio");
  d.Insert("SubType", subTypeStr);
  return SetMediaTypeCustom(streamIndex, d.Dump());
}

bool TKQMediaFoundationSourceReader::SetMediaTypeAudio(const std::string& subTypeStr) {
  const int32_t i = IndexOfFirstStream("Audio");
  return i >= 0 && SetMediaTypeAudio(i, subTypeStr);
}

void TKQMediaFoundationSourceReader::SetPosition(int64_t position) {
  if (!m_isAvailable) return;
  const bool was = PauseCapture();
  Flush();
  {
    std::lock_guard lock(m_lock);
    if (m_sourceReader) {
      m_sourceReader->Flush();
      m_sourceReader->SetCurrentPosition(position);
    }
  }
  if (was) ResumeCapture();
}

// ---------------------------------------------------------------- capture

bool TKQMediaFoundationSourceReader::RequestSample() {
  std::lock_guard lock(m_lock);
  if (!m_sourceReader || !m_sourceReader->RequestSample(media::kAnyStream)) return false;
  // Counted whenever one is outstanding, so that pausing waits for its answer.
  ++m_frameRequested;
  return true;
}

bool TKQMediaFoundationSourceReader::StartCapture() {
  if (!m_isAvailable) return false;
  // The processor takes RGB32: the video stream delivers that from now on.
  // The platform's own current type: the list is empty until a first type change.
  const int32_t video = IndexOfFirstStream("Video");
  media::TMediaType current;
  if (m_videoProcessor && m_videoProcessor->IsAvailable() && video >= 0 && m_sourceReader &&
      m_sourceReader->GetCurrentMediaType(static_cast<uint32_t>(video), current)) {
    auto d = KQMFMediaTypeToDictionary(current);
    d->Insert("SubType", "RGB32");
    SetMediaTypeCustom(video, d->Dump());
  }
  {
    std::lock_guard lock(m_lock);
    m_firstTimeStamp = -1;
  }
  SetPosition(0);
  {
    std::lock_guard lock(m_lock);
    m_capturing = true;
  }
  return RequestSample();
}

void TKQMediaFoundationSourceReader::WakePacing() {
  {
    std::lock_guard lock(m_lock);
    ++m_pacingGeneration;
  }
  m_pacingWake.notify_all();
}

bool TKQMediaFoundationSourceReader::PauseCapture() {
  if (!m_isAvailable) return false;
  bool was = false;
  {
    std::lock_guard lock(m_lock);
    was = m_capturing;
    m_capturing = false;
  }
  WakePacing();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  for (;;) {
    {
      std::lock_guard lock(m_lock);
      if (m_frameRequested <= 0) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return was;
}

void TKQMediaFoundationSourceReader::ResumeCapture() {
  if (!m_isAvailable) return;
  {
    std::lock_guard lock(m_lock);
    m_firstTimeStamp = -1;
    m_capturing = true;
  }
  RequestSample();
}

void TKQMediaFoundationSourceReader::StopCapture() {
  if (!m_isAvailable) return;
  PauseCapture();
  Flush();
  if (m_videoProcessor) m_videoProcessor->StopStreaming();
  std::optional<std::string> device;
  {
    std::lock_guard lock(m_lock);
    device = m_selectedDevice;
  }
  if (device) Open(TInput::Device, *device);
}

void TKQMediaFoundationSourceReader::Flush() {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_lock);
  m_receivedSamples.clear();
}

bool TKQMediaFoundationSourceReader::Capturing() {
  if (!m_isAvailable) return false;
  std::lock_guard lock(m_lock);
  return m_capturing;
}

int32_t TKQMediaFoundationSourceReader::QueuedSamples() {
  if (!m_isAvailable) return 0;
  std::lock_guard lock(m_lock);
  return static_cast<int32_t>(m_receivedSamples.size());
}

void TKQMediaFoundationSourceReader::Notify(TKQMediaFountationNotifyType kind, uint32_t streamIndex,
                                            uint32_t flags, int64_t timeStamp,
                                            const std::vector<uint8_t>* sample,
                                            const media::TMediaType* type) {
  std::vector<std::shared_ptr<IKQMediaFoundationReaderNotifyReceiver>> receivers;
  {
    std::lock_guard lock(m_lock);
    receivers = m_notifyReceivers;
  }
  for (const auto& r : receivers)
    r->ReceiveNotify(this, kind, streamIndex, flags, timeStamp, sample, type);
}

void TKQMediaFoundationSourceReader::PassThroughProcessor(
    std::optional<media::TMediaType>& type, std::unique_ptr<std::vector<uint8_t>>& sample) {
  if (m_videoProcessor) m_videoProcessor->ProcessSample(type, sample);
}

// Runs on the platform reader's thread for every answer.
void TKQMediaFoundationSourceReader::OnReadSample(media::TSourceReader* sender, bool ok,
                                                  media::TReadSample& sample) {
  {
    std::lock_guard lock(m_lock);
    if (sender != m_sourceReader.get()) return;  // an answer for an input since replaced
  }
  const uint32_t flags = ok ? sample.Flags : (sample.Flags | media::kSampleFlagError);
  std::optional<media::TMediaType> type;
  if (Capturing()) {
    media::TMediaType t;
    if (sender->GetCurrentMediaType(sample.StreamIndex, t)) type = std::move(t);
    const int64_t now = media::ClockNow();
    bool starting = false, pace = false;
    int64_t first = 0;
    uint64_t generation = 0;
    {
      std::lock_guard lock(m_lock);
      pace = m_delayFramePost;
      if (m_firstTimeStamp == -1) {
        m_firstTimeStamp = now - sample.TimeStamp;
        starting = true;
      }
      first = m_firstTimeStamp;
      generation = m_pacingGeneration;
    }
    if (starting)
      Notify(kqmfnSTARTINGCAPTURE, sample.StreamIndex, flags, sample.TimeStamp,
             sample.HasSample ? &sample.Bytes : nullptr, type ? &*type : nullptr);
    if (pace && type && KQMFMajorTypeOf(*type) == "Video") {
      const int64_t delayMs = (sample.TimeStamp - (now - first)) / 10000;
      if (delayMs > 0) {
        std::unique_lock lock(m_lock);
        m_pacingWake.wait_for(lock, std::chrono::milliseconds(std::min(delayMs, kMaxPacingMs)),
                              [&] { return m_pacingGeneration != generation; });
      }
    }
  }
  std::lock_guard lock(m_lock);
  --m_frameRequested;
  if (!m_capturing) return;
  if (sample.HasSample &&
      static_cast<int64_t>(m_receivedSamples.size()) < static_cast<int64_t>(m_samplesBufferSize)) {
    auto bytes = std::make_unique<std::vector<uint8_t>>(std::move(sample.Bytes));
    PassThroughProcessor(type, bytes);
    auto received = std::make_unique<TKQMFReceivedSample>(std::move(bytes), sample.StreamIndex,
                                                          flags, sample.TimeStamp, type);
    const TKQMFReceivedSample& r = *received;
    m_receivedSamples.push_back(std::move(received));
    Notify(kqmfnFRAME, r.StreamIndex, r.StreamFlags, r.TimeStamp, r.Sample.get(),
           r.MediaType ? &*r.MediaType : nullptr);
  }
  if (flags & media::kSampleFlagEndOfStream)
    Notify(kqmfnENDOFSTREAM, sample.StreamIndex, flags, sample.TimeStamp, nullptr,
           type ? &*type : nullptr);
  if (!(flags & (media::kSampleFlagError | media::kSampleFlagEndOfStream))) RequestSample();
}

std::unique_ptr<TKQMFReceivedSample> TKQMediaFoundationSourceReader::GetNextSample() {
  auto empty = [] {
    return std::make_unique<TKQMFReceivedSample>(nullptr, KQMF_ANY_STREAM, 0, 0, std::nullopt);
  };
  if (!m_isAvailable) return empty();
  std::lock_guard lock(m_lock);
  if (!m_notifyReceivers.empty()) {
    if (m_receivedSamples.empty()) return empty();
    auto s = std::move(m_receivedSamples.front());
    m_receivedSamples.pop_front();
    return s;
  }
  media::TReadSample s;
  if (m_sourceReader && m_sourceReader->ReadSample(media::kAnyStream, s) &&
      !(s.Flags & media::kSampleFlagError)) {
    media::TMediaType type;
    std::optional<media::TMediaType> current;
    if (m_sourceReader->GetCurrentMediaType(s.StreamIndex, type)) current = std::move(type);
    std::unique_ptr<std::vector<uint8_t>> bytes;
    if (s.HasSample) bytes = std::make_unique<std::vector<uint8_t>>(std::move(s.Bytes));
    if (bytes) PassThroughProcessor(current, bytes);
    return std::make_unique<TKQMFReceivedSample>(std::move(bytes), s.StreamIndex, s.Flags,
                                                 s.TimeStamp, std::move(current));
  }
  return empty();
}

void TKQMediaFoundationSourceReader::PushNotifyReceiver(
    std::shared_ptr<IKQMediaFoundationReaderNotifyReceiver> receiver) {
  if (!m_isAvailable || !receiver) return;
  std::lock_guard lock(m_lock);
  if (std::find(m_notifyReceivers.begin(), m_notifyReceivers.end(), receiver) ==
      m_notifyReceivers.end())
    m_notifyReceivers.push_back(std::move(receiver));
}

void TKQMediaFoundationSourceReader::PopNotifyReceiver() {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_lock);
  if (!m_notifyReceivers.empty()) m_notifyReceivers.pop_back();
}

void TKQMediaFoundationSourceReader::ClearNotifyReceivers() {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_lock);
  m_notifyReceivers.clear();
}

TKQMediaFoundationVideoProcessor* TKQMediaFoundationSourceReader::VideoProcessor() {
  std::lock_guard lock(m_lock);
  if (!m_videoProcessor) m_videoProcessor = std::make_unique<TKQMediaFoundationVideoProcessor>();
  return m_videoProcessor.get();
}
