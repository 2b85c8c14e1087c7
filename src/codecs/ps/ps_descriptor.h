#pragma once

#include "codecs/ps/ps_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kPSMembers = {.SaveFile = &TPictrelIO::SaveToFilePS,
                                               .SaveStream = &TPictrelIO::SaveToStreamPS};

// One-page documents, written only; the pages take the PS_ paper sizes and
// compressions.
inline constexpr TKQFormatDescriptor kPSFormat = {
    .Codec = {.FileType = ioPS, .Write = KQEncodePS, .Load = {}, .Save = {.To24RGB = true}},
    .FullName = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .SuitableExtension = "eps",
    .LegacyExtensions = "ps;eps",
    .Members = &kPSMembers};
