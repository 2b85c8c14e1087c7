// The DICOM writer: preamble, meta group, data set, then the frames of one
// Pixel Data element, native or encapsulated (RLE, JPEG, JPEG 2000).

#include <algorithm>
#include <cstring>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/byte_order.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

constexpr int32_t kWriteBufferSize = 8192;
constexpr const char* kUnsupportedFormat = "DICOM saving: unsupported pixel format";

// PrepareTags replaces any syntax outside this list with explicit little-endian. Implicit VR is
// absent because EncodeElement puts a two-letter VR code in front of every value.
const char* const kWrittenSyntaxes[] = {kKQDicomExplicitLE, kKQDicomExplicitBE,
                                        kKQDicomJPEGBaseline, kKQDicomJPEG2000, kKQDicomRLE};

bool Written(const std::string& Syntax) {
  for (const char* s : kWrittenSyntaxes)
    if (Syntax == s) return true;
  return false;
}

// Little-endian or swapped integers appended to a byte vector.
struct TOut {
  // Appending may reallocate the vector, so the encoders remember places in it as offsets, not as
  // pointers or iterators.
  std::vector<uint8_t>& b;
  bool swap;
  void U16(uint32_t v) {
    uint8_t x[2];
    swap ? KQPutBE16(x, v) : KQPutLE16(x, v);
    b.insert(b.end(), x, x + 2);
  }
  void U32(uint32_t v) {
    uint8_t x[4];
    swap ? KQPutBE32(x, v) : KQPutLE32(x, v);
    b.insert(b.end(), x, x + 4);
  }
};

// Overwrites four bytes that must already exist; callers append a placeholder first and fill it
// once the size is known.
void PutLE32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  KQPutLE32(b.data() + at, v);
}

// The representation an element is written with: never "??".
TKQDicomTagType WrittenVR(const TKQDicomTag& t) {
  // Child items decide the VR whatever DataType says, because EncodeElement takes its nested
  // branch on the same test.
  if (!t.Children.empty()) return dvSQ;
  if (t.DataType == dvUSorSS) {
    // The ambiguous type becomes US when the dictionary also lists the tag as ambiguous. A tag the
    // dictionary lacks, or lists otherwise, goes out as UN.
    const TKQDicomDictionaryEntry* e = KQFindDICOMDictionaryEntry(t.Group, t.Element);
    return e && e->VR == dvUSorSS ? dvUS : dvUN;
  }
  if (t.DataType == dvUnknown || t.DataType < 0 || t.DataType > dvUT) return dvUN;
  return t.DataType;
}

// Declared ahead because sequences nest: EncodeItems calls this for each element of an item, and
// this calls EncodeItems for an element with children.
void EncodeElement(const TKQDicomTag& t, bool LittleEndian, std::vector<uint8_t>& out);

// Writes each child as an item with an explicit length. The length is patched after the nested
// elements are in place, so it needs no sizing pass beforehand.
void EncodeItems(const TKQDicomTag& t, bool LittleEndian, std::vector<uint8_t>& out) {
  const bool swap = !LittleEndian;
  for (const auto& item : t.Children) {
    TOut o{out, swap};
    o.U16(0xFFFE);
    o.U16(0xE000);
    const size_t lenAt = out.size();
    o.U32(0);
    for (int32_t i = 0; i < item->Count(); ++i) EncodeElement(*item->GetTag(i), LittleEndian, out);
    // The four length bytes are not counted. An item holding one US value starts with lenAt = 4,
    // grows to 18 bytes and gets 18 - 4 - 4 = 10.
    const uint32_t n = static_cast<uint32_t>(out.size() - lenAt - 4);
    swap ? KQPutBE32(out.data() + lenAt, n) : KQPutLE32(out.data() + lenAt, n);
  }
}

