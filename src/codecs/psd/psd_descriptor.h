/*
 * Describes Photoshop documents to the codec table through compile-time records. One function
 * serves both full reads and parameter reads, told apart by its Preview argument, while the probe
 * decides from the header alone. The format record points to the member record, which ties the
 * format to the load and save methods of TPictrelIO.
 */
#pragma once

#include "codecs/psd/psd_codec.h"
#include "io/format_descriptor.h"
#include "io/pictrel_io.h"

// Must be defined before kPSDFormat, which stores its address. The designated initialisers have to
// follow the declaration order of the members.
inline constexpr TKQNamedMembers kPSDMembers = {.LoadFile = &TPictrelIO::LoadFromFilePSD,
                                                .LoadStream = &TPictrelIO::LoadFromStreamPSD,
                                                .SaveFile = &TPictrelIO::SaveToFilePSD,
                                                .SaveStream = &TPictrelIO::SaveToStreamPSD};

// The merged image; a single layer lends it its transparency. Saves write
// the bitmap in its own mode without layers.
inline constexpr TKQFormatDescriptor kPSDFormat = {.Codec = {.FileType = ioPSD,
                                                             .Probe = KQTryPSDStream,
                                                             .Read = KQReadPSDStream,
                                                             .ReadParams = KQReadPSDStream,
                                                             .Write = KQWritePSDStream,
                                                             .Load = {},
                                                             .Save = {}},
                                                   .FullName = "Photoshop PSD",
                                                   .Extensions = "PSD;PSB",
                                                   .SuitableExtension = "psd",
                                                   .LegacyExtensions = "psd;psb",
                                                   .DetectRank = 220,
                                                   .Members = &kPSDMembers};
