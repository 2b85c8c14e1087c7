#include "platform/media/media_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/ffmpeg_detail.h"

namespace media {

using detail::Demuxer;
using detail::MemoryInput;

namespace {

// A forward gap that decoding on costs less than seeking back to a key frame.
constexpr int64_t kDecodeOnGap = 48;
// The current frame's number is not known: it came after a seek without a
// time stamp of its own (program streams stamp only some packets).
constexpr int64_t kUnknownIndex = -2;

}  // namespace

TFramePlanes FramePlanes(TPixelLayout Layout, int32_t Width, int32_t Height, int64_t Stride) {
  TFramePlanes p;
  if (Width <= 0 || Height <= 0) return p;
  const int64_t s = Stride < 0 ? -Stride : Stride;
  const int64_t h = Height, ch = (h + 1) / 2;
  p.Count = 1;
  p.Stride[0] = s;
  p.Rows[0] = h;
  switch (Layout) {
    case TPixelLayout::I420:
      p.Count = 3;
      p.Stride[1] = p.Stride[2] = (s + 1) / 2;
      p.Rows[1] = p.Rows[2] = ch;
      break;
    case TPixelLayout::NV12:
      p.Count = 2;
      p.Stride[1] = s;
      p.Rows[1] = ch;
      break;
    default:
      break;
  }
  for (int i = 0; i < p.Count; ++i) {
    p.Offset[i] = p.Bytes;
    p.Bytes += p.Stride[i] * p.Rows[i];
  }
  return p;
}

int64_t FrameBytes(TPixelLayout Layout, int32_t Width, int32_t Height, int64_t Stride) {
  return FramePlanes(Layout, Width, Height, Stride).Bytes;
}

struct TMediaSource::State {
  MemoryInput memory;
  bool inMemory = false;
  std::string fileName;
  Demuxer demux;
  AVCodecContext* dec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  AVRational timeBase{0, 1};
  int64_t firstPts = 0;
  double frameTicks = 0;  // stream time-base ticks a frame; 0 when unknown
  bool flushed = false;   // the decoder got its end-of-stream packet

  ~State() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
  }
};

TMediaSource::TMediaSource() = default;
TMediaSource::~TMediaSource() = default;

bool TMediaSource::IsOpen() const {
  return s_ != nullptr;
}

void TMediaSource::Close() {
  s_.reset();
  info_ = {};
  curIndex_ = -1;
}

bool TMediaSource::Open(const std::string& FileName) {
  Close();
  s_ = std::make_unique<State>();
  s_->fileName = FileName;
  if (Start()) return true;
  Close();
  return false;
}

bool TMediaSource::OpenMemory(const uint8_t* Bytes, size_t Size) {
  Close();
  if (!Bytes || Size == 0) return false;
  s_ = std::make_unique<State>();
  s_->inMemory = true;
  s_->memory.bytes.assign(Bytes, Bytes + Size);
  if (Start()) return true;
  Close();
  return false;
}