void EncodeElement(const TKQDicomTag& t, bool LittleEndian, std::vector<uint8_t>& out) {
  // The meta group stays little-endian in every transfer syntax, since a reader must parse it
  // before it knows the syntax of the rest.
  const bool swap = t.Group != 2 && !LittleEndian;
  TOut o{out, swap};
  TKQDicomTagType vr = WrittenVR(t);
  // A negative DataLen counts as empty, and for a sequence the length stays 0 until the items have
  // been encoded.
  const int64_t len = t.Children.empty() ? std::max<int32_t>(t.DataLen, 0) : 0;
  // DICOM values have even length: 5 bytes of data are announced as 6, and the pad byte is added
  // after the value.
  const int64_t padded = len + (len % 2);
  // A short-form value that does not fit its 16-bit length goes as UN.
  if (!KQDicomLongLengthVR(vr) && padded > 0xFFFF) vr = dvUN;
  o.U16(t.Group);
  o.U16(t.Element);
  const char* code = KQDicomVRToString(vr);
  out.push_back(static_cast<uint8_t>(code[0]));
  out.push_back(static_cast<uint8_t>(code[1]));
  size_t lenAt;
  // Long-form VRs carry two reserved zero bytes and a 32-bit length, the others a bare 16-bit
  // length. lenAt marks where that field begins in either case.
  if (KQDicomLongLengthVR(vr)) {
    out.push_back(0);
    out.push_back(0);
    lenAt = out.size();
    o.U32(static_cast<uint32_t>(padded));
  } else {
    lenAt = out.size();
    o.U16(static_cast<uint32_t>(padded));
  }
  if (!t.Children.empty()) {
    const size_t valueAt = out.size();
    EncodeItems(t, LittleEndian, out);
    // The patch overwrites four bytes, which fits because a sequence uses the long form.
    const uint32_t n = static_cast<uint32_t>(out.size() - valueAt);
    swap ? KQPutBE32(out.data() + lenAt, n) : KQPutLE32(out.data() + lenAt, n);
    return;
  }
  const size_t valueAt = out.size();
  // Data may hold fewer bytes than DataLen promises. The resize below fills the gap with zeros, so
  // the value still matches the length already written.
  const size_t have = std::min<size_t>(t.Data.size(), static_cast<size_t>(len));
  out.insert(out.end(), t.Data.begin(), t.Data.begin() + static_cast<ptrdiff_t>(have));
  out.resize(valueAt + static_cast<size_t>(len), 0);
  // Text is padded with a space, but UIDs and binary values with a zero byte.
  if (len % 2) out.push_back(KQDicomIsTextVR(vr) && vr != dvUI ? ' ' : 0);
  // Multi-byte values are turned around in place, unit by unit: with a unit of 2, the bytes 34 12
  // become 12 34. The pad byte lies beyond the range and is not moved.
  const int32_t unit = KQDicomUnitSize(vr);
  if (swap && unit > 1)
    for (size_t i = valueAt; i + unit <= valueAt + static_cast<size_t>(len); i += unit)
      std::reverse(out.begin() + static_cast<ptrdiff_t>(i),
                   out.begin() + static_cast<ptrdiff_t>(i + unit));
}

