#include "platform/media/source_reader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/media/ffmpeg_detail.h"
#include "platform/media/v4l2_capture.h"
#include "platform/media/v4l2_device.h"
#include "platform/media/v4l2_frames.h"

namespace media {

namespace {

std::atomic<bool> g_available{true};

// Samples of other streams kept while a caller reads one stream only.
constexpr size_t kMaxQueued = 512;

constexpr int64_t k100ns = 10000000;
constexpr int64_t kNoStamp = AV_NOPTS_VALUE;

std::optional<TPixelLayout> LayoutFor(uint32_t Code) {
  switch (Code) {
    case kCodeRGB24:
      return TPixelLayout::BGR24;
    case kCodeRGB32:
      return TPixelLayout::BGRA32;
    case FourCC('Y', 'U', 'Y', '2'):
      return TPixelLayout::YUY2;
    // I420 only: no sample decoder reads the same layout under "IYUV", so
    // that name is refused when the type is set.
    case FourCC('I', '4', '2', '0'):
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

// How long a synchronous read waits for a silent device.
constexpr int kDeviceWaitMs = 5000;
// Slices of a device wait, so that closing the reader is never held up long.
constexpr int kDevicePollMs = 50;

TMediaType DeviceType(uint32_t pixelFormat, uint32_t w, uint32_t h, uint32_t num, uint32_t den) {
  TMediaType t;
  const uint32_t code = V4L2SubtypeCode(pixelFormat);
  const int32_t bits = V4L2BitsPerPixel(pixelFormat);
  t.SetGUID(TAttr::MajorType, MajorGuid(TMajor::Video));
  t.SetGUID(TAttr::SubType, FourCCSubtype(code));
  t.SetUINT32(TAttr::Compressed, bits == 0 ? 1 : 0);
  t.SetUINT64(TAttr::FrameSize, Pack(w, h));
  int32_t stride = 0;
  if (bits != 0 && StrideForFormat(code, static_cast<int32_t>(w), stride))
    t.SetUINT32(TAttr::DefaultStride, static_cast<uint32_t>(stride));
  if (num != 0 && den != 0) {
    t.SetUINT64(TAttr::FrameRate, Pack(den, num));
    const uint64_t rate = uint64_t(bits) * w * h * den / num;
    if (bits != 0 && rate <= UINT32_MAX) t.SetUINT32(TAttr::AvgBitrate, uint32_t(rate));
  }
  t.SetUINT32(TAttr::InterlaceMode, 2);
  t.SetUINT32(TAttr::AllSamplesIndependent, 1);
  return t;
}

}  // namespace

int64_t ClockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

bool MediaAvailable() {
  return g_available.load();
}

void SetMediaAvailable(bool Value) {
  g_available = Value;
}

struct TSourceReader::Stream {
  int avIndex = -1;
  TMajor major = TMajor::Default;
  TMediaType native, current;  // native: the first native type
  std::vector<TMediaType> natives;
  std::vector<uint32_t> nativePixelFormats;  // a device's V4L2 format of each native type
  bool selected = true;
  bool decode = false;  // samples are converted frames
  TPixelLayout layout = TPixelLayout::BGR24;
  int32_t outW = 0, outH = 0;
  int64_t stride = 0;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  AVRational timeBase{1, 1};
  int64_t frameTicks = 0;       // a video frame in time-base ticks; 0 when the rate is unknown
  int64_t lastTicks = kNoStamp;  // the time of the sample given last, in ticks
  int64_t stampBase = 0;         // where a stream without stamps starts (a seek's target)

  // The stamp of a sample whose own time (in the stream's time base) is Pts,
  // lasting Duration ticks (0 unknown): a sample without a time follows its
  // predecessor by one sample's length, and nothing comes before the start.
  // Times are kept in ticks so that a run of unstamped samples does not drift.
  int64_t Stamp(int64_t Pts, int64_t Duration, int64_t Start) {
    int64_t ticks = Pts;
    if (ticks == AV_NOPTS_VALUE && lastTicks != kNoStamp)
      ticks = lastTicks + (Duration > 0 ? Duration : frameTicks);
    if (ticks == AV_NOPTS_VALUE) return std::max<int64_t>(stampBase, 0);
    lastTicks = ticks;
    return std::max<int64_t>(av_rescale_q(ticks, timeBase, AVRational{1, k100ns}) - Start, 0);
  }

  ~Stream() {
    sws_freeContext(sws);
    avcodec_free_context(&dec);
  }
};

struct TSourceReader::State {
  // A capture device in place of the demuxer.
  std::unique_ptr<TV4L2Capture> device;
  TV4L2PixFormat deviceFormat;
  TV4L2FrameConverter converter;
  int64_t firstDeviceTime = -1, deviceStart = 0;
  std::vector<uint8_t> frameBytes;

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
TSourceReader::~TSourceReader() {
  Close();
}

void TSourceReader::StopServing() {
  {
    std::lock_guard lock(requestsMu_);
    stop_ = true;
    requests_.clear();
  }
  requestsCv_.notify_all();
}

void TSourceReader::Close() {
  if (thread_.Started()) {
    StopServing();
    thread_.Join();
  }
  stop_ = false;
  callback_ = nullptr;
  std::lock_guard lock(mu_);
  s_.reset();
}

bool TSourceReader::IsOpen() const {
  std::lock_guard lock(mu_);
  return s_ != nullptr;
}

bool TSourceReader::OpenWith(std::unique_ptr<State> s, TReadCallback Callback) {
  {
    std::lock_guard lock(mu_);
    s_ = std::move(s);
    // A stream whose native layout is one we convert to is decoded from the start.
    for (uint32_t i = 0; i < StreamCount(); ++i) {
      TMediaType t = s_->streams[i]->native;
      if (s_->streams[i]->major == TMajor::Video && !s_->device) SetCurrentMediaType(i, t);
    }
  }
  if (Callback) {
    callback_ = std::move(Callback);
    thread_.Start([this] { Serve(); }, [this] { StopServing(); });
  }
  return true;
}

bool TSourceReader::OpenFile(const std::string& FileName, TReadCallback Callback) {
  Close();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec)) return false;
  return OpenDemuxed(FileName, std::move(Callback));
}

bool TSourceReader::OpenURL(const std::string& URL, TReadCallback Callback) {
  if (!detail::FFmpegReady()) return false;
  static const bool network = (avformat_network_init(), true);
  (void)network;
  return OpenDemuxed(URL, std::move(Callback));
}

bool TSourceReader::OpenDevice(const std::string& Path, TReadCallback Callback) {
  Close();
  if (!MediaAvailable()) return false;
  auto s = std::make_unique<State>();
  s->device = std::make_unique<TV4L2Capture>();
  if (!s->device->Open(Path)) return false;
  auto str = std::make_unique<Stream>();
  str->major = TMajor::Video;
  const int fd = s->device->Fd();
  for (const TV4L2Format& f : EnumV4L2Formats(fd)) {
    const auto w = static_cast<uint32_t>(f.MinWidth), h = static_cast<uint32_t>(f.MinHeight);
    if (!detail::PlausibleSize(w, h)) continue;
    auto intervals = EnumV4L2Intervals(fd, f.PixelFormat, w, h);
    if (intervals.empty()) intervals.emplace_back(0, 0);
    for (const auto& [num, den] : intervals) {
      str->natives.push_back(DeviceType(f.PixelFormat, w, h, num, den));
      str->nativePixelFormats.push_back(f.PixelFormat);
    }
  }
  if (str->natives.empty()) return false;
  str->native = str->natives[0];
  str->current = str->native;
  // The device's own format is the current type when it is one of its natives.
  TV4L2PixFormat now;
  if (s->device->GetFormat(now)) {
    for (size_t i = 0; i < str->natives.size(); ++i) {
      uint64_t size = 0;
      str->natives[i].GetUINT64(TAttr::FrameSize, size);
      if (str->nativePixelFormats[i] == now.PixelFormat && size == Pack(now.Width, now.Height)) {
        str->current = str->natives[i];
        break;
      }
    }
  }
  s->byAvIndex = {0};
  s->streams.push_back(std::move(str));
  return OpenWith(std::move(s), std::move(Callback));
}

bool TSourceReader::OpenDemuxed(const std::string& Name, TReadCallback Callback) {
  Close();
  if (!MediaAvailable()) return false;
  auto s = std::make_unique<State>();
  if (!s->demux.Open(Name, nullptr)) return false;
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
      if (rate.num > 0 && rate.den > 0) {
        t.SetUINT64(TAttr::FrameRate, Pack(rate.num, rate.den));
        str->frameTicks = av_rescale_q(1, AVRational{rate.den, rate.num}, st->time_base);
      }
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
    str->natives = {str->native};
    str->current = str->native;
    s->byAvIndex[i] = static_cast<int>(s->streams.size());
    s->streams.push_back(std::move(str));
  }
  if (s->streams.empty()) return false;
  // The earliest stream start, from the streams' own time bases: the
  // container's start is rounded to microseconds.
  int64_t start = INT64_MAX;
  for (const auto& str : s->streams) {
    const AVStream* st = fmt->streams[str->avIndex];
    if (st->start_time != AV_NOPTS_VALUE)
      start = std::min(start, av_rescale_q(st->start_time, st->time_base, AVRational{1, k100ns}));
  }
  if (start != INT64_MAX)
    s->start = start;
  else if (fmt->start_time != AV_NOPTS_VALUE)
    s->start = fmt->start_time * (k100ns / AV_TIME_BASE);
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    s->duration = fmt->duration * (k100ns / AV_TIME_BASE);
  return OpenWith(std::move(s), std::move(Callback));
}

uint32_t TSourceReader::StreamCount() const {
  std::lock_guard lock(mu_);
  return s_ ? static_cast<uint32_t>(s_->streams.size()) : 0;
}

bool TSourceReader::GetNativeMediaType(uint32_t Stream, uint32_t Index, TMediaType& Type) const {
  std::lock_guard lock(mu_);
  if (Stream >= StreamCount() || Index >= s_->streams[Stream]->natives.size()) return false;
  Type = s_->streams[Stream]->natives[Index];
  return true;
}

bool TSourceReader::GetCurrentMediaType(uint32_t Stream, TMediaType& Type) const {
  std::lock_guard lock(mu_);
  if (Stream >= StreamCount()) return false;
  Type = s_->streams[Stream]->current;
  return true;
}

bool TSourceReader::SetCurrentMediaType(uint32_t Stream, const TMediaType& Type) {
  std::lock_guard lock(mu_);
  if (Stream >= StreamCount()) return false;
  auto& st = *s_->streams[Stream];
  TGuid major{}, sub{};
  uint32_t code = 0, nativeCode = 0;
  if (!Type.GetGUID(TAttr::MajorType, major) || MajorOf(major) != st.major) return false;
  if (!Type.GetGUID(TAttr::SubType, sub) || !SubtypeCode(sub, code)) return false;
  if (s_->device) return SetDeviceType(st, Type, code);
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
  std::lock_guard lock(mu_);
  if (Stream >= StreamCount()) return false;
  s_->streams[Stream]->selected = Selected;
  return true;
}

bool TSourceReader::SetCurrentPosition(int64_t Time) {
  std::lock_guard lock(mu_);
  if (!s_ || s_->device) return false;
  const int64_t ts = (std::max<int64_t>(Time, 0) + s_->start) / (k100ns / AV_TIME_BASE);
  const int r = av_seek_frame(s_->demux.fmt, -1, ts, AVSEEK_FLAG_BACKWARD);
  for (auto& st : s_->streams) {
    if (st->dec) avcodec_flush_buffers(st->dec);
    st->lastTicks = kNoStamp;
    st->stampBase = std::max<int64_t>(Time, 0);
  }
  s_->ready.clear();
  s_->eof = false;
  return r >= 0;
}

int64_t TSourceReader::Duration() const {
  std::lock_guard lock(mu_);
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
      out.TimeStamp = st.Stamp(s.frame->best_effort_timestamp, 0, s.start);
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
      // A packet's decoding time is earlier than its presentation: it
      // stands in only for a stream's first packet.
      int64_t pts = s.packet->pts;
      if (pts == AV_NOPTS_VALUE && st.lastTicks == kNoStamp) pts = s.packet->dts;
      out.TimeStamp = st.Stamp(pts, s.packet->duration, s.start);
      out.Bytes.assign(s.packet->data, s.packet->data + s.packet->size);
      s.ready.push_back(std::move(out));
    }
  }
  av_packet_unref(s.packet);
  return true;
}

