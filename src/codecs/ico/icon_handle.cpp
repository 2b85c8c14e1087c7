// Icon handles into bitmaps: the handle is written as a one-image icon in
// memory and read back by the icon reader, so handles and files give the
// same pixels and transparency.

#include <vector>

#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_format.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/params.h"
#include "platform/icons.h"
#include "platform/stream.h"

using namespace kq_ico;

namespace {

// The icon as a one-image icon stream; left as far as it got on a failure.
void WriteIconStream(HICON Icon, TMemoryStream& Out) {
  TIconInfo info;
  // Returning here leaves the stream empty, which KQIconHandleToBitmap takes as nothing to read.
  if (!GetIconInfo(Icon, info) || !info.hbmColor || !info.hbmMask) return;
  const int32_t colourCount = KQVclPixelFormatBits(info.hbmColor->PixelFormat());
  const int32_t depth = colourCount > 16 ? 32 : colourCount > 2 ? 4 : 1;

  TBitmapInfoHeader maskInfo;
  maskInfo.biBitCount = 1;
  // Without a pixel buffer the call only fills in the header; the sizes it reports are needed to
  // allocate the buffers below.
  GetDIBits(*info.hbmMask, 0, 0, nullptr, maskInfo, nullptr);
  TBitmapInfoHeader colourInfo;
  colourInfo.biBitCount = static_cast<uint16_t>(depth);
  // The depth is 1, 4 or 32, so 16 entries hold the largest colour table that can occur.
  TRGBQuad colours[16] = {};
  GetDIBits(*info.hbmColor, 0, 0, nullptr, colourInfo, colours);
  const int32_t paletteEntries = depth <= 8 ? 1 << depth : 0;
  // The header's 40 bytes plus 4 per palette entry: 104 at 4 bits, 40 at 32 bits, where there is
  // no palette.
  const uint32_t colourHeader = 40 + 4 * static_cast<uint32_t>(paletteEntries);
  // The reported size may be 0, and then it is worked out from the row length and the height.
  const uint32_t colourBits =
      colourInfo.biSizeImage
          ? colourInfo.biSizeImage
          : static_cast<uint32_t>(StoredRowBytes(colourInfo.biWidth, depth) * colourInfo.biHeight);
  const uint32_t maskBits = maskInfo.biSizeImage;
  std::vector<uint8_t> colourData(colourBits), maskData(maskBits);
  // Nothing has been written yet, so a failure here also leaves the stream empty.
  if (GetDIBits(*info.hbmColor, 0, static_cast<uint32_t>(colourInfo.biHeight), colourData.data(),
                colourInfo, colours) == 0)
    return;
  GetDIBits(*info.hbmMask, 0, static_cast<uint32_t>(maskInfo.biHeight), maskData.data(), maskInfo,
            nullptr);

  uint8_t head[kHeaderSize + kEntrySize] = {};
  KQPutLE16(head + 2, kTypeIcon);
  KQPutLE16(head + 4, 1);
  TIconEntry e;
  e.Width = static_cast<uint8_t>(colourInfo.biWidth & 0xFF);
  e.Height = static_cast<uint8_t>(colourInfo.biHeight & 0xFF);
  e.ColorCount = static_cast<uint8_t>(colourCount);
  // For 32 x 32 at 32 bits this is 40 + 4096 + 128 = 4264 bytes.
  e.BytesInRes = colourHeader + colourBits + maskBits;
  e.ImageOffset = kHeaderSize + kEntrySize;
  e.To(head + kHeaderSize);
  Out.Write(head, sizeof head);
  // The icon's header counts colour and mask rows together, so the height is doubled on a copy.
  TBitmapInfoHeader doubled = colourInfo;
  doubled.biHeight *= 2;
  Out.Write(&doubled, sizeof doubled);
  Out.Write(colours, 4 * paletteEntries);
  Out.Write(colourData.data(), colourBits);
  Out.Write(maskData.data(), maskBits);
}

}  // namespace

void KQIconHandleToBitmap(TKQIcon* Icon, TKQBitmap* Bitmap, bool Check256) {
  if (!Bitmap) return;
  TMemoryStream stream;
  try {
    WriteIconStream(Icon, stream);
  } catch (...) {
    // What was written so far is read as it stands.
  }
  // Writing left the position at the end, and the reader starts at the current one.
  stream.Seek(0, soBeginning);
  if (stream.Size() == 0) return;
  // Removed only once there is something to read, so a failed handle leaves Bitmap untouched. An
  // icon read without a mask then does not keep the old transparency.
  Bitmap->RemoveAlphaChannel();
  TIOParamsVals params(nullptr);
  std::unique_ptr<TKQMask> mask;
  // The flag is local, so a failed decode is not reported to the caller.
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  KQDecodeICO(stream, Bitmap, params, false, progress, mask, false, Check256);
  if (mask) Bitmap->AlphaChannel()->CopyFromTKQMask(mask.get());
}

void KQShellIconToBitmap(const std::string& FileName, TKQBitmap* Bitmap) {
  // This function owns the handle and destroys it on both paths, since KQIconHandleToBitmap only
  // reads from it.
  HICON icon = KQShellFileIcon(FileName);
  if (!icon) return;
  try {
    KQIconHandleToBitmap(icon, Bitmap, false);
  } catch (...) {
    DestroyIcon(icon);
    throw;
  }
  DestroyIcon(icon);
}
