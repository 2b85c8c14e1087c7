#pragma once

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kJP2Members = {.LoadFile = &TPictrelIO::LoadFromFileJP2,
                                                .LoadStream = &TPictrelIO::LoadFromStreamJP2,
                                                .SaveFile = &TPictrelIO::SaveToFileJP2,
                                                .SaveStream = &TPictrelIO::SaveToStreamJP2};

// The writer takes grey at 1, 8 or 16 bits or 24-bit colour.
inline constexpr TKQFormatDescriptor kJP2Format = {
    .Codec = {.FileType = ioJP2,
              .Probe = KQTryJP2Stream,
              .Read = KQDecodeJPEG2000,
              .ReadParams = KQDecodeJPEG2000,
              .Write = KQWriteJP2Stream,
              .Load = {},
              .Save = {.Formats = {kq1g, kq8g, kq16g, kq24RGB}}},
    .FullName = "JPEG2000",
    .Extensions = "JP2",
    .SuitableExtension = "jp2",
    .DialogPage = {ppJ2000},
    .LegacyExtensions = "jp2",
    .DetectRank = 160,
    .Members = &kJP2Members};

inline constexpr TKQNamedMembers kJ2KMembers = {.LoadFile = &TPictrelIO::LoadFromFileJ2K,
                                                .LoadStream = &TPictrelIO::LoadFromStreamJ2K,
                                                .SaveFile = &TPictrelIO::SaveToFileJ2K,
                                                .SaveStream = &TPictrelIO::SaveToStreamJ2K};
inline constexpr TKQFormatDescriptor kJ2KFormat = {
    .Codec = {.FileType = ioJ2K,
              .Probe = KQTryJ2KStream,
              .Read = KQDecodeJPEG2000,
              .ReadParams = KQDecodeJPEG2000,
              .Write = KQWriteJ2KStream,
              .Load = {},
              .Save = {.Formats = {kq1g, kq8g, kq16g, kq24RGB}}},
    .FullName = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .SuitableExtension = "j2k",
    .DialogPage = {ppJ2000},
    .LegacyExtensions = "j2k;jpc;j2c",
    .DetectRank = 170,
    .Members = &kJ2KMembers};
