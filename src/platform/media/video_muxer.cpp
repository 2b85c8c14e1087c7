/*
 * Encodes bottom-up picture rows with FFmpeg and muxes them, optionally with ready audio packets,
 * into a replacement file or a memory buffer. Open sets up the muxer, encoder and output and
 * writes the header; Write and WriteAudio then add frames and packets, and Finish drains the
 * encoder, writes the trailer and puts the result in place. WriteOut and SeekOut are the callbacks
 * through which FFmpeg reaches file_ or memory_. A failed write turns ok_ false for good, which
 * blocks later writes and keeps Finish from committing.
 */
#include "platform/media/video_muxer.h"

#include <algorithm>
#include <cstring>

namespace media::detail {

VideoMuxer::~VideoMuxer() {
  // Without a Finish nothing reaches the name (the replacing file goes).
  if (oc_) {
    // avformat_free_context does not free a pb made by the caller, so the output is closed while
    // oc_ still leads to it.
    CloseOutput();
    avformat_free_context(oc_);
  }
  sws_freeContext(sws_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&enc_);
}

// The muxer's output: never lets an exception into FFmpeg's frames.
int VideoMuxer::WriteOut(void* Opaque, uint8_t* Buf, int Size) {
  auto& m = *static_cast<VideoMuxer*>(Opaque);
  if (Size <= 0) return 0;
  try {
    if (m.file_) return m.file_->Write(Buf, Size) == Size ? Size : AVERROR(EIO);
    // The muxer may seek back to patch earlier bytes, so memory_ grows only when a write passes
    // its end: 8 bytes at position 4 of 1000 overwrite in place and move position_ to 12.
    const auto end = static_cast<size_t>(m.position_) + static_cast<size_t>(Size);
    if (end > m.memory_.size()) m.memory_.resize(end);
    std::memcpy(m.memory_.data() + m.position_, Buf, static_cast<size_t>(Size));
    m.position_ = static_cast<int64_t>(end);
    return Size;
  } catch (...) {
    return AVERROR(ENOMEM);
  }
}

int64_t VideoMuxer::SeekOut(void* Opaque, int64_t Offset, int Whence) {
  auto& m = *static_cast<VideoMuxer*>(Opaque);
  try {
    const int64_t size = m.file_ ? m.file_->Size() : static_cast<int64_t>(m.memory_.size());
    // With AVSEEK_SIZE FFmpeg asks for the size only; the position must not move.
    if (Whence & AVSEEK_SIZE) return size;
    int64_t to;
    switch (Whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        to = Offset;
        break;
      case SEEK_CUR:
        to = (m.file_ ? m.file_->Position() : m.position_) + Offset;
        break;
      case SEEK_END:
        to = size + Offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    if (m.file_) return m.file_->Seek(to, soBeginning);
    m.position_ = to;
    return to;
  } catch (...) {
    return AVERROR(EIO);
  }
}

void VideoMuxer::CloseOutput() {
  if (!oc_ || !oc_->pb) return;
  // FFmpeg may have replaced the buffer given to avio_alloc_context, so the current one is freed
  // through pb. avio_context_free clears pb, which makes a second call do nothing.
  av_freep(&oc_->pb->buffer);
  avio_context_free(&oc_->pb);
}

// A null f starts draining. One frame may yield no packet or several, so the loop reads until
// EAGAIN (more input needed) or EOF (drained), and both count as success.
bool VideoMuxer::Encode(AVFrame* f) {
  if (avcodec_send_frame(enc_, f) < 0) return false;
  for (;;) {
    const int r = avcodec_receive_packet(enc_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    // Writing the header may change st_->time_base: with 1/25 in the encoder and 1/12800 in the
    // stream, pts 3 becomes 1536.
    av_packet_rescale_ts(packet_, enc_->time_base, st_->time_base);
    packet_->stream_index = st_->index;
    if (av_interleaved_write_frame(oc_, packet_) < 0) return false;
  }
}

// On failure, whatever was built stays in the members for the destructor to free. ForSave comes
// after the codec and format checks, so a setup refused by them never gets as far as the target.
TAviCreateResult VideoMuxer::Open(const std::string& FileName, const VideoMuxerSetup& Setup) {
  if (!FFmpegReady()) return TAviCreateResult::NoCompressor;
  setup_ = Setup;
  if (!Setup.Codec || !PlausibleSize(Setup.Width, Setup.Height) || Setup.Rate.num <= 0 ||
      Setup.Rate.den <= 0)
    return TAviCreateResult::Unsupported;
  if (avformat_alloc_output_context2(&oc_, nullptr, Setup.Container, FileName.c_str()) < 0 || !oc_)
    return TAviCreateResult::Failed;
  if (avformat_query_codec(oc_->oformat, Setup.Codec->id, FF_COMPLIANCE_NORMAL) != 1)
    return TAviCreateResult::Unsupported;
  st_ = avformat_new_stream(oc_, nullptr);
  enc_ = avcodec_alloc_context3(Setup.Codec);
  packet_ = av_packet_alloc();
  if (!st_ || !enc_ || !packet_) return TAviCreateResult::Memory;
  enc_->width = Setup.Width;
  enc_->height = Setup.Height;
  enc_->pix_fmt = Setup.EncoderFormat;
  // One tick is one frame: 30000/1001 frames per second give a time base of 1001/30000, and Write
  // can use a plain frame count as pts.
  enc_->time_base = AVRational{Setup.Rate.den, Setup.Rate.num};
  enc_->framerate = Setup.Rate;
  if (Setup.KeyFramesOnly) enc_->gop_size = 1;
  enc_->codec_tag = Setup.Tag;
  // Such containers store the codec headers once, outside the packets. The encoder has to know
  // this before avcodec_open2.
  if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (Setup.QScale > 0) {
    enc_->flags |= AV_CODEC_FLAG_QSCALE;
    enc_->global_quality = FF_QP2LAMBDA * Setup.QScale;
  }
  if (avcodec_open2(enc_, Setup.Codec, nullptr) < 0) return TAviCreateResult::Unsupported;
  if (avcodec_parameters_from_context(st_->codecpar, enc_) < 0)
    return TAviCreateResult::Unsupported;
  st_->codecpar->codec_tag = Setup.Tag;
  st_->time_base = enc_->time_base;
  st_->avg_frame_rate = enc_->framerate;
  if (Setup.Audio) {
    audio_ = avformat_new_stream(oc_, nullptr);
    if (!audio_) return TAviCreateResult::Memory;
    if (avcodec_parameters_from_context(audio_->codecpar, Setup.Audio) < 0)
      return TAviCreateResult::Unsupported;
    audio_->time_base = Setup.Audio->time_base;
  }
  // frame_ exists only when pixels must be converted; Write tests it to choose its path.
  if (Setup.EncoderFormat != Setup.SourceFormat) {
    frame_ = av_frame_alloc();
    if (!frame_) return TAviCreateResult::Memory;
    frame_->format = Setup.EncoderFormat;
    frame_->width = Setup.Width;
    frame_->height = Setup.Height;
    if (av_frame_get_buffer(frame_, 0) < 0) return TAviCreateResult::Memory;
  }
  // Through the library's file gate; a pipe raises its error here.
  target_ = FileName;
  file_ = TKQReplaceFileStream::ForSave(FileName, way_);
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (!buffer) return TAviCreateResult::Memory;
  oc_->pb = avio_alloc_context(buffer, kBuffer, 1, this, nullptr, &VideoMuxer::WriteOut,
                               &VideoMuxer::SeekOut);
  if (!oc_->pb) {
    // Without a context nothing else owns the buffer yet.
    av_free(buffer);
    return TAviCreateResult::Memory;
  }
  if (avformat_write_header(oc_, nullptr) < 0) return TAviCreateResult::Failed;
  headerWritten_ = true;
  return TAviCreateResult::OK;
}

bool VideoMuxer::Write(const uint8_t* Rows, int64_t RowBytes, const uint8_t* Palette, int QScale) {
  if (!headerWritten_ || finished_ || !ok_ || !Rows) return false;
  const int32_t w = setup_.Width, h = setup_.Height;
  // Bottom-up: start at the top image row, step backwards.
  AVFrame* in = av_frame_alloc();
  if (!in) return ok_ = false;
  in->format = setup_.SourceFormat;
  in->width = w;
  in->height = h;
  // With h 480 and RowBytes 1920, data[0] points at offset 919680 and each following image row
  // lies 1920 bytes lower.
  in->data[0] = const_cast<uint8_t*>(Rows) + RowBytes * (h - 1);
  in->linesize[0] = static_cast<int>(-RowBytes);
  if (Palette) {
    in->data[1] = const_cast<uint8_t*>(Palette);
    in->linesize[1] = 0;
  }
  AVFrame* out = in;
  if (frame_) {
    // The encoder may still hold a reference to the previous picture, so a shared buffer is
    // replaced before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) ok_ = false;
    sws_ = sws_getCachedContext(sws_, w, h, setup_.SourceFormat, w, h, setup_.EncoderFormat,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_ || sws_scale(sws_, in->data, in->linesize, 0, h, frame_->data, frame_->linesize) <= 0)
      ok_ = false;
    out = frame_;
  }
  out->pts = next_++;
  if (setup_.KeyFramesOnly) {
    out->pict_type = AV_PICTURE_TYPE_I;
    out->key_frame = 1;
  }
  out->quality = QScale > 0 ? FF_QP2LAMBDA * QScale : 0;
  if (ok_ && !Encode(out)) ok_ = false;
  // Rows and Palette belong to the caller; the frame only borrowed them and drops the pointers
  // before it is freed.
  in->data[0] = in->data[1] = nullptr;
  av_frame_free(&in);
  return ok_;
}

bool VideoMuxer::WriteAudio(AVPacket* Packet) {
  if (!headerWritten_ || finished_ || !ok_ || !audio_ || !setup_.Audio) return false;
  // The caller's packet is changed: its times and stream index are rewritten, and
  // av_interleaved_write_frame takes over its reference.
  av_packet_rescale_ts(Packet, setup_.Audio->time_base, audio_->time_base);
  Packet->stream_index = audio_->index;
  if (av_interleaved_write_frame(oc_, Packet) < 0) ok_ = false;
  return ok_;
}

bool VideoMuxer::Finish() {
  if (finished_) return ok_;
  // Set before the work, so a second call returns the first result and writes nothing more.
  finished_ = true;
  if (!headerWritten_) return ok_ = false;
  // After an earlier failure draining is skipped, but av_write_trailer still runs because it also
  // frees the muxer's private data.
  if (!(ok_ && Encode(nullptr))) ok_ = false;
  if (av_write_trailer(oc_) < 0) ok_ = false;
  if (oc_->pb) {
    // Buffered bytes may fail only when flushed, so the error is read after the flush and before
    // anything is committed.
    avio_flush(oc_->pb);
    if (oc_->pb->error < 0) ok_ = false;
  }
  CloseOutput();
  if (!ok_) return false;
  try {
    // Reached only with ok_ still true. An exception from either path becomes a false result.
    if (file_) {
      file_->Commit();
    } else {
      KQPutInPlace(way_, target_, memory_.data(), static_cast<int64_t>(memory_.size()));
    }
  } catch (...) {
    ok_ = false;
  }
  file_.reset();
  memory_.clear();
  return ok_;
}

}  // namespace media::detail
