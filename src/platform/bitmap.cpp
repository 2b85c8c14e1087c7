#include "platform/bitmap.h"

#include <QImage>
#include <QList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

TPixelFormat Normalize(TPixelFormat f) {
  switch (f) {
    case pf1bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit:
      return f;
    case pfDevice:
      return pf32bit;
    default:
      return pf8bit;  // pf4bit, pfCustom: no 4-bit form exists here
  }
}

int32_t TableSizeOf(TPixelFormat f) {
  return f == pf1bit ? 2 : (f == pf8bit ? 256 : 0);
}

// Pixel operations of the image leave the row padding as the allocator left
// it; rows are handed out whole, so the padding is cleared as well.
void ZeroPadding(QImage& img) {
  const qsizetype used = (static_cast<qsizetype>(img.width()) * img.depth() + 7) / 8;
  const qsizetype bpl = img.bytesPerLine();
  if (used >= bpl) return;
  for (int y = 0; y < img.height(); ++y)
    std::memset(img.scanLine(y) + used, 0, static_cast<size_t>(bpl - used));
}

// One-bit images are black (0) and white (1), as every reader of their rows
// takes them: Qt's conversion gives its own table (white first), so each
// bit becomes the nearer of black and white to its entry's colour.
void MonoBlackAndWhite(QImage& img) {
  const QList<QRgb> t = img.colorTable();
  const auto light = [&t](int i) { return i < t.size() && qGray(t[i]) >= 128; };
  const bool l0 = light(0), l1 = light(1);
  img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  if (!l0 && l1) return;
  const int w = img.width();
  const qsizetype bytes = (static_cast<qsizetype>(w) + 7) / 8;
  // Bits past the width stay clear.
  const auto last = static_cast<uchar>(w % 8 ? 0xFF << (8 - w % 8) : 0xFF);
  for (int y = 0; y < img.height(); ++y) {
    uchar* row = img.scanLine(y);
    for (qsizetype i = 0; i < bytes; ++i)
      row[i] = l0 == l1 ? (l0 ? 0xFF : 0) : static_cast<uchar>(~row[i]);
    row[bytes - 1] &= last;
  }
}

}  // namespace

// Handle numbers are taken from one counter and never come back.
static uint32_t NewHandleNumber() {
  static std::atomic<uint32_t> next{0};
  uint32_t n = next.fetch_add(1, std::memory_order_relaxed) + 1;
  // After 2^32 bitmaps the counter wraps; 0 stays reserved for "none".
  while (n == 0) n = next.fetch_add(1, std::memory_order_relaxed) + 1;
  return n;
}

struct TBitmap::Impl {
  QImage img;
  uint32_t handle = NewHandleNumber();
  int32_t w = 0;
  int32_t h = 0;
  TPixelFormat pf = pf32bit;
  std::array<TRGBQuad, 256> table{};

  void DefaultTable() {
    table.fill(TRGBQuad{0, 0, 0, 0});
    if (pf == pf1bit) table[1] = TRGBQuad{255, 255, 255, 0};
  }

  bool IsGreyRamp() const {
    for (int i = 0; i < 256; ++i)
      if (table[i].rgbBlue != i || table[i].rgbGreen != i || table[i].rgbRed != i) return false;
    return true;
  }

  QImage::Format QtFormat() const {
    switch (pf) {
      case pf1bit:
        return QImage::Format_Mono;
      case pf8bit:
        return IsGreyRamp() ? QImage::Format_Grayscale8 : QImage::Format_Indexed8;
      case pf15bit:
        return QImage::Format_RGB555;
      case pf16bit:
        return QImage::Format_RGB16;
      case pf24bit:
        return QImage::Format_BGR888;
      default:
        return QImage::Format_RGB32;
    }
  }

