/*
 * Registers HD Photo with the library by binding the codec functions, file extensions and
 * TPictrelIO load and save members in two constants. Full reads and parameter reads share
 * KQDecodeHDPhoto. The save formats match those the encoder accepts, with kq24RGB named as the
 * conversion target, so a format added to one list has to be added to the other.
 */
#pragma once

#include "codecs/hdphoto/hdphoto_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

inline constexpr TKQNamedMembers kHDPMembers = {.LoadFile = &TPictrelIO::LoadFromFileHDP,
                                                .LoadStream = &TPictrelIO::LoadFromStreamHDP,
                                                .SaveFile = &TPictrelIO::SaveToFileHDP,
                                                .SaveStream = &TPictrelIO::SaveToStreamHDP};

// HD Photo goes through the imaging component; without it the format has
// no rows (its content is still recognised).
inline constexpr TKQFormatDescriptor kHDPFormat = {
    .Codec = {.FileType = ioHDP,
              .Probe = KQProbeBy<KQIsHDPhotoStream>,
              .Read = KQDecodeHDPhoto,
              .ReadParams = KQDecodeHDPhoto,
              .Write = KQEncodeHDPhoto,
              .PageCount = KQHDPhotoPageCount,
              .Load = {},
              .Save = {.Formats = {kq1g, kq8g, kq16g, kq24RGB, kqCMYK, kq48RGB},
                       .ConvertTo = kq24RGB}},
    .FullName = "Microsoft HD Photo",
    .Extensions = "WDP;HDP;JXR",
    .SuitableExtension = "hdp",
    .Available = KQHDPhotoAvailable,
    .LegacyExtensions = "hdp;wdp;jxr",
    .DetectRank = 80,
    .Members = &kHDPMembers};