TSourceReader::TRead TSourceReader::ReadLocked(uint32_t StreamSelector, TReadSample& Sample,
                                               bool Async) {
  uint32_t want = 0;
  if (!s_ || !Resolve(StreamSelector, want)) return TRead::Failed;
  State& s = *s_;
  for (;;) {
    auto it = std::find_if(s.ready.begin(), s.ready.end(), [&](const TReadSample& r) {
      return want == kAnyStream || r.StreamIndex == want;
    });
    if (it != s.ready.end()) {
      Sample = std::move(*it);
      s.ready.erase(it);
      return TRead::Done;
    }
    if (s.eof) {
      Sample = TReadSample{};
      Sample.StreamIndex = want == kAnyStream ? 0 : want;
      Sample.Flags = s.device ? kSampleFlagError : kSampleFlagEndOfStream;
      if (s.device) s.eof = false;  // the next read tries the device again
      return TRead::Done;
    }
    if (s.device) {
      // An asynchronous read gives the lock up between waits for the device.
      if (!PumpDevice(Async)) return stop_ ? TRead::Failed : TRead::Again;
    } else {
      Pump();
    }
    while (s.ready.size() > kMaxQueued) s.ready.pop_front();
  }
}

bool TSourceReader::ReadSample(uint32_t StreamSelector, TReadSample& Sample) {
  if (IsAsync()) return false;
  std::lock_guard lock(mu_);
  return ReadLocked(StreamSelector, Sample, false) == TRead::Done;
}

