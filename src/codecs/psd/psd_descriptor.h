#pragma once

#include "codecs/psd/psd_codec.h"
#include "io/format_descriptor.h"

// The merged image; a single layer lends it its transparency. Saves write
// the bitmap in its own mode without layers.
inline constexpr TKQFormatDescriptor kPSDFormat = {.Codec = {.FileType = ioPSD,
                                                             .Probe = KQTryPSDStream,
                                                             .Read = KQReadPSDStream,
                                                             .ReadParams = KQReadPSDStream,
                                                             .Write = KQWritePSDStream,
                                                             .Load = {},
                                                             .Save = {}},
                                                   .FullName = "Photoshop PSD",
                                                   .Extensions = "PSD;PSB",
                                                   .SuitableExtension = "psd",
                                                   .LegacyExtensions = "psd;psb",
                                                   .DetectRank = 220};
