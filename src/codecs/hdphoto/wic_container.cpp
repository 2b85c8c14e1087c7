// The imaging component's container walkers: frame sizes and metadata
// blocks without decoding pixels, through the library's own readers.

#include "codecs/hdphoto/wic_container.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "codecs/gif/gif_blocks.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "core/byte_order.h"
#include "core/compression_streams.h"
#include "core/encodings.h"
#include "io/exif_block.h"
#include "io/params.h"
#include "io/tiff_ifd.h"
#include "platform/stream.h"

namespace {

// One metadata block larger than this is damage, not metadata.
constexpr int64_t kMaxBlock = int64_t{64} << 20;
// Sizes of the frames of a many-page TIFF beyond this are not gathered (the
// directory chain is walked again for each).
constexpr int32_t kMaxTIFFFrameFacts = 1024;
// Turns pixels per metre into pixels per inch: 3780 * 0.0254 is 96.012.
constexpr double kInchesPerMetre = 0.0254;

// Count bytes at Offset of the container (From its start); false when they
// are not all there.
bool ReadAt(TStream& s, int64_t From, int64_t Size, int64_t Offset, void* Out, int64_t Count) {
  // Comparing Count with Size - Offset avoids the sum Offset + Count, which could overflow. The
  // tests before it guarantee that the difference is not negative.
  if (Offset < 0 || Count < 0 || Offset > Size || Count > Size - Offset) return false;
  s.SetPosition(From + Offset);
  return s.Read(Out, Count) == Count;
}

bool ReadBytes(TStream& s, int64_t From, int64_t Size, int64_t Offset, int64_t Count,
               std::vector<uint8_t>& Out) {
  // The limit is applied before the buffer grows, so a damaged length cannot ask for more than
  // kMaxBlock. A refused count leaves Out untouched, while a failed read empties it.
  if (Count < 0 || Count > kMaxBlock) return false;
  Out.resize(static_cast<size_t>(Count));
  if (ReadAt(s, From, Size, Offset, Out.data(), Count)) return true;
  Out.clear();
  return false;
}

// The IPTC data sets of a Photoshop resource block ("8BIM" resources, with
// or without the "Photoshop 3.0" header of JPEG's APP13), or of bare data
// sets; empty when it holds none.
std::vector<uint8_t> IPTCOf(const uint8_t* p, size_t n) {
  // 0x1C opens an IPTC data set, so the input is bare data and is returned whole.
  if (n > 0 && p[0] == 0x1C) return {p, p + n};
  static const char kHeader[] = "Photoshop 3.0";
  size_t at = 0;
  // sizeof counts the terminating zero, which is part of the APP13 header: 14 bytes are compared
  // and skipped.
  if (n >= sizeof kHeader && std::memcmp(p, kHeader, sizeof kHeader) == 0) at = sizeof kHeader;
  // Resource: "8BIM", id, name (a Pascal string padded to even), size, data padded to even.
  while (n - at >= 12 && std::memcmp(p + at, "8BIM", 4) == 0) {
    const uint16_t id = KQGetBE16(p + at + 4);
    // The length byte belongs to the padded name: length 0 gives 1, padded to 2, and length 4
    // gives 5, padded to 6.
    size_t name = 1 + size_t{p[at + 6]};
    name += name % 2;
    const size_t sizeAt = at + 6 + name;
    // sizeAt > n has to be tested first, since the unsigned n - sizeAt would wrap.
    if (sizeAt > n || n - sizeAt < 4) break;
    const size_t size = KQGetBE32(p + sizeAt);
    const size_t data = sizeAt + 4;
    if (size > n - data) break;
    // 0x0404 is the resource that holds the IPTC data; others are stepped over.
    if (id == 0x0404) return {p + data, p + data + size};
    at = data + size + size % 2;
    // The padding of an odd-sized last resource can put at one past n, and n - at in the loop
    // condition would then wrap to a huge value.
    if (at > n) break;
  }
  return {};
}

// ---------------------------------------------------------------- TIFF

bool ReadTIFF(TStream& s, int64_t From, int64_t Size, bool HDPhoto, TKQWICContainerInfo& Info) {
  TKQTIFFIFDReader r;
  int64_t first = 0;
  if (HDPhoto) {
    // The HD Photo header: "II", 0xBC, a version byte, the first directory.
    uint8_t h[8];
    if (!ReadAt(s, From, Size, 0, h, 8) || h[0] != 'I' || h[1] != 'I' || h[2] != 0xBC) return false;
    // The third byte 0xBC is not TIFF's 42, so the reader is set up by hand here. Offsets count
    // from the container's start, not the stream's.
    r.LittleEndian = true;
    r.Stream = &s;
    r.StreamBase = From;
    first = KQGetLE32(h + 4);
  } else {
    s.SetPosition(From);
    if (!KQReadTIFFHeader(s, r, first)) return false;
  }
  int32_t count = 0;
  // Loads directory 0 and yields the number of directories. The metadata tags below are therefore
  // those of the first frame.
  if (!r.ReadIFD(0, first, count) || count <= 0) return false;
  const auto tagBytes = [&r](uint16_t Tag) {
    const TKQArrayOfByte b = r.ReadRawDataAsArrayOfByte(Tag);
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  TKQMetadataBlocks& m = Info.Metadata;
  const std::vector<uint8_t> xmp = tagBytes(700);
  m.Xmp.assign(xmp.begin(), xmp.end());
  m.Iptc = tagBytes(33723);
  // The separate IPTC tag wins; the Photoshop resource block is searched only when that tag yields
  // nothing.
  if (m.Iptc.empty()) {
    const std::vector<uint8_t> irb = tagBytes(34377);
    m.Iptc = IPTCOf(irb.data(), irb.size());
  }
  // No Exif block is copied out on this path; the flag is set and Metadata.Exif stays empty.
  Info.ExifIsContainer = true;
  Info.FrameCount = static_cast<uint32_t>(count);
  // FrameCount is set but Frames stays empty for HD Photo. A TIFF with 5000 directories likewise
  // gets at most 1024 entries, so Frames must not be indexed up to FrameCount.
  if (HDPhoto) return true;
  for (int32_t i = 0; i < std::min(count, kMaxTIFFFrameFacts); ++i) {
    int32_t seen = 0;
    // Directory 0 is already loaded. A later directory that cannot be read ends the list but keeps
    // the frames gathered so far.
    if (i > 0 && !r.ReadIFD(i, first, seen)) break;
    TKQWICFrameInfo f;
    f.Width = static_cast<uint32_t>(std::clamp<int64_t>(r.ReadInteger(256, 0, 0), 0, UINT32_MAX));
    f.Height = static_cast<uint32_t>(std::clamp<int64_t>(r.ReadInteger(257, 0, 0), 0, UINT32_MAX));
    const int64_t unit = r.ReadInteger(296, 0, 2);
    if (unit == 2 || unit == 3) {
      // Unit 3 is the centimetre: 100 pixels per centimetre become 254 per inch. With units other
      // than 2 and 3 the resolution keeps its initial value.
      const double scale = unit == 3 ? 2.54 : 1.0;
      f.DpiX = std::max(0.0, r.ReadRational(282, 0, 0) * scale);
      f.DpiY = std::max(0.0, r.ReadRational(283, 0, 0) * scale);
    }
    Info.Frames.push_back(f);
  }
  return !Info.Frames.empty();
}

// ---------------------------------------------------------------- JPEG

// The frame's header and the markers before it, as the JPEG reader keeps
// them when it reads the parameters only.
bool ReadJPEG(TStream& s, int64_t From, TKQWICContainerInfo& Info) {
  s.SetPosition(From);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec progress;
  // The decoder reports failure through this flag, which is tested after the call together with
  // the size.
  progress.Aborting = &aborting;
  TKQJpegDecodeOptions options;
  options.Preview = true;
  options.ReadMetadata = false;
  options.ReadICC = false;
  KQDecodeJPEG(s, nullptr, params, progress, options);
  if (aborting || params.Width() <= 0 || params.Height() <= 0) return false;
  TKQWICFrameInfo f;
  f.Width = static_cast<uint32_t>(params.Width());
  f.Height = static_cast<uint32_t>(params.Height());
  f.DpiX = params.DpiX();
  f.DpiY = params.DpiY();
  Info.Frames.push_back(f);
  Info.FrameCount = 1;
  TKQMetadataBlocks& m = Info.Metadata;
  const TKQMarkerList& markers = params.JPEG_MarkerList();
  for (int32_t i = 0; i < markers.Count(); ++i) {
    const uint8_t* d = markers.GetMarkerData(i);
    const int32_t len = markers.GetMarkerLength(i);
    const uint8_t code = markers.GetMarkerType(i);
    // The "Exif" identifier and two zeros take 6 bytes; what is kept starts at the TIFF header
    // behind them. APP1 carries XMP as well, hence the second test on the same marker. The first
    // block found of each kind wins.
    if (code == kqjpeg::kAPP1 && m.Exif.empty() && len > 6 && IsEXIFBlock(d, len) && d[4] == 0 &&
        d[5] == 0)
      m.Exif.assign(d + 6, d + len);
    else if (code == kqjpeg::kAPP1 && m.Xmp.empty() && KQFindXMPPacket(d, len))
      KQReadXMPMarker(d, len, m.Xmp);
    else if (code == kqjpeg::kAPP13 && m.Iptc.empty())
      m.Iptc = IPTCOf(d, static_cast<size_t>(len));
  }
  return true;
}

// ---------------------------------------------------------------- PNG

// The hexadecimal body of an ImageMagick-style "Raw profile type" text:
// "\n<type>\n<length>\n" then hex digits over several lines.
std::vector<uint8_t> RawProfileBytes(std::string_view Text) {
  std::vector<uint8_t> out;
  size_t at = 0;
  // Steps over three line ends: the empty first line, the type and the length. The stated length
  // is not used, and a text with fewer line ends gives no bytes.
  for (int line = 0; line < 3 && at < Text.size(); ++line) {
    const size_t nl = Text.find('\n', at);
    if (nl == std::string_view::npos) return out;
    at = nl + 1;
  }
  // hi holds the first digit of a pair, or -1 when none is waiting: "4" then "5" gives 0x45. Other
  // characters are skipped without resetting it, so a pair may span two lines. An odd last digit
  // is dropped.
  int hi = -1;
  for (; at < Text.size(); ++at) {
    const char c = Text[at];
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

std::string Inflated(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  try {
    // The length parameter is 32-bit signed, so the input is capped to fit it. Data that fail to
    // inflate give an empty string, which callers cannot tell from an empty text.
    ZDecompressBuffer(p, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)), out, 0, kMaxBlock);
  } catch (const std::exception&) {
    return {};
  }
  return {out.begin(), out.end()};
}

// A text chunk (tEXt, zTXt or iTXt) as keyword and text.
bool TextChunk(const char* Type, const std::vector<uint8_t>& d, std::string& Key, std::string& Text) {
  // The keyword ends at the first zero byte; a chunk without one is refused. at then points just
  // behind that zero and may equal d.size().
  const auto zero = std::find(d.begin(), d.end(), uint8_t{0});
  if (zero == d.end()) return false;
  Key.assign(d.begin(), zero);
  size_t at = static_cast<size_t>(zero - d.begin()) + 1;
  if (std::strcmp(Type, "tEXt") == 0) {
    Text.assign(d.begin() + static_cast<ptrdiff_t>(at), d.end());
    return true;
  }
  if (std::strcmp(Type, "zTXt") == 0) {
    if (at >= d.size()) return false;
    // The byte skipped is the compression method. The test above ensures it exists, so the
    // remaining length cannot wrap.
    Text = Inflated(d.data() + at + 1, d.size() - at - 1);
    return true;
  }
  // iTXt: compression flag and method, then language and translated keyword.
  if (d.size() - at < 2) return false;
  const bool compressed = d[at] != 0;
  at += 2;
  // Skips two zero-terminated strings, either of which may be empty. With the 17-byte keyword
  // "XML:com.adobe.xmp" the flag is at 18 and the method at 19; two empty strings at 20 and 21 put
  // the text at 22.
  for (int skip = 0; skip < 2; ++skip) {
    const auto end = std::find(d.begin() + static_cast<ptrdiff_t>(at), d.end(), uint8_t{0});
    if (end == d.end()) return false;
    at = static_cast<size_t>(end - d.begin()) + 1;
  }
  if (compressed)
    Text = Inflated(d.data() + at, d.size() - at);
  else
    Text.assign(d.begin() + static_cast<ptrdiff_t>(at), d.end());
  return true;
}

bool ReadPNG(TStream& s, int64_t From, int64_t Size, TKQWICContainerInfo& Info) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t sig[8];
  if (!ReadAt(s, From, Size, 0, sig, 8) || std::memcmp(sig, kSignature, 8) != 0) return false;
  TKQWICFrameInfo f;
  bool header = false;
  TKQMetadataBlocks& m = Info.Metadata;
  int64_t at = 8;
  for (;;) {
    uint8_t h[8];
    if (!ReadAt(s, From, Size, at, h, 8)) break;
    const int64_t length = KQGetBE32(h);
    char type[5] = {char(h[4]), char(h[5]), char(h[6]), char(h[7]), 0};
    const int64_t data = at + 8;
    // Tested before the body is used: a length reaching past the container ends the walk, and what
    // was found so far is kept.
    if (length > Size - data) break;
    // Moves past the body and its 4-byte CRC, which is not checked. For IHDR at 8 with 13 bytes,
    // the next chunk is at 16 + 13 + 4 = 33. It has to happen before the continue statements
    // below, or they would repeat the same chunk forever.
    at = data + length + 4;
    if (std::strcmp(type, "IEND") == 0) break;
    const bool wanted = std::strcmp(type, "IHDR") == 0 || std::strcmp(type, "pHYs") == 0 ||
                        std::strcmp(type, "eXIf") == 0 || std::strcmp(type, "tEXt") == 0 ||
                        std::strcmp(type, "zTXt") == 0 || std::strcmp(type, "iTXt") == 0;
    std::vector<uint8_t> d;
    // Bodies of other chunks, such as the image data, are never read. A wanted chunk above
    // kMaxBlock is passed over in the same way.
    if (!wanted || !ReadBytes(s, From, Size, data, length, d)) continue;
    if (std::strcmp(type, "IHDR") == 0 && d.size() >= 8) {
      f.Width = KQGetBE32(d.data());
      f.Height = KQGetBE32(d.data() + 4);
      header = true;
    } else if (std::strcmp(type, "pHYs") == 0 && d.size() >= 9 && d[8] == 1) {
      // Unit byte 1 means pixels per metre; only then are the two values a resolution.
      f.DpiX = KQGetBE32(d.data()) * kInchesPerMetre;
      f.DpiY = KQGetBE32(d.data() + 4) * kInchesPerMetre;
    } else if (std::strcmp(type, "eXIf") == 0 && m.Exif.empty()) {
      // The chunk normally starts at the TIFF header. If the 6-byte JPEG-style identifier is
      // there, it is dropped so that Exif has the same form from every container.
      const size_t skip = IsEXIFBlock(d.data(), static_cast<int32_t>(d.size())) ? 6 : 0;
      if (d.size() > skip) m.Exif.assign(d.begin() + static_cast<ptrdiff_t>(skip), d.end());
    } else {
      std::string key, text;
      if (!TextChunk(type, d, key, text)) continue;
      if (key == "XML:com.adobe.xmp" && m.Xmp.empty()) {
        m.Xmp = text;
      } else if (key.rfind("Raw profile type ", 0) == 0) {
        // 17 is the length of "Raw profile type ", so kind holds what follows the space.
        const std::string kind = key.substr(17);
        std::vector<uint8_t> bytes = RawProfileBytes(text);
        if ((kind == "exif" || kind == "APP1") && m.Exif.empty()) {
          const size_t skip =
              IsEXIFBlock(bytes.data(), static_cast<int32_t>(bytes.size())) ? 6 : 0;
          if (bytes.size() > skip) m.Exif.assign(bytes.begin() + static_cast<ptrdiff_t>(skip),
                                                 bytes.end());
        } else if ((kind == "iptc" || kind == "8bim") && m.Iptc.empty()) {
          m.Iptc = IPTCOf(bytes.data(), bytes.size());
        } else if (kind == "xmp" && m.Xmp.empty()) {
          m.Xmp.assign(bytes.begin(), bytes.end());
        }
      }
    }
  }
  // IHDR alone decides success; damage in a later chunk costs only the metadata behind it.
  if (!header) return false;
  Info.Frames.push_back(f);
  Info.FrameCount = 1;
  return true;
}

// ---------------------------------------------------------------- GIF

// Frames are the logical screen (the decoder composes each onto it); the
// XMP packet of the "XMP DataXMP" application extension, whose text is
// stored raw (its bytes double as sub-block sizes) up to a trailer that
// starts with byte 1.
bool ReadGIF(TStream& s, int64_t From, int64_t Size, TKQWICContainerInfo& Info) {
  uint8_t h[13];
  if (!ReadAt(s, From, Size, 0, h, 13) || std::memcmp(h, "GIF", 3) != 0) return false;
  TKQWICFrameInfo screen;
  screen.Width = KQGetLE16(h + 6);
  screen.Height = KQGetLE16(h + 8);
  const auto tableBytes = [](uint8_t Flags) {
    // Three bytes for each of 2^(n+1) colours: low bits 7 give 3 << 8 = 768. Without the table bit
    // nothing is skipped.
    return (Flags & 0x80) ? int64_t{3} << ((Flags & 7) + 1) : 0;
  };
  s.SetPosition(From + 13 + tableBytes(h[10]));
  uint32_t frames = 0;
  const int64_t end = From + Size;
  uint8_t b;
  while (s.Position() < end && kq_gif::ReadByte(s, b)) {
    if (b == 0x3B) break;
    if (b == 0x2C) {
      // The descriptor, its colour table, the code size, the data.
      uint8_t d[9];
      if (s.Read(d, 9) != 9) break;
      s.Seek(tableBytes(d[8]), soCurrent);
      if (!kq_gif::ReadByte(s, b) || !kq_gif::SkipSubBlocks(s)) break;
      // A frame counts only once its whole sub-block chain has been walked.
      ++frames;
    } else if (b == 0x21) {
      uint8_t label;
      if (!kq_gif::ReadByte(s, label)) break;
      uint8_t id[12];
      // Remembers the first sub-block, because the identifier test may read 12 bytes ahead and the
      // skip has to start from a block boundary.
      const int64_t blocks = s.Position();
      if (label == 0xFF && s.Read(id, 12) == 12 && id[0] == 11 &&
          std::memcmp(id + 1, "XMP DataXMP", 11) == 0 && Info.Metadata.Xmp.empty()) {
        std::vector<uint8_t> raw;
        const int64_t at = s.Position() - From;
        if (ReadBytes(s, From, Size, at, std::min(Size - at, kMaxBlock), raw)) {
          // Stops at the first 0 or 1, which cuts off the trailer. If neither occurs, everything
          // read is kept.
          const auto stop = std::find_if(raw.begin(), raw.end(), [](uint8_t c) { return c < 2; });
          Info.Metadata.Xmp.assign(raw.begin(), stop);
        }
        // Resumes behind the identifier and walks the raw text as if it were sub-blocks. The
        // trailer's descending bytes bring any landing place to the end: landing on 5 skips 4, 3,
        // 2, 1, 0 and meets the final zero.
        s.SetPosition(blocks + 12);
      } else {
        s.SetPosition(blocks);
      }
      if (!kq_gif::SkipSubBlocks(s)) break;
    } else {
      break;
    }
  }
  if (frames == 0) return false;
  Info.Frames.assign(frames, screen);
  Info.FrameCount = frames;
  return true;
}

// ---------------------------------------------------------------- BMP, ICO

bool ReadBMP(TStream& s, int64_t From, int64_t Size, TKQWICContainerInfo& Info) {
  uint8_t h[46] = {};
  // 26 bytes cover the file header (14) and the smallest bitmap header (12).
  if (!ReadAt(s, From, Size, 0, h, 26) || h[0] != 'B' || h[1] != 'M') return false;
  const uint32_t header = KQGetLE32(h + 14);
  TKQWICFrameInfo f;
  if (header == 12) {
    f.Width = KQGetLE16(h + 18);
    f.Height = KQGetLE16(h + 20);
  } else if (header >= 40 && ReadAt(s, From, Size, 0, h, 46)) {
    // Width and height are signed here. A negative height marks rows stored top down, so -480 is
    // reported as 480; INT32_MIN is refused because it cannot be negated.
    const auto w = static_cast<int32_t>(KQGetLE32(h + 18));
    const auto hh = static_cast<int32_t>(KQGetLE32(h + 22));
    if (w <= 0 || hh == INT32_MIN) return false;
    f.Width = static_cast<uint32_t>(w);
    f.Height = static_cast<uint32_t>(hh < 0 ? -hh : hh);
    f.DpiX = static_cast<int32_t>(KQGetLE32(h + 38)) * kInchesPerMetre;
    f.DpiY = static_cast<int32_t>(KQGetLE32(h + 42)) * kInchesPerMetre;
    f.DpiX = std::max(0.0, f.DpiX);
    f.DpiY = std::max(0.0, f.DpiY);
  } else {
    return false;
  }
  if (f.Width == 0 || f.Height == 0) return false;
  Info.Frames.push_back(f);
  Info.FrameCount = 1;
  return true;
}

bool ReadICO(TStream& s, int64_t From, int64_t Size, TKQWICContainerInfo& Info) {
  uint8_t h[6];
  // Type 1 is an icon; cursor files, type 2, are refused.
  if (!ReadAt(s, From, Size, 0, h, 6) || KQGetLE16(h) != 0 || KQGetLE16(h + 2) != 1) return false;
  const uint16_t count = KQGetLE16(h + 4);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!ReadAt(s, From, Size, 6 + int64_t{i} * 16, e, 16)) break;
    TKQWICFrameInfo f;
    // The size is stored in one byte, where 0 stands for 256.
    f.Width = e[0] ? e[0] : 256;
    f.Height = e[1] ? e[1] : 256;
    Info.Frames.push_back(f);
  }
  // Counts the entries actually read, which may be fewer than the header states when the directory
  // is cut short.
  Info.FrameCount = static_cast<uint32_t>(Info.Frames.size());
  return !Info.Frames.empty();
}

}  // namespace

