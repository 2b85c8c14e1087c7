#include "mview/mview_resources.h"

#include <sys/stat.h>

#include <mutex>

#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "core/resource_extractor.h"
#include "io/file_types.h"
#include "platform/canvas.h"

namespace {
// The pictures become program resources once, when first asked for.
void RegisterResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    int count = 0;
    const TKQMViewResource* rows = KQMViewResources(count);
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
  if (!Bitmap || !Bitmap->Allocate(std::max(W, 1), std::max(H, 1), kq24RGB)) return;
  Bitmap->Fill(0xFFFFFF);
  TKQBitmapTarget target(Bitmap);
  TCanvas c(&target);
  c.Font()->Name = "Arial";
  c.Font()->Size = PointSize;
  c.Font()->Style = TFontStyles{fsBold};
  c.Brush()->Style = bsClear;
  const TSize sz = c.TextExtent("?");
  const int32_t x = (W - sz.cx) / 2, y = (H - sz.cy) / 2;
  c.Font()->Color = 0x808080;
  c.TextOut(x + 3, y + 3, "?");
  c.Font()->Color = 0xFF0000;
  c.TextOut(x, y, "?");
}

bool KQPathExists(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && stat(Path.c_str(), &st) == 0;
}
