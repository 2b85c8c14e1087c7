// libkq_qt.so: The imaging component's containers read and written through Qt's image readers and
// writers. A frame is handed out in the component format closest to what Qt decoded.

#include "platform/modules/qt_imaging.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>

#include <algorithm>
#include <cstring>

#include "platform/modules/qt_internal.h"

namespace {

using namespace kqpixfmt;

// Reads and writes image containers held in memory through Qt. Each call first maps the file type
// number to Qt's format name and checks that Qt has a plugin for it. Reading decodes one frame,
// brings it to a layout a component format can name, and lends out pointers into a heap object
// that lives until ReleaseFrame. Writing goes the other way: caller's rows are copied into a
// QImage, encoded into a memory buffer and passed to the sink in one piece. Calls share no state
// of their own.
const char* QtFormatName(int32_t FileType) {
  switch (FileType) {
    case 1:
      return "tiff";
    case 2:
      return "gif";
    case 3:
      return "jpeg";
    case 5:
      return "bmp";
    case 6:
      return "ico";
    case 8:
      return "png";
    default:
      return nullptr;
  }
}

// Frames beyond this are not looked for (an animation of more is cut).
constexpr int kMaxFrames = 100000;

// Bits per pixel of the formats handed out or taken.
int BitsOf(const TKQPixelFormatGUID& f) {
  // Write sizes its row copies from this, so a format it accepts needs its true width here; 0
  // means the format is not known.
  if (f == BlackWhite || f == Indexed1) return 1;
  if (f == Gray8 || f == Indexed8) return 8;
  if (f == Gray16) return 16;
  if (f == BGR24 || f == RGB24) return 24;
  if (f == BGR32 || f == BGRA32) return 32;
  if (f == RGB48) return 48;
  if (f == RGBA64) return 64;
  return 0;
}

// The decoded frame in a layout that one component format describes.
QImage Normalised(QImage Image, TKQPixelFormatGUID& Format) {
  // Layouts that already match a component format pass through without conversion; the rest are
  // converted, so the caller never meets a layout that Format does not describe.
  switch (Image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
      // Both bit orders end as Mono, where the leftmost pixel is the highest bit of its byte.
      Image = Image.convertToFormat(QImage::Format_Mono);
      const QList<QRgb> t = Image.colorTable();
      // BlackWhite needs exactly opaque black at index 0 and opaque white at 1. A reversed or
      // coloured table stays Indexed1, whose meaning depends on the palette handed out with it.
      const bool bw = t.size() == 2 && (t[0] & 0xFFFFFF) == 0 && (t[1] & 0xFFFFFF) == 0xFFFFFF &&
                      qAlpha(t[0]) == 255 && qAlpha(t[1]) == 255;
      Format = bw ? BlackWhite : Indexed1;
      return Image;
    }
    case QImage::Format_Indexed8:
      Format = Indexed8;
      return Image;
    case QImage::Format_Grayscale8:
      Format = Gray8;
      return Image;
    case QImage::Format_Grayscale16:
      Format = Gray16;
      return Image;
    case QImage::Format_RGB888:
      Format = RGB24;
      return Image;
    case QImage::Format_BGR888:
      Format = BGR24;
      return Image;
    case QImage::Format_RGB32:
      Format = BGR32;  // blue, green, red, 255 in memory
      return Image;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
      Format = RGBA64;
      return Image.convertToFormat(QImage::Format_RGBA64);
    default:
      break;
  }
  // Remaining layouts, premultiplied or 16-bit packed ones for instance, become 32 bits a pixel;
  // only those with alpha get BGRA32, in straight alpha.
  if (Image.hasAlphaChannel()) {
    Format = BGRA32;
    return Image.convertToFormat(QImage::Format_ARGB32);
  }
  Format = BGR32;
  return Image.convertToFormat(QImage::Format_RGB32);
}

// What a handed-out frame's pointers point into.
struct Frame {
  QImage image;
  // Kept here because colorTable() returns a list by value; a pointer into that temporary would
  // dangle.
  QList<QRgb> palette;
};

class QtImaging final : public TKQQtImaging {
 public:
  bool CanRead(int32_t FileType) override {
    const char* name = QtFormatName(FileType);
    return name && QImageReader::supportedImageFormats().contains(name);
  }

  bool CanWrite(int32_t FileType) override {
    const char* name = QtFormatName(FileType);
    return name && QImageWriter::supportedImageFormats().contains(name);
  }