// One device frame into the ready queue, or eof set when the device failed
// or stayed silent too long (a synchronous read); false when the reader is
// closing, or for Async, when nothing came within one wait.
bool TSourceReader::PumpDevice(bool Async) {
  State& s = *s_;
  Stream& st = *s.streams[0];
  if (!s.device->Streaming()) {
    if (!s.device->GetFormat(s.deviceFormat) || !s.device->StartStreaming()) {
      s.eof = true;
      return true;
    }
    s.firstDeviceTime = -1;
    s.deviceStart = ClockNow();
  }
  int waited = 0;
  for (;;) {
    if (stop_) return false;
    int64_t stamp = 0;
    const TV4L2Read r = s.device->ReadFrame(kDevicePollMs, s.frameBytes, stamp);
    if (r == TV4L2Read::Error) {
      s.device->StopStreaming();
      s.eof = true;
      return true;
    }
    // A wait without a usable frame: an asynchronous read lets go of the
    // lock, a synchronous one gives up after kDeviceWaitMs.
    auto nothing = [&](bool& result) {
      if (Async) return result = false, true;
      waited += kDevicePollMs;
      if (waited < kDeviceWaitMs) return false;
      s.eof = true;
      return result = true, true;
    };
    bool result = false;
    if (r == TV4L2Read::Timeout) {
      if (nothing(result)) return result;
      continue;
    }
    TReadSample out;
    out.HasSample = true;
    out.StreamIndex = 0;
    if (stamp > 0) {
      if (s.firstDeviceTime < 0) s.firstDeviceTime = stamp;
      out.TimeStamp = stamp - s.firstDeviceTime;
    } else {
      out.TimeStamp = ClockNow() - s.deviceStart;
    }
    if (!st.decode) {
      out.Bytes = s.frameBytes;
    } else {
      out.Bytes.resize(static_cast<size_t>(FrameBytes(st.layout, st.outW, st.outH, st.stride)));
      // A frame that does not convert (cut short, bad data) is skipped; a
      // device that sends nothing else counts as silent.
      if (!s.converter.Convert(s.deviceFormat, s.frameBytes.data(), s.frameBytes.size(), st.layout,
                               st.outW, st.outH, out.Bytes.data(), st.stride)) {
        if (nothing(result)) return result;
        continue;
      }
    }
    s.ready.push_back(std::move(out));
    return true;
  }
}

