#include "platform/media/source_reader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>

#include "platform/media/ffmpeg_detail.h"

namespace media {

namespace {

std::atomic<bool> g_available{true};

// Samples of other streams kept while a caller reads one stream only.
constexpr size_t kMaxQueued = 512;

constexpr int64_t k100ns = 10000000;

std::optional<TPixelLayout> LayoutFor(uint32_t Code) {
  switch (Code) {
    case kCodeRGB24:
      return TPixelLayout::BGR24;
    case kCodeRGB32:
      return TPixelLayout::BGRA32;
    case FourCC('Y', 'U', 'Y', '2'):
      return TPixelLayout::YUY2;
    case FourCC('I', '4', '2', '0'):
    case FourCC('I', 'Y', 'U', 'V'):
      return TPixelLayout::I420;
    case FourCC('N', 'V', '1', '2'):
      return TPixelLayout::NV12;
    default:
      return std::nullopt;
  }
}

uint32_t NameCode(const char* name) {
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && name && name[i]; ++i)
    c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  return FourCC(c[0], c[1], c[2], c[3]);
}

uint32_t VideoCode(const AVCodecParameters* par) {
  switch (par->codec_id) {
    case AV_CODEC_ID_H264:
      return FourCC('H', '2', '6', '4');
    case AV_CODEC_ID_HEVC:
      return FourCC('H', 'E', 'V', 'C');
    case AV_CODEC_ID_MJPEG:
      return FourCC('M', 'J', 'P', 'G');
    case AV_CODEC_ID_MPEG4:
      return FourCC('M', 'P', '4', 'V');
    case AV_CODEC_ID_MPEG1VIDEO:
      return FourCC('M', 'P', 'G', '1');
    case AV_CODEC_ID_MPEG2VIDEO:
      return FourCC('M', 'P', 'G', '2');
    case AV_CODEC_ID_WMV1:
      return FourCC('W', 'M', 'V', '1');
    case AV_CODEC_ID_WMV2:
      return FourCC('W', 'M', 'V', '2');
    case AV_CODEC_ID_WMV3:
      return FourCC('W', 'M', 'V', '3');
    case AV_CODEC_ID_VP8:
      return FourCC('V', 'P', '8', '0');
    case AV_CODEC_ID_VP9:
      return FourCC('V', 'P', '9', '0');
    case AV_CODEC_ID_FFV1:
      return FourCC('F', 'F', 'V', '1');
    case AV_CODEC_ID_RAWVIDEO:
      switch (par->format) {
        case AV_PIX_FMT_BGR24:
          return kCodeRGB24;
        case AV_PIX_FMT_BGRA:
        case AV_PIX_FMT_BGR0:
          return kCodeRGB32;
        case AV_PIX_FMT_YUYV422:
          return FourCC('Y', 'U', 'Y', '2');
        case AV_PIX_FMT_YUV420P:
          return FourCC('I', '4', '2', '0');
        case AV_PIX_FMT_NV12:
          return FourCC('N', 'V', '1', '2');
        case AV_PIX_FMT_PAL8:
          return 41;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (par->codec_tag != 0) return par->codec_tag;
  return NameCode(avcodec_get_name(par->codec_id));
}

uint32_t AudioCode(const AVCodecParameters* par) {
  switch (par->codec_id) {
    case AV_CODEC_ID_AAC:
      return kCodeAAC;
    case AV_CODEC_ID_MP3:
      return kCodeMP3;
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      return kCodePCM;
    case AV_CODEC_ID_PCM_F32LE:
      return 3;
    default:
      break;
  }
  if (par->codec_tag != 0) return par->codec_tag;
  return NameCode(avcodec_get_name(par->codec_id));
}

uint64_t Pack(uint32_t hi, uint32_t lo) {
  return uint64_t(hi) << 32 | lo;
}

}  // namespace

bool MediaAvailable() {
  return g_available.load();
}

void SetMediaAvailable(bool Value) {
  g_available = Value;
}

struct TSourceReader::Stream {
  int avIndex = -1;
  TMajor major = TMajor::Default;
  TMediaType native, current;
  bool selected = true;
  bool decode = false;  // samples are converted frames
  TPixelLayout layout = TPixelLayout::BGR24;
  int32_t outW = 0, outH = 0;
  int64_t stride = 0;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  AVRational timeBase{1, 1};

  ~Stream() {
    sws_freeContext(sws);
    avcodec_free_context(&dec);
  }
};

struct TSourceReader::State {
  detail::Demuxer demux;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<int> byAvIndex;  // our index of each file stream, -1 for none
  std::deque<TReadSample> ready;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool eof = false;
  int64_t start = 0;  // the file's start time, 100 ns
  int64_t duration = 0;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

TSourceReader::TSourceReader() = default;
TSourceReader::~TSourceReader() = default;

void TSourceReader::Close() {
  s_.reset();
}

bool TSourceReader::OpenFile(const std::string& FileName) {
  Close();
  if (!MediaAvailable()) return false;
  auto s = std::make_unique<State>();
  if (!s->demux.Open(FileName, nullptr)) return false;
  AVFormatContext* fmt = s->demux.fmt;
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->packet || !s->frame) return false;
  s->byAvIndex.assign(fmt->nb_streams, -1);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    auto str = std::make_unique<Stream>();
    str->avIndex = static_cast<int>(i);
    str->timeBase = st->time_base;
    TMediaType& t = str->native;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (!detail::PlausibleSize(par->width, par->height)) continue;
      str->major = TMajor::Video;
      const uint32_t code = VideoCode(par);
      t.SetGUID(TAttr::MajorType, MajorGuid(TMajor::Video));
      t.SetGUID(TAttr::SubType, FourCCSubtype(code));
      const bool raw = par->codec_id == AV_CODEC_ID_RAWVIDEO;
      t.SetUINT32(TAttr::Compressed, raw ? 0 : 1);
      if (par->bit_rate > 0 && par->bit_rate <= UINT32_MAX)
        t.SetUINT32(TAttr::AvgBitrate, static_cast<uint32_t>(par->bit_rate));
      t.SetUINT64(TAttr::FrameSize, Pack(par->width, par->height));
      int32_t stride = 0;
      if (raw && StrideForFormat(code, par->width, stride))
        t.SetUINT32(TAttr::DefaultStride, static_cast<uint32_t>(stride));
      AVRational rate = st->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) t.SetUINT64(TAttr::FrameRate, Pack(rate.num, rate.den));
      t.SetUINT32(TAttr::InterlaceMode, 2);
      const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
      t.SetUINT32(TAttr::AllSamplesIndependent, d && (d->props & AV_CODEC_PROP_INTRA_ONLY) ? 1 : 0);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      str->major = TMajor::Audio;
      t.SetGUID(TAttr::MajorType, MajorGuid(TMajor::Audio));
      t.SetGUID(TAttr::SubType, FourCCSubtype(AudioCode(par)));
      t.SetUINT32(TAttr::AudioNumChannels,
                  static_cast<uint32_t>(std::max(par->ch_layout.nb_channels, 0)));
      t.SetUINT32(TAttr::AudioSamplesPerSecond,
                  static_cast<uint32_t>(std::max(par->sample_rate, 0)));
      int bits = av_get_bits_per_sample(par->codec_id);
      if (bits <= 0) bits = par->bits_per_coded_sample;
      if (bits > 0) t.SetUINT32(TAttr::AudioBitsPerSample, static_cast<uint32_t>(bits));
      if (par->block_align > 0) t.SetUINT32(TAttr::AudioBlockAlignment, par->block_align);
      if (par->bit_rate > 0 && par->bit_rate / 8 <= UINT32_MAX)
        t.SetUINT32(TAttr::AudioAvgBytesPerSecond, static_cast<uint32_t>(par->bit_rate / 8));
      t.SetUINT32(TAttr::AllSamplesIndependent, 1);
    } else {
      continue;  // subtitles and data are not ours to read
    }
    str->current = str->native;
    s->byAvIndex[i] = static_cast<int>(s->streams.size());
    s->streams.push_back(std::move(str));
  }
  if (s->streams.empty()) return false;
  if (fmt->start_time != AV_NOPTS_VALUE) s->start = fmt->start_time * (k100ns / AV_TIME_BASE);
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    s->duration = fmt->duration * (k100ns / AV_TIME_BASE);
  s_ = std::move(s);
  // A stream whose native layout is one we convert to is decoded from the start.
  for (uint32_t i = 0; i < StreamCount(); ++i) {
    TMediaType t = s_->streams[i]->native;
    if (s_->streams[i]->major == TMajor::Video) SetCurrentMediaType(i, t);
  }
  return true;
}

