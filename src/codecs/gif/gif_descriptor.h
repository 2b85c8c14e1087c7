#pragma once

#include "codecs/gif/gif_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kGIFMembers = {.CountFile = &TPictrelIO::LoadFromFileGIF,
                                                .CountStream = &TPictrelIO::LoadFromStreamGIF,
                                                .SaveFile = &TPictrelIO::SaveToFileGIF,
                                                .SaveStream = &TPictrelIO::SaveToStreamGIF};

// Loads go through the component's frame composition; files are read
// through 64 KB. The registry row follows the LZW coders the settings hold.
inline constexpr TKQFormatDescriptor kGIFFormat = {
    .Codec = {.FileType = ioGIF,
              .Probe = KQTryGIFStream,
              .Read = KQReadGIFStream,
              .ReadParams = KQReadGIFStream,
              .Write = KQWriteGIFStream,
              .PageCount = KQGIFFrameCount,
              .Load = {.BufferSize = 65536, .BufferRelative = true},
              .Save = {}},
    .FullName = "CompuServe Bitmap",
    .Extensions = "GIF",
    .SuitableExtension = "gif",
    .DialogPage = {ppGIF},
    .LegacyExtensions = "gif",
    .DetectRank = 20,
    .Members = &kGIFMembers};