bool TSourceReader::SetDeviceType(Stream& St, const TMediaType& Type, uint32_t Code) {
  uint64_t size = 0, rate = 0;
  if (!Type.GetUINT64(TAttr::FrameSize, size)) St.current.GetUINT64(TAttr::FrameSize, size);
  const bool anyRate = !Type.GetUINT64(TAttr::FrameRate, rate);
  auto matches = [&](size_t i) {
    uint64_t s = 0, r = 0;
    St.natives[i].GetUINT64(TAttr::FrameSize, s);
    St.natives[i].GetUINT64(TAttr::FrameRate, r);
    return s == size && (anyRate || r == rate);
  };
  auto codeOf = [&](size_t i) {
    TGuid g{};
    uint32_t c = 0;
    St.natives[i].GetGUID(TAttr::SubType, g);
    SubtypeCode(g, c);
    return c;
  };
  // A native type of the subtype itself; else one we convert from: of those,
  // the one whose compression the request names (a native type with its
  // subtype replaced keeps it), else the device's own format, else the first.
  std::optional<size_t> pick;
  for (size_t i = 0; i < St.natives.size() && !pick; ++i)
    if (matches(i) && codeOf(i) == Code) pick = i;
  const std::optional<TPixelLayout> layout = LayoutFor(Code);
  if (!pick && layout) {
    TV4L2PixFormat now;
    const bool haveNow = s_->device->GetFormat(now);
    uint32_t compressed = 0;
    const bool saysCompressed = Type.GetUINT32(TAttr::Compressed, compressed);
    int bestScore = -1;
    for (size_t i = 0; i < St.natives.size(); ++i) {
      if (!matches(i) || !TV4L2FrameConverter::Supported(St.nativePixelFormats[i])) continue;
      uint32_t c = 0;
      St.natives[i].GetUINT32(TAttr::Compressed, c);
      const int score = (saysCompressed && c == compressed ? 2 : 0) +
                        (haveNow && St.nativePixelFormats[i] == now.PixelFormat ? 1 : 0);
      if (score > bestScore) {
        bestScore = score;
        pick = i;
      }
    }
  }
  if (!pick) return false;
  const TMediaType& native = St.natives[*pick];
  uint64_t nativeSize = 0, nativeRate = 0;
  native.GetUINT64(TAttr::FrameSize, nativeSize);
  const auto w = static_cast<int32_t>(nativeSize >> 32);
  const auto h = static_cast<int32_t>(nativeSize & 0xFFFFFFFF);
  int32_t stride = 0;
  const bool convert = codeOf(*pick) != Code;
  if (convert && !StrideForFormat(Code, w, stride)) return false;
  s_->device->StopStreaming();
  s_->ready.clear();
  if (!s_->device->SetFormat(St.nativePixelFormats[*pick], static_cast<uint32_t>(w),
                             static_cast<uint32_t>(h)))
    return false;
  if (native.GetUINT64(TAttr::FrameRate, nativeRate) && nativeRate != 0)
    s_->device->SetFrameInterval(static_cast<uint32_t>(nativeRate & 0xFFFFFFFF),
                                 static_cast<uint32_t>(nativeRate >> 32));
  St.current = native;
  St.decode = convert;
  if (convert) {
    St.layout = *layout;
    St.outW = w;
    St.outH = h;
    St.stride = stride;
    St.current.SetGUID(TAttr::SubType, FourCCSubtype(Code));
    St.current.SetUINT32(TAttr::Compressed, 0);
    St.current.SetUINT32(TAttr::DefaultStride, static_cast<uint32_t>(stride));
    St.current.Remove(TAttr::AvgBitrate);
  }
  return true;
}

bool TSourceReader::RequestSample(uint32_t StreamSelector) {
  if (!IsAsync()) return false;
  {
    std::lock_guard lock(mu_);
    uint32_t want = 0;
    if (!s_ || !Resolve(StreamSelector, want)) return false;
  }
  {
    std::lock_guard lock(requestsMu_);
    if (stop_) return false;
    requests_.push_back(StreamSelector);
  }
  requestsCv_.notify_one();
  return true;
}

void TSourceReader::Flush() {
  std::lock_guard lock(requestsMu_);
  requests_.clear();
}

void TSourceReader::Serve() {
  for (;;) {
    uint32_t selector = 0;
    {
      std::unique_lock lock(requestsMu_);
      requestsCv_.wait(lock, [this] { return stop_ || !requests_.empty(); });
      if (stop_) return;
      selector = requests_.front();
      requests_.pop_front();
    }
    TReadSample sample;
    TRead r = TRead::Again;
    while (r == TRead::Again && !stop_) {
      std::lock_guard lock(mu_);
      r = ReadLocked(selector, sample, true);
    }
    if (stop_) return;
    callback_(this, r == TRead::Done, sample);
  }
}

}  // namespace media