bool TMediaSource::Start() {
  State& s = *s_;
  MemoryInput* mem = s.inMemory ? &s.memory : nullptr;

  // Count the stream's packets on a demuxer of their own, so the one that
  // decodes never has to rewind.
  int64_t packets = 0;
  {
    Demuxer scan;
    if (!scan.Open(s.fileName, mem)) return false;
    int idx = av_find_best_stream(scan.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) return false;
    AVPacket* p = av_packet_alloc();
    if (!p) return false;
    while (av_read_frame(scan.fmt, p) >= 0) {
      if (p->stream_index == idx) ++packets;
      av_packet_unref(p);
    }
    av_packet_free(&p);
  }

  if (!s.demux.Open(s.fileName, mem)) return false;
  AVFormatContext* fmt = s.demux.fmt;
  const AVCodec* codec = nullptr;
  s.stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s.stream < 0 || !codec) return false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != s.stream) fmt->streams[i]->discard = AVDISCARD_ALL;
  AVStream* st = fmt->streams[s.stream];
  const AVCodecParameters* par = st->codecpar;
  if (!detail::PlausibleSize(par->width, par->height)) return false;

  s.dec = avcodec_alloc_context3(codec);
  if (!s.dec || avcodec_parameters_to_context(s.dec, par) < 0) return false;
  s.dec->thread_count = 0;
  if (avcodec_open2(s.dec, codec, nullptr) < 0) return false;
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) return false;
  s.timeBase = st->time_base;
  if (s.timeBase.num <= 0 || s.timeBase.den <= 0) return false;

  AVRational rate = st->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
  info_.Width = par->width;
  info_.Height = par->height;
  info_.CodecTag = par->codec_tag;
  info_.CodecName = codec->name ? codec->name : "";
  info_.Paletted = par->format == AV_PIX_FMT_PAL8;
  if (rate.num > 0 && rate.den > 0) {
    info_.RateNum = rate.num;
    info_.RateDen = rate.den;
    info_.FrameTime = std::llround(1e7 * rate.den / rate.num);
    s.frameTicks = double(rate.den) * s.timeBase.den / (double(rate.num) * s.timeBase.num);
    if (!(s.frameTicks > 0)) s.frameTicks = 0;
  }

  // The first frame sets the time origin and proves the stream decodes.
  curIndex_ = -1;
  if (!DecodeOne()) return false;
  // A stream whose very first frame is damaged is not one we can show.
  if ((s.frame->flags & AV_FRAME_FLAG_CORRUPT) || s.frame->decode_error_flags) return false;
  int64_t pts = s.frame->best_effort_timestamp;
  s.firstPts = pts == AV_NOPTS_VALUE ? 0 : pts;
  curIndex_ = 0;
  // Frames the decoder gives may differ in size from the declared ones.
  if (s.frame->width != info_.Width || s.frame->height != info_.Height) return false;

  info_.FrameCount = std::max<int64_t>(packets, 1);
  if (info_.FrameTime > 0) {
    // A rate of one frame in years counts past 64 bits: the longest there is.
    if (__builtin_mul_overflow(info_.FrameCount, info_.FrameTime, &info_.Duration))
      info_.Duration = INT64_MAX;
  } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    info_.Duration = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
  } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
    info_.Duration = fmt->duration * 10;
  }
  return true;
}

bool TMediaSource::DecodeOne() {
  State& s = *s_;
  // Receiving releases the frame held so far, whatever it then answers.
  const int64_t before = curIndex_;
  curIndex_ = -1;
  for (;;) {
    int r = avcodec_receive_frame(s.dec, s.frame);
    if (r >= 0) {
      if (s.frame->width != info_.Width || s.frame->height != info_.Height) {
        // A size change mid-stream is not something our frame buffers follow.
        if (info_.Width != 0) return false;
      }
      // A frame without a time stamp follows its predecessor; after a seek
      // it has none to follow until a stamped frame comes.
      int64_t pts = s.frame->best_effort_timestamp;
      if (before >= 0 && (pts == AV_NOPTS_VALUE || s.frameTicks <= 0)) {
        curIndex_ = before + 1;
      } else if (pts != AV_NOPTS_VALUE && s.frameTicks > 0) {
        curIndex_ = std::llround(double(pts - s.firstPts) / s.frameTicks);
      } else if (before == kUnknownIndex) {
        curIndex_ = kUnknownIndex;
      } else {
        curIndex_ = 0;
      }
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) return false;
    if (s.flushed) return false;
    r = av_read_frame(s.demux.fmt, s.packet);
    if (r < 0) {
      s.flushed = true;
      avcodec_send_packet(s.dec, nullptr);
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      // Bad data in one packet costs that frame, not the stream.
      avcodec_send_packet(s.dec, s.packet);
    }
    av_packet_unref(s.packet);
  }
}

int64_t TMediaSource::FrameTimestamp() const {
  if (curIndex_ < 0) return -1;
  if (info_.FrameTime > 0) return curIndex_ * info_.FrameTime;
  const State& s = *s_;
  int64_t pts = s.frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(pts - s.firstPts, s.timeBase, AVRational{1, 10000000});
}

