#pragma once

#include "codecs/ico/ico_codec.h"
#include "io/format_descriptor.h"

// Transparency travels as a mask into the alpha channel. The save writes
// the leading ICO_Sizes entries at their ICO_BitCount depths.
inline constexpr TKQFormatDescriptor kICOFormat = {.Codec = {.FileType = ioICO,
                                                             .Probe = KQTryICOStream,
                                                             .Read = KQReadICOStream,
                                                             .ReadParams = KQReadICOStream,
                                                             .Write = KQWriteICOStream,
                                                             .PageCount = KQICOImageCount,
                                                             .Load = {},
                                                             .Save = {.To24RGB = true}},
                                                   .FullName = "Windows Icon",
                                                   .Extensions = "ICO",
                                                   .SuitableExtension = "ico",
                                                   .LegacyExtensions = "ico",
                                                   .DetectRank = 120};

// Read only; the fixed save table has no cursor.
inline constexpr TKQFormatDescriptor kCURFormat = {.Codec = {.FileType = ioCUR,
                                                             .Probe = KQTryCURStream,
                                                             .Read = KQReadCURStream,
                                                             .ReadParams = KQReadCURStream,
                                                             .Load = {},
                                                             .Save = {}},
                                                   .FullName = "Windows Cursor",
                                                   .Extensions = "CUR",
                                                   .SuitableExtension = "cur",
                                                   .DetectRank = 130};
