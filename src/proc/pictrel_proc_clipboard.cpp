// TPictrelProc: whole-image copy and paste through the clipboard, as a
// packed bitmap (for every program) and as the raw dump (for ourselves:
// every pixel format, the palette and the alpha channel).

#include "core/packed_dib.h"
#include "core/raw_dump.h"
#include "core/resource_limits.h"
#include "platform/clipboard.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_run.h"

namespace {

// Closes the clipboard on every path once it is open.
struct TClipboardCloser {
  ~TClipboardCloser() { CloseClipboard(); }
};

constexpr int32_t kPNGFileType = 8;
constexpr int32_t kEMFFileType = 10;

}  // namespace

uint32_t KQRawClipboardFormat() {
  static const uint32_t id = RegisterClipboardFormat(kKQRawClipboardFormatName);
  return id;
}

bool TPictrelProc::ReadClipboardRaw(TKQBitmap& Out) {
  std::vector<uint8_t> data;
  if (!GetClipboardData(KQRawClipboardFormat(), data) || data.empty()) return false;
  return KQLoadRAWFromBufferOrStream(Out, data.data(), static_cast<int64_t>(data.size()), nullptr);
}

bool TPictrelProc::ReadClipboardDIB(TKQBitmap& Out) {
  std::vector<uint8_t> data;
  if (!GetClipboardData(CF_DIB, data) || data.empty()) return false;
  return KQPackedDIBToBitmap(data.data(), static_cast<int64_t>(data.size()), &Out) != 0 &&
         !Out.IsEmpty();
}

bool TPictrelProc::CopyToClipboard(bool UseInternalFormat) {
  if (!CheckBitmapFormat({}) || !KQOpenClipboard()) return false;
  TClipboardCloser closer;
  EmptyClipboard();
  const std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(fKQBitmap, 0, 0, 0, 0, GetDPIX(), GetDPIY());
  if (dib.empty() || !SetClipboardData(CF_DIB, dib)) return false;
  if (UseInternalFormat) {
    std::vector<uint8_t> raw(static_cast<size_t>(KQCalcRAWSize(*fKQBitmap)));
    KQSaveRAWToBufferOrStream(*fKQBitmap, raw.data(), nullptr, false);
    SetClipboardData(KQRawClipboardFormat(), raw);
  }
  return true;
}

void TPictrelProc::PasteFromClipboard() {
  if (!CheckBitmapFormat({}) || !KQOpenClipboard()) return;
  TClipboardCloser closer;
  // Each offer is decoded apart first: data from another program that does
  // not decode falls through to the next offer and leaves the image as it is.
  TKQBitmap pasted;
  pasted.SetLocation(kqMemory);
  bool got = ReadClipboardRaw(pasted);
  if (!got) {
    std::vector<uint8_t> png;
    const uint32_t pngFormat = RegisterClipboardFormat("PNG");
    if (GetClipboardData(pngFormat, png) && !png.empty() &&
        png.size() <= static_cast<size_t>(INT32_MAX))
      got = pasted.Read(png.data(), static_cast<int32_t>(png.size()), kPNGFileType) &&
            !pasted.IsEmpty();
  }
  if (!got) got = ReadClipboardDIB(pasted);
  if (!got) {
    // The enhanced metafile at its own size, with alpha where it paints nothing.
    std::vector<uint8_t> emf;
    if (GetClipboardData(CF_ENHMETAFILE, emf) && !emf.empty() &&
        emf.size() <= static_cast<size_t>(INT32_MAX))
      got = pasted.Read(emf.data(), static_cast<int32_t>(emf.size()), kEMFFileType) &&
            !pasted.IsEmpty();
  }
  if (got) {
    KQRunWholeImageOp(
        *this, {}, "PasteFromClipboard",
        [&](const TKQWorkShape&) {
          KQRequireImage("PasteFromClipboard", pasted.Width(), pasted.Height(),
                         int64_t{pasted.BitCount()} + (pasted.HasAlphaChannel() ? 8 : 0));
        },
        [&](TKQBitmap* b) {
          // The picture is replaced only by the whole pasted one.
          if (!b->AssignWhole(&pasted)) KQRaiseOutOfMemory();
        });
  }
  Update();
}

bool TPictrelProc::IsClipboardAvailable() {
  if (!KQOpenClipboard()) return false;
  TClipboardCloser closer;
  return IsClipboardFormatAvailable(KQRawClipboardFormat()) ||
         IsClipboardFormatAvailable(RegisterClipboardFormat("PNG")) ||
         IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_ENHMETAFILE);
}
