// libFuzzer target of the writers: whatever the registry detects and loads
// is saved through every registered writer to memory and must load again
// through that format with its size kept. Formats written only are left out. A writer may refuse an
// image (the abort flag, or an exception with its fixed text); a file it wrote without complaint
// must be readable.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/streams.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"

namespace {

// Encoding is far slower than rejecting: large images only cost fuzzing time.
constexpr int64_t kMaxPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<TIOFileType> writers = [] {
    KQLibraryStartup();
    std::vector<TIOFileType> out;
    for (const TKQFileFormatInfo* row : KQFileFormats())
      if (row->WriteFunction && row->ReadFunction) out.push_back(row->FileType);
    return out;
  }();
  TKQMemStream stream(data, static_cast<int64_t>(size));
  if (DetectFileTypeFromStream(stream) == ioUnknown) return 0;
  stream.SetPosition(0);
  TPictrelIO io(nullptr);
  if (!io.LoadFromStream(stream)) return 0;
  TKQBitmap& decoded = *io.KQBitmap();
  const int32_t w = decoded.Width(), h = decoded.Height();
  if (w <= 0 || h <= 0 || int64_t{w} * h > kMaxPixels) return 0;
  for (const TIOFileType type : writers) {
    // Each writer gets the image as decoded, not as an earlier writer left it.
    TPictrelIO writer(nullptr);
    writer.KQBitmap()->Assign(&decoded);
    writer.AssignParams(&io);
    TMemoryStream encoded;
    try {
      writer.SaveToStream(encoded, type);
    } catch (const EKQException&) {
      // A writer's refusal with its fixed text (a JPEG over 65500 rows).
      continue;
    }
    if (writer.Aborting() || encoded.Size() == 0) continue;
    encoded.SetPosition(0);
    TPictrelIO reader(nullptr);
    if (type == ioBMPRAW) {
      // Raw pixels carry no header: the reader fills a bitmap prepared as written.
      reader.KQBitmap()->Allocate(w, h, writer.KQBitmap()->PixelFormat());
      reader.AssignParams(&writer);
    }
    if (!reader.LoadFromStreamFormat(encoded, type)) std::abort();
    // Wireless bitmaps are written at most 255 pixels on a side; icons at
    // the sizes ICO_Sizes asks.
    const bool reduced = (type == ioWBMP && (w > 255 || h > 255)) || type == ioICO;
    if (!reduced && (reader.KQBitmap()->Width() != w || reader.KQBitmap()->Height() != h))
      std::abort();
  }
  return 0;
}
