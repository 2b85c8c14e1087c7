#pragma once

#include "codecs/jpeg/jpeg_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kJPEGMembers = {.LoadFile = &TPictrelIO::LoadFromFileJpeg,
                                                 .LoadStream = &TPictrelIO::LoadFromStreamJpeg,
                                                 .SaveFile = &TPictrelIO::SaveToFileJpeg,
                                                 .SaveStream = &TPictrelIO::SaveToStreamJpeg};

// Files are read through 8 KB with positions relative to their start (the
// decoder's own reads of 64 KB pass the buffer by); a "JFIF" block ahead of
// a stream is recognised whatever StreamHeaders says. The content probe
// comes last in detection: it looks for the start of an image a little way
// into the data, which other formats' bytes may hold.
inline constexpr TKQFormatDescriptor kJPEGFormat = {
    .Codec = {.FileType = ioJPEG,
              .Probe = KQJpegTryStream,
              .Read = KQJpegReadStream,
              .ReadParams = KQJpegReadStream,
              .Write = KQJpegSaveStream,
              .Load = {.BufferSize = 8192,
                       .BufferRelative = true,
                       .HeaderTag = "JFIF",
                       .HeaderOptional = true},
              .Save = {.To24RGB = true, .HeaderTag = "JFIF", .PatchOnAbort = true}},
    .FullName = "JPEG Bitmap",
    .Extensions = "JPG;JPEG;JPE;JIF",
    .SuitableExtension = "jpeg",
    .DialogPage = {ppJPEG},
    .LegacyExtensions = "jpg;jpeg;jpe;jif",
    .DetectRank = 260,
    .HeaderRank = 10,
    .Members = &kJPEGMembers};