// Settles the transfer syntax and makes the caller's own tag set describe the pixels about to be
// written; the changes stay in Params afterwards. An old Pixel Data element is dropped as well,
// because KQWriteDICOMImage emits that element after the data set.
void PrepareTags(TKQDicomWriteContext& c) {
  TIOParamsVals& p = *c.Params;
  TKQDicomTags& tags = p.DICOM_Tags();
  // The zero is a placeholder: KQBeginDICOMWrite patches the group length once the whole meta
  // group is encoded.
  tags.SetTagNumeric(0x0002, 0x0000, 0, true);
  const uint8_t version[2] = {0, 1};
  tags.SetTagByteBuffer(0x0002, 0x0001, version, 2, true);
  const int32_t spp = p.SamplesPerPixel();
  int32_t bits = p.BitsPerSample();
  // Readers differ on 1-bit samples in big-endian words, and run-length
  // coding has no 1-bit samples: little-endian, or bytes of 0 and 255.
  if (spp == 1 && bits == 1 && c.TransferSyntax == kKQDicomExplicitBE) c.TransferSyntax.clear();
  c.BilevelAsBytes = spp == 1 && bits == 1 && c.TransferSyntax == kKQDicomRLE;
  // From here on bits describes the stored sample, so the bit-depth tags and the choice of SOP
  // class below see 8.
  if (c.BilevelAsBytes) bits = 8;
  // Also catches the syntax cleared above for big-endian bilevel images. The tag has to be
  // rewritten with it, or the file would announce a coding it does not use.
  if (!Written(c.TransferSyntax)) {
    c.TransferSyntax = kKQDicomExplicitLE;
    tags.SetTagString(0x0002, 0x0010, c.TransferSyntax, true);
  }
  const bool lossy = c.TransferSyntax == kKQDicomJPEGBaseline ||
                     c.TransferSyntax == kKQDicomJPEGExtended ||
                     c.TransferSyntax == kKQDicomJPEG2000;
  tags.SetTagString(0x0028, 0x2110, lossy ? "01" : "00", true);
  tags.SetTagNumeric(0x0028, 0x0002, spp, true);
  std::string photometric = "MONOCHROME2";
  int32_t planar = 0;
  if (spp == 3 && bits == 8) {
    // The JPEG writer codes colour as YCbCr, which readers must be told.
    photometric = c.TransferSyntax == kKQDicomJPEGBaseline ? "YBR_FULL_422" : "RGB";
    // RLEFrame stores the red, green and blue planes one after another, while the native and codec
    // frames are declared as interleaved.
    planar = c.TransferSyntax == kKQDicomRLE ? 1 : 0;
  } else if (!(spp == 1 && (bits == 1 || bits == 8 || bits == 16))) {
    throw EKQException("DICOM saving: unsupported SamplesPerPixel and/or BitsPerSample");
  }
  tags.SetTagString(0x0028, 0x0004, photometric, true);
  // Stored bits fill the allocated ones completely, so a 16-bit image gets 16, 16 and a high bit
  // of 15.
  tags.SetTagNumeric(0x0028, 0x0100, bits, true);
  tags.SetTagNumeric(0x0028, 0x0101, bits, true);
  // High Bit is required of every image; readers locate the samples by it.
  tags.SetTagNumeric(0x0028, 0x0102, bits - 1, true);
  tags.SetTagNumeric(0x0028, 0x0006, planar, true);
  tags.SetTagString(0x0028, 0x0008, KQIntToStrA(c.ImagesCount), true);
  tags.SetTagNumeric(0x0028, 0x0011, p.Width(), true);
  tags.SetTagNumeric(0x0028, 0x0010, p.Height(), true);
  // Zero declares the samples unsigned.
  tags.SetTagNumeric(0x0028, 0x0103, 0, true);
  if (p.DICOM_Range() != kqdrAdjust)
    throw EKQException("DICOM_Range = kqdrSetBlackWhite not supported for saving");
  // The pixels written are what the reader showed: no palette, rescale,
  // window or look-up table describes them any more, and a reader would
  // apply them again.
  for (const uint32_t t :
       {0x00281050u, 0x00281051u, 0x00281052u, 0x00281053u, 0x00281054u, 0x00281055u,
        0x00281056u, 0x00281101u, 0x00281102u, 0x00281103u, 0x00281199u, 0x00281201u,
        0x00281202u, 0x00281203u, 0x00281221u, 0x00281222u, 0x00281223u, 0x00283000u,
        0x00283010u, 0x00283110u, 0x7FE00010u, 0xFFFEE000u, 0xFFFEE00Du, 0xFFFEE0DDu})
    tags.DeleteTag(static_cast<uint16_t>(t >> 16), static_cast<uint16_t>(t & 0xFFFF), true);
  // Both flags must be derived after the fallback above, since the syntax may have changed. The
  // element encoder and the frame writers go by them.
  c.LittleEndian = c.TransferSyntax != kKQDicomExplicitBE;
  c.IsCompressed = c.TransferSyntax != kKQDicomImplicitLE &&
                   c.TransferSyntax != kKQDicomExplicitLE && c.TransferSyntax != kKQDicomExplicitBE;
  // Secondary Capture, in its multi-frame form of the layout for several
  // frames (the single-frame class allows one).
  if (tags.IndexOf(0x0008, 0x0016) < 0) {
    // A class the caller has set is kept; this default applies when the tag is missing. Several
    // frames need the variant for their sample type, so three 16-bit frames get the one ending in
    // 7.3.
    const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
    if (c.ImagesCount > 1)
      sopClass = spp == 3     ? "1.2.840.10008.5.1.4.1.1.7.4"
                 : bits == 1  ? "1.2.840.10008.5.1.4.1.1.7.1"
                 : bits == 16 ? "1.2.840.10008.5.1.4.1.1.7.3"
                              : "1.2.840.10008.5.1.4.1.1.7.2";
    tags.SetTagString(0x0008, 0x0016, sopClass, true);
  }
}

// Empty buffers are skipped, so callers may pass the data pointer of an empty vector.
void Write(TKQDicomWriteContext& c, const void* Data, int64_t Count) {
  if (Count > 0) c.Stream->WriteBuffer(Data, Count);
}

