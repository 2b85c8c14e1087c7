// Reading and writing headerless raw pixels: binary rows at a chosen
// alignment, or planes, or samples as decimal or hexadecimal text.

#include "codecs/rawpixels/raw_bitmap.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "codecs/rawpixels/raw_bitmap_layout.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kqraw;

namespace {

// Moves pixels between a headerless stream and a bitmap the caller has already sized. Both entry
// points build a TJob, let MakeJob work out the sample layout and the file's row lengths, then
// pass it to a routine that goes by rows or by planes. Text input is taken one number at a time
// through TTextSamples, while binary data moves a row at a time. Errors end in the abort flag,
// except an EKQException while decoding, which reaches the caller.
constexpr size_t kMaxDigits = 34;

// Samples as text through an 8 KB buffer: decimal numbers are runs of
// digits, hexadecimal ones runs of digits and "A".."F"; every other byte
// separates them. Floats in decimal text also take a sign, a point and an
// exponent, so that the text the writer makes reads back.
class TTextSamples {
 public:
  TTextSamples(TStream& s, bool hex) : s_(s), hex_(hex) {}

  // False at the end of the data.
  bool Integer(int64_t& v) {
    std::string t;
    if (!Run(t, false)) return false;
    v = 0;
    // Hexadecimal 7FFFFFFF is kept, while 80000000 is above INT32_MAX and becomes 0. A minus sign
    // cannot get here, because InNumber accepts it for floats only.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, hex_ ? 16 : 10);
    // Like a failed conversion, a number too large for 32 bits reads as 0.
    if (r.ec != std::errc() || v > INT32_MAX) v = 0;
    return true;
  }
  bool Float(float& v) {
    std::string t;
    if (!Run(t, true)) return false;
    double d = 0;
    // A run that is no number, such as "e5", still counts as a sample and reads as 0, so the
    // samples after it keep their places.
    if (std::from_chars(t.data(), t.data() + t.size(), d).ec != std::errc()) d = 0;
    v = static_cast<float>(d);
    return true;
  }