  bool ReadFrame(const uint8_t* Data, size_t Size, int32_t FileType, uint32_t Index,
                 TKQQtDecodedFrame* Out) override {
    *Out = {};
    if (!Data || Size == 0 || Size > size_t{1} << 31 || !CanRead(FileType)) return false;
    // Wraps the caller's bytes without copying, so Data must stay valid during the call; the
    // decoded image has its own pixels.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(FileType));
    // Pixels stay as stored: an orientation noted in the file is not applied.
    reader.setAutoTransform(false);
    // Qt reports 0 or -1 when it cannot tell the count; that becomes 1, so frame 0 is still tried.
    const auto frames = static_cast<uint32_t>(std::clamp(reader.imageCount(), 1, kMaxFrames));
    if (Index >= frames) return false;
    // Readers of animations may only move forwards.
    if (Index > 0 && !reader.jumpToImage(static_cast<int>(Index)))
      for (uint32_t i = 0; i < Index; ++i)
        if (reader.read().isNull()) return false;
    QImage image = reader.read();
    if (image.isNull()) return false;
    TKQPixelFormatGUID format{};
    image = Normalised(std::move(image), format);
    if (image.isNull()) return false;
    auto* frame = new Frame{std::move(image), {}};
    frame->palette = frame->image.colorTable();
    const QImage& i = frame->image;
    Out->Frames = frames;
    Out->Width = static_cast<uint32_t>(i.width());
    Out->Height = static_cast<uint32_t>(i.height());
    // Qt counts dots per metre and an inch is 0.0254 m: 3780 gives about 96.01.
    Out->DpiX = i.dotsPerMeterX() * 0.0254;
    Out->DpiY = i.dotsPerMeterY() * 0.0254;
    Out->Format = format;
    Out->Palette = frame->palette.isEmpty() ? nullptr : frame->palette.constData();
    Out->PaletteCount = static_cast<uint32_t>(frame->palette.size());
    Out->Pixels = i.constBits();
    Out->BytesPerLine = static_cast<size_t>(i.bytesPerLine());
    Out->Owner = frame;
    return true;
  }

  void ReleaseFrame(TKQQtDecodedFrame* Frame) override {
    // The parameter hides the type's name, hence "struct". After a failed read Owner is null, and
    // deleting that does nothing.
    delete static_cast<struct Frame*>(Frame->Owner);
    *Frame = {};
  }

  bool Write(int32_t FileType, const TKQPixelFormatGUID* Format, uint32_t Width, uint32_t Height,
             double DpiX, double DpiY, const uint8_t* Rows, uint32_t Stride, double Quality,
             int32_t Compression, TKQQtByteSink* Out) override {
    if (!Format || !Out || !CanWrite(FileType) || !Rows || Width == 0 || Height == 0 ||
        Width > 65535 * 4 || Height > 65535 * 4)
      return false;
    const TKQPixelFormatGUID& f = *Format;
    QImage::Format qf;
    if (f == BlackWhite)
      qf = QImage::Format_Mono;
    else if (f == Gray8)
      qf = QImage::Format_Grayscale8;
    else if (f == Gray16)
      qf = QImage::Format_Grayscale16;
    else if (f == BGR24)
      qf = QImage::Format_BGR888;
    else if (f == BGRA32)
      qf = QImage::Format_ARGB32;
    else if (f == RGB48)
      qf = QImage::Format_RGBX64;
    else
      return false;  // no Qt layout for it (CMYK among them)
    QImage image(static_cast<int>(Width), static_cast<int>(Height), qf);
    if (image.isNull()) return false;
    // Bit 0 is black and bit 1 white, the same order Normalised recognises as BlackWhite.
    if (qf == QImage::Format_Mono) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Bytes that hold pixels, rounded up: 5 pixels of BGR24 take (120 + 7) / 8 = 15, while Qt's
    // line is padded to 16. Copying by this rather than by Stride keeps either side's padding out
    // of it.
    const size_t row = (static_cast<uint64_t>(Width) * BitsOf(f) + 7) / 8;
    for (uint32_t y = 0; y < Height; ++y) {
      const uint8_t* s = Rows + static_cast<size_t>(y) * Stride;
      uint8_t* d = image.scanLine(static_cast<int>(y));
      if (f == RGB48) {
        // 16-bit red, green, blue to Qt's 16-bit red, green, blue, opaque.
        auto* dw = reinterpret_cast<uint16_t*>(d);
        // Six source bytes become four 16-bit words: pixel 2 is read from byte 12 and fills words
        // 8 to 10, with its opaque fourth in word 11.
        for (uint32_t x = 0; x < Width; ++x) {
          std::memcpy(dw + 4 * x, s + 6 * x, 6);
          dw[4 * x + 3] = 0xFFFF;
        }
      } else {
        std::memcpy(d, s, row);
      }
    }
    // Adding 0.5 rounds to the nearest: 96 dpi is 3779.53 and is stored as 3780.
    image.setDotsPerMeterX(static_cast<int>(DpiX / 0.0254 + 0.5));
    image.setDotsPerMeterY(static_cast<int>(DpiY / 0.0254 + 0.5));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QtFormatName(FileType));
    // Qt's scale runs to 100: 0.75 becomes 75, and values above 1 count as 1.
    if (Quality >= 0) writer.setQuality(static_cast<int>(std::min(Quality, 1.0) * 100 + 0.5));
    if (Compression >= 0) writer.setCompression(Compression);
    if (!writer.write(image)) return false;
    // Reached only after the writer succeeded, so a failed encoding leaves the sink untouched.
    Out->Write(reinterpret_cast<const uint8_t*>(bytes.constData()),
               static_cast<size_t>(bytes.size()));
    return true;
  }
};

}  // namespace

namespace kqqt {

TKQQtImaging& Imaging() {
  // Made on the first call, which the language keeps safe between threads.
  static QtImaging part;
  return part;
}

}  // namespace kqqt
