// Metafile import: WMF and EMF pictures played into a 24-bit bitmap of a
// chosen size, with alpha where the picture did not paint.

#include <algorithm>
#include <cstdint>

#include "core/bitmap.h"
#include "core/dib_bitmap.h"
#include "core/settings.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/canvas.h"
#include "platform/metafile.h"
#include "platform/stream.h"

namespace {

// The key colour of the alpha pass (red 3, green 2, blue 1).
constexpr TColor kAlphaKey = 0x010203;

void SetMetafileParams(TIOParamsVals& p, const TMetafile& meta, int32_t w, int32_t h) {
  p.SetFileName("");
  p.SetFileType(meta.Enhanced() ? ioEMF : ioWMF);
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  p.SetWidth(w);
  p.SetHeight(h);
  p.SetOriginalWidth(w);
  p.SetOriginalHeight(h);
  p.SetDpiX(GlobalSettings().DefaultDPIX());
  p.SetDpiY(GlobalSettings().DefaultDPIY());
  p.FreeColorMap();
}

// Plays the metafile over a fill of Background into a new 24-bit DIB.
std::unique_ptr<TKQDibbitmap> Play(const TMetafile& meta, int32_t w, int32_t h, TColor background) {
  auto dib = std::make_unique<TKQDibbitmap>();
  if (!dib->Allocate(w, h, kq24RGB)) return nullptr;
  TCanvas c(&dib->Target());
  c.Brush()->Style = bsSolid;
  c.Brush()->Color = background;
  c.FillRect(TRect{0, 0, w, h});
  meta.Draw(c, TRect{0, 0, w, h});
  return dib;
}

// The drawing size for a request: both sides given, one side with the other
// in proportion, or (both negative) the metafile's own; then the longer side
// limited to Limit with the other in proportion. 64-bit arithmetic.
void DrawSize(const TMetafile& meta, int32_t Width, int32_t Height, int64_t Limit, int64_t& w,
              int64_t& h) {
  w = meta.Width();
  h = meta.Height();
  if (Width >= 0 && Height >= 0) {
    w = Width;
    h = Height;
  } else if (Width < 0 && Height >= 0) {
    h = Height;
    w = int64_t{Height} * meta.Width() / meta.Height();
  } else if (Height < 0 && Width >= 0) {
    w = Width;
    h = int64_t{Width} * meta.Height() / meta.Width();
  }
  if (w > Limit || h > Limit) {
    if (w < h) {
      w = w * Limit / h;
      h = Limit;
    } else {
      h = h * Limit / w;
      w = Limit;
    }
  }
}

}  // namespace

bool TPictrelIO::ImportMetaFile(TMetafile& meta, int32_t Width, int32_t Height, bool WithAlpha) {
  return ImportMetaFileInto(meta, Width, Height, WithAlpha, nullptr);
}

bool TPictrelIO::ImportMetaFileInto(TMetafile& meta, int32_t Width, int32_t Height, bool WithAlpha,
                                    const std::string* FileName) {
  // A size of 0 is refused before anything changes, the abort flag included.
  if (Width == 0 || Height == 0) return false;
  fAborting = false;
  if (meta.Width() <= 0 || meta.Height() <= 0) {
    fAborting = true;
    return false;
  }
  // On one of the component's threads into a viewer: played privately and
  // handed over on the user-interface thread.
  std::unique_ptr<TPrivateLoad> own = BeginPrivateLoad();
  if (!own && !PrepareBitmap({})) return false;
  TKQBitmap& bitmap = own ? own->Bitmap : *fKQBitmap;
  TIOParamsVals& params = own ? own->Params : *fParams;
  params.ResetInfo();
  // Sizes in 64 bits; each side at least 1 after the limit.
  int64_t w = 0, h = 0;
  DrawSize(meta, Width, Height, std::max(GlobalSettings().MaxImageEMFSize(), 1), w, h);
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  const auto W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
  auto dib = Play(meta, W, H, Background());
  if (!dib) {
    fAborting = true;
    return false;
  }
  SetMetafileParams(params, meta, W, H);
  if (FileName) params.SetFileName(*FileName);
  if (!own) ApplyDPIToView();
  bitmap.CopyFromTDibBitmap(dib.get());
  bitmap.RemoveAlphaChannel();
  dib.reset();
  if (WithAlpha) {
    auto keyed = Play(meta, W, H, kAlphaKey);
    TKQBitmap* alpha = keyed ? bitmap.AlphaChannel() : nullptr;
    if (alpha) {
      for (int32_t y = 0; y < H; ++y) {
        const auto* src = static_cast<const uint8_t*>(keyed->Scanline(y));
        auto* dst = static_cast<uint8_t*>(alpha->Scanline(y));
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = src + 3 * static_cast<int64_t>(x);
          dst[x] = p[0] == 1 && p[1] == 2 && p[2] == 3 ? 0 : 255;
        }
      }
      alpha->SyncFull();
    }
  }
  const bool result = !fAborting;
  if (own)
    HandOver(*own, true);
  else
    Update();
  return result;
}

