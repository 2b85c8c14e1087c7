/*
 * Reads AVI video as packed bitmaps and writes such bitmap rows back into AVI files. The reader
 * opens a TMediaSource, copies its stream data into info_, then seeks and converts one frame per
 * GetFrame call. The writer maps a four-character code to an encoder and hands rows to a
 * VideoMuxer kept in State. Create must succeed before WriteFrame, and Close finishes the file and
 * reports the result. Both sides share the rule that rows are padded to 32 bits.
 */
#include "platform/media/avi_file.h"

#include <cstring>

#include "platform/media/ffmpeg_detail.h"
#include "platform/media/media_source.h"
#include "platform/media/media_type.h"
#include "platform/media/video_muxer.h"

namespace media {

namespace {

int64_t DibRowBytes(int64_t width, int64_t bits) {
  // Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes.
  return (width * bits + 31) / 32 * 4;
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------- reader

TAviReader::TAviReader() = default;
// Defined here because the header only declares TMediaSource, and unique_ptr needs the complete
// type to delete it.
TAviReader::~TAviReader() = default;

bool TAviReader::IsOpen() const {
  return source_ && source_->IsOpen();
}

void TAviReader::Close() {
  source_.reset();
  info_ = {};
}

bool TAviReader::Open(const std::string& FileName) {
  Close();
  source_ = std::make_unique<TMediaSource>();
  if (source_->Open(FileName) && Start()) return true;
  // A source that opened but failed Start is dropped too, so IsOpen stays false and info_ returns
  // to its defaults.
  Close();
  return false;
}

bool TAviReader::OpenMemory(const uint8_t* Bytes, size_t Size) {
  Close();
  source_ = std::make_unique<TMediaSource>();
  if (source_->OpenMemory(Bytes, Size) && Start()) return true;
  Close();
  return false;
}

// Fills info_ from the opened source. A rate without positive terms is refused, which makes the
// whole open fail.
bool TAviReader::Start() {
  const TStreamInfo& s = source_->Info();
  if (s.RateNum <= 0 || s.RateDen <= 0) return false;
  info_.Length = s.FrameCount;
  info_.Rate = static_cast<uint32_t>(s.RateNum);
  info_.Scale = static_cast<uint32_t>(s.RateDen);
  info_.Width = s.Width;
  info_.Height = s.Height;
  palette_ = s.Paletted;
  // Paletted streams keep 8 bits with a colour table; all others are handed out as 24-bit BGR.
  info_.BitCount = palette_ ? 8 : 24;
  info_.Handler = s.CodecTag;
  return true;
}

bool TAviReader::GetFrame(int64_t Index, std::vector<uint8_t>& Dib) {
  if (!IsOpen() || Index < 0 || Index >= info_.Length) return false;
  if (!source_->SeekFrame(Index)) return false;
  const int64_t row = DibRowBytes(info_.Width, info_.BitCount);
  const int64_t pixels = row * info_.Height;
  // The colour table has 256 entries of 4 bytes, hence 1024.
  const int64_t header = 40 + (palette_ ? 1024 : 0);
  // Zero filling matters: header fields not set below, compression among them, must read as 0.
  Dib.assign(static_cast<size_t>(header + pixels), 0);
  uint8_t* h = Dib.data();
  PutLE32(h, 40);
  PutLE32(h + 4, static_cast<uint32_t>(info_.Width));
  PutLE32(h + 8, static_cast<uint32_t>(info_.Height));
  h[12] = 1;
  h[14] = static_cast<uint8_t>(info_.BitCount);
  PutLE32(h + 20, static_cast<uint32_t>(pixels));
  if (palette_) PutLE32(h + 32, 256);
  // Bottom-up: the top image row is the last one of the block.
  uint8_t* last = Dib.data() + header + pixels - row;
  if (palette_) return source_->ConvertPaletted(last, -row, Dib.data() + 40);
  return source_->Convert(TPixelLayout::BGR24, last, -row);
}

// ---------------------------------------------------------------- writer

struct TAviWriter::State {
  detail::VideoMuxer muxer;
  int32_t width = 0, height = 0, bits = 24;
};

TAviWriter::TAviWriter() = default;

TAviWriter::~TAviWriter() {
  Close();
}

bool TAviWriter::IsOpen() const {
  return s_ != nullptr;
}

TAviCreateResult TAviWriter::Create(const std::string& FileName, uint32_t RateNum, uint32_t RateDen,
                                    uint32_t Codec, int32_t Width, int32_t Height,
                                    int32_t BitCount) {
  s_.reset();
  if (!detail::FFmpegReady()) return TAviCreateResult::NoCompressor;
  // The upper bounds on the rate keep the casts to AVRational's int fields from overflowing.
  if (!detail::PlausibleSize(Width, Height) || RateNum == 0 || RateDen == 0 ||
      RateNum > INT32_MAX || RateDen > INT32_MAX ||
      (BitCount != 8 && BitCount != 24 && BitCount != 32))
    return TAviCreateResult::Unsupported;
  const AVPixelFormat src =
      BitCount == 8 ? AV_PIX_FMT_PAL8 : (BitCount == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24);
  AVCodecID id;
  AVPixelFormat encFormat;
  uint32_t tag = 0;
  if (Codec == 0 || Codec == FourCC('D', 'I', 'B', ' ')) {
    id = AV_CODEC_ID_RAWVIDEO;
    // Raw frames are stored in the source's own pixel format, so no colour conversion is called
    // for.
    encFormat = src;
  } else if (Codec == FourCC('M', 'J', 'P', 'G')) {
    id = AV_CODEC_ID_MJPEG;
    encFormat = AV_PIX_FMT_YUVJ420P;
    tag = Codec;
  } else if (Codec == FourCC('X', 'V', 'I', 'D') || Codec == FourCC('F', 'M', 'P', '4')) {
    id = AV_CODEC_ID_MPEG4;
    encFormat = AV_PIX_FMT_YUV420P;
    tag = Codec;
  } else if (Codec == FourCC('F', 'F', 'V', '1')) {
    id = AV_CODEC_ID_FFV1;
    encFormat = BitCount == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_0RGB32;
    tag = Codec;
  } else {
    return TAviCreateResult::NoCompressor;
  }
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return TAviCreateResult::NoCompressor;

  auto s = std::make_unique<State>();
  s->width = Width;
  s->height = Height;
  s->bits = BitCount;
  detail::VideoMuxerSetup setup;
  setup.Codec = codec;
  setup.EncoderFormat = encFormat;
  setup.Tag = tag;
  setup.SourceFormat = src;
  setup.Width = Width;
  setup.Height = Height;
  setup.Rate = AVRational{static_cast<int>(RateNum), static_cast<int>(RateDen)};
  setup.KeyFramesOnly = true;
  // Only the two lossy encoders get a quality scale; raw video and FFV1 lose nothing by
  // themselves.
  if (id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG) setup.QScale = 2;
  const TAviCreateResult r = s->muxer.Open(FileName, setup);
  if (r != TAviCreateResult::OK) return r;
  // The state is kept only after the muxer opened, so a non-null s_ means a file ready for frames.
  s_ = std::move(s);
  return TAviCreateResult::OK;
}

bool TAviWriter::WriteFrame(const uint8_t* Rows, int64_t Size, const uint8_t* Palette) {
  if (!s_ || !Rows) return false;
  State& s = *s_;
  const int64_t row = DibRowBytes(s.width, s.bits);
  // Size may exceed the frame, and the surplus is ignored; 8-bit frames also need their palette.
  if (Size < row * s.height || (s.bits == 8 && !Palette)) return false;
  alignas(16) uint8_t table[1024];
  if (s.bits == 8) {
    // FFmpeg's colour table: native 32-bit words, opaque.
    for (int i = 0; i < 256; ++i) {
      // Blue 1, green 2, red 3 become 0xFF030201; the entry's fourth byte is not read.
      const uint32_t c = 0xFF000000u | uint32_t(Palette[4 * i + 2]) << 16 |
                         uint32_t(Palette[4 * i + 1]) << 8 | Palette[4 * i];
      std::memcpy(table + 4 * i, &c, 4);
    }
  }
  return s.muxer.Write(Rows, row, s.bits == 8 ? table : nullptr, 0);
}

// Closing twice is harmless, as the second call finds no state and returns true. The destructor
// discards this result, so a caller who needs to know of a failure must call Close itself.
bool TAviWriter::Close() {
  if (!s_) return true;
  const bool ok = s_->muxer.Finish();
  s_.reset();
  return ok;
}

}  // namespace media
