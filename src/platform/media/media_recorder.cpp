/*
 * Records grabbed pictures, and optionally sound from a capture device, into one media file. Start
 * opens the muxer and the audio path and launches AudioLoop on its own thread; Write passes
 * pictures from the caller to the same muxer, and Finish ends the sound before closing the file.
 * mutex_ guards the muxer, which both sides write to. The audio thread takes that mutex for each
 * packet, so it must never be joined while the mutex is held; StopAudio exists to join it
 * beforehand.
 */
#include "platform/media/media_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <thread>

#include "platform/media/video_graph.h"
#include "platform/media/video_muxer.h"
#include "platform/owned_thread.h"

namespace media {

namespace {

// Experimental encoders would need a special setting to open, and hardware ones a device, so
// neither is listed or accepted by name.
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
    // Keeps the library's order and lists a name once.
    if (std::find(names.begin(), names.end(), c->name) == names.end()) names.push_back(c->name);
  }
  return names;
}

// The encoder's layout nearest to our BGR24 rows.
AVPixelFormat EncoderFormat(const AVCodec* c) {
  // Prefers BGR24 itself, which needs no conversion; otherwise FFmpeg picks the format that loses
  // least. NONE makes Start fail.
  if (!c->pix_fmts) return AV_PIX_FMT_NONE;
  for (const AVPixelFormat* p = c->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == AV_PIX_FMT_BGR24) return *p;
  return avcodec_find_best_pix_fmt_of_list(c->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

// Samples an encoder without a fixed frame size gets at a time.
constexpr int kAudioChunk = 1024;

}  // namespace

// Capture PCM -> decoder -> resampler -> FIFO -> encoder -> the muxer's second stream.
struct TMediaRecorder::AudioPath {
  AVFormatContext* in = nullptr;
  int stream = -1;
  AVCodecContext* dec = nullptr;
  AVCodecContext* enc = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* decoded = nullptr;
  AVPacket* packet = nullptr;
  // Time stamp of the next encoder frame, counted in samples because the encoder's time base is
  // one sample.
  int64_t pts = 0;
  std::atomic<bool> stop{false};
  TKQOwnedThread thread;

  ~AudioPath() {
    // Before anything the loop reads goes.
    stop = true;
    thread.Join();
    avformat_close_input(&in);
    avcodec_free_context(&dec);
    avcodec_free_context(&enc);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    av_frame_free(&decoded);
    av_packet_free(&packet);
  }

  // Builds the chain from the device to the FIFO. It returns at the first failure and leaves what
  // was made to the destructor, so a path that failed here is only fit to be discarded.
  bool Open(const std::string& Device, const std::string& Encoder, const AVOutputFormat* Out) {
    const AVInputFormat* alsa = detail::AlsaInput();
    if (!alsa || avformat_open_input(&in, Device.c_str(), alsa, nullptr) < 0) return false;
    if (avformat_find_stream_info(in, nullptr) < 0) return false;
    stream = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    const AVCodecParameters* par = in->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    const AVCodec* encoder = Encoder.empty() ? avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE)
                                             : avcodec_find_encoder_by_name(Encoder.c_str());
    // The container must be able to store the codec; only the answer 1 counts as yes, not 0 or an
    // error.
    if (!decoder || !encoder || !Offered(encoder, AVMEDIA_TYPE_AUDIO) ||
        avformat_query_codec(Out, encoder->id, FF_COMPLIANCE_NORMAL) != 1)
      return false;
    dec = avcodec_alloc_context3(decoder);
    enc = avcodec_alloc_context3(encoder);
    decoded = av_frame_alloc();
    packet = av_packet_alloc();
    if (!dec || !enc || !decoded || !packet || avcodec_parameters_to_context(dec, par) < 0 ||
        avcodec_open2(dec, decoder, nullptr) < 0)
      return false;
    // The encoder's first sample layout and, when it names rates, the nearest one.
    enc->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : dec->sample_fmt;
    enc->sample_rate = dec->sample_rate;
    if (encoder->supported_samplerates) {
      // The list ends with 0. A 44100 Hz device and an encoder offering 32000 and 48000 give
      // 48000, with a distance of 3900 against 12100; on a tie the earlier entry stays.
      int best = encoder->supported_samplerates[0];
      for (const int* r = encoder->supported_samplerates; *r; ++r)
        if (std::abs(*r - dec->sample_rate) < std::abs(best - dec->sample_rate)) best = *r;
      enc->sample_rate = best;
    }
    if (av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout) < 0) return false;
    // Some devices report only a channel count. The usual layout for that count is filled in, here
    // and for the resampler's input below, so both ends agree on the channel order.
    if (enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&enc->ch_layout, enc->ch_layout.nb_channels);
    enc->time_base = AVRational{1, enc->sample_rate};
    // Such containers keep the codec's setup data in the file header, so the encoder must produce
    // it on opening and not inside the packets.
    if (Out->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (enc->sample_rate <= 0 || avcodec_open2(enc, encoder, nullptr) < 0) return false;
    AVChannelLayout inLayout{};
    if (av_channel_layout_copy(&inLayout, &dec->ch_layout) < 0) return false;
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&inLayout, inLayout.nb_channels);
    const int r = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                      &inLayout, dec->sample_fmt, dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (r < 0 || swr_init(swr) < 0) return false;
    // The size is only a start; the FIFO grows when more is written.
    fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, kAudioChunk);
    return fifo != nullptr;
  }

  // A fixed-size encoder must get exactly its own frame length, while one without a fixed size,
  // such as PCM, gets kAudioChunk samples.
  int FrameSize() const {
    return enc->frame_size > 0 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
               ? enc->frame_size
               : kAudioChunk;
  }
};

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