bool TPictrelIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height,
                                bool WithAlpha) {
  TLoadNotice notice(*this);
  if (MustRunAsync()) {
    StartThread(kqImportMetaFileRetBool, [this, FileName, Width, Height, WithAlpha] {
      ImportMetafile(FileName, Width, Height, WithAlpha);
    });
    return true;
  }
  bool result = false;
  try {
    TMetafile meta;
    meta.LoadFromFile(FileName);
    result = ImportMetaFileInto(meta, Width, Height, WithAlpha, &FileName);
    // Refused sizes keep the name too; a thread's load names its own copy.
    if (!IsInsideAsyncThread()) fParams->SetFileName(FileName);
  } catch (...) {
    // A finish handler must not take an unreadable file for a result.
    fAborting = true;
    DoFinishWork();
    throw;
  }
  DoFinishWork();
  return result;
}

bool TPictrelIO::ImportMetafile(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha) {
  TLoadNotice notice(*this);
  bool result = false;
  try {
    TMetafile meta;
    meta.LoadFromStream(Stream);
    const std::string none;
    result = ImportMetaFileInto(meta, Width, Height, WithAlpha, &none);
    if (!IsInsideAsyncThread()) fParams->SetFileName(none);
  } catch (...) {
    // A finish handler must not take an unreadable file for a result.
    fAborting = true;
    DoFinishWork();
    throw;
  }
  DoFinishWork();
  return result;
}

void TPictrelIO::ReadMetafileParams(TStream& Stream) {
  TMetafile meta;
  meta.LoadFromStream(Stream);
  SetMetafileParams(*fParams, meta, meta.Width(), meta.Height());
}

void TPictrelIO::MergeMetafile(const std::string& FileName, int32_t x, int32_t y, int32_t Width,
                               int32_t Height) {
  TKQServiceOperation operation;
  fAborting = false;
  if (Width == 0 || Height == 0 || !fKQBitmap || fKQBitmap->IsEmpty()) {
    DoFinishWork();
    return;
  }
  try {
    TMetafile meta;
    meta.LoadFromFile(FileName);
    if (meta.Width() <= 0 || meta.Height() <= 0) {
      fAborting = true;
      DoFinishWork();
      return;
    }
    int64_t w = 0, h = 0;
    DrawSize(meta, Width, Height, 16000, w, h);
    // The surface is one less than the drawing on each side.
    const auto sw = static_cast<int32_t>(std::max<int64_t>(w - 1, 1));
    const auto sh = static_cast<int32_t>(std::max<int64_t>(h - 1, 1));
    TKQDibbitmap dib;
    if (dib.AllocateBits(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), 24)) {
      fKQBitmap->CopyToTDibBitmap(&dib, x, y, sw, sh);
      TCanvas c(&dib.Target());
      meta.Draw(c, TRect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)});
      fKQBitmap->MergeFromTDibBitmap(&dib, x, y);
    }
  } catch (...) {
    // A finish handler must not take an unreadable file for a result.
    fAborting = true;
    DoFinishWork();
    throw;
  }
  Update();
  DoFinishWork();
}