uint32_t TSourceReader::StreamCount() const {
  return s_ ? static_cast<uint32_t>(s_->streams.size()) : 0;
}

bool TSourceReader::GetNativeMediaType(uint32_t Stream, uint32_t Index, TMediaType& Type) const {
  if (Stream >= StreamCount() || Index != 0) return false;
  Type = s_->streams[Stream]->native;
  return true;
}

bool TSourceReader::GetCurrentMediaType(uint32_t Stream, TMediaType& Type) const {
  if (Stream >= StreamCount()) return false;
  Type = s_->streams[Stream]->current;
  return true;
}

bool TSourceReader::SetCurrentMediaType(uint32_t Stream, const TMediaType& Type) {
  if (Stream >= StreamCount()) return false;
  auto& st = *s_->streams[Stream];
  TGuid major{}, sub{};
  uint32_t code = 0, nativeCode = 0;
  if (!Type.GetGUID(TAttr::MajorType, major) || MajorOf(major) != st.major) return false;
  if (!Type.GetGUID(TAttr::SubType, sub) || !SubtypeCode(sub, code)) return false;
  TGuid nativeSub{};
  st.native.GetGUID(TAttr::SubType, nativeSub);
  SubtypeCode(nativeSub, nativeCode);
  const std::optional<TPixelLayout> layout =
      st.major == TMajor::Video ? LayoutFor(code) : std::nullopt;
  if (!layout) {
    if (code != nativeCode) return false;
    st.decode = false;
    st.current = st.native;
    return true;
  }
  uint64_t nativeSize = 0, size = 0;
  st.native.GetUINT64(TAttr::FrameSize, nativeSize);
  if (!Type.GetUINT64(TAttr::FrameSize, size)) size = nativeSize;
  const auto w = static_cast<int32_t>(size >> 32), h = static_cast<int32_t>(size & 0xFFFFFFFF);
  int32_t stride = 0;
  if (!detail::PlausibleSize(w, h) || !StrideForFormat(code, w, stride)) return false;
  if (!st.dec) {
    const AVCodecParameters* par = s_->demux.fmt->streams[st.avIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    st.dec = avcodec_alloc_context3(codec);
    if (!st.dec || avcodec_parameters_to_context(st.dec, par) < 0 ||
        avcodec_open2(st.dec, codec, nullptr) < 0) {
      avcodec_free_context(&st.dec);
      return false;
    }
  }
  st.decode = true;
  st.layout = *layout;
  st.outW = w;
  st.outH = h;
  st.stride = stride;
  st.current = st.native;
  st.current.SetGUID(TAttr::SubType, FourCCSubtype(code));
  st.current.SetUINT32(TAttr::Compressed, 0);
  st.current.SetUINT32(TAttr::AllSamplesIndependent, 1);
  st.current.SetUINT64(TAttr::FrameSize, size);
  st.current.SetUINT32(TAttr::DefaultStride, static_cast<uint32_t>(stride));
  st.current.Remove(TAttr::AvgBitrate);
  return true;
}

bool TSourceReader::SetStreamSelection(uint32_t Stream, bool Selected) {
  if (Stream >= StreamCount()) return false;
  s_->streams[Stream]->selected = Selected;
  return true;
}

bool TSourceReader::SetCurrentPosition(int64_t Time) {
  if (!s_) return false;
  const int64_t ts = (std::max<int64_t>(Time, 0) + s_->start) / (k100ns / AV_TIME_BASE);
  const int r = av_seek_frame(s_->demux.fmt, -1, ts, AVSEEK_FLAG_BACKWARD);
  for (auto& st : s_->streams)
    if (st->dec) avcodec_flush_buffers(st->dec);
  s_->ready.clear();
  s_->eof = false;
  return r >= 0;
}

int64_t TSourceReader::Duration() const {
  return s_ ? s_->duration : 0;
}

bool TSourceReader::Resolve(uint32_t Selector, uint32_t& Stream) const {
  const uint32_t n = StreamCount();
  if (Selector == kAnyStream) {
    Stream = kAnyStream;
    return n > 0;
  }
  if (Selector == kFirstVideoStream || Selector == kFirstAudioStream) {
    const TMajor want = Selector == kFirstVideoStream ? TMajor::Video : TMajor::Audio;
    for (uint32_t i = 0; i < n; ++i)
      if (s_->streams[i]->major == want) {
        Stream = i;
        return true;
      }
    return false;
  }
  Stream = Selector;
  return Selector < n;
}

// Reads one packet and queues what it yields; false once the file is done.
bool TSourceReader::Pump() {
  State& s = *s_;
  auto drain = [&](uint32_t index) {
    Stream& st = *s.streams[index];
    while (avcodec_receive_frame(st.dec, s.frame) >= 0) {
      TReadSample out;
      out.HasSample = true;
      out.StreamIndex = index;
      const int64_t pts = s.frame->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE)
        out.TimeStamp = av_rescale_q(pts, st.timeBase, AVRational{1, k100ns}) - s.start;
      out.Bytes.resize(static_cast<size_t>(FrameBytes(st.layout, st.outW, st.outH, st.stride)));
      if (detail::ConvertFrame(st.sws, s.frame, st.layout, st.outW, st.outH, out.Bytes.data(),
                               st.stride))
        s.ready.push_back(std::move(out));
      av_frame_unref(s.frame);
    }
  };
  if (av_read_frame(s.demux.fmt, s.packet) < 0) {
    for (uint32_t i = 0; i < StreamCount(); ++i) {
      Stream& st = *s.streams[i];
      if (!st.decode || !st.selected) continue;
      avcodec_send_packet(st.dec, nullptr);
      drain(i);
    }
    s.eof = true;
    return false;
  }
  const int idx = s.packet->stream_index;
  const int ours = idx >= 0 && idx < static_cast<int>(s.byAvIndex.size()) ? s.byAvIndex[idx] : -1;
  if (ours >= 0 && s.streams[ours]->selected) {
    Stream& st = *s.streams[ours];
    if (st.decode) {
      // Bad data in one packet costs that frame, not the stream.
      avcodec_send_packet(st.dec, s.packet);
      drain(static_cast<uint32_t>(ours));
    } else {
      TReadSample out;
      out.HasSample = true;
      out.StreamIndex = static_cast<uint32_t>(ours);
      const int64_t pts = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
      if (pts != AV_NOPTS_VALUE)
        out.TimeStamp = av_rescale_q(pts, st.timeBase, AVRational{1, k100ns}) - s.start;
      out.Bytes.assign(s.packet->data, s.packet->data + s.packet->size);
      s.ready.push_back(std::move(out));
    }
  }
  av_packet_unref(s.packet);
  return true;
}

bool TSourceReader::ReadSample(uint32_t StreamSelector, TReadSample& Sample) {
  uint32_t want = 0;
  if (!s_ || !Resolve(StreamSelector, want)) return false;
  State& s = *s_;
  for (;;) {
    auto it = std::find_if(s.ready.begin(), s.ready.end(), [&](const TReadSample& r) {
      return want == kAnyStream || r.StreamIndex == want;
    });
    if (it != s.ready.end()) {
      Sample = std::move(*it);
      s.ready.erase(it);
      return true;
    }
    if (s.eof) {
      Sample = TReadSample{};
      Sample.StreamIndex = want == kAnyStream ? 0 : want;
      Sample.Flags = kSampleFlagEndOfStream;
      return true;
    }
    Pump();
    while (s.ready.size() > kMaxQueued) s.ready.pop_front();
  }
}

}  // namespace media