bool TMediaSource::NextFrame() {
  if (!s_ || curIndex_ < 0) return false;
  return DecodeOne();
}

bool TMediaSource::SeekTime(int64_t Time) {
  if (!s_) return false;
  if (info_.FrameTime <= 0) return Time <= 0 ? SeekFrame(0) : false;
  if (Time < 0) Time = 0;
  // The frame showing at Time: the last one starting at or before it.
  return SeekFrame(Time / info_.FrameTime);
}

bool TMediaSource::SeekBefore(int64_t Index, int Attempt) {
  State& s = *s_;
  // Each retry steps back further: a seek may land after the key frame the
  // index needs (demuxers without an index search by time stamps).
  int64_t back = Attempt == 0 ? 0 : (int64_t(1) << (Attempt + 3));
  int64_t target = std::max<int64_t>(Index - back, 0);
  int r = -1;
  // Back at the start, the file's first byte is the surest place (time
  // stamp searches may skip the first group of pictures).
  if (target == 0 && Attempt > 0) r = av_seek_frame(s.demux.fmt, -1, 0, AVSEEK_FLAG_BYTE);
  if (r < 0) {
    const int64_t ts = s.firstPts + std::llround(target * s.frameTicks);
    r = av_seek_frame(s.demux.fmt, s.stream, ts, AVSEEK_FLAG_BACKWARD);
  }
  avcodec_flush_buffers(s.dec);
  s.flushed = false;
  curIndex_ = kUnknownIndex;
  return r >= 0;
}

bool TMediaSource::SeekFrame(int64_t Index) {
  if (!s_ || Index < 0 || Index >= info_.FrameCount) return false;
  if (curIndex_ == Index) return true;
  State& s = *s_;
  bool decodeOn = curIndex_ >= 0 && Index > curIndex_ && Index - curIndex_ <= kDecodeOnGap;
  if (!decodeOn && s.frameTicks <= 0) return false;
  // Each round that lands past Index (a seek that went too far, or frames
  // whose number only showed later) starts further back.
  for (int attempt = 0; attempt <= 4; ++attempt) {
    if (!decodeOn) {
      if (!SeekBefore(Index, attempt) && attempt < 4) continue;
      // Frames before the first key frame after a seek lack their references.
      bool keySeen = false;
      while (DecodeOne()) {
        if (s.frame->key_frame || s.frame->pict_type == AV_PICTURE_TYPE_I) {
          keySeen = true;
          break;
        }
      }
      if (!keySeen) continue;
    }
    decodeOn = false;
    // Unknown numbers (below 0) decode on until a stamped frame tells.
    while (curIndex_ < Index) {
      if (!DecodeOne()) break;
    }
    if (curIndex_ == Index) return true;
  }
  curIndex_ = -1;
  return false;
}

bool TMediaSource::Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) {
  if (!s_ || curIndex_ < 0) return false;
  return detail::ConvertFrame(s_->sws, s_->frame, Layout, info_.Width, info_.Height, Dest, Stride);
}

bool TMediaSource::ConvertPaletted(uint8_t* Dest, int64_t Stride, uint8_t* Palette) {
  if (!s_ || curIndex_ < 0 || !Dest || !Palette) return false;
  const AVFrame* f = s_->frame;
  if (f->format != AV_PIX_FMT_PAL8 || !f->data[0] || !f->data[1]) return false;
  for (int32_t y = 0; y < info_.Height; ++y)
    std::memcpy(Dest + Stride * y, f->data[0] + int64_t(f->linesize[0]) * y, size_t(info_.Width));
  // FFmpeg keeps the table as native 32-bit words: alpha, red, green, blue from the top byte.
  for (int i = 0; i < 256; ++i) {
    uint32_t c;
    std::memcpy(&c, f->data[1] + 4 * i, 4);
    Palette[4 * i] = static_cast<uint8_t>(c);
    Palette[4 * i + 1] = static_cast<uint8_t>(c >> 8);
    Palette[4 * i + 2] = static_cast<uint8_t>(c >> 16);
    Palette[4 * i + 3] = 0;
  }
  return true;
}

}  // namespace media
