// TIFF, GIF, JPEG, BMP, ICO and PNG containers of the imaging component
// through Qt's image readers and writers. A frame is handed out in the
// component format closest to what Qt decoded.

#include "platform/imaging_qt.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstring>

namespace {

using namespace kqpixfmt;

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

// The decoded frame in a layout that one component format describes.
QImage Normalised(QImage Image, TKQPixelFormatGUID& Format) {
  switch (Image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
      Image = Image.convertToFormat(QImage::Format_Mono);
      const QList<QRgb> t = Image.colorTable();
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
  if (Image.hasAlphaChannel()) {
    Format = BGRA32;
    return Image.convertToFormat(QImage::Format_ARGB32);
  }
  Format = BGR32;
  return Image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

bool KQQtReadFrame(const std::vector<uint8_t>& Bytes, int32_t FileType, uint32_t Index,
                   TKQQtFrame& Frame) {
  const char* name = QtFormatName(FileType);
  if (!name || Bytes.empty() || Bytes.size() > size_t{1} << 31) return false;
  if (!QImageReader::supportedImageFormats().contains(name)) return false;
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(Bytes.data()),
                                             static_cast<qsizetype>(Bytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, name);
  reader.setAutoTransform(false);
  Frame.Frames = static_cast<uint32_t>(std::clamp(reader.imageCount(), 1, kMaxFrames));
  if (Index >= Frame.Frames) return false;
  // Readers of animations may only move forwards.
  if (Index > 0 && !reader.jumpToImage(static_cast<int>(Index)))
    for (uint32_t i = 0; i < Index; ++i)
      if (reader.read().isNull()) return false;
  QImage image = reader.read();
  if (image.isNull()) return false;
  image = Normalised(std::move(image), Frame.Format);
  if (image.isNull()) return false;
  Frame.Width = static_cast<uint32_t>(image.width());
  Frame.Height = static_cast<uint32_t>(image.height());
  Frame.DpiX = image.dotsPerMeterX() * 0.0254;
  Frame.DpiY = image.dotsPerMeterY() * 0.0254;
  const QList<QRgb> table = image.colorTable();
  Frame.Palette.assign(table.begin(), table.end());
  const int32_t bits = KQImagingBitsPerPixel(Frame.Format);
  Frame.Stride = static_cast<uint32_t>((static_cast<uint64_t>(Frame.Width) * bits + 7) / 8);
  Frame.Pixels.resize(static_cast<size_t>(Frame.Stride) * Frame.Height);
  for (uint32_t y = 0; y < Frame.Height; ++y)
    std::memcpy(Frame.Pixels.data() + static_cast<size_t>(y) * Frame.Stride,
                image.constScanLine(static_cast<int>(y)), Frame.Stride);
  return true;
}

bool KQQtCanEncode(int32_t FileType) {
  const char* name = QtFormatName(FileType);
  return name && QImageWriter::supportedImageFormats().contains(name);
}

bool KQQtEncode(int32_t FileType, const TKQImagingOptions& Options,
                const TKQPixelFormatGUID& Format, uint32_t Width, uint32_t Height, double DpiX,
                double DpiY, const uint8_t* Rows, uint32_t Stride, std::vector<uint8_t>& Out) {
  Out.clear();
  if (!KQQtCanEncode(FileType) || !Rows || Width == 0 || Height == 0 || Width > 65535 * 4 ||
      Height > 65535 * 4)
    return false;
  QImage::Format qf;
  if (Format == BlackWhite)
    qf = QImage::Format_Mono;
  else if (Format == Gray8)
    qf = QImage::Format_Grayscale8;
  else if (Format == Gray16)
    qf = QImage::Format_Grayscale16;
  else if (Format == BGR24)
    qf = QImage::Format_BGR888;
  else if (Format == BGRA32)
    qf = QImage::Format_ARGB32;
  else if (Format == RGB48)
    qf = QImage::Format_RGBX64;
  else
    return false;  // no Qt layout for it (CMYK among them)
  QImage image(static_cast<int>(Width), static_cast<int>(Height), qf);
  if (image.isNull()) return false;
  if (qf == QImage::Format_Mono) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  const size_t row = (static_cast<uint64_t>(Width) * KQImagingBitsPerPixel(Format) + 7) / 8;
  for (uint32_t y = 0; y < Height; ++y) {
    const uint8_t* s = Rows + static_cast<size_t>(y) * Stride;
    uint8_t* d = image.scanLine(static_cast<int>(y));
    if (Format == RGB48) {
      // 16-bit red, green, blue to Qt's 16-bit red, green, blue, opaque.
      auto* dw = reinterpret_cast<uint16_t*>(d);
      for (uint32_t x = 0; x < Width; ++x) {
        std::memcpy(dw + 4 * x, s + 6 * x, 6);
        dw[4 * x + 3] = 0xFFFF;
      }
    } else {
      std::memcpy(d, s, row);
    }
  }
  image.setDotsPerMeterX(static_cast<int>(DpiX / 0.0254 + 0.5));
  image.setDotsPerMeterY(static_cast<int>(DpiY / 0.0254 + 0.5));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, QtFormatName(FileType));
  if (const auto q = Options.find("ImageQuality"); q != Options.end() && q->second >= 0)
    writer.setQuality(static_cast<int>(std::clamp(q->second, 0.0, 1.0) * 100 + 0.5));
  if (const auto c = Options.find("TiffCompressionMethod"); c != Options.end() && FileType == 1)
    writer.setCompression(c->second == 4 ? 1 : 0);  // Qt's TIFF writer: none or LZW
  if (!writer.write(image)) return false;
  Out.assign(bytes.begin(), bytes.end());
  return true;
}
