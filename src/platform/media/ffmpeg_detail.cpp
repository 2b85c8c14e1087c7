/*
 * Holds the FFmpeg steps shared by the media readers: opening a demuxer over a file or a memory
 * buffer, and converting a decoded frame to a caller's pixel layout. For memory, FFmpeg calls back
 * into MemoryInput's Read and Seek, which share one position, so the MemoryInput must outlive the
 * Demuxer using it. ConvertFrame keeps its scaler in the caller's Sws pointer between calls and
 * writes either straight into the destination or through a padded frame.
 */
#include "platform/media/ffmpeg_detail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace media::detail {

// Hands out what is left, up to size: with 100 bytes and pos 90 a request for 32768 returns 10,
// and the next one the end-of-file code, which FFmpeg expects instead of 0.
int MemoryInput::Read(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemoryInput*>(opaque);
  int64_t left = static_cast<int64_t>(m->bytes.size()) - m->pos;
  if (left <= 0) return AVERROR_EOF;
  int n = static_cast<int>(std::min<int64_t>(left, size));
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return n;
}

int64_t MemoryInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemoryInput*>(opaque);
  const auto size = static_cast<int64_t>(m->bytes.size());
  // FFmpeg asks for the total size through this flag; the position must not move.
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
  // The position just past the last byte is allowed; a read there reports the end.
  if (p < 0 || p > size) return -1;
  m->pos = p;
  return p;
}

// The format context goes first, since it still refers to io. It leaves a custom I/O context
// alone, so that and its buffer are freed here. The buffer is taken from io because FFmpeg may
// have replaced the one Open allocated.
void Demuxer::Close() {
  if (fmt) avformat_close_input(&fmt);
  if (io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
}

// A failure may leave fmt or io set; Close, at the latest from the destructor, releases them.
bool Demuxer::Open(const std::string& FileName, MemoryInput* Memory) {
  if (!FFmpegReady()) return false;
  if (Memory) {
    Memory->pos = 0;
    constexpr int kBuf = 1 << 15;
    auto* buf = static_cast<uint8_t*>(av_malloc(kBuf));
    if (!buf) return false;
    io = avio_alloc_context(buf, kBuf, 0, Memory, &MemoryInput::Read, nullptr, &MemoryInput::Seek);
    if (!io) {
      av_free(buf);
      return false;
    }
    fmt = avformat_alloc_context();
    if (!fmt) return false;
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) return false;  // frees fmt
  } else if (avformat_open_input(&fmt, FileName.c_str(), nullptr, nullptr) < 0) {
    return false;
  }
  return avformat_find_stream_info(fmt, nullptr) >= 0;
}

bool FFmpegReady() {
  if (!FFmpegAvailable()) return false;
  // A static initialiser runs once even with several threads calling, so the log level is set a
  // single time.
  static const bool once = (av_log_set_level(AV_LOG_QUIET), true);
  (void)once;
  return true;
}

namespace {

// The scaler turns packed 4:2:2 frames into planar 4:2:0 ones of the same
// size row pair by row pair, averaging the pair's chroma: at an odd height the
// last row has no partner and its chroma row is left as the buffer held it.
// It takes that row's own chroma, as a pair of two equal rows would give.
void FillLastChromaRow(const AVFrame* Frame, int32_t DestW, int32_t DestH, uint8_t* const* planes,
                       const int* strides) {
  // Byte positions of the two chroma samples in a four-byte group that covers two pixels.
  int u = 0, v = 0;
  if (Frame->format == AV_PIX_FMT_YUYV422) {
    u = 1, v = 3;
  } else if (Frame->format == AV_PIX_FMT_UYVY422) {
    u = 0, v = 2;
  } else {
    return;
  }
  if (DestH % 2 == 0 || Frame->width != DestW || Frame->height != DestH) return;
  const uint8_t* src = Frame->data[0] + int64_t(Frame->linesize[0]) * (DestH - 1);
  // For a height of 5 this is row 2, the third and last chroma row, which belongs to picture row 4
  // alone.
  const int64_t row = (DestH - 1) / 2;
  uint8_t* du = planes[1] + row * strides[1];
  uint8_t* dv = planes[2] + row * strides[2];
  // An odd width still has a chroma sample for its last pixel: 7 pixels need 4. The source row's
  // length limits the count, so nothing is read past it.
  const int32_t pairs = std::min((DestW + 1) / 2, std::abs(Frame->linesize[0]) / 4);
  for (int32_t j = 0; j < pairs; ++j, src += 4) {
    du[j] = src[u];
    dv[j] = src[v];
  }
}

}  // namespace

