// TIFF, GIF, JPEG, BMP, ICO and PNG containers of the imaging component
// through the windowing module's image readers and writers, loaded on the
// first container; without the module no reader or writer is there.

#include "platform/imaging_qt.h"

#include <algorithm>
#include <cstring>

#include "platform/detail.h"
#include "platform/modules/qt_imaging.h"
#include "platform/modules/qt_module.h"

namespace {

// Null when the windowing module is missing, so each caller tests the result before using it.
TKQQtImaging* Imaging() {
  TKQQtModule* m = platform_detail::GuiModule();
  return m ? m->Imaging() : nullptr;
}

// Each Write replaces what out_ held instead of appending, so only the bytes of the last call
// remain.
class VectorSink final : public TKQQtByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& Out) : out_(Out) {}
  void Write(const uint8_t* Data, size_t Size) override { out_.assign(Data, Data + Size); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

bool KQQtReadFrame(const std::vector<uint8_t>& Bytes, int32_t FileType, uint32_t Index,
                   TKQQtFrame& Frame) {
  // Exactly 2^31 bytes still pass; one more is refused.
  if (Bytes.empty() || Bytes.size() > size_t{1} << 31) return false;
  TKQQtImaging* imaging = Imaging();
  TKQQtDecodedFrame f{};
  if (!imaging || !imaging->ReadFrame(Bytes.data(), Bytes.size(), FileType, Index, &f))
    return false;
  // Declared only after a successful read, so a failed one releases nothing. From here each way
  // out releases the frame, also when an allocation below throws; f's pointers must not be used
  // after that.
  struct Release {
    TKQQtImaging* imaging;
    TKQQtDecodedFrame* frame;
    ~Release() { imaging->ReleaseFrame(frame); }
  } release{imaging, &f};
  Frame.Frames = f.Frames;
  Frame.Width = f.Width;
  Frame.Height = f.Height;
  Frame.DpiX = f.DpiX;
  Frame.DpiY = f.DpiY;
  Frame.Format = f.Format;
  if (f.Palette)
    Frame.Palette.assign(f.Palette, f.Palette + f.PaletteCount);
  else
    Frame.Palette.clear();
  const int32_t bits = KQImagingBitsPerPixel(Frame.Format);
  // Bytes of a row without padding, rounded up: 10 pixels at 1 bit give (10 + 7) / 8 = 2. The
  // 64-bit product cannot wrap for a large width.
  const uint64_t stride = (static_cast<uint64_t>(Frame.Width) * bits + 7) / 8;
  // An unknown format has 0 bits; a source line shorter than the packed row would make the copy
  // read past it. Frame's header fields are already overwritten when this fails.
  if (bits == 0 || stride > f.BytesPerLine || stride > UINT32_MAX) return false;
  Frame.Stride = static_cast<uint32_t>(stride);
  Frame.Pixels.resize(static_cast<size_t>(Frame.Stride) * Frame.Height);
  // Copied by rows because source lines may be padded, say 30 bytes used of 32.
  for (uint32_t y = 0; y < Frame.Height; ++y)
    std::memcpy(Frame.Pixels.data() + static_cast<size_t>(y) * Frame.Stride,
                f.Pixels + static_cast<size_t>(y) * f.BytesPerLine, Frame.Stride);
  return true;
}

bool KQQtAvailable() {
  return Imaging() != nullptr;
}

bool KQQtCanEncode(int32_t FileType) {
  TKQQtImaging* imaging = Imaging();
  return imaging && imaging->CanWrite(FileType);
}

bool KQQtEncode(int32_t FileType, const TKQImagingOptions& Options,
                const TKQPixelFormatGUID& Format, uint32_t Width, uint32_t Height, double DpiX,
                double DpiY, const uint8_t* Rows, uint32_t Stride, std::vector<uint8_t>& Out) {
  Out.clear();
  TKQQtImaging* imaging = Imaging();
  if (!imaging) return false;
  // -1 stays when the option is absent or negative; values above 1 are cut to 1.
  double quality = -1;
  if (const auto q = Options.find("ImageQuality"); q != Options.end() && q->second >= 0)
    quality = std::min(q->second, 1.0);
  int32_t compression = -1;
  if (const auto c = Options.find("TiffCompressionMethod"); c != Options.end() && FileType == 1)
    compression = c->second == 4 ? 1 : 0;  // Qt's TIFF writer: none or LZW
  VectorSink sink(Out);
  return imaging->Write(FileType, &Format, Width, Height, DpiX, DpiY, Rows, Stride, quality,
                        compression, &sink);
}
