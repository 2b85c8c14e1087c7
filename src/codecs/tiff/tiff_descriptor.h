#pragma once

#include "codecs/tiff/tiff.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kTIFFMembers = {.CountFile = &TPictrelIO::LoadFromFileTIFF,
                                                 .CountStream = &TPictrelIO::LoadFromStreamTIFF,
                                                 .SaveFile = &TPictrelIO::SaveToFileTIFF,
                                                 .SaveStream = &TPictrelIO::SaveToStreamTIFF};

// Read through 8 KB; a stream header, when the component writes them, must
// say "TIFF". The file is opened before the flag is touched. The content
// probe leaves camera raw containers to the camera raw format.
inline constexpr TKQFormatDescriptor kTIFFFormat = {
    .Codec = {.FileType = ioTIFF,
              .Probe = KQTryTIFFStream,
              .Read = KQTIFFReadStream,
              .ReadParams = KQTIFFReadStream,
              .Write = KQTIFFWriteStream,
              .PageCount = KQTIFFPageCount,
              .Load = {.AbortBeforeOpen = false, .BufferSize = 8192, .HeaderTag = "TIFF"},
              .Save = {.HeaderTag = "TIFF"}},
    .FullName = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .SuitableExtension = "tiff",
    .DialogPage = {ppTIFF},
    .LegacyExtensions = "tif;tiff;fax;g3f;g3n",
    .DetectRank = 90,
    .HeaderRank = 70,
    .Members = &kTIFFMembers};
