#pragma once

#include "codecs/ico/ico_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kICOMembers = {.LoadFile = &TPictrelIO::LoadFromFileICO,
                                                .LoadStream = &TPictrelIO::LoadFromStreamICO,
                                                .SaveFile = &TPictrelIO::SaveToFileICO,
                                                .SaveStream = &TPictrelIO::SaveToStreamICO};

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
                                                   .DetectRank = 120,
                                                   .Members = &kICOMembers};

inline constexpr TKQNamedMembers kCURMembers = {.LoadFile = &TPictrelIO::LoadFromFileCUR,
                                                .LoadStream = &TPictrelIO::LoadFromStreamCUR};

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
                                                   .DetectRank = 130,
                                                   .Members = &kCURMembers};