// Whether the caller (or a short write) asked the rows to stop.
bool Stopped(const TKQDicomWriteContext& c) {
  // Without an Aborting flag the rows run to the end.
  return c.Progress.Aborting && *c.Progress.Aborting;
}

// Scales one pass to its share of the whole and adds the share of the passes before it. Row 50 of
// 100 in the second of two passes gives 50 / 2 + 50 = 75. A value equal to the last one reported
// is not sent again.
void Report(TKQDicomWriteContext& c, int32_t Row, int32_t Rows, int32_t Passes, int32_t Offset) {
  if (!c.Progress.fOnProgress || Rows <= 0) return;
  const int32_t v = static_cast<int32_t>(int64_t(Row) * 100 / Rows) / Passes + Offset;
  if (v == c.LProgress) return;
  c.LProgress = v;
  c.Progress.fOnProgress(c.Progress.Sender, v);
}

// The rows of one frame in DICOM's native layout, appended to Out.
void NativeFrame(TKQDicomWriteContext& c, TKQBitmap& b, std::vector<uint8_t>& out) {
  const int32_t w = b.Width(), h = b.Height();
  const TKQPixelFormat pf = b.PixelFormat();
  TKQAccessGuard access(&b, TKQDataAccess{kqdRead});
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
    switch (pf) {
      case kq1g:
        // Pixels follow one another bit by bit, the first in the lowest bit.
        for (int32_t x = 0; x < w; ++x) {
          // Bitmap rows keep the first pixel in the highest bit and DICOM wants it in the lowest,
          // so the byte B0 becomes 0D. The partial byte lives in the context because neither rows
          // nor frames are padded to a byte: the next row, or the next frame, continues in it, and
          // KQEndDICOMWrite writes what is left.
          if ((row[x >> 3] >> (7 - (x & 7))) & 1) c.PendingBits |= uint8_t(1u << c.PendingCount);
          if (++c.PendingCount == 8) {
            out.push_back(c.PendingBits);
            c.PendingBits = 0;
            c.PendingCount = 0;
          }
        }
        break;
      case kq8g:
        // Exactly w bytes are taken, which leaves out any alignment padding at the end of a
        // scanline.
        out.insert(out.end(), row, row + w);
        break;
      case kq16g: {
        const auto* s = reinterpret_cast<const uint16_t*>(row);
        for (int32_t x = 0; x < w; ++x) {
          uint8_t v[2];
          // Samples are read as native 16-bit numbers and stored in the byte order of the data
          // set.
          c.LittleEndian ? KQPutLE16(v, s[x]) : KQPutBE16(v, s[x]);
          out.push_back(v[0]);
          out.push_back(v[1]);
        }
        break;
      }
      case kq24RGB:
        for (int32_t x = 0; x < w; ++x) {
          // The bitmap holds blue first, DICOM expects red first.
          const uint8_t* p = row + 3 * int64_t(x);
          out.push_back(p[2]);
          out.push_back(p[1]);
          out.push_back(p[0]);
        }
        break;
      default:
        throw EKQException(kUnsupportedFormat);
    }
    Report(c, y + 1, h, 1, 0);
    if (Stopped(c)) return;
  }
}

