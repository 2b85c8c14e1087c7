// The object clipboard: the selected objects in the private format "PICTREL
// VECT" (a count, then each record followed by its picture as a PNG file),
// and pasting them, or a plain image as a new picture object.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "platform/clipboard.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"

namespace {

// The picture as a PNG file; empty when it cannot be written.
std::vector<uint8_t> PngOf(TKQBitmap* Picture) {
  TMemoryStream m;
  if (!Picture || Picture->IsEmpty()) return {};
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(Picture);
  try {
    io.SaveToStream(m, ioPNG);
  } catch (const std::exception&) {
    return {};
  }
  if (io.Aborting() || m.Size() <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(m.Size()));
  m.SetPosition(0);
  m.ReadBuffer(bytes.data(), m.Size());
  return bytes;
}

// A 1 x 1 transparent picture: what an object that should carry a picture
// but has none writes, so that the reader stays in step.
const std::vector<uint8_t>& EmptyPicturePng() {
  static const std::vector<uint8_t> png = [] {
    TKQBitmap b(1, 1, kq24RGB);
    b.Fill(0);
    b.AlphaChannel()->Fill(0);
    return PngOf(&b);
  }();
  return png;
}

// The clipboard closed when the scope ends, whatever happens in it.
struct TClipboardScope {
  bool open = KQOpenClipboard();
  ~TClipboardScope() { Close(); }
  void Close() {
    if (open) CloseClipboard();
    open = false;
  }
};

}  // namespace

void TPictrelVect::ObjCopyToClipboard() {
  TMemoryStream m;
  const auto count = static_cast<int32_t>(fSelObj.size());
  const uint8_t head[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  m.WriteBuffer(head, 4);
  for (int32_t h : fSelObj) {
    SaveObjectToStream(m, h);
    const TKQVObject& o = fObjHeap[h];
    if (o.Kind != kqkBITMAP && !(o.Kind == kqkMEMO && o.MemoHasBitmap)) continue;
    std::vector<uint8_t> png = PngOf(GetBitmapByIndex(o.BitmapIdx));
    if (png.empty()) png = EmptyPicturePng();
    m.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
  }
  std::vector<uint8_t> block(static_cast<size_t>(m.Size()));
  m.SetPosition(0);
  m.ReadBuffer(block.data(), m.Size());
  TClipboardScope clip;
  if (!clip.open) return;
  EmptyClipboard();
  SetClipboardData(KQVectClipboardFormat(), block);
}

bool TPictrelVect::ObjIsClipboardAvailable(bool bIncludeImages) {
  bool available = false;
  {
    TClipboardScope clip;
    if (clip.open) available = IsClipboardFormatAvailable(KQVectClipboardFormat());
  }
  if (!available && bIncludeImages) return Proc()->IsClipboardAvailable();
  return available;
}

void TPictrelVect::ObjPasteFromClipboard(int32_t OffsetX, int32_t OffsetY) {
  TClipboardScope clip;
  if (!clip.open) return;
  if (IsClipboardFormatAvailable(KQVectClipboardFormat())) {
    DoAutoUndo();
    std::vector<uint8_t> block;
    if (!GetClipboardData(KQVectClipboardFormat(), block)) return;
    clip.Close();
    TMemoryStream m;
    if (!block.empty()) m.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    m.SetPosition(0);
    PasteObjectBlock(m, OffsetX, OffsetY);
    return;
  }
  // The processing component opens the clipboard itself.
  clip.Close();
  if (!Proc()->IsClipboardAvailable()) return;
  auto image = std::make_unique<TKQBitmap>();
  {
    std::unique_ptr<TPictrelProc> proc = TPictrelProc::CreateFromBitmap(image.get());
    proc->PasteFromClipboard();
  }
  if (image->IsEmpty() || image->Width() < 1 || image->Height() < 1) return;
  DoAutoUndo();
  CancelInteracts();
  while (!fSelObj.empty()) RemoveOneObject(fSelObj.front());
  const int32_t h = AddNewObject(false);
  SetObjKind(h, kqkBITMAP);
  TKQVObject& o = fObjHeap[h];
  if (OffsetX == -1 || OffsetY == -1) {
    // Centred, at most half the image each way.
    const int32_t W = KQBitmap() ? KQBitmap()->Width() : 0;
    const int32_t H = KQBitmap() ? KQBitmap()->Height() : 0;
    const int32_t cw = std::min(image->Width(), W / 2), ch = std::min(image->Height(), H / 2);
    o.x1 = (W - cw) / 2;
    o.x2 = o.x1 + cw;
    o.y1 = (H - ch) / 2;
    o.y2 = o.y1 + ch;
  } else {
    o.x1 += OffsetX;
    o.x2 += OffsetX;
    o.y1 += OffsetY;
    o.y2 += OffsetY;
  }
  SetObjBitmap(h, image.get());
  AppendSelection(h);
  Update();
}

void TPictrelVect::ObjCutToClipboard() {
  DoAutoUndo();
  ObjCopyToClipboard();
  if (!fSelObj.empty()) RemoveObject(kKQVSelected);
}
