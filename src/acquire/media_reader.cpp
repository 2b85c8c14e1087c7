#include "acquire/media_reader.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "acquire/media_decoders.h"
#include "acquire/media_types.h"
#include "core/defs.h"
#include "platform/media/source_reader.h"

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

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
}

TKQMediaFoundationSourceReader::~TKQMediaFoundationSourceReader() {
  if (m_isAvailable) KQMFShutdown();
}

bool TKQMediaFoundationSourceReader::Connected() const {
  return m_sourceReader != nullptr;
}

bool TKQMediaFoundationSourceReader::SetVideoInput(int32_t) {
  if (!m_isAvailable) return false;
  throw EKQException("Invalid video input index");
}

bool TKQMediaFoundationSourceReader::SetVideoInput(const std::string&) {
  if (!m_isAvailable) return false;
  throw EKQException("Invalid video input index");
}

bool TKQMediaFoundationSourceReader::Open(const std::string& name) {
  if (!m_isAvailable) return false;
  std::lock_guard lock(m_lock);
  m_sourceReader.reset();
  m_streams.clear();
  m_duration = 0;
  auto reader = std::make_unique<media::TSourceReader>();
  if (!reader->OpenFile(name)) return false;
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
  return Open(filename);
}

bool TKQMediaFoundationSourceReader::SetURLInput(const std::string& URL) {
  return Open(URL);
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
  if (m_sourceReader) m_sourceReader->SetCurrentPosition(position);
}

std::unique_ptr<TKQMFReceivedSample> TKQMediaFoundationSourceReader::GetNextSample() {
  media::TReadSample s;
  if (m_isAvailable && m_sourceReader && m_sourceReader->ReadSample(media::kAnyStream, s) &&
      !(s.Flags & media::kSampleFlagError)) {
    media::TMediaType type;
    std::optional<media::TMediaType> current;
    if (m_sourceReader->GetCurrentMediaType(s.StreamIndex, type)) current = std::move(type);
    std::unique_ptr<std::vector<uint8_t>> bytes;
    if (s.HasSample) bytes = std::make_unique<std::vector<uint8_t>>(std::move(s.Bytes));
    return std::make_unique<TKQMFReceivedSample>(std::move(bytes), s.StreamIndex, s.Flags,
                                                 s.TimeStamp, std::move(current));
  }
  return std::make_unique<TKQMFReceivedSample>(nullptr, KQMF_ANY_STREAM, 0, 0, std::nullopt);
}
