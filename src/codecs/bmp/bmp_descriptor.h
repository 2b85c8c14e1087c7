/*
 * Binds the bitmap codec to the format registry as compile-time data, with no code to run at
 * start-up. One constant holds the stream functions, names and extensions, and points to a second
 * that holds the component's own load and save methods. Read and ReadParams share one function:
 * its Preview argument makes it stop once the headers have filled the parameters, before any pixel
 * is decoded.
 */
#pragma once

#include "codecs/bmp/bmp_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// Has to stay above kBMPFormat, which stores its address. Being an inline namespace-scope
// constant, it has static storage, so that address is a valid constant expression and is the same
// in every translation unit.
inline constexpr TKQNamedMembers kBMPMembers = {.LoadFile = &TPictrelIO::LoadFromFileBMP,
                                                .LoadStream = &TPictrelIO::LoadFromStreamBMP,
                                                .SaveFile = &TPictrelIO::SaveToFileBMP,
                                                .SaveStream = &TPictrelIO::SaveToStreamBMP};

// The file is opened before the flag is touched.
inline constexpr TKQFormatDescriptor kBMPFormat = {.Codec = {.FileType = ioBMP,
                                                             .Probe = KQTryBMPStream,
                                                             .Read = KQReadBMPStream,
                                                             .ReadParams = KQReadBMPStream,
                                                             .Write = KQWriteBMPStream,
                                                             .Load = {.AbortBeforeOpen = false},
                                                             .Save = {}},
                                                   .FullName = "Windows Bitmap",
                                                   .Extensions = "BMP;DIB;RLE",
                                                   .SuitableExtension = "bmp",
                                                   .DialogPage = {ppBMP},
                                                   .LegacyExtensions = "bmp;dib;rle",
                                                   .DetectRank = 50,
                                                   .Members = &kBMPMembers};
