#pragma once

#include "codecs/wbmp/wbmp_codec.h"
#include "io/format_descriptor.h"

// No content probe: the extension or the caller names the format.
inline constexpr TKQFormatDescriptor kWBMPFormat = {.Codec = {.FileType = ioWBMP,
                                                              .Read = KQDecodeWBMP,
                                                              .ReadParams = KQDecodeWBMP,
                                                              .Write = KQWriteWBMPStream,
                                                              .Load = {.BufferSize = 65536},
                                                              .Save = {}},
                                                    .FullName = "Wireless Bitmap",
                                                    .Extensions = "WBMP",
                                                    .SuitableExtension = "wbmp",
                                                    .LegacyExtensions = "wbmp"};
