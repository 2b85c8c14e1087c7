#include "io/exif_block.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/geometry.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "io/tiff_file_ops.h"
#include "io/tiff_ifd.h"

namespace {

constexpr int64_t kHeaderSearch = 0x20000;
constexpr int32_t kThumbnailDpi = 72;

// The orientation that undoes KQApplyOrientation(o): the quarter turns
// swap, the mirrors and the half turn undo themselves; 1 for none.
int32_t InverseOrientation(int32_t o) {
  if (o == 6) return 8;
  if (o == 8) return 6;
  return o >= 2 && o <= 7 ? o : 1;
}

struct TScratchProgress {
  bool aborting = false;
  TProgressRec rec;
  TScratchProgress() { rec.Aborting = &aborting; }
};

// Runs the TIFF reader on the structure at the stream's position, which is
// restored; answers whether it ended without the abort flag.
bool Decode(TKQBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params, bool Thumbnail) {
  const auto decode = KQTIFFFileOps().Decode;
  if (!decode) return false;
  const int64_t start = Stream.Position();
  TScratchProgress progress;
  try {
    decode(Bitmap, Stream, Params, progress.rec, Thumbnail);
  } catch (...) {
    progress.aborting = true;
  }
  Stream.Seek(start, soBeginning);
  return !progress.aborting;
}

// Whether page Index of the TIFF structure at the stream's position holds
// sensor data (colour filter array or linear raw) rather than a picture.
// The position is kept.
bool IsSensorData(TStream& Stream, int32_t Index) {
  constexpr uint16_t kTagPhotometric = 262;
  constexpr int64_t kPhotometricCFA = 32803, kPhotometricLinearRaw = 34892;
  const int64_t start = Stream.Position();
  TKQTIFFIFDReader ifd;
  int64_t first = 0;
  int32_t pages = 0;
  bool sensor = false;
  if (KQReadTIFFHeader(Stream, ifd, first) && first > 0 && ifd.ReadIFD(Index, first, pages)) {
    const int64_t pi = ifd.ReadInteger(kTagPhotometric, 0, 2);
    sensor = pi == kPhotometricCFA || pi == kPhotometricLinearRaw;
  }
  Stream.Seek(start, soBeginning);
  return sensor;
}

}  // namespace

bool IsEXIFBlock(const void* Data, int32_t Length) {
  if (!Data || Length < 4) return false;
  const char* p = static_cast<const char*>(Data);
  return std::memcmp(p, "Exif", 4) == 0 && (Length == 4 || p[4] == 0);
}

bool BuildEXIFBlock(TIOParamsVals& Params, std::vector<uint8_t>& Buffer, bool WriteHeader) {
  Buffer.clear();
  const auto encode = KQTIFFFileOps().Encode;
  if (!encode) return false;
  TMemoryStream s;
  TScratchProgress progress;
  try {
    encode(s, false, nullptr, Params, progress.rec);
    TKQBitmap* thumb = Params.EXIF_Bitmap();
    const auto encodeThumbnail = KQTIFFFileOps().EncodeEXIFThumbnail;
    if (!progress.aborting && thumb && thumb->Width() > 0 && thumb->Height() > 0 &&
        encodeThumbnail) {
      TIOParamsVals page(nullptr);
      page.SetTIFF_ImageIndex(1);
      page.SetTIFF_Compression(ioTIFF_OLDJPEG);
      // The resolution cameras give their thumbnails, not an unset 0.
      page.SetDpiX(kThumbnailDpi);
      page.SetDpiY(kThumbnailDpi);
      // The reader turned the thumbnail upright; it is stored as the main
      // image is, or every load and save would turn it once more.
      const int32_t turn = InverseOrientation(Params.TIFF_Orientation());
      std::unique_ptr<TKQBitmap> stored;
      if (turn != 1) {
        stored = std::make_unique<TKQBitmap>(thumb);
        KQApplyOrientation(stored.get(), turn);
      }
      s.Seek(0, soBeginning);
      encodeThumbnail(s, stored ? stored.get() : thumb, page, progress.rec);
    }
  } catch (...) {
    progress.aborting = true;
  }
  if (progress.aborting) return false;
  if (WriteHeader) Buffer = {'E', 'x', 'i', 'f', 0, 0};
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  Buffer.insert(Buffer.end(), p, p + s.Size());
  return true;
}

bool ReadEXIFBlock(const void* Data, int32_t Length, TIOParamsVals& Params) {
  if (!Data || Length < 6 || !IsEXIFBlock(Data, Length)) return false;
  TKQMemStream s(static_cast<const uint8_t*>(Data) + 6, Length - 6);
  TIOParamsVals found(nullptr);
  found.SetTIFF_ImageIndex(0);
  Decode(nullptr, s, found, false);
  Params.CopyEXIF(found, false);
  Params.SetEXIF_HasEXIFData(true);
  auto thumb = std::make_unique<TKQBitmap>();
  found.SetTIFF_ImageIndex(1);
  if (Decode(thumb.get(), s, found, true) && thumb->Width() > 0) {
    KQApplyOrientation(thumb.get(), Params.TIFF_Orientation());
    Params.SetEXIF_Bitmap(std::move(thumb));
  } else {
    Params.SetEXIF_Bitmap(nullptr);
  }
  return true;
}