// The frame's bytes of one RLE segment plane, row by row: Plane selects the
// byte of each pixel (for kq16g 0 = high, 1 = low; for kq24RGB 0 = red).
void RLEPlane(TKQDicomWriteContext& c, TKQBitmap& b, int32_t Plane, int32_t Passes,
              std::vector<uint8_t>& out) {
  const int32_t w = b.Width(), h = b.Height();
  const TKQPixelFormat pf = b.PixelFormat();
  std::vector<uint8_t> row;
  TKQAccessGuard access(&b, TKQDataAccess{kqdRead});
  // Bilevel pixels become whole bytes of 0 or 255, matching the 8 bits PrepareTags declares for
  // this coding. There is a single plane, so Plane and Passes play no part.
  if (pf == kq1g) {
    row.resize(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      const auto* s = static_cast<const uint8_t*>(b.Scanline(y));
      for (int32_t x = 0; x < w; ++x) row[size_t(x)] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      KQDicomPackRLERow(row.data(), w, out);
      Report(c, y + 1, h, 1, 0);
      if (Stopped(c)) return;
    }
    return;
  }
  row.resize(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(b.Scanline(y));
    switch (pf) {
      case kq8g:
        std::memcpy(row.data(), s, row.size());
        break;
      case kq16g: {
        const auto* s16 = reinterpret_cast<const uint16_t*>(s);
        for (int32_t x = 0; x < w; ++x)
          row[size_t(x)] = static_cast<uint8_t>(Plane == 0 ? s16[x] >> 8 : s16[x] & 0xFF);
        break;
      }
      case kq24RGB:
        // Plane 0 reads the third byte of a pixel, which is red. For x = 4 and Plane 1 the index
        // is 12 + 2 - 1 = 13, the green byte.
        for (int32_t x = 0; x < w; ++x) row[size_t(x)] = s[3 * int64_t(x) + 2 - Plane];
        break;
      default:
        throw EKQException(kUnsupportedFormat);
    }
    // Each row is packed by itself, so no run crosses from one row into the next, as DICOM's RLE
    // demands.
    KQDicomPackRLERow(row.data(), w, out);
    // With three passes the planes start at 0, 33 and 66, and integer division makes the last row
    // report 99.
    Report(c, y + 1, h, Passes, Plane * (100 / Passes));
    if (Stopped(c)) return;
  }
}

// Builds one RLE frame: a 64-byte header with the segment count and the segment offsets, then the
// byte planes. 16-bit samples give the high bytes first and then the low ones.
void RLEFrame(TKQDicomWriteContext& c, TKQBitmap& b, std::vector<uint8_t>& out) {
  const TKQPixelFormat pf = b.PixelFormat();
  int32_t segments = 0;
  switch (pf) {
    case kq1g:
    case kq8g:
      segments = 1;
      break;
    case kq16g:
      segments = 2;
      break;
    case kq24RGB:
      segments = 3;
      break;
    default:
      throw EKQException(kUnsupportedFormat);
  }
  // Offsets count from the start of this header, not from the start of the vector. The resize also
  // zeroes the entries of unused segments.
  const size_t p = out.size();
  out.resize(p + 64, 0);
  PutLE32At(out, p, static_cast<uint32_t>(segments));
  for (int32_t s = 0; s < segments; ++s) {
    // The offset is taken before its plane is appended, so the first is 64; if that plane packs to
    // 100 bytes, the second is 164.
    PutLE32At(out, p + 4 + 4 * size_t(s), static_cast<uint32_t>(out.size() - p));
    RLEPlane(c, b, s, segments, out);
    if (Stopped(c)) return;
  }
}

// Whether a JPEG baseline (or JPEG 2000) frame can hold a bitmap of Format:
// JPEG baseline has no 16-bit or bilevel frames, JPEG 2000 no bilevel ones.
bool CodingHolds(bool Jpeg2000, TKQPixelFormat Format) {
  // KQWriteDICOMStream asks this before writing anything, and CodecFrame asks again for callers
  // that add images one by one.
  return Format == kq8g || Format == kq24RGB || (Jpeg2000 && Format == kq16g);
}

// A frame coded by another codec of this library into memory.
void CodecFrame(TKQDicomWriteContext& c, TKQBitmap& b, bool Jpeg2000, std::vector<uint8_t>& out) {
  // A fresh parameter set keeps the caller's other codec settings out of the frame; just the DICOM
  // quality or rate is carried over. Grey bitmaps also need their depth and colour space set,
  // colour ones keep the defaults.
  TIOParamsVals params(nullptr);
  const TKQPixelFormat pf = b.PixelFormat();
  if (!CodingHolds(Jpeg2000, pf)) throw EKQException(kUnsupportedFormat);
  if (Jpeg2000) {
    params.SetJ2000_Rate(c.Params->DICOM_J2000Rate());
    if (pf == kq8g || pf == kq16g) {
      params.SetBitsPerSample(pf == kq8g ? 8 : 16);
      params.SetSamplesPerPixel(1);
      params.SetJ2000_ColorSpace(ioJ2000_GRAYLEV);
    }
  } else {
    params.SetJPEG_Quality(c.Params->DICOM_JPEGQuality());
    if (pf == kq8g) {
      params.SetBitsPerSample(8);
      params.SetSamplesPerPixel(1);
      params.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
    }
  }
  // The frame is coded into memory first because its item header, written ahead of it, needs the
  // final size.
  TMemoryStream mem;
  if (Jpeg2000)
    KQEncodeJPEG2000(mem, &b, params, c.Progress, kKQJ2000FormatJ2K);
  else
    KQEncodeJPEG(mem, &b, params, c.Progress);
  out.insert(out.end(), mem.Memory(), mem.Memory() + mem.Size());
}

}  // namespace

