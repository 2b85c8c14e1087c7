#include "platform/media/v4l2_frames.h"

#include <linux/videodev2.h>

#include <cstring>

#include "platform/media/ffmpeg_detail.h"

namespace media {

namespace {

struct RawLayout {
  AVPixelFormat format;
  bool yuv420;  // two chroma planes (or one interleaved) of half height follow
  bool nv;      // the chroma plane is interleaved (rows as wide as luma)
  bool swapUV;  // V before U
};

bool RawLayoutOf(uint32_t pixelFormat, RawLayout& l) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
      l = {AV_PIX_FMT_YUYV422, false, false, false};
      return true;
    case V4L2_PIX_FMT_UYVY:
      l = {AV_PIX_FMT_UYVY422, false, false, false};
      return true;
    case V4L2_PIX_FMT_GREY:
      l = {AV_PIX_FMT_GRAY8, false, false, false};
      return true;
    case V4L2_PIX_FMT_RGB24:
      l = {AV_PIX_FMT_RGB24, false, false, false};
      return true;
    case V4L2_PIX_FMT_BGR24:
      l = {AV_PIX_FMT_BGR24, false, false, false};
      return true;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
      l = {AV_PIX_FMT_BGR0, false, false, false};
      return true;
    case V4L2_PIX_FMT_RGB565:
      l = {AV_PIX_FMT_RGB565LE, false, false, false};
      return true;
    case V4L2_PIX_FMT_NV12:
      l = {AV_PIX_FMT_NV12, true, true, false};
      return true;
    case V4L2_PIX_FMT_YUV420:
      l = {AV_PIX_FMT_YUV420P, true, false, false};
      return true;
    case V4L2_PIX_FMT_YVU420:
      l = {AV_PIX_FMT_YUV420P, true, false, true};
      return true;
    default:
      return false;
  }
}

bool Compressed(uint32_t pixelFormat) {
  return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

}  // namespace

struct TV4L2FrameConverter::State {
  AVCodecContext* jpeg = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;

  ~State() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&jpeg);
  }
};

TV4L2FrameConverter::TV4L2FrameConverter() : s_(std::make_unique<State>()) {}
TV4L2FrameConverter::~TV4L2FrameConverter() = default;

bool TV4L2FrameConverter::Supported(uint32_t PixelFormat) {
  RawLayout l;
  return Compressed(PixelFormat) || RawLayoutOf(PixelFormat, l);
}

bool TV4L2FrameConverter::Convert(const TV4L2PixFormat& Format, const uint8_t* Bytes, size_t Size,
                                  TPixelLayout Layout, int32_t DestW, int32_t DestH, uint8_t* Dest,
                                  int64_t Stride) {
  if (!Bytes || Size == 0 || !detail::PlausibleSize(Format.Width, Format.Height)) return false;
  if (!detail::FFmpegReady()) return false;
  State& s = *s_;
  if (!s.frame && !(s.frame = av_frame_alloc())) return false;
  av_frame_unref(s.frame);
  if (Compressed(Format.PixelFormat)) {
    if (Size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
    if (!s.jpeg) {
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
      if (!codec || !(s.jpeg = avcodec_alloc_context3(codec))) return false;
      if (avcodec_open2(s.jpeg, codec, nullptr) < 0) {
        avcodec_free_context(&s.jpeg);
        return false;
      }
    }
    // The picture is no larger than the driver said, whatever its header claims.
    // (with room for the coded size's alignment).
    s.jpeg->max_pixels = (int64_t(Format.Width) + 32) * (int64_t(Format.Height) + 32);
    if (!s.packet && !(s.packet = av_packet_alloc())) return false;
    // The decoder reads past the end up to the padding: a padded copy.
    if (av_new_packet(s.packet, static_cast<int>(Size)) < 0) return false;
    std::memcpy(s.packet->data, Bytes, Size);
    const bool decoded =
        avcodec_send_packet(s.jpeg, s.packet) >= 0 && avcodec_receive_frame(s.jpeg, s.frame) >= 0;
    av_packet_unref(s.packet);
    if (!decoded) {
      avcodec_flush_buffers(s.jpeg);
      return false;
    }
    // A frame whose picture is not the size the driver named is refused.
    if (s.frame->width != static_cast<int>(Format.Width) ||
        s.frame->height != static_cast<int>(Format.Height))
      return false;
    return detail::ConvertFrame(s.sws, s.frame, Layout, DestW, DestH, Dest, Stride);
  }
  RawLayout l;
  if (!RawLayoutOf(Format.PixelFormat, l)) return false;
  const int64_t w = Format.Width, h = Format.Height;
  // Rows as FFmpeg copies them: an odd width still ends on a whole pixel
  // pair of packed 4:2:2 rows and on a whole UV pair of interleaved chroma.
  const int64_t minPitch = av_image_get_linesize(l.format, static_cast<int>(w), 0);
  const int64_t pitch = Format.BytesPerLine == 0 ? minPitch : Format.BytesPerLine;
  if (minPitch <= 0 || pitch < minPitch || pitch > INT32_MAX / 2) return false;
  const int64_t ch = (h + 1) / 2;
  const int64_t chromaPitch = l.nv ? pitch : (pitch + 1) / 2;
  if (l.yuv420 && chromaPitch < av_image_get_linesize(l.format, static_cast<int>(w), 1))
    return false;
  const int64_t need =
      pitch * h + (l.yuv420 ? (l.nv ? chromaPitch * ch : 2 * chromaPitch * ch) : 0);
  if (need > static_cast<int64_t>(Size)) return false;
  // The rows are copied into an aligned frame first: the scaler's vector
  // paths then round as they do for frames FFmpeg decodes.
  const uint8_t* src[4] = {Bytes, nullptr, nullptr, nullptr};
  int srcPitch[4] = {static_cast<int>(pitch), 0, 0, 0};
  if (l.yuv420) {
    src[1] = Bytes + pitch * h;
    srcPitch[1] = static_cast<int>(chromaPitch);
    if (!l.nv) {
      src[2] = src[1] + chromaPitch * ch;
      srcPitch[2] = static_cast<int>(chromaPitch);
      if (l.swapUV) std::swap(src[1], src[2]);
    }
  }
  s.frame->format = l.format;
  s.frame->width = static_cast<int>(w);
  // Rows to spare below the picture: the scaler's filters may reach past
  // the last row of a very small frame.
  s.frame->height = static_cast<int>(h + 16);
  if (av_frame_get_buffer(s.frame, 64) < 0) return false;
  s.frame->height = static_cast<int>(h);
  av_image_copy(s.frame->data, s.frame->linesize, src, srcPitch, l.format, s.frame->width,
                s.frame->height);
  return detail::ConvertFrame(s.sws, s.frame, Layout, DestW, DestH, Dest, Stride);
}

}  // namespace media
