#include "acquire/media_video_processor.h"

#include "acquire/media_types.h"
#include "core/string_routines.h"
#include "platform/media/ffmpeg_detail.h"

namespace {

media::TVideoRect ToVideoRect(const TRect& r) {
  return {r.Left, r.Top, r.Right, r.Bottom};
}

// A type the transform takes: RGB32 video of a plausible size.
bool Acceptable(const media::TMediaType& type) {
  media::TGuid sub{};
  uint32_t code = 0, w = 0, h = 0;
  return KQMFMajorTypeOf(type) == "Video" && type.GetGUID(media::TAttr::SubType, sub) &&
         media::SubtypeCode(sub, code) && code == media::kCodeRGB32 &&
         KQMFGetFrameSize(type, w, h) && w <= INT32_MAX && h <= INT32_MAX &&
         media::detail::PlausibleSize(w, h);
}

}  // namespace

TKQMediaFoundationVideoProcessor::TKQMediaFoundationVideoProcessor() {
  m_isAvailable = KQMFStartup();
}

TKQMediaFoundationVideoProcessor::~TKQMediaFoundationVideoProcessor() {
  if (!m_isAvailable) return;
  StopStreaming();
  KQMFShutdown();
}

void TKQMediaFoundationVideoProcessor::SetSourceRectangle(const TRect& rect) {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_settingsLock);
  m_transform.SetSourceRect(ToVideoRect(rect));
}

void TKQMediaFoundationVideoProcessor::SetDestinationRectangle(const TRect& rect) {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_settingsLock);
  m_transform.SetDestRect(ToVideoRect(rect));
}

void TKQMediaFoundationVideoProcessor::SetMirror(TKQMediaFoundationVideoProcessorMirror mirror) {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_settingsLock);
  m_transform.SetMirror(static_cast<media::TVideoMirror>(mirror));
}

void TKQMediaFoundationVideoProcessor::SetRotation(
    TKQMediaFoundationVideoProcessorRotation rotation) {
  if (!m_isAvailable) return;
  std::lock_guard lock(m_settingsLock);
  m_transform.SetRotate(rotation == mfprNormal);
}

bool TKQMediaFoundationVideoProcessor::SetInputType(const media::TMediaType& type) {
  if (!m_isAvailable || !Acceptable(type)) return false;
  m_inputType = type;
  return true;
}

bool TKQMediaFoundationVideoProcessor::SetOutputType(const media::TMediaType& type) {
  if (!m_isAvailable || !Acceptable(type)) return false;
  m_outputType = type;
  return true;
}

void TKQMediaFoundationVideoProcessor::StartStreaming() {
  if (m_isAvailable) m_started = true;
}

void TKQMediaFoundationVideoProcessor::StopStreaming() {
  if (!m_isAvailable) return;
  m_started = false;
  m_inputType.reset();
  m_outputType.reset();
}

void TKQMediaFoundationVideoProcessor::ProcessSample(
    std::optional<media::TMediaType>& type, std::unique_ptr<std::vector<uint8_t>>& sample) {
  if (!m_isAvailable || !type || KQMFMajorTypeOf(*type) != "Video") return;
  if (!m_started) {
    SetInputType(*type);
    SetOutputType(*type);
    StartStreaming();
  }
  // Frames are turned against the display: the wanted rotation undoes it.
  uint32_t rotation = 0;
  type->GetUINT32(media::TAttr::VideoRotation, rotation);
  const auto wanted = static_cast<uint32_t>((360 - KQGetDisplayRotation() % 360) % 360);
  if (rotation != wanted) {
    type->SetUINT32(media::TAttr::VideoRotation, wanted);
    SetInputType(*type);
  }
  std::vector<uint8_t> out;
  int32_t outW = 0, outH = 0;
  bool ok = false;
  if (m_inputType && m_outputType && sample && Acceptable(*type)) {
    uint32_t w = 0, h = 0;
    KQMFGetFrameSize(*type, w, h);
    media::TGuid sub{};
    type->GetGUID(media::TAttr::SubType, sub);
    const int32_t stride = KQMFGetDefaultStride(*type, sub, w);
    uint32_t turn = 0;
    m_inputType->GetUINT32(media::TAttr::VideoRotation, turn);
    std::lock_guard lock(m_settingsLock);
    ok = stride > 0 && m_transform.Process(sample->data(), sample->size(), static_cast<int32_t>(w),
                                           static_cast<int32_t>(h), stride,
                                           static_cast<int32_t>(turn), out, outW, outH);
  }
  if (!ok) {
    sample.reset();
    return;
  }
  // The output type: the sample's, at the processed size, upright.
  media::TMediaType outType = *m_outputType;
  outType.SetUINT64(media::TAttr::FrameSize, uint64_t(uint32_t(outW)) << 32 | uint32_t(outH));
  outType.SetUINT32(media::TAttr::DefaultStride, static_cast<uint32_t>(outW) * 4);
  outType.Remove(media::TAttr::VideoRotation);
  m_outputType = outType;
  type = std::move(outType);
  sample = std::make_unique<std::vector<uint8_t>>(std::move(out));
}