 private:
  bool InNumber(int c, bool isFloat) const {
    if (c >= '0' && c <= '9') return true;
    // Lower-case letters separate numbers here: "1a2" gives 1 and 2.
    if (hex_) return c >= 'A' && c <= 'F';
    return isFloat && (c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E');
  }
  int Next() {
    if (pos_ == len_) {
      // This reads ahead, so after text input the stream may stand up to 8 KB beyond the last
      // number used.
      len_ = s_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
      pos_ = 0;
      if (len_ <= 0) {
        // A negative len_ would differ from pos_ and make the next call take a stale byte from
        // buf_; with 0 it asks the stream again.
        len_ = 0;
        return -1;
      }
    }
    return buf_[static_cast<size_t>(pos_++)];
  }
  bool Run(std::string& t, bool isFloat) {
    int c = Next();
    while (c >= 0 && !InNumber(c, isFloat)) c = Next();
    if (c < 0) return false;
    // The end of the data also ends a run, so a last number without a separator after it still
    // counts.
    while (c >= 0 && InNumber(c, isFloat)) {
      // Characters past the limit are read but dropped, so an overlong run stays one sample.
      if (t.size() < kMaxDigits) t += static_cast<char>(c);
      c = Next();
    }
    return true;
  }

  TStream& s_;
  bool hex_;
  std::array<uint8_t, 8192> buf_{};
  int64_t pos_ = 0, len_ = 0;
};

// Sample i of a row (or of one plane's buffer), as a number.
void PutSample(uint8_t* row, TSample t, int64_t i, int64_t v) {
  switch (t) {
    // Bits run from the top: sample 10 is mask 0x20 of byte 1. Zero has to clear its bit, since
    // the row may still hold the bitmap's old pixels.
    case kBits:
      if (v != 0)
        row[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
      else
        row[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
      break;
    case kByte:
      // Larger numbers keep their low 8 bits: 300 is stored as 44.
      row[i] = static_cast<uint8_t>(v);
      break;
    case kWord:
      reinterpret_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v);
      break;
    case kFloat:
      reinterpret_cast<float*>(row)[i] = static_cast<float>(v);
      break;
  }
}

std::string SampleText(const uint8_t* row, TSample t, int64_t i, bool hex) {
  if (t == kFloat) return KQFloatToStr(reinterpret_cast<const float*>(row)[i]);
  uint32_t v = 0;
  if (t == kBits)
    v = (row[i >> 3] >> (7 - (i & 7))) & 1;
  else if (t == kByte)
    v = row[i];
  else
    v = reinterpret_cast<const uint16_t*>(row)[i];
  if (!hex) return std::to_string(v);
  // v is at most 65535, so four digits and the zero byte fit. Bytes get four digits too: 255
  // becomes 00FF.
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

// Exchanges the first and third channel of each pixel of a row.
void SwapRow(uint8_t* row, TSample t, int32_t W) {
  if (t == kWord)
    KQSwapRB48InPlace(row, W);
  else
    KQSwapRBInPlace(row, W);
}

// What one transfer needs. The entry points fill it by position, so the order of the fields
// matters, and L and the fields from text on mean nothing until MakeJob has returned true. The
// references must outlive the job.
struct TJob {
  TStream& s;
  TKQBitmap& b;
  TIOParamsVals& p;
  TProgressRec& progress;
  bool& aborting;
  TLayout L;
  int32_t W, H;
  bool text, hex, planar;
  int64_t fileRow;      // bytes of a binary file row (interleaved)
  int64_t planeRow;     // bytes of a binary plane row
};

bool ReadExactly(TStream& s, void* buffer, int64_t count) {
  return count <= 0 || s.Read(buffer, count) == count;
}

bool ReadRows(TJob& j) {
  TKQProgressSteps steps(j.progress, kqprChanges);
  steps.SetUnits(j.H);
  TTextSamples text(j.s, j.hex);
  const int64_t rowLen = j.b.RowLen();
  // File and bitmap rows may be padded differently. With 16 bytes in the file and 12 in the
  // bitmap, 12 are read and 4 skipped; with 10 in the file, the bitmap row's last 2 bytes stay as
  // they were.
  const int64_t take = std::min(rowLen, j.fileRow);
  // Text has no padding, so row alignment plays no part in it.
  const int64_t samples = int64_t(j.W) * j.L.Channels;
  for (int32_t y = 0; y < j.H; ++y) {
    auto* row = static_cast<uint8_t*>(j.b.Scanline(y));
    if (j.text) {
      for (int64_t i = 0; i < samples; ++i) {
        if (j.L.Sample == kFloat) {
          if (j.hex) throw EKQException("Format unsupported");
          float f;
          if (!text.Float(f)) return false;
          reinterpret_cast<float*>(row)[i] = f;
        } else {
          int64_t v;
          if (!text.Integer(v)) return false;
          PutSample(row, j.L.Sample, i, v);
        }
      }
    } else {
      if (!ReadExactly(j.s, row, take)) return false;
      if (j.fileRow > take) j.s.Seek(j.fileRow - take, soCurrent);
    }
    if (j.L.SwapRGB) SwapRow(row, j.L.Sample, j.W);
    steps.Step(y);
  }
  return true;
}

bool ReadPlanes(TJob& j) {
  TKQProgressSteps steps(j.progress, kqprEveryStep);
  TTextSamples text(j.s, j.hex);
  const int bytes = SampleBytes(j.L.Sample);
  // A binary read fills planeRow bytes, padding included, while text fills W samples; the buffer
  // has room for either.
  std::vector<uint8_t> plane(static_cast<size_t>(std::max<int64_t>(j.planeRow, int64_t(j.W) * bytes)));
  for (int c = 0; c < j.L.Planes; ++c) {
    steps.Report(c * 100 / j.L.Planes);
    for (int32_t y = 0; y < j.H; ++y) {
      if (j.text) {
        for (int32_t x = 0; x < j.W; ++x) {
          int64_t v;
          if (!text.Integer(v)) return false;
          PutSample(plane.data(), j.L.Sample, x, v);
        }
      } else if (!ReadExactly(j.s, plane.data(), j.planeRow)) {
        return false;
      }
      auto* row = static_cast<uint8_t*>(j.b.Scanline(y));
      // Spreads the plane over its channel: with three 16-bit channels, plane 1 at x = 2 goes to
      // byte (2 * 3 + 1) * 2 = 14.
      for (int32_t x = 0; x < j.W; ++x)
        std::memcpy(row + (int64_t(x) * j.L.Channels + c) * bytes, &plane[size_t(x) * bytes],
                    static_cast<size_t>(bytes));
    }
  }
  // The exchange needs the first and third channels both in place, so it waits until the last
  // plane is read.
  if (j.L.SwapRGB)
    for (int32_t y = 0; y < j.H; ++y) SwapRow(static_cast<uint8_t*>(j.b.Scanline(y)), j.L.Sample, j.W);
  steps.Report(100);
  return true;
}

void WriteRows(TJob& j) {
  TKQProgressSteps steps(j.progress, kqprChanges);
  steps.SetUnits(j.H);
  const int64_t rowLen = j.b.RowLen();
  const int64_t take = std::min(rowLen, j.fileRow);
  std::vector<uint8_t> copy(static_cast<size_t>(rowLen));
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::max<int64_t>(0, j.fileRow - take)), 0);
  const int64_t samples = int64_t(j.W) * j.L.Channels;
  for (int32_t y = 0; y < j.H; ++y) {
    const auto* row = static_cast<const uint8_t*>(j.b.Scanline(y));
    if (j.L.SwapRGB) {
      // The bitmap stays as it is: the exchange happens on a copy.
      std::memcpy(copy.data(), row, copy.size());
      SwapRow(copy.data(), j.L.Sample, j.W);
      row = copy.data();
    }
    if (j.text) {
      std::string out;
      for (int64_t i = 0; i < samples; ++i) out += SampleText(row, j.L.Sample, i, j.hex) + "\n";
      KQStreamWriteOrAbort(j.s, j.aborting, out.data(), static_cast<int64_t>(out.size()));
    } else {
      KQStreamWriteOrAbort(j.s, j.aborting, row, take);
      // The alignment beyond the bitmap's row is written as zeros.
      if (!zeros.empty())
        KQStreamWriteOrAbort(j.s, j.aborting, zeros.data(), static_cast<int64_t>(zeros.size()));
    }
    steps.Step(y);
  }
}

void WritePlanes(TJob& j) {
  TKQProgressSteps steps(j.progress, kqprEveryStep);
  const int bytes = SampleBytes(j.L.Sample);
  // Only the first W samples are overwritten later, so alignment bytes beyond them go out as
  // zeros.
  std::vector<uint8_t> plane(static_cast<size_t>(std::max<int64_t>(j.planeRow, int64_t(j.W) * bytes)), 0);
  for (int n = 0; n < j.L.Planes; ++n) {
    steps.Report(n * 100 / j.L.Planes);
    // Planes go out in the data's channel order.
    const int c = (j.L.SwapRGB && n < 3) ? 2 - n : n;
    for (int32_t y = 0; y < j.H; ++y) {
      const auto* row = static_cast<const uint8_t*>(j.b.Scanline(y));
      for (int32_t x = 0; x < j.W; ++x)
        std::memcpy(&plane[size_t(x) * bytes], row + (int64_t(x) * j.L.Channels + c) * bytes,
                    static_cast<size_t>(bytes));
      if (j.text) {
        std::string out;
        for (int32_t x = 0; x < j.W; ++x) out += SampleText(plane.data(), j.L.Sample, x, j.hex) + "\n";
        KQStreamWriteOrAbort(j.s, j.aborting, out.data(), static_cast<int64_t>(out.size()));
      } else {
        KQStreamWriteOrAbort(j.s, j.aborting, plane.data(), j.planeRow);
      }
    }
  }
  steps.Report(100);
}

// The job for Bitmap under the parameters; false when the codec cannot move
// it (no pixels, a format it does not know, a bad alignment).
bool MakeJob(TJob& j) {
  const TKQPixelFormat pf = j.b.PixelFormat();
  if (j.W < 1 || j.H < 1 || !LayoutOf(pf, j.p.BMPRAW_ChannelOrder() == coRGB, j.L)) return false;
  j.text = j.p.BMPRAW_DataFormat() != dfBinary;
  j.hex = j.p.BMPRAW_DataFormat() == dfTextHex;
  // Formats with one sample a pixel have Planes 0, so a planar request for them is handled as
  // rows.
  j.planar = j.p.BMPRAW_Planes() == plPlanar && j.L.Planes > 0;
  const int32_t align = j.p.BMPRAW_RowAlign();
  j.fileRow = KQRowLength(j.W, KQPixelFormatBits[pf], align);
  j.planeRow = KQRowLength(j.W, 8 * SampleBytes(j.L.Sample), align);
  // Both lengths must be positive, even though a job uses at most one of them.
  return j.fileRow > 0 && j.planeRow > 0;
}

}  // namespace

void KQDecodeRawBitmap(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  if (!Bitmap) {
    aborting = true;
    return;
  }
  TJob j{Stream, *Bitmap, IOParams, Progress, aborting, {}, Bitmap->Width(), Bitmap->Height(),
         false, false, false, 0, 0};
  const int64_t skip = IOParams.BMPRAW_HeaderSize();
  // The header is counted from the stream's present position: at 100 with a 20-byte header, the
  // pixels start at 120.
  if (!MakeJob(j) || skip < 0 || Stream.Position() + skip > Stream.Size()) {
    aborting = true;
    return;
  }
  try {
    Stream.Seek(skip, soCurrent);
    TKQAccessGuard access(Bitmap, TKQDataAccess{kqdRead, kqdWrite});
    // Data that ends early: the rows read stay, the load fails.
    if (!(j.planar ? ReadPlanes(j) : ReadRows(j))) aborting = true;
  } catch (const EKQException&) {
    // Caught ahead of the general handler, so the message reaches the caller instead of becoming
    // just an abort flag.
    throw;
  } catch (const std::exception&) {
    aborting = true;
  }
}

// Writes from the stream's present position and does not look at the header size, so a header is
// for the caller to write first.
void KQEncodeRawBitmap(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  if (!Bitmap) {
    aborting = true;
    return;
  }
  TJob j{Stream, *Bitmap, IOParams, Progress, aborting, {}, Bitmap->Width(), Bitmap->Height(),
         false, false, false, 0, 0};
  if (!MakeJob(j)) {
    aborting = true;
    return;
  }
  try {
    // Read access is enough, as channel exchanges are done outside the bitmap.
    TKQAccessGuard access(Bitmap, TKQDataAccess{kqdRead});
    if (j.planar)
      WritePlanes(j);
    else
      WriteRows(j);
  } catch (const std::exception&) {
    aborting = true;
  }
}

void KQReadRawBitmapStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                           TProgressRec& Progress, bool Preview) {
  // Size and format come from the caller, so a preview has nothing to learn from the stream and
  // leaves it where it stands.
  if (!Preview) KQDecodeRawBitmap(Stream, Bitmap, IOParams, Progress);
}
