#pragma once

#include "codecs/pcx/pcx_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kPCXMembers = {.LoadFile = &TPictrelIO::LoadFromFilePCX,
                                                .LoadStream = &TPictrelIO::LoadFromStreamPCX,
                                                .SaveFile = &TPictrelIO::SaveToFilePCX,
                                                .SaveStream = &TPictrelIO::SaveToStreamPCX};

// A stream header, when the component writes them, says "PCX2"; the older
// 4-byte "PCX" header is still read. Both win early in detection; a file
// without one is tested by content after the bitmap probe.
inline constexpr TKQFormatDescriptor kPCXFormat = {
    .Codec = {.FileType = ioPCX,
              .Probe = KQTryPCXStream,
              .Read = KQReadPCXStream,
              .ReadParams = KQReadPCXStream,
              .Write = KQEncodePCX,
              .Load = {.AbortBeforeOpen = false, .HeaderTag = "PCX2", .OldHeaderTag = "PCX"},
              .Save = {.To24RGB = true, .HeaderTag = "PCX2", .PatchOnAbort = false}},
    .FullName = "PaintBrush",
    .Extensions = "PCX",
    .SuitableExtension = "pcx",
    .DialogPage = {ppPCX},
    .LegacyExtensions = "pcx",
    .DetectRank = 60,
    .HeaderRank = 30,
    .OldHeaderRank = 40,
    .Members = &kPCXMembers};

inline constexpr TKQNamedMembers kDCXMembers = {.LoadFile = &TPictrelIO::LoadFromFileDCX,
                                                .LoadStream = &TPictrelIO::LoadFromStreamDCX,
                                                .SaveFile = &TPictrelIO::SaveToFileDCX,
                                                .SaveStream = &TPictrelIO::SaveToStreamDCX};

// The writer rewrites the container with the page inserted, so a stream
// save starts a new one at the stream's position.
inline constexpr TKQFormatDescriptor kDCXFormat = {
    .Codec = {.FileType = ioDCX,
              .Probe = KQTryDCXStream,
              .Read = KQDecodeDCX,
              .ReadParams = KQDecodeDCX,
              .Write = KQEncodeDCX,
              .PageCount = KQDCXPageCount,
              .Load = {.AbortBeforeOpen = false},
              .Save = {.To24RGB = true, .NewStream = true}},
    .FullName = "Multipage PCX",
    .Extensions = "DCX",
    .SuitableExtension = "dcx",
    .LegacyExtensions = "dcx",
    .DetectRank = 190,
    .Members = &kDCXMembers};