bool ConvertFrame(SwsContext*& Sws, const AVFrame* Frame, TPixelLayout Layout, int32_t DestW,
                  int32_t DestH, uint8_t* Dest, int64_t Stride) {
  if (!Frame || Frame->format < 0 || !Frame->data[0] || !Dest) return false;
  if (!PlausibleSize(DestW, DestH)) return false;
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
  const bool planar = Layout == TPixelLayout::I420 || Layout == TPixelLayout::NV12;
  // Bottom-up rows are accepted for the RGB layouts only.
  if ((planar || Layout == TPixelLayout::YUY2) && Stride < 0) return false;
  // The same conversion flags as FFmpeg's command-line scaler.
  Sws = sws_getCachedContext(Sws, Frame->width, Frame->height,
                             static_cast<AVPixelFormat>(Frame->format), DestW, DestH, dst,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!Sws) return false;
  uint8_t* planes[4] = {Dest, nullptr, nullptr, nullptr};
  // The stride may be negative here; Dest is then the top picture row, and later rows lie before
  // it in memory.
  int strides[4] = {static_cast<int>(Stride), 0, 0, 0};
  int rows[4] = {DestH, 0, 0, 0};
  if (planar) {
    const TFramePlanes fp = FramePlanes(Layout, DestW, DestH, Stride);
    for (int p = 1; p < fp.Count; ++p) {
      planes[p] = Dest + fp.Offset[p];
      strides[p] = static_cast<int>(fp.Stride[p]);
      rows[p] = static_cast<int>(fp.Rows[p]);
    }
  }
  // The scaler's vector code writes whole groups of pixels: rows of a width
  // that is not a multiple of 32 go through a padded frame first, so that
  // nothing is written past the caller's rows.
  if (DestW % 32 == 0) {
    if (sws_scale(Sws, Frame->data, Frame->linesize, 0, Frame->height, planes, strides) <= 0)
      return false;
    if (dst == AV_PIX_FMT_YUV420P) FillLastChromaRow(Frame, DestW, DestH, planes, strides);
    return true;
  }
  AVFrame* tmp = av_frame_alloc();
  if (!tmp) return false;
  tmp->format = dst;
  // Rounds up to a multiple of 32: a width of 720 gets rows of 736 pixels. The scaler still
  // converts 720, and the surplus only takes its overshoot.
  tmp->width = (DestW + 31) / 32 * 32;
  tmp->height = DestH;
  bool ok =
      av_frame_get_buffer(tmp, 64) >= 0 &&
      sws_scale(Sws, Frame->data, Frame->linesize, 0, Frame->height, tmp->data, tmp->linesize) > 0;
  if (ok) {
    // The bytes of real picture in a row of each plane. The copy below takes no more than that,
    // nor more than the caller's stride, so the padding stays behind.
    const int bytes[4] = {av_image_get_linesize(dst, DestW, 0),
                          av_image_get_linesize(dst, DestW, 1),
                          av_image_get_linesize(dst, DestW, 2), 0};
    for (int p = 0; p < 4 && planes[p]; ++p)
      for (int y = 0; y < rows[p]; ++y)
        std::memcpy(planes[p] + int64_t(y) * strides[p],
                    tmp->data[p] + int64_t(y) * tmp->linesize[p],
                    static_cast<size_t>(std::min(bytes[p], std::abs(strides[p]))));
  }
  av_frame_free(&tmp);
  // Comes after the copy, as it writes into the caller's planes and not the temporary frame.
  if (ok && dst == AV_PIX_FMT_YUV420P) FillLastChromaRow(Frame, DestW, DestH, planes, strides);
  return ok;
}

}  // namespace media::detail