void TMediaRecorder::SetAudio(std::string Device, std::string Encoder) {
  // Takes effect at the next Start; a running recording keeps the audio path it has.
  std::lock_guard lock(mutex_);
  audioDevice_ = std::move(Device);
  audioEncoder_ = std::move(Encoder);
}

bool TMediaRecorder::HasAudio() const {
  std::lock_guard lock(mutex_);
  return audio_ != nullptr;
}

// The body of the audio thread: reads device packets, decodes, resamples into the FIFO and encodes
// whole frames until stop is set or the device fails. It uses audio_ without the lock, which holds
// because Start sets it before launching the thread and replaces it only after StopAudio has
// joined.
void TMediaRecorder::AudioLoop() {
  AudioPath& a = *audio_;
  // Sends Frame (null: the end) and writes what comes back.
  auto encode = [&](AVFrame* frame) {
    if (avcodec_send_frame(a.enc, frame) < 0) return;
    while (avcodec_receive_packet(a.enc, a.packet) == 0) {
      // Held for one packet at a time, so that Write on another thread can get its pictures in
      // between.
      std::lock_guard lock(mutex_);
      if (muxer_) muxer_->WriteAudio(a.packet);
      av_packet_unref(a.packet);
    }
  };
  // Takes Count samples out of the FIFO into one encoder frame.
  auto drain = [&](int count) {
    AVFrame* out = av_frame_alloc();
    if (!out) return false;
    out->nb_samples = count;
    out->format = a.enc->sample_fmt;
    out->sample_rate = a.enc->sample_rate;
    bool ok = av_channel_layout_copy(&out->ch_layout, &a.enc->ch_layout) >= 0 &&
              av_frame_get_buffer(out, 0) >= 0 &&
              av_audio_fifo_read(a.fifo, reinterpret_cast<void**>(out->data), count) == count;
    if (ok) {
      // Advances by the samples taken, so frames of 1024 get 0, 1024, 2048 and so on, whatever the
      // device's own time stamps are.
      out->pts = a.pts;
      a.pts += count;
      encode(out);
    }
    av_frame_free(&out);
    return ok;
  };
  const int frameSize = a.FrameSize();
  AVPacket* in = av_packet_alloc();
  while (in && !a.stop) {
    const int r = av_read_frame(a.in, in);
    // The device has nothing yet. The short sleep avoids a busy loop and lets stop be noticed
    // soon.
    if (r == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (r < 0) break;
    const bool ours = in->stream_index == a.stream;
    if (ours && avcodec_send_packet(a.dec, in) < 0) break;
    av_packet_unref(in);
    if (!ours) continue;
    while (avcodec_receive_frame(a.dec, a.decoded) == 0) {
      // An upper bound that includes samples the resampler still holds, so the buffer is large
      // enough for the conversion below.
      const int room = swr_get_out_samples(a.swr, a.decoded->nb_samples);
      uint8_t** buf = nullptr;
      if (room <= 0 ||
          av_samples_alloc_array_and_samples(&buf, nullptr, a.enc->ch_layout.nb_channels, room,
                                             a.enc->sample_fmt, 0) < 0)
        break;
      const int n =
          swr_convert(a.swr, buf, room, const_cast<const uint8_t**>(a.decoded->extended_data),
                      a.decoded->nb_samples);
      if (n > 0) av_audio_fifo_write(a.fifo, reinterpret_cast<void**>(buf), n);
      // One allocation holds the samples and another the array of plane pointers; the samples must
      // go first, as they are reached through the array.
      av_freep(&buf[0]);
      av_freep(&buf);
      av_frame_unref(a.decoded);
      // Decoded blocks and encoder frames differ in length: with 2500 samples waiting and frames
      // of 1024, two are encoded and 452 stay for the next round.
      while (av_audio_fifo_size(a.fifo) >= frameSize)
        if (!drain(frameSize)) break;
    }
  }
  av_packet_free(&in);
  // The rest as one short last frame: an encoder of fixed frame size has it padded with
  // silence by the codec library, so the recording's last moments (or all of a recording
  // shorter than one frame) are kept.
  const int rest = av_audio_fifo_size(a.fifo);
  if (rest > 0) drain(rest);
  // A null frame tells the encoder that the input is over, and the packets it was holding back are
  // written now.
  encode(nullptr);
}

// The pointer is read under the lock but the join happens outside it, because the thread may need
// mutex_ to write its last packets; joining with it held would deadlock. Without a started thread
// this does nothing.
void TMediaRecorder::StopAudio() {
  AudioPath* a = nullptr;
  {
    std::lock_guard lock(mutex_);
    a = audio_.get();
  }
  if (a && a->thread.Started()) {
    a->stop = true;
    a->thread.Join();
  }
}

// Ends the earlier recording's sound, drops its muxer and builds the new one in local variables,
// which become members only once everything has opened. After a failure there is therefore no
// muxer: Write ignores pictures and Finish returns false.
bool TMediaRecorder::Start(int32_t Width, int32_t Height, int32_t RateNum, int32_t RateDen) {
  StopAudio();
  if (!detail::FFmpegReady()) return false;
  std::lock_guard lock(mutex_);
  audio_.reset();
  muxer_.reset();
  // Picture indexes start afresh, so a new recording accepts index 0.
  last_ = -1;
  const AVCodec* codec = encoder_.empty() ? avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO)
                                          : avcodec_find_encoder_by_name(encoder_.c_str());
  if (!codec || !Offered(codec, AVMEDIA_TYPE_VIDEO)) return false;
  detail::VideoMuxerSetup setup;
  setup.Container = container_.c_str();
  setup.Codec = codec;
  // Raw video without a named encoder takes the BGR24 rows as they come.
  setup.EncoderFormat = encoder_.empty() ? AV_PIX_FMT_BGR24 : EncoderFormat(codec);
  if (setup.EncoderFormat == AV_PIX_FMT_NONE) return false;
  setup.Width = Width;
  setup.Height = Height;
  // A rate that is not positive falls back to 30 pictures per second.
  setup.Rate = RateNum > 0 && RateDen > 0 ? AVRational{RateNum, RateDen} : AVRational{30, 1};
  setup.QScale = QScale();
  std::unique_ptr<AudioPath> audio;
  if (!audioDevice_.empty()) {
    audio = std::make_unique<AudioPath>();
    const AVOutputFormat* out = av_guess_format(container_.c_str(), nullptr, nullptr);
    if (!out || !audio->Open(audioDevice_, audioEncoder_, out))
      audio.reset();  // no sound, still the pictures
    else
      setup.Audio = audio->enc;
  }
  auto muxer = std::make_unique<detail::VideoMuxer>();
  // A muxer that did not open left the name as it was (a pipe is refused).
  TAviCreateResult opened;
  // An exception from the muxer is turned into an ordinary failure, so Start reports it as false.
  try {
    opened = muxer->Open(fileName_, setup);
  } catch (...) {
    opened = TAviCreateResult::Failed;
  }
  if (opened != TAviCreateResult::OK) return false;
  width_ = Width;
  height_ = Height;
  muxer_ = std::move(muxer);
  audio_ = std::move(audio);
  // Started last, since the loop reads audio_ at once. Its first write to the muxer waits until
  // Start releases mutex_.
  if (audio_) {
    AudioPath* a = audio_.get();
    a->thread.Start([this] { AudioLoop(); }, [a] { a->stop = true; });
  }
  return true;
}

