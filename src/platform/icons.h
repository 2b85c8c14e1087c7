#pragma once

// Icon handles as the system keeps them: a colour bitmap and a 1-bit mask
// (1 = transparent), made from bitmaps and taken apart again; the bottom-up
// device-independent rows of a framework bitmap at a chosen depth; and the
// shell's icon of a file, which here is its type's icon in the freedesktop
// icon theme.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/bitmap_info.h"

struct TKQIcon;
using HICON = TKQIcon*;

struct TIconInfo {
  bool fIcon = true;
  uint32_t xHotspot = 0, yHotspot = 0;
  std::unique_ptr<TBitmap> hbmMask;   // 1-bit, bit 1 = transparent
  std::unique_ptr<TBitmap> hbmColor;  // colour; at 32 bits the fourth byte is alpha
};

// A new icon holding copies of both bitmaps; nullptr when either is missing,
// empty, or their sizes differ.
HICON CreateIconIndirect(const TIconInfo& Info);
// Fresh copies of the icon's bitmaps, owned by Info; false for no icon.
bool GetIconInfo(HICON Icon, TIconInfo& Info);
// Frees the icon; false for nullptr.
bool DestroyIcon(HICON Icon);

// Rows StartScan .. StartScan + Lines - 1, counted from the bottom, of
// Bitmap as device-independent rows at Info.biBitCount (1, 4, 24 or 32;
// padded to 32 bits, bottom row first) into Bits. Info gets the size, and
// Colors (2 or 16 entries, may be null) the colour table at 1 and 4 bits.
// With Bits null only Info is filled. Answers the rows copied, 0 for a depth
// it cannot give.
int32_t GetDIBits(TBitmap& Bitmap, uint32_t StartScan, uint32_t Lines, void* Bits,
                  TBitmapInfoHeader& Info, TRGBQuad* Colors);

// The large (32 x 32) icon of the file's type, nullptr when the type has
// none in the icon themes. The caller destroys it.
HICON KQShellFileIcon(const std::string& FileName);
