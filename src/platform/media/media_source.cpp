#include "platform/media/media_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace media {

namespace {

// Bounds on what a stream may declare before we decode anything of it.
constexpr int32_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// A forward gap that decoding on costs less than seeking back to a key frame.
constexpr int64_t kDecodeOnGap = 48;

// Media bytes read through FFmpeg's I/O callbacks.
struct MemoryInput {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;

  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<MemoryInput*>(opaque);
    int64_t left = static_cast<int64_t>(m->bytes.size()) - m->pos;
    if (left <= 0) return AVERROR_EOF;
    int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buf, m->bytes.data() + m->pos, n);
    m->pos += n;
    return n;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<int64_t>(m->bytes.size());
    if (whence & AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = m->pos;
        break;
      case SEEK_END:
        base = size;
        break;
      default:
        return -1;
    }
    int64_t p = base + offset;
    if (p < 0 || p > size) return -1;
    m->pos = p;
    return p;
  }
};

// A demuxer over a file or over memory, with the I/O context it owns.
struct Demuxer {
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  MemoryInput* memory = nullptr;  // shared, not owned

  ~Demuxer() { Close(); }

  void Close() {
    if (fmt) avformat_close_input(&fmt);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  bool Open(const std::string& fileName, MemoryInput* mem) {
    memory = mem;
    if (mem) {
      mem->pos = 0;
      constexpr int kBuf = 1 << 15;
      auto* buf = static_cast<uint8_t*>(av_malloc(kBuf));
      if (!buf) return false;
      io = avio_alloc_context(buf, kBuf, 0, mem, &MemoryInput::Read, nullptr, &MemoryInput::Seek);
      if (!io) {
        av_free(buf);
        return false;
      }
      fmt = avformat_alloc_context();
      if (!fmt) return false;
      fmt->pb = io;
      fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
      if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) return false;  // frees fmt
    } else if (avformat_open_input(&fmt, fileName.c_str(), nullptr, nullptr) < 0) {
      return false;
    }
    return avformat_find_stream_info(fmt, nullptr) >= 0;
  }
};

void QuietLog() {
  static const bool once = (av_log_set_level(AV_LOG_QUIET), true);
  (void)once;
}

}  // namespace

int64_t FrameBytes(TPixelLayout Layout, int32_t Width, int32_t Height, int64_t Stride) {
  if (Width <= 0 || Height <= 0) return 0;
  const int64_t s = Stride < 0 ? -Stride : Stride;
  const int64_t h = Height, ch = (h + 1) / 2;
  switch (Layout) {
    case TPixelLayout::I420:
      return s * h + 2 * ((s + 1) / 2) * ch;
    case TPixelLayout::NV12:
      return s * h + s * ch;
    default:
      return s * h;
  }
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
  QuietLog();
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
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide ||
      int64_t(par->width) * par->height > kMaxPixels)
    return false;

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
    info_.Duration = info_.FrameCount * info_.FrameTime;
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
      int64_t pts = s.frame->best_effort_timestamp;
      if (before >= 0 && (pts == AV_NOPTS_VALUE || s.frameTicks <= 0)) {
        curIndex_ = before + 1;
      } else if (pts != AV_NOPTS_VALUE && s.frameTicks > 0) {
        curIndex_ = std::llround(double(pts - s.firstPts) / s.frameTicks);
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
  curIndex_ = -1;
  return r >= 0;
}

bool TMediaSource::SeekFrame(int64_t Index) {
  if (!s_ || Index < 0 || Index >= info_.FrameCount) return false;
  if (curIndex_ == Index) return true;
  State& s = *s_;
  const bool decodeOn = curIndex_ >= 0 && Index > curIndex_ && Index - curIndex_ <= kDecodeOnGap;
  if (!decodeOn) {
    if (s.frameTicks <= 0) return false;
    for (int attempt = 0; attempt <= 4; ++attempt) {
      if (!SeekBefore(Index, attempt) && attempt < 4) continue;
      // Frames before the first key frame after a seek lack their references.
      bool keySeen = false;
      bool ok = false;
      while (DecodeOne()) {
        if (!keySeen && !(s.frame->key_frame || s.frame->pict_type == AV_PICTURE_TYPE_I)) continue;
        keySeen = true;
        ok = true;
        break;
      }
      if (!ok) {
        if (attempt >= 4) return false;
        continue;
      }
      if (curIndex_ <= Index) break;
      if (attempt >= 4) return false;
    }
  }
  while (curIndex_ < Index) {
    if (!DecodeOne()) {
      curIndex_ = -1;
      return false;
    }
  }
  return true;
}

bool TMediaSource::Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) {
  if (!s_ || curIndex_ < 0 || !Dest) return false;
  State& s = *s_;
  AVFrame* f = s.frame;
  if (f->format < 0 || !f->data[0]) return false;
  AVPixelFormat dst;
  switch (Layout) {
    case TPixelLayout::BGR24:
      dst = AV_PIX_FMT_BGR24;
      break;
    case TPixelLayout::BGRA32:
      dst = AV_PIX_FMT_BGRA;
      break;
    case TPixelLayout::YUY2:
      dst = AV_PIX_FMT_YUYV422;
      break;
    case TPixelLayout::I420:
      dst = AV_PIX_FMT_YUV420P;
      break;
    case TPixelLayout::NV12:
      dst = AV_PIX_FMT_NV12;
      break;
    default:
      return false;
  }
  const int w = f->width, h = f->height;
  // The same conversion flags as FFmpeg's command-line scaler.
  s.sws = sws_getCachedContext(s.sws, w, h, static_cast<AVPixelFormat>(f->format), w, h, dst,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s.sws) return false;
  uint8_t* planes[4] = {Dest, nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(Stride), 0, 0, 0};
  const int64_t ys = Stride < 0 ? -Stride : Stride;
  if (Layout == TPixelLayout::I420) {
    if (Stride < 0) return false;
    const int64_t cs = (ys + 1) / 2, ch = (h + 1) / 2;
    planes[1] = Dest + ys * h;
    planes[2] = planes[1] + cs * ch;
    strides[1] = strides[2] = static_cast<int>(cs);
  } else if (Layout == TPixelLayout::NV12) {
    if (Stride < 0) return false;
    planes[1] = Dest + ys * h;
    strides[1] = static_cast<int>(ys);
  }
  return sws_scale(s.sws, f->data, f->linesize, 0, h, planes, strides) > 0;
}

}  // namespace media