TKQDicomWriteContext::~TKQDicomWriteContext() = default;

// Packs one row in the PackBits manner. A header of 257 - len announces a repeated byte, a header
// of len - 1 that many literal bytes. Runs span 3 to 128 bytes, giving headers 254 down to 129,
// and literals 1 to 128, giving 0 to 127, so the value 128 is never produced.
void KQDicomPackRLERow(const uint8_t* r, int32_t n, std::vector<uint8_t>& out) {
  int32_t i = 0;
  while (i < n) {
    if (i + 1 < n && r[i + 1] == r[i]) {
      int32_t len = 2;
      while (i + len < n && r[i + len] == r[i] && len < 128) ++len;
      // A pair saves nothing as a run and would split the literals around it, so it falls through
      // to them.
      if (len >= 3) {
        out.push_back(static_cast<uint8_t>(257 - len));
        out.push_back(r[i]);
        i += len;
        continue;
      }
    }
    // A literal run, from i.
    int32_t len = 0;
    while (i + len < n && len < 128) {
      const int32_t p = i + len;
      ++len;
      // Three equal bytes end the literal and are handed back, to be coded as a run on the next
      // turn. For 5 7 7 7 the test succeeds at p = 3, len drops from 4 to 1, and the output is 00
      // 05 FE 07. At least one literal remains, because three equal bytes at i would have been
      // taken as a run above; that keeps the outer loop moving.
      if (p >= 3 && p - 2 >= i && r[p] == r[p - 1] && r[p] == r[p - 2]) {
        len -= 3;
        break;
      }
    }
    if (len > 0) {
      out.push_back(static_cast<uint8_t>(len - 1));
      out.insert(out.end(), r + i, r + i + len);
    }
    i += len;
  }
}

// Writes everything that precedes Pixel Data and returns the context for the frames. The calls go
// in order: this one, KQWriteDICOMImage per frame, then KQEndDICOMWrite. The context keeps a
// pointer to Params, which must outlive it.
std::unique_ptr<TKQDicomWriteContext> KQBeginDICOMWrite(TStream& Stream, TIOParamsVals& Params,
                                                        int32_t ImagesCount,
                                                        TProgressRec& Progress) {
  auto c = std::make_unique<TKQDicomWriteContext>();
  c->Stream = std::make_unique<TKQBufferedWriteStream>(Stream, kWriteBufferSize);
  c->Progress = Progress;
  c->Params = &Params;
  // A negative count becomes 0, and KQWriteDICOMImage then accepts no images.
  c->ImagesCount = std::max(ImagesCount, 0);
  // UID values may carry padding, and the syntax is later compared for exact equality.
  c->TransferSyntax = KQTrimA(Params.DICOM_Tags().GetTagString(0x0002, 0x0010));
  std::vector<uint8_t> head(128, 0);
  head.insert(head.end(), kKQDicomMagic, kKQDicomMagic + 4);
  Write(*c, head.data(), static_cast<int64_t>(head.size()));
  PrepareTags(*c);
  // The data set is gathered in memory, so its lengths can be patched without seeking in the
  // stream.
  std::vector<uint8_t> set;
  const TKQDicomTags& tags = Params.DICOM_Tags();
  size_t groupLengthAt = 0, groupStart = 0;
  bool pending = false;
  for (int32_t i = 0; i < tags.Count(); ++i) {
    const TKQDicomTag& t = *tags.GetTag(i);
    // The first element outside group 2 closes the meta group, whose length can now be filled in.
    if (t.Group != 2 && pending) {
      PutLE32At(set, groupLengthAt, static_cast<uint32_t>(set.size() - groupStart));
      pending = false;
    }
    EncodeElement(t, c->LittleEndian, set);
    if (t.Group == 2 && t.Element == 0 && !pending) {
      // The value is the last four bytes of the element just encoded, and counting starts right
      // after it. The element takes 12 bytes, so its value sits at 8; a following version element
      // of 14 bytes alone would make the length 14.
      groupLengthAt = set.size() - 4;
      groupStart = set.size();
      pending = true;
    }
  }
  // Covers a tag set that ends while still inside the meta group.
  if (pending) PutLE32At(set, groupLengthAt, static_cast<uint32_t>(set.size() - groupStart));
  Write(*c, set.data(), static_cast<int64_t>(set.size()));
  return c;
}