int64_t FindTIFFHeader(TStream& Stream) {
  const int64_t start = Stream.Position();
  const int64_t size = Stream.Size();
  std::vector<uint8_t> buf(static_cast<size_t>(kHeaderSearch), 0);
  const int64_t got = std::max<int64_t>(Stream.Read(buf.data(), kHeaderSearch), 0);
  int64_t from = 0;
  for (int64_t i = 0; i + 4 <= got; ++i)
    if (IsEXIFBlock(buf.data() + i, static_cast<int32_t>(got - i))) {
      from = i;
      break;
    }
  int64_t result = -1;
  // Only headers wholly inside what was read.
  for (int64_t j = from; j + 8 <= got && result < 0; ++j) {
    const uint8_t* h = buf.data() + j;
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M')) continue;
    const uint32_t version = static_cast<uint32_t>(KQGetUInt(h + 2, 2, little));
    if (version != 42 && version != 0x4F52 && version != 0x5352) continue;
    const int64_t offset = static_cast<int64_t>(KQGetUInt(h + 4, 4, little));
    if (offset >= size) continue;
    for (const int64_t at : {offset, start + j + offset}) {
      uint8_t count[2];
      if (at < 0 || at + 2 > size) continue;
      Stream.Seek(at, soBeginning);
      if (Stream.Read(count, 2) != 2) continue;
      const uint32_t n = static_cast<uint32_t>(KQGetUInt(count, 2, little));
      if (n != 0 && n < 0x8000) {
        result = j;
        break;
      }
    }
  }
  Stream.Seek(start, soBeginning);
  return result;
}

bool ReadRawEXIF(TStream& Stream, TIOParamsVals& Params, bool XMP) {
  if (!KQTIFFFileOps().Decode) return false;
  const int64_t start = Stream.Position();
  TIOParamsVals found(nullptr);
  Decode(nullptr, Stream, found, false);
  Params.CopyEXIF(found, false);
  Params.SetEXIF_HasEXIFData(true);
  if (XMP) Params.SetXMP_Info(found.XMP_Info());
  // Pages 0 and 1; one that fails stays empty, and so does a sensor's
  // mosaic (a DNG without preview has it as page 0): it is no picture to
  // show, and decoding tens of megapixels only to drop them doubles the
  // time of a raw load.
  auto page = [&Stream](int32_t index) {
    auto b = std::make_unique<TKQBitmap>();
    if (IsSensorData(Stream, index)) return b;
    TIOParamsVals p(nullptr);
    p.SetTIFF_ImageIndex(index);
    if (!Decode(b.get(), Stream, p, false)) b = std::make_unique<TKQBitmap>();
    return b;
  };
  const std::unique_ptr<TKQBitmap> a = page(0), b = page(1);
  // The narrower of the pages that are not empty and not all black: a
  // black preview leaves the other page as the thumbnail.
  auto usable = [](TKQBitmap* b) { return b->Width() > 0 && !b->IsAllBlack(); };
  TKQBitmap* chosen = usable(a.get()) ? a.get() : nullptr;
  if (usable(b.get()) && (!chosen || b->Width() < chosen->Width())) chosen = b.get();
  Params.SetEXIF_Bitmap(chosen ? std::make_unique<TKQBitmap>(chosen) : nullptr);
  Stream.Seek(start, soBeginning);
  return true;
}

bool ReadEXIFThumbnailFromTIFF(TStream& Stream, TIOParamsVals& Params) {
  auto thumb = std::make_unique<TKQBitmap>();
  Decode(thumb.get(), Stream, Params, false);
  Params.SetEXIF_Bitmap(std::move(thumb));
  return true;
}

double EXIFDateToDateTime(const std::string& Text) {
  std::string t = Text;
  t.erase(0, t.find_first_not_of(" \t\r\n"));
  t.erase(t.find_last_not_of(" \t\r\n") + 1);
  if (t.empty() || t == "0000:00:00 00:00:00") return 0;
  auto field = [&t](size_t at, size_t n) {
    int v = 0;
    if (at + n > t.size() ||
        std::from_chars(t.data() + at, t.data() + at + n, v).ptr != t.data() + at + n)
      throw EConvertError("'" + t + "' is not a valid date and time");
    return v;
  };
  using namespace std::chrono;
  const int yy = field(0, 4), mo = field(5, 2), dd = field(8, 2);
  const int hh = field(11, 2), mi = field(14, 2), ss = field(17, 2);
  const year_month_day date{year(yy), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(dd))};
  if (!date.ok() || hh > 23 || mi > 59 || ss > 59)
    throw EConvertError("'" + t + "' is not a valid date and time");
  const double days = (sys_days(date) - sys_days(year(1899) / December / 30)).count();
  return days + (hh * 3600 + mi * 60 + ss) / 86400.0;
}

std::string DateTimeToEXIFDate(double Value) {
  if (Value == 0 || !std::isfinite(Value)) return {};
  using namespace std::chrono;
  const double whole = std::floor(Value);
  int64_t seconds = std::llround((Value - whole) * 86400.0);
  int64_t days = static_cast<int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  const year_month_day date{sys_days(year(1899) / December / 30) + std::chrono::days(days)};
  char out[32];
  std::snprintf(out, sizeof out, "%04d:%02u:%02u %02d:%02d:%02d", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(seconds / 3600),
                int(seconds / 60 % 60), int(seconds % 60));
  return out;
}