  QList<QRgb> QtTable() const {
    QList<QRgb> t;
    const int32_t n = TableSizeOf(pf);
    t.reserve(n);
    for (int32_t i = 0; i < n; ++i)
      t.push_back(qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
    return t;
  }

  // Brings the image's format and colour table in line with pf and table.
  // Indexed and grey 8-bit forms share their pixel bytes, so switching between
  // them keeps the pixels.
  void ApplyTable() {
    if (img.isNull()) return;
    const QImage::Format want = QtFormat();
    if (img.format() != want) img.reinterpretAsFormat(want);
    if (want == QImage::Format_Mono || want == QImage::Format_Indexed8)
      img.setColorTable(QtTable());
  }

  // New pixels are zero: from calloc rather than cleared, since a large
  // block then comes as pages the system has just zeroed, and pages that no
  // one draws on are never touched at all (a control's surface before its
  // first paint, or a hidden control's). Rows are laid out as the framework
  // lays out its own images.
  QImage NewImage(int32_t nw, int32_t nh) const {
    const QImage::Format format = QtFormat();
    const int64_t depth = QImage::toPixelFormat(format).bitsPerPixel();
    const int64_t bytesPerLine = (int64_t{nw} * depth + 31) / 32 * 4;
    if (bytesPerLine > std::numeric_limits<int64_t>::max() / nh)
      throw EOutOfResources("Out of system resources");
    void* pixels = std::calloc(static_cast<size_t>(bytesPerLine * nh), 1);
    if (!pixels) throw EOutOfResources("Out of system resources");
    QImage n(static_cast<uchar*>(pixels), nw, nh, static_cast<qsizetype>(bytesPerLine), format,
             std::free, pixels);
    if (n.isNull()) {
      std::free(pixels);
      throw EOutOfResources("Out of system resources");
    }
    return n;
  }

  // Whether the pixels may have been written since they were made: only
  // then does a size change copy them over.
  bool written = false;
};

TBitmap::TBitmap() : d(std::make_unique<Impl>()) {
  d->DefaultTable();
}

TBitmap::~TBitmap() = default;

int32_t TBitmap::Width() const {
  return d->w;
}
int32_t TBitmap::Height() const {
  return d->h;
}
bool TBitmap::Empty() const {
  return d->w == 0 || d->h == 0;
}
TPixelFormat TBitmap::PixelFormat() const {
  return d->pf;
}
int64_t TBitmap::BytesPerLine() const {
  return d->img.isNull() ? 0 : d->img.bytesPerLine();
}
uint32_t TBitmap::Handle() const {
  return d->handle;
}
QImage& TBitmap::NativeImage() {
  d->written = true;
  return d->img;
}

void TBitmap::SetWidth(int32_t Value) {
  SetSize(Value, d->h);
}
void TBitmap::SetHeight(int32_t Value) {
  SetSize(d->w, Value);
}

void TBitmap::SetSize(int32_t NewWidth, int32_t NewHeight) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  if (NewWidth == d->w && NewHeight == d->h) return;
  if (NewWidth == 0 || NewHeight == 0) {
    d->img = QImage();
    d->written = false;
  } else {
    QImage n = d->NewImage(NewWidth, NewHeight);
    if (!d->img.isNull() && d->written) {
      const int32_t rows = std::min(NewHeight, d->h);
      const size_t bytes = static_cast<size_t>(std::min(n.bytesPerLine(), d->img.bytesPerLine()));
      const QImage& old = d->img;  // const access: reading must not detach
      for (int32_t y = 0; y < rows; ++y) std::memcpy(n.scanLine(y), old.constScanLine(y), bytes);
    }
    d->img = std::move(n);
    d->ApplyTable();
  }
  d->w = NewWidth;
  d->h = NewHeight;
  d->handle = NewHandleNumber();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  Value = Normalize(Value);
  if (Value == d->pf) return;
  const TPixelFormat old = d->pf;
  d->pf = Value;
  if (TableSizeOf(Value) == 0 || TableSizeOf(old) == 0) d->DefaultTable();
  if (d->img.isNull()) return;
  QImage n;
  if (Value == pf1bit) {
    n = d->img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
  } else if (Value == pf8bit) {
    n = d->img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  } else {
    n = d->img.convertToFormat(d->QtFormat());
  }
  if (n.isNull()) {
    d->pf = old;
    throw EOutOfResources("Out of system resources");
  }
  if (Value == pf1bit) MonoBlackAndWhite(n);
  if (Value == pf1bit || Value == pf8bit) {
    d->table.fill(TRGBQuad{0, 0, 0, 0});
    const QList<QRgb> t = n.colorTable();
    for (qsizetype i = 0; i < t.size() && i < TableSizeOf(Value); ++i)
      d->table[i] = TRGBQuad{static_cast<uint8_t>(qBlue(t[i])), static_cast<uint8_t>(qGreen(t[i])),
                             static_cast<uint8_t>(qRed(t[i])), 0};
  }
  ZeroPadding(n);
  d->img = std::move(n);
  d->written = true;
  d->ApplyTable();
}

uint8_t* TBitmap::ScanLine(int32_t Row) {
  if (Row < 0 || Row >= d->h || d->img.isNull())
    throw EInvalidGraphicOperation("Scan line index out of range");
  d->written = true;
  return d->img.scanLine(Row);
}

int32_t TBitmap::ColorTableSize() const {
  return TableSizeOf(d->pf);
}

int32_t TBitmap::GetColorTable(int32_t Start, int32_t Count, TRGBQuad* Colors) const {
  const int32_t n = TableSizeOf(d->pf);
  if (Start < 0 || Start >= n || Count <= 0 || !Colors) return 0;
  Count = std::min(Count, n - Start);
  std::copy_n(d->table.begin() + Start, Count, Colors);
  return Count;
}

int32_t TBitmap::SetColorTable(int32_t Start, int32_t Count, const TRGBQuad* Colors) {
  const int32_t n = TableSizeOf(d->pf);
  if (Start < 0 || Start >= n || Count <= 0 || !Colors) return 0;
  Count = std::min(Count, n - Start);
  std::copy_n(Colors, Count, d->table.begin() + Start);
  d->ApplyTable();
  return Count;
}