void KQWriteDICOMImage(TKQDicomWriteContext* Context, TKQBitmap* Bitmap) {
  // Images beyond the announced count are ignored, since the frame count and the offset table were
  // sized for ImagesCount.
  if (!Context || !Bitmap || Context->AddedImages >= Context->ImagesCount) return;
  TKQDicomWriteContext& c = *Context;
  ++c.AddedImages;
  std::vector<uint8_t> b;
  TOut o{b, !c.LittleEndian};
  // All frames share one Pixel Data element, so its header goes out with the first image alone.
  if (c.AddedImages == 1) {
    // 16-bit native samples are words; every other Pixel Data is bytes.
    const bool words = !c.IsCompressed && Bitmap->PixelFormat() == kq16g;
    o.U16(0x7FE0);
    o.U16(0x0010);
    const uint8_t vr[4] = {'O', static_cast<uint8_t>(words ? 'W' : 'B'), 0, 0};
    b.insert(b.end(), vr, vr + 4);
    Write(c, b.data(), static_cast<int64_t>(b.size()));
    b.clear();
    // Remembered for KQEndDICOMWrite, which patches the native length here. A position above 0
    // also tells it that Pixel Data was begun.
    c.ImageTagLengthPos = c.Stream->Position();
    // Encapsulated data has the undefined length and ends with a delimiter; native data gets a
    // provisional 0.
    o.U32(c.IsCompressed ? 0xFFFFFFFFu : 0);
    if (c.IsCompressed) {
      // The basic offset table, filled in at the end.
      const uint8_t item[4] = {0xFE, 0xFF, 0x00, 0xE0};
      b.insert(b.end(), item, item + 4);
      b.resize(b.size() + 4);
      // One 32-bit entry per announced frame: three frames make an item of 12 bytes.
      KQPutLE32(b.data() + b.size() - 4, static_cast<uint32_t>(4 * int64_t(c.ImagesCount)));
      Write(c, b.data(), static_cast<int64_t>(b.size()));
      c.FrameIndexPos = c.Stream->Position();
      // Zeros reserve the table's room, and entries of frames that never arrive keep them.
      b.assign(4 * size_t(c.ImagesCount), 0);
    }
    Write(c, b.data(), static_cast<int64_t>(b.size()));
    c.FirstImagePos = c.Stream->Position();
    b.clear();
  }
  if (c.IsCompressed) {
    // Offsets count from the first frame's item tag, so the first is 0. PixelBytes includes the
    // 8-byte item headers: after a frame of 100 bytes the next offset is 108.
    c.FrameOffsets.push_back(static_cast<uint32_t>(c.PixelBytes));
    std::vector<uint8_t> frame;
    if (c.TransferSyntax == kKQDicomJPEGBaseline)
      CodecFrame(c, *Bitmap, false, frame);
    else if (c.TransferSyntax == kKQDicomJPEG2000)
      CodecFrame(c, *Bitmap, true, frame);
    else
      RLEFrame(c, *Bitmap, frame);
    // Items need an even length, and the pad byte counts as part of it.
    if (frame.size() % 2) frame.push_back(0);
    uint8_t item[8] = {0xFE, 0xFF, 0x00, 0xE0};
    KQPutLE32(item + 4, static_cast<uint32_t>(frame.size()));
    Write(c, item, 8);
    Write(c, frame.data(), static_cast<int64_t>(frame.size()));
    c.PixelBytes += 8 + static_cast<int64_t>(frame.size());
  } else {
    // With bilevel images up to seven pixels may stay pending in the context, and PixelBytes does
    // not count them yet.
    NativeFrame(c, *Bitmap, b);
    Write(c, b.data(), static_cast<int64_t>(b.size()));
    c.PixelBytes += static_cast<int64_t>(b.size());
  }
}

