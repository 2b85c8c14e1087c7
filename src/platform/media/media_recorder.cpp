#include "platform/media/media_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/media/video_graph.h"
#include "platform/media/video_muxer.h"

namespace media {

namespace {

bool Offered(const AVCodec* c, AVMediaType type) {
  return av_codec_is_encoder(c) && c->type == type &&
         !(c->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE));
}

std::vector<std::string> EncoderNames(AVMediaType type) {
  std::vector<std::string> names;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    if (!Offered(c, type)) continue;
    // Video encoders that name no input layout take device frames only.
    if (type == AVMEDIA_TYPE_VIDEO && !c->pix_fmts) continue;
    if (std::find(names.begin(), names.end(), c->name) == names.end()) names.push_back(c->name);
  }
  return names;
}

// The encoder's layout nearest to our BGR24 rows.
AVPixelFormat EncoderFormat(const AVCodec* c) {
  if (!c->pix_fmts) return AV_PIX_FMT_NONE;
  for (const AVPixelFormat* p = c->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == AV_PIX_FMT_BGR24) return *p;
  return avcodec_find_best_pix_fmt_of_list(c->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

}  // namespace

std::vector<std::string> VideoEncoderNames() {
  return EncoderNames(AVMEDIA_TYPE_VIDEO);
}

std::vector<std::string> AudioEncoderNames() {
  return EncoderNames(AVMEDIA_TYPE_AUDIO);
}

TMediaRecorder::TMediaRecorder(std::string FileName, std::string Container, std::string Encoder)
    : fileName_(std::move(FileName)),
      container_(std::move(Container)),
      encoder_(std::move(Encoder)) {}

TMediaRecorder::~TMediaRecorder() {
  Finish();
}

bool TMediaRecorder::Start(int32_t Width, int32_t Height, int32_t RateNum, int32_t RateDen) {
  std::lock_guard lock(mutex_);
  muxer_.reset();
  last_ = -1;
  const AVCodec* codec = encoder_.empty() ? avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO)
                                          : avcodec_find_encoder_by_name(encoder_.c_str());
  if (!codec || !Offered(codec, AVMEDIA_TYPE_VIDEO)) return false;
  detail::VideoMuxerSetup setup;
  setup.Container = container_.c_str();
  setup.Codec = codec;
  setup.EncoderFormat = encoder_.empty() ? AV_PIX_FMT_BGR24 : EncoderFormat(codec);
  if (setup.EncoderFormat == AV_PIX_FMT_NONE) return false;
  setup.Width = Width;
  setup.Height = Height;
  setup.Rate = RateNum > 0 && RateDen > 0 ? AVRational{RateNum, RateDen} : AVRational{30, 1};
  setup.QScale = QScale();
  auto muxer = std::make_unique<detail::VideoMuxer>();
  if (muxer->Open(fileName_, setup) != TAviCreateResult::OK) {
    muxer.reset();
    std::remove(fileName_.c_str());
    return false;
  }
  width_ = Width;
  height_ = Height;
  muxer_ = std::move(muxer);
  return true;
}

int TMediaRecorder::QScale() const {
  // 1 gives the finest quantiser (2), 0 the coarsest (31).
  const double q = std::clamp(quality_.load(), 0.0, 1.0);
  return 2 + static_cast<int>(std::lround((1.0 - q) * 29));
}

void TMediaRecorder::SetQuality(double Value) {
  if (std::isfinite(Value)) quality_ = std::clamp(Value, 0.0, 1.0);
}

void TMediaRecorder::Write(const uint8_t* Rows, int64_t Size, int64_t Index) {
  std::lock_guard lock(mutex_);
  if (!muxer_ || Index <= last_) return;
  const int64_t row = GrabbedRowBytes(width_);
  if (Size < row * height_) return;
  last_ = Index;
  muxer_->Write(Rows, row, nullptr, QScale());
}

bool TMediaRecorder::Finish() {
  std::lock_guard lock(mutex_);
  return muxer_ ? muxer_->Finish() : false;
}

int64_t TMediaRecorder::FramesWritten() const {
  std::lock_guard lock(mutex_);
  return muxer_ ? muxer_->Frames() : 0;
}

}  // namespace media