int TMediaRecorder::QScale() const {
  // 1 gives the finest quantiser (2), 0 the coarsest (31).
  const double q = std::clamp(quality_.load(), 0.0, 1.0);
  // Linear between the ends: quality 0.5 gives 14.5, rounded to 15, and so 17.
  return 2 + static_cast<int>(std::lround((1.0 - q) * 29));
}

void TMediaRecorder::SetQuality(double Value) {
  // NaN and infinities leave the old value, as clamp would not turn NaN into a usable one. Write
  // asks QScale for every picture, so a change applies from the next one on.
  if (std::isfinite(Value)) quality_ = std::clamp(Value, 0.0, 1.0);
}

// Drops a picture whose index is not above the last one written, so with 4, 4, 7 the repeated 4 is
// skipped. The gap before 7 is not filled.
void TMediaRecorder::Write(const uint8_t* Rows, int64_t Size, int64_t Index) {
  std::lock_guard lock(mutex_);
  if (!muxer_ || Index <= last_) return;
  const int64_t row = GrabbedRowBytes(width_);
  // A buffer too small for the whole picture is refused before last_ moves, so the same index can
  // still be written with a full one.
  if (Size < row * height_) return;
  last_ = Index;
  muxer_->Write(Rows, row, nullptr, QScale());
}

// The sound ends first, because the thread's remaining samples must reach the muxer before it
// closes the file. The muxer object is kept, so FramesWritten still answers afterwards.
bool TMediaRecorder::Finish() {
  StopAudio();
  std::lock_guard lock(mutex_);
  return muxer_ ? muxer_->Finish() : false;
}

int64_t TMediaRecorder::FramesWritten() const {
  std::lock_guard lock(mutex_);
  return muxer_ ? muxer_->Frames() : 0;
}

}  // namespace media