// Takes ownership, completes the fields left open and flushes. If no image was written, the file
// ends after the data set.
void KQEndDICOMWrite(std::unique_ptr<TKQDicomWriteContext> Context) {
  if (!Context) return;
  TKQDicomWriteContext& c = *Context;
  if (c.ImageTagLengthPos > 0) {
    if (c.IsCompressed) {
      // Sequence delimiter with zero length, closing the element of undefined length.
      const uint8_t end[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
      Write(c, end, 8);
      // The stream must return to its end after the patch, so the position is saved before seeking
      // back.
      const int64_t back = c.Stream->Position();
      std::vector<uint8_t> table(4 * c.FrameOffsets.size());
      for (size_t i = 0; i < c.FrameOffsets.size(); ++i)
        KQPutLE32(table.data() + 4 * i, c.FrameOffsets[i]);
      c.Stream->Seek(c.FrameIndexPos, soBeginning);
      Write(c, table.data(), static_cast<int64_t>(table.size()));
      c.Stream->Seek(back, soBeginning);
    } else {
      // The first byte serves as the last partial byte of bilevel data or, when nothing is
      // pending, as a zero pad, since PendingBits is then 0. A 10 by 5 bilevel frame has 50 bits:
      // 6 bytes are out, the pending one makes 7, and a pad brings the total to 8.
      uint8_t tail[2] = {c.PendingBits, 0};
      int64_t n = c.PendingCount ? 1 : 0;
      if ((c.PixelBytes + n) % 2) ++n;
      Write(c, tail, n);
      c.PixelBytes += n;
      const int64_t back = c.Stream->Position();
      uint8_t len[4];
      c.LittleEndian ? KQPutLE32(len, static_cast<uint32_t>(c.PixelBytes))
                     : KQPutBE32(len, static_cast<uint32_t>(c.PixelBytes));
      c.Stream->Seek(c.ImageTagLengthPos, soBeginning);
      Write(c, len, 4);
      c.Stream->Seek(back, soBeginning);
    }
  }
  c.Stream->Flush();
}

// Saves a single image through the three calls above. Settings and bitmaps that cannot be stored
// are turned away before the first byte goes out.
void KQWriteDICOMStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                        TProgressRec& Progress) {
  // Without an Aborting flag a refusal leaves no trace for the caller.
  auto refuse = [&] {
    if (Progress.Aborting) *Progress.Aborting = true;
  };
  // Only the adjusted range can be stored: refused before anything is
  // written, like the other saves that cannot be done.
  if (!Bitmap || Params.DICOM_Range() != kqdrAdjust) return refuse();
  // PrepareTags reads depth and sample count from Params, so they are set from the bitmap itself,
  // replacing what the caller had there.
  switch (Bitmap->PixelFormat()) {
    case kq1g:
      Params.SetBitsPerSample(1), Params.SetSamplesPerPixel(1);
      break;
    case kq8g:
      Params.SetBitsPerSample(8), Params.SetSamplesPerPixel(1);
      break;
    case kq16g:
      Params.SetBitsPerSample(16), Params.SetSamplesPerPixel(1);
      break;
    case kq24RGB:
      Params.SetBitsPerSample(8), Params.SetSamplesPerPixel(3);
      break;
    default:
      // No DICOM layout holds the format: a failed save, not a raised error,
      // like every other writer's refusal.
      if (Progress.Aborting) *Progress.Aborting = true;
      return;
  }
  // Rows and Columns are 16-bit numbers: a larger image cannot be described.
  if (Bitmap->Width() > 0xFFFF || Bitmap->Height() > 0xFFFF) {
    if (Progress.Aborting) *Progress.Aborting = true;
    return;
  }
  // A frame coding that cannot hold the bitmap is a failed save, refused
  // before anything is written.
  const std::string syntax = KQTrimA(Params.DICOM_Tags().GetTagString(0x0002, 0x0010));
  const bool jpeg2000 = syntax == kKQDicomJPEG2000;
  if ((jpeg2000 || syntax == kKQDicomJPEGBaseline) &&
      !CodingHolds(jpeg2000, Bitmap->PixelFormat())) {
    if (Progress.Aborting) *Progress.Aborting = true;
    return;
  }
  Params.SetWidth(Bitmap->Width());
  Params.SetHeight(Bitmap->Height());
  // The component's save reports failure by the flag alone.
  try {
    auto c = KQBeginDICOMWrite(Stream, Params, 1, Progress);
    KQWriteDICOMImage(c.get(), Bitmap);
    KQEndDICOMWrite(std::move(c));
  } catch (const std::exception&) {
    // Bytes already passed to the stream stay there; the flag tells the caller to discard them.
    refuse();
  }
}
