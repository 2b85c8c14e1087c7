/*
 * Ties the PNG probe, reader and writer to one compile-time format descriptor, with the
 * component's named load and save methods beside them. KQDecodePNG fills both reading slots, since
 * its Preview argument decides whether it stops at the parameters; writing goes through
 * KQWritePNGStream, which turns the bitmap's alpha channel into the mask KQEncodePNG takes.
 */
#pragma once

#include "codecs/png/png_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// kPNGFormat keeps this table's address, so it must be defined first and have static storage;
// being inline, it is one object with one address in every source file that includes the header.
inline constexpr TKQNamedMembers kPNGMembers = {.LoadFile = &TPictrelIO::LoadFromFilePNG,
                                                .LoadStream = &TPictrelIO::LoadFromStreamPNG,
                                                .SaveFile = &TPictrelIO::SaveToFilePNG,
                                                .SaveStream = &TPictrelIO::SaveToStreamPNG};

// Files are read through 64 KB: the library asks for each chunk's header,
// data and checksum apart, thousands of reads in a large file.
inline constexpr TKQFormatDescriptor kPNGFormat = {
    .Codec = {.FileType = ioPNG,
              .Probe = KQTryPNGStream,
              .Read = KQDecodePNG,
              .ReadParams = KQDecodePNG,
              .Write = KQWritePNGStream,
              .Load = {.BufferSize = 65536,
                       .BufferRelative = true,
                       .BackgroundToParams = KQPngBackgroundToParams,
                       .BackgroundFromParams = KQPngBackgroundFromParams},
              .Save = {}},
    .FullName = "Portable Network Graphics",
    .Extensions = "PNG",
    .SuitableExtension = "png",
    .DialogPage = {ppPNG},
    .LegacyExtensions = "png",
    .DetectRank = 100,
    .Members = &kPNGMembers};
