/*
 * Ties the anymap codec to its format entry as compile-time data: content probe, reader, writer,
 * extensions and the named load and save methods. Read and ReadParams share KQDecodePNM, which
 * stops after the header when its Preview argument is set.
 */
#pragma once

#include "codecs/pnm/pnm_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// kPXMFormat below stores this table's address, so it must come first and keep static storage;
// inline gives all including files the same object.
inline constexpr TKQNamedMembers kPXMMembers = {.LoadFile = &TPictrelIO::LoadFromFilePXM,
                                                .LoadStream = &TPictrelIO::LoadFromStreamPXM,
                                                .SaveFile = &TPictrelIO::SaveToFilePXM,
                                                .SaveStream = &TPictrelIO::SaveToStreamPXM};

// Bilevel, 24-bit and 48-bit bitmaps are written as they are, others as
// 24-bit colour.
inline constexpr TKQFormatDescriptor kPXMFormat = {
    .Codec = {.FileType = ioPXM,
              .Probe = KQProbeBy<KQIsPNMStream>,
              .Read = KQDecodePNM,
              .ReadParams = KQDecodePNM,
              .Write = KQEncodePNM,
              .Load = {.BufferSize = 65536},
              .Save = {.Formats = {kq1g, kq24RGB, kq48RGB}, .ConvertTo = kq24RGB}},
    .FullName = "Portable Pixmap, GrayMap, BitMap",
    .Extensions = "PXM;PPM;PGM;PBM",
    .SuitableExtension = "pxm",
    .LegacyExtensions = "pxm;pbm;pgm;ppm",
    .DetectRank = 150,
    .Members = &kPXMMembers};