// Picks the walker by FileType, with the container taken to start at the stream's current
// position. Info is cleared on entry, so results of an earlier call do not mix in.
bool KQWICReadContainer(TStream& Stream, int64_t Size, int32_t FileType,
                        TKQWICContainerInfo& Info) {
  Info = TKQWICContainerInfo{};
  const int64_t from = Stream.Position();
  if (Size <= 0) return false;
  bool ok = false;
  try {
    switch (FileType) {
      case 1:
        ok = ReadTIFF(Stream, from, Size, false, Info);
        break;
      case 2:
        ok = ReadGIF(Stream, from, Size, Info);
        break;
      case 3:
        ok = ReadJPEG(Stream, from, Info);
        break;
      case 5:
        ok = ReadBMP(Stream, from, Size, Info);
        break;
      case 6:
        ok = ReadICO(Stream, from, Size, Info);
        break;
      case 8:
        ok = ReadPNG(Stream, from, Size, Info);
        break;
      case 29:
        ok = ReadTIFF(Stream, from, Size, true, Info);
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // The walkers leave the stream anywhere, so it is put back after success, failure or a caught
  // exception. A failed walk may have filled Info in part, hence the second reset.
  Stream.SetPosition(from);
  if (!ok) Info = TKQWICContainerInfo{};
  return ok;
}
