#pragma once

#include "codecs/rawpixels/raw_bitmap.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kBMPRAWMembers = {.LoadFile = &TPictrelIO::LoadFromFileBMPRAW,
                                                   .LoadStream = &TPictrelIO::LoadFromStreamBMPRAW,
                                                   .SaveFile = &TPictrelIO::SaveToFileBMPRAW,
                                                   .SaveStream = &TPictrelIO::SaveToStreamBMPRAW};

// The caller prepares the bitmap's size and format; the data goes into it
// as it stands, with no resolution of its own. No extension and no content
// rule: only a caller names it.
inline constexpr TKQFormatDescriptor kBMPRAWFormat = {
    .Codec = {.FileType = ioBMPRAW,
              .Read = KQReadRawBitmapStream,
              .ReadParams = KQReadRawBitmapStream,
              .Write = KQEncodeRawBitmap,
              .Load = {.DefaultDPI = false,
                       .FillsPreparedBitmap = true,
                       .AdjustDPI = false,
                       .DPIToView = false},
              .Save = {}},
    .FullName = "Raw Bitmap",
    .Members = &kBMPRAWMembers};
