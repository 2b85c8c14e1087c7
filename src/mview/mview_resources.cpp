/*
 * Supplies the thumbnail viewer with built-in pictures, a drawn placeholder, shell icons and shell
 * thumbnails, plus a few small file queries. The built-in pictures are registered as program
 * resources on the first icon load and then read back by the bitmap's own resource loader. Shell
 * pictures go through one converter that separates 32-bit pixels into 24-bit colour and an
 * optional alpha channel. Results are written into a bitmap the caller provides.
 */
#include "mview/mview_resources.h"

#include <sys/stat.h>

#include <mutex>

#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "core/resource_extractor.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "io/file_types.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/fonts.h"
#include "platform/shell.h"

namespace {
// The pictures become program resources once, when first asked for.
void RegisterResources() {
  static std::once_flag once;
  // Threads that arrive together wait here until the registration has finished, so none of them
  // looks for a picture that is not yet there.
  std::call_once(once, [] {
    int count = 0;
    const TKQMViewResource* rows = KQMViewResources(count);
    // A row with ID 1000 is registered under the name "INTRESOURCE:1000", while KQLoadMViewIcon
    // asks for it by number.
    for (int i = 0; i < count; ++i)
      KQAddProgramResource("RCDATA", "INTRESOURCE:" + std::to_string(rows[i].ID), rows[i].Data,
                           static_cast<int32_t>(rows[i].Size));
  });
}
}  // namespace

bool KQLoadMViewIcon(TKQBitmap* Bitmap, int32_t ID) {
  RegisterResources();
  return Bitmap && Bitmap->LoadFromResource("", ID, "RCDATA", ioPNG);
}

void KQDrawUnknownPlaceholder(TKQBitmap* Bitmap, int32_t W, int32_t H, int32_t PointSize) {
  // Sizes below 1 are raised to 1, so a zero or negative size still gives a one-pixel picture.
  if (!Bitmap || !Bitmap->Allocate(std::max(W, 1), std::max(H, 1), kq24RGB)) return;
  Bitmap->Fill(0xFFFFFF);
  TKQBitmapTarget target(Bitmap);
  TCanvas c(&target);
  c.Font()->Name = "Arial";
  c.Font()->Size = PointSize;
  c.Font()->Style = TFontStyles{fsBold};
  c.Brush()->Style = bsClear;
  // Without fonts (no application yet) the stand-in stays blank.
  if (!KQTextAvailable()) return;
  const TSize sz = c.TextExtent("?");
  // Centres the text: a 20 pixel wide "?" in a width of 100 starts at x = 40. The shadow goes down
  // first at 43, so that the coloured mark covers it where they overlap.
  const int32_t x = (W - sz.cx) / 2, y = (H - sz.cy) / 2;
  c.Font()->Color = 0x808080;
  c.TextOut(x + 3, y + 3, "?");
  c.Font()->Color = 0xFF0000;
  c.TextOut(x, y, "?");
}

bool KQPathExists(const std::string& Path) {
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  struct stat st {};
  return !Path.empty() && stat(Path.c_str(), &st) == 0;
}

bool KQShellPictureToKQBitmap(TBitmap& Source, TKQBitmap* Dest, bool WithAlpha) {
  const int32_t w = Source.Width(), h = Source.Height();
  if (!Dest || w <= 0 || h <= 0 || !Dest->Allocate(w, h, kq24RGB)) return false;
  // An alpha channel left from earlier use is dropped first, so a call without WithAlpha leaves
  // none behind.
  Dest->RemoveAlphaChannel();
  TKQBitmap* alpha = WithAlpha ? Dest->AlphaChannel() : nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Source.ScanLine(y);
    auto* d = static_cast<uint8_t*>(Dest->GetScanline(y));
    auto* a = alpha ? static_cast<uint8_t*>(alpha->GetScanline(y)) : nullptr;
    // Source pixels take four bytes and target pixels three: pixel 5 is read at byte 20 and
    // written at byte 15. A source in another pixel format would be misread.
    for (int32_t x = 0; x < w; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      if (a) a[x] = s[3];
    }
  }
  if (alpha) alpha->SyncFull();
  return true;
}

bool KQShellIconToBitmap(const std::string& FileName, TKQBitmap* Bitmap, int32_t Size) {
  TBitmap icon;
  return KQShellFileIcon(FileName, Size, icon) && KQShellPictureToKQBitmap(icon, Bitmap, true);
}

bool KQLoadShellThumbnail(TKQBitmap* Bitmap, const std::string& FileName, int32_t Width,
                          int32_t Height) {
  TBitmap thumb;
  // The width is tested last, so a thumbnail of 10 pixels or less returns false although Bitmap
  // already holds it.
  return KQShellThumbnail(FileName, Width, Height, thumb) &&
         KQShellPictureToKQBitmap(thumb, Bitmap, false) && Bitmap->Width() > 10;
}

bool KQIsExplorerThumbnailFile(const std::string& FileName) {
  return KQShellThumbnailServicePresent() &&
         KQFileExtInList(FileName, GlobalSettings().MViewExplorerThumbnailExts());
}

std::string KQShellTypeName(const std::string& FileName) {
  std::string name = KQShellFileTypeName(FileName);
  if (name.size() > 80) name.resize(80);
  return name;
}

void KQDoubleBitmapSize(TKQBitmap* Bitmap) {
  if (Bitmap && !Bitmap->IsEmpty())
    KQResampleInPlace(Bitmap, rfNearest, Bitmap->Width() * 2, Bitmap->Height() * 2, nullptr,
                      nullptr);
}
